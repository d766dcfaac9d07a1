// The update check as the main window runs it, the vendor's notice, the popup and
// the "Update Notifications" switch, against a local service.
#include "errorbox.h"
#include "helpers.h"
#include "main.h"
#include "newversion.h"

#include "check.h"
#include "identity.h"
#include "settings.h"
#include "testservice.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace pellumin;
using namespace pellumin::ui;
using pellumin::testing::Reply;
using pellumin::testing::Scheme;
using pellumin::testing::TestService;

namespace {

// Records one message-box call: its caption, text and icon, and whether the call came on the
// application's main thread.
struct Box {
    QString caption, text;
    MessageIcon icon;
    bool onUiThread;
};

// Reads a named value from the settings store under the key path built from AppTitle. Because init
// points XDG_CONFIG_HOME at a fresh temporary folder, each case sees only what its own run wrote.
std::string stored(const std::string &name) {
    return services::TSettingsStore(services::SettingsKeyPath(AppTitle)).ReadString(name);
}

} // namespace

class UpdateTest : public QObject {
    Q_OBJECT
    // What the program's entry hands the window for metafile text.
    const pellumin::gfx::TextFonts fonts{*qApp};
    // The folder for this case's settings. Each init replaces it, which removes the previous
    // case's folder along with everything stored in it.
    std::unique_ptr<QTemporaryDir> config;
    // Every message box the code under test asked for, in the order requested.
    QList<Box> boxes;
    // Every address the code under test asked to open; nothing is really launched.
    QList<QUrl> opened;

  private slots:
    void init() {
        // Each case has its own store, and a run that has not checked yet.
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(config->isValid());
        // Set before any form or store is created, so that every settings read and write in the
        // case lands in the fresh folder.
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        // Cleared so that a certificate file or the plain-HTTP permission from an earlier case
        // cannot carry over into this one.
        qunsetenv("PELLUMIN_CA_FILE");
        qunsetenv("PELLUMIN_ALLOW_HTTP");
        // The previous case's check must be over; cleanup waits for it, otherwise global check
        // state could leak between cases.
        QVERIFY(!services::CheckRunning());
        services::ResetUpdateCheck();
        CheckStarted = 0;
        // Eleven is the popup's normal number of countdown ticks; popupClosesItselfOnTheLastTick
        // lowers it.
        PopupCountdown = 11;
        boxes.clear();
        opened.clear();
        // Replaces the real message box with a recorder that also notes the calling thread, so the
        // test can check that the notice is shown from the user-interface thread.
        setMessageBoxShower([this](QWidget *, const QString &c, const QString &t, MessageIcon i) {
            boxes.append({c, t, i, QThread::currentThread() == qApp->thread()});
        });
        setUrlOpener([this](const QUrl &u) { opened.append(u); });
    }

    void cleanup() {
        // Deleting through a null QPointer does nothing, so this is harmless when no popup is left
        // open.
        delete NewVer.data();
        // Waits up to 15 s for a background check to finish before the next init asserts that none
        // is running.
        QTRY_VERIFY_WITH_TIMEOUT(!services::CheckRunning(), 15000);
        setMessageBoxShower({});
        setUrlOpener({});
        qunsetenv("PELLUMIN_SERVICE_HOST");
    }

