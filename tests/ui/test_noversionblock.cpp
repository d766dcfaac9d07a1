#include "errorbox.h"
#include "main.h"

#include "identity.h"

#include <QtTest>

using namespace pellumin;
using namespace pellumin::ui;

class NoVersionBlockTest : public QObject {
    Q_OBJECT
    // What the program's entry hands the window for metafile text.
    const pellumin::gfx::TextFonts fonts{*qApp};
  private slots:
    void startUpReportsTheMissingBlockAndOpensAnyway() {
        QStringList errors;
        setErrorBoxHandler([&](const QString &m) { errors << m; });
        TAppForm form(fonts);
        form.show();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("System Error.  Code: 1813.\r\n"),
                 qPrintable(errors.first()));
        // The failed identity ends FormCreate before the caption is set.
        QCOMPARE(form.windowTitle(), QString());
        QVERIFY(AppTitle.empty());
        QVERIFY(AppProductName.empty());
        QVERIFY(form.acceptDrops());
        // The first composite still comes.
        QVERIFY(QTest::qWaitFor([&] { return !form.Image3->isEmpty(); }, 5000));
        setErrorBoxHandler(nullptr);
    }
};

QTEST_MAIN(NoVersionBlockTest)
#include "test_noversionblock.moc"
