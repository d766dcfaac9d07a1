// Metafiles with text through both front ends: the main window's load and
// "Save to File..." against pellumin-compose, run as a separate process.
#include "errorbox.h"
#include "main.h"
#include "started_form.h"

#include "metafile_writer.h"
#include "save_fixtures.h"

#include "graphics/textfonts.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace pellumin;
using namespace pellumin::ui;
using gfx::testing::ByteVec;
using gfx::testing::colorRef;

namespace {

// The colour of the red box that both metafiles draw whether or not they carry text.
constexpr std::uint32_t kRed = colorRef(255, 0, 0);

// 200 x 60 pixels: "Hello!" in a 40-pixel Sans, and a red box to its right
// that draws either way.
ByteVec emfHello(bool withText) {
    gfx::testing::EmfWriter e;
    std::vector<std::uint32_t> font(24, 0);
    // Word 0 is the object index that select(1) uses. The height -40 is stored as its
    // two's-complement 32-bit pattern, and word 5 is the weight. The face name is UTF-16, two
    // characters per word, so "Sans" fills words 8 and 9 and the zero words after it end the name.
    font[0] = 1, font[1] = std::uint32_t(-40), font[5] = 400;
    font[8] = 'S' | 'a' << 16, font[9] = 'n' | 's' << 16;
    e.record(82, font).select(1); // EXTCREATEFONTINDIRECTW
    e.record(18, {1});            // SETBKMODE transparent
    // withText toggles only this record and nothing else, so any later byte difference between the
    // two files comes from the text.
    if (withText)
        e.record(84, {0,
                      0,
                      0,
                      0,
                      1,
                      0,
                      0, // EXTTEXTOUTW: bounds, mode, scales
                      10,
                      10,
                      6,
                      76,
                      0, // reference, characters, offString, options
                      0,
                      0,
                      0,
                      0,
                      0, // no rectangle, no dx
                      'H' | 'e' << 16,
                      'l' | 'l' << 16,
                      'o' | '!' << 16});
    // The brush takes object index 2, beside the font at 1, so selecting it leaves the font
    // selected.
    e.createBrush(2, 0, kRed).select(2).rectangle(160, 40, 190, 55);
    gfx::testing::EmfWriter::Header h;
    // Bounds are inclusive pixel extents, so 0..199 by 0..59 covers 200 x 60 pixels.
    h.bounds[2] = 199, h.bounds[3] = 59;
    h.frame[2] = 1999, h.frame[3] = 599; // 0.01 mm at 10 pixels per mm
    return e.finish(h);
}

// The same drawing as a WMF. The font is created and selected first as object 0, and the brush is
// created second and selected as object 1. The height is -40 as a 16-bit word, and the face packs
// two bytes per word with a trailing zero.
ByteVec wmfHello(bool withText) {
    gfx::testing::WmfWriter w;
    // CREATEFONTINDIRECT: height, width, escapement, orientation, weight, four
    // words of flags, then the face.
    w.record(0x02FB,
             {std::uint16_t(-40), 0, 0, 0, 400, 0, 0, 0, 0, 'S' | 'a' << 8, 'n' | 's' << 8, 0});
    w.select(0).record(0x0102, {1}); // SETBKMODE transparent
    if (withText)
        w.record(0x0521, {6, 'H' | 'e' << 8, 'l' | 'l' << 8, 'o' | '!' << 8, 10, 10}); // TEXTOUT
    w.createBrush(0, kRed).select(1).rectangle(160, 40, 190, 55);
    return w.finish(2, 96, 0, 0, 200, 60); // placeable: 200 x 60 pixels
}

// Copies the bytes into a QByteArray of the same size.
QByteArray bytesOf(const std::vector<std::uint8_t> &v) {
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

// QVERIFY and QCOMPARE return only from this helper, so a failure here marks the test failed while
// the caller keeps running.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A missing or unreadable file gives an empty array; callers check for this before comparing.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    int status = -1;
    QString err;
};

// Waits up to 60 seconds. On timeout the child is killed and the result keeps status -1 with an
// empty err, and a crash also gives -1. Standard output is never read here.
Run compose(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral(PELLUMIN_COMPOSE_EXE), args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

class WindowComposeTest : public QObject {
    Q_OBJECT
    // What the program's entry hands the window for metafile text.
    const gfx::TextFonts fonts{*qApp};
    // One folder for the whole test object. Files with the same name are overwritten from row to
    // row, except where a copy is made.
    QTemporaryDir dir;
    // Messages the error box would have shown, collected by the handler that init installs.
    QStringList errors;

    // What "Save to File..." writes for base and overlay at these positions.
    QByteArray savedByWindow(const QString &base, const QString &overlay, const QString &out) {
        // The four sliders get the values that composed passes as --transparency, --zoom, -x and
        // -y, so both front ends compose alike.
        auto form = testing::startedForm(fonts);
        form->LoadImage1(base);
        form->LoadImage2(overlay);
        form->TrackBar1->setValue(60);
        form->TrackBar2->setValue(150);
        form->TrackBar3->setValue(5);
        form->TrackBar4->setValue(10);
        // Replacing the file dialog makes the click on BitBtn3 save straight to out.
        form->saveFileName = [&](QString &) { return out; };
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        return readFile(out);
    }

    Run composed(const QString &base, const QString &overlay, const QString &out) {
        return compose({base, overlay, QStringLiteral("-o"), out, QStringLiteral("--transparency"),
                        QStringLiteral("60"), QStringLiteral("--zoom"), QStringLiteral("150"),
                        QStringLiteral("-x"), QStringLiteral("5"), QStringLiteral("-y"),
                        QStringLiteral("10")});
    }

  private slots:
    // Runs before each test. Error messages go into errors instead of a dialog, and cleanup
    // removes the handler afterwards.
    void init() {
        errors.clear();
        setErrorBoxHandler([this](const QString &m) { errors << m; });
    }
    void cleanup() { setErrorBoxHandler(nullptr); }

    // Rows cover each metafile kind as overlay and as base. The upper- and mixed-case names check
    // that extension matching ignores case in both front ends.
    void metafileTextGivesTheSameBytesFromWindowAndCommand_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("withText");
        QTest::addColumn<QByteArray>("withoutText");
        QTest::addColumn<bool>("asBase");
        const QByteArray emf = bytesOf(emfHello(true)), emfPlain = bytesOf(emfHello(false));
        const QByteArray wmf = bytesOf(wmfHello(true)), wmfPlain = bytesOf(wmfHello(false));
        QTest::newRow("emf overlay") << "hello.emf" << emf << emfPlain << false;
        QTest::newRow("emf base") << "hello.emf" << emf << emfPlain << true;
        QTest::newRow("wmf overlay") << "hello.wmf" << wmf << wmfPlain << false;
        // Names that do not end in ".wmf" or ".emf" as written.
        QTest::newRow("EMF overlay") << "HELLO.EMF" << emf << emfPlain << false;
        QTest::newRow("Wmf base") << "Hello.Wmf" << wmf << wmfPlain << true;
    }
    void metafileTextGivesTheSameBytesFromWindowAndCommand() {
        QFETCH(QString, name);
        QFETCH(QByteArray, withText);
        QFETCH(QByteArray, withoutText);
        QFETCH(bool, asBase);
        // The text-free copy gets a "plain-" prefix so both versions can sit side by side in the
        // folder.
        const QString metafile = dir.filePath(name), plain = dir.filePath("plain-" + name);
        const QString photo = dir.filePath(QStringLiteral("photo.bmp"));
        writeFile(metafile, withText);
        writeFile(plain, withoutText);
        writeFile(photo, bytesOf(blend::encodeBmp(blend::testing::makePicture(240, 100, true, 4))));
        // Puts the metafile first when it is the base and second otherwise, so a single row can
        // test either role.
        const auto pair = [&](const QString &m) {
            return asBase ? std::pair(m, photo) : std::pair(photo, m);
        };

        const auto [base, overlay] = pair(metafile);
        const QByteArray saved = savedByWindow(base, overlay, dir.filePath("window.png"));
        // An empty error list means the window loaded and saved without showing an error box.
        QVERIFY(errors.isEmpty());
        QVERIFY(!saved.isEmpty());

        const Run run = composed(base, overlay, dir.filePath("command.png"));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        QVERIFY(readFile(dir.filePath("command.png")) == saved);

        // The batch form, its bases decoded on two workers at once.
        const QString copy = dir.filePath("again-" + QFileInfo(base).fileName());
        // QFile::copy does not overwrite an existing file, and an earlier row may already have
        // made this copy.
        QFile::remove(copy);
        QVERIFY(QFile::copy(base, copy));
        const QString outDir = dir.filePath(QStringLiteral("batch"));
        const Run batch = compose(
            {QStringLiteral("--overlay"), overlay, QStringLiteral("--out-dir"), outDir,
             QStringLiteral("--transparency"), QStringLiteral("60"), QStringLiteral("--zoom"),
             QStringLiteral("150"), QStringLiteral("-x"), QStringLiteral("5"), QStringLiteral("-y"),
             QStringLiteral("10"), QStringLiteral("-j"), QStringLiteral("2"),
             QStringLiteral("--quiet"), base, copy});
        QCOMPARE(batch.status, 0);
        for (const QString &b : {base, copy})
            QVERIFY(readFile(outDir + '/' + QFileInfo(b).completeBaseName() + ".png") == saved);

        // The text is really in the picture: without its record the bytes differ.
        const auto [plainBase, plainOverlay] = pair(plain);
        // Without the text record the command must still succeed, so the inequality below shows
        // the text changes the pixels rather than breaking the run.
        QCOMPARE(composed(plainBase, plainOverlay, dir.filePath("plain.png")).status, 0);
        const QByteArray withoutTextSaved = readFile(dir.filePath("plain.png"));
        QVERIFY(!withoutTextSaved.isEmpty());
        QVERIFY(withoutTextSaved != saved);
    }

    // A metafile named ".png" must be refused by both front ends: the window shows exactly one
    // error, and the command exits with 1 and writes nothing.
    void aMetafileUnderAnotherFormatsNameIsRefusedByBoth() {
        // The extension picks the decoder, in the window and in the command alike.
        const QString fake = dir.filePath(QStringLiteral("drawing.png"));
        const QString photo = dir.filePath(QStringLiteral("photo.bmp"));
        writeFile(fake, bytesOf(emfHello(true)));
        writeFile(photo, bytesOf(blend::encodeBmp(blend::testing::makePicture(40, 30, true, 4))));

        auto form = testing::startedForm(fonts);
        form->openFileName = [&] { return fake; };
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);

        const Run run = composed(photo, fake, dir.filePath(QStringLiteral("out.png")));
        QCOMPARE(run.status, 1);
        // The command prints the window's message text plus a newline.
        QCOMPARE(run.err, errors.first() + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.png"))));
    }
};

// QTEST_MAIN creates the application before the test object, which the fonts member needs through
// qApp.
QTEST_MAIN(WindowComposeTest)
#include "test_window_compose.moc"