    void checkShowsTheNoticeAndThePopup() {
        TestService svc(Scheme::Https, config->path().toStdString());
        qputenv("PELLUMIN_SERVICE_HOST", svc.host().c_str());
        qputenv("PELLUMIN_CA_FILE", svc.caFile().c_str());
        // The address uses an upper-case scheme and the notice has surrounding blanks and markup,
        // so the asserts can tell whether either is altered on the way.
        svc.setReply("/php/check2.php",
                     Reply{.body = TestService::checkReply("1.7", "HTTPS://brindlex.example/get",
                                                           "1", "  <b>Two</b> blanks  ")});
        TAppForm form(fonts);
        form.show();
        // Disabled while the startup check runs; it is enabled again once the check ends.
        QVERIFY(!form.UpdateNotifications1->isEnabled());
        QVERIFY(form.UpdateNotifications1->isChecked());

        QTRY_VERIFY_WITH_TIMEOUT(!NewVer.isNull(), 8000);
        QVERIFY(form.UpdateNotifications1->isEnabled());
        QVERIFY(form.UpdateNotifications1->isChecked());
        // The window sends exactly one check request.
        QCOMPARE(svc.requests().size(), std::size_t(1));

        // The notice, exactly as received, on the user-interface thread.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].caption, QStringLiteral("IMPORTANT"));
        QCOMPARE(boxes[0].text, QStringLiteral("  <b>Two</b> blanks  "));
        QCOMPARE(boxes[0].icon, MessageIcon::Warning);
        QVERIFY(boxes[0].onUiThread);

        TNewVer *popup = NewVer;
        QCOMPARE(popup->Label2->text(), QStringLiteral("Click to download Pellumin 1.7"));
        QCOMPARE(popup->Label2->textFormat(), Qt::PlainText);
        QCOMPARE(popup->Label1->text(), QStringLiteral("UPDATE AVAILABLE"));
        QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(popup->testAttribute(Qt::WA_ShowWithoutActivating));

        // Grown to full size at the top right, 5 px from the edges.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Right edge 5 px from the screen's right: on a 1920-wide screen, 1920 − 5 − 320 = 1595,
        // the same value placementOnAWideScreen expects.
        QTRY_COMPARE_WITH_TIMEOUT(popup->geometry(),
                                  QRect(screen.right() + 1 - 5 - 320, 5, 320, 68), 3000);
        // WA_ShowWithoutActivating keeps the popup from taking focus away from the user.
        QVERIFY(QApplication::activeWindow() != popup);

        // A press on the heading moves nothing and opens nothing.
        QTest::mouseClick(popup->Label1, Qt::LeftButton);
        QVERIFY(opened.isEmpty());
        // 325 is the 320 px width plus the 5 px margin; the popup has not moved.
        QCOMPARE(popup->pos(), QPoint(screen.right() + 1 - 325, 5));
        // The download line opens the address as it came and closes the popup.
        QTest::mouseClick(popup->Label2, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("HTTPS://brindlex.example/get"))});
        QTRY_VERIFY(NewVer.isNull());
        // Clicking the download line records the announced version and some inform time.
        QCOMPARE(stored("CurrentVersion"), std::string("1.7"));
        QVERIFY(!stored("LastUpdateInform").empty());
    }

    // Columns: the stored ShowUpdate value (null means it is never written), the switch's expected
    // checked state, and whether the service is silent rather than gone.
    void deadServiceLeavesTheMenuEnabledAndRecordsNothing_data() {
        QTest::addColumn<QString>("showUpdate");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("silent"); // accepts, then never answers
        QTest::newRow("no setting") << QString() << true << false;
        QTest::newRow("off") << QStringLiteral("0") << false << false;
        QTest::newRow("two") << QStringLiteral("2") << true << false;
        QTest::newRow("silent service") << QString() << true << true;
    }
    // Whether the service is unreachable or never answers, the switch must come back on, no popup
    // or notice may appear, and no CurrentVersion may be recorded.
    void deadServiceLeavesTheMenuEnabledAndRecordsNothing() {
        QFETCH(QString, showUpdate);
        QFETCH(bool, checked);
        QFETCH(bool, silent);
        std::unique_ptr<TestService> svc;
        // The 30 s reply delay is longer than the 13 s wait below, so the switch can only be
        // re-enabled by the check giving up, not by an answer.
        if (silent) {
            svc = std::make_unique<TestService>(Scheme::Https, config->path().toStdString());
            svc->setReply("/php/check2.php", Reply{.body = TestService::checkReply("1.7", ""),
                                                   .delay = std::chrono::seconds(30)});
            qputenv("PELLUMIN_CA_FILE", svc->caFile().c_str());
            qputenv("PELLUMIN_SERVICE_HOST", svc->host().c_str());
        } else {
            // The port of a service that has already stopped, so connecting there finds nothing
            // listening.
            int port;
            {
                TestService gone(Scheme::Http);
                port = gone.port();
            }
            qputenv("PELLUMIN_SERVICE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(port));
        }
        // Plain HTTP must be allowed because the stopped service used Scheme::Http.
        qputenv("PELLUMIN_ALLOW_HTTP", "1");
        // Identity is set up only when a ShowUpdate value is written beforehand.
        if (!showUpdate.isNull()) {
            setUpIdentity();
            services::TSettingsStore(services::SettingsKeyPath(AppTitle))
                .WriteString("ShowUpdate", showUpdate.toStdString());
        }
        TAppForm form(fonts);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.UpdateNotifications1->isEnabled(), 13000);
        QCOMPARE(form.UpdateNotifications1->isChecked(), checked);
        QVERIFY(!form.TimerChecker->isActive());
        QVERIFY(NewVer.isNull());
        QVERIFY(boxes.isEmpty());
        QCOMPARE(stored("CurrentVersion"), std::string());
        // The installed version is recorded even though the check failed.
        QCOMPARE(stored("InstalledVersion"), std::string("1.6"));
    }

    void updateNotificationsSwitchedTwice() {
        TestService svc(Scheme::Https, config->path().toStdString());
        qputenv("PELLUMIN_SERVICE_HOST", svc.host().c_str());
        qputenv("PELLUMIN_CA_FILE", svc.caFile().c_str());
        // The reply announces 1.6, the same version, so no popup is expected.
        svc.setReply("/php/check2.php", Reply{.body = TestService::checkReply("1.6", "", "0")});
        TAppForm form(fonts);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.UpdateNotifications1->isEnabled(), 8000);
        QVERIFY(NewVer.isNull()); // same version: nothing to announce
        QVERIFY(form.UpdateNotifications1->isChecked());
        form.UpdateNotifications1->trigger();
        QVERIFY(!form.UpdateNotifications1->isChecked());
        QCOMPARE(stored("ShowUpdate"), std::string("0"));
        form.UpdateNotifications1->trigger();
        QVERIFY(form.UpdateNotifications1->isChecked());
        QCOMPARE(stored("ShowUpdate"), std::string("1"));
        // The current run's decision stays as it was.
        QCOMPARE(services::ShowUpdateSetting, 1);

        // A store that can no longer be written: the error box, and the mark stays switched.
        const QString file = QString::fromStdString(services::SettingsStore->location());
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkdir(file));
        QStringList errors;
        setErrorBoxHandler([&](const QString &m) { errors << m; });
        form.UpdateNotifications1->trigger();
        setErrorBoxHandler(nullptr);
        QCOMPARE(errors.size(), 1);
        // After the failed write, exactly one error is reported and the switch still shows the
        // new, unchecked state.
        QVERIFY(!form.UpdateNotifications1->isChecked());
    }

    void popupClosesItselfOnTheLastTick() {
        setUpIdentity();
        services::LatestVersion = "1.7";
        QWidget main;
        main.show();
        // With two ticks, the popup closes well within the 4 s wait below.
        PopupCountdown = 2; // two ticks instead of eleven
        NewVer = new TNewVer(&main);
        QPointer<TNewVer> popup = NewVer.data();
        QTRY_VERIFY(popup->isVisible());
        // Dragging during the countdown does not hold it up.
        QTRY_COMPARE(popup->size(), QSize(320, 68));
        const QPoint before = popup->pos();
        // Drags the picture by (20, 10); the popup must follow by the same offset.
        QTest::mousePress(popup->Image1, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(popup->Image1, QPoint(25, 15));
        QTest::mouseRelease(popup->Image1, Qt::LeftButton, {}, QPoint(25, 15));
        QTRY_COMPARE(popup->pos(), before + QPoint(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT(popup.isNull(), 4000);
        // The countdown is left at zero once the popup closes itself.
        QCOMPARE(PopupCountdown, qint64(0));
        QVERIFY(opened.isEmpty());
    }

    void clickOpensOnlyWebAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened");
        const QString home = QStringLiteral("http://brindlex.example");
        QTest::newRow("https") << "https://x.example/a"
                               << "https://x.example/a";
        QTest::newRow("HTTPS") << "HTTPS://x.example/a"
                               << "HTTPS://x.example/a";
        QTest::newRow("Http") << "Http://x.example/"
                              << "Http://x.example/";
        QTest::newRow("empty") << "" << home;
        QTest::newRow("file path") << "/usr/bin/xterm" << home;
        QTest::newRow("file url") << "file:///etc/passwd" << home;
        QTest::newRow("share") << "\\\\server\\share\\setup.exe" << home;
        QTest::newRow("no slashes") << "https:x.example" << home;
    }
    void clickOpensOnlyWebAddresses() {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        QCOMPARE(TNewVer::downloadTarget(address, QStringLiteral("brindlex.example")), opened);
    }

    void placementOnAWideScreen() {
        // 1920 − 5 − 320 = 1595 and 1024 − 5 − 320 = 699: the popup is always 320×68 with a 5 px
        // margin.
        QCOMPARE(TNewVer::placement(QRect(0, 0, 1920, 1080)), QRect(1595, 5, 320, 68));
        QCOMPARE(TNewVer::placement(QRect(0, 0, 1024, 768)).left(), 699);
    }
};

// Creates the application object the tests need; fonts reads it through qApp.
QTEST_MAIN(UpdateTest)
#include "test_update.moc"
