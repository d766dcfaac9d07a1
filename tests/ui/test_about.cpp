// The About window: layout, the character rain, links, the licence file, closing.
#include "about.h"
#include "identity.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <set>

// Needed so the dragByTheBody data table can hold a Qt::MouseButton column.
Q_DECLARE_METATYPE(Qt::MouseButton)

namespace pellumin::ui {

// initTestCase replaces URL opening, message boxes and menu popups with recorders, so the tests
// read opened, boxes and menus instead of seeing real windows. cleanup empties these lists and
// resets the globals after every test.
class TestAbout : public QObject {
    Q_OBJECT

    QList<QUrl> opened;
    // One recorded message box: caption, text and icon as passed to the replacement shower.
    struct Box {
        QString caption, text;
        MessageIcon icon;
    };
    QList<Box> boxes;
    // Each popup request with the global point it asked for; nothing is actually shown.
    QList<QPair<QMenu *, QPoint>> menus;
    // A QPointer becomes null when the window deletes itself, which lets the closing tests wait on
    // box.isNull().
    QPointer<TAboutBox> box;

    // A window whose rain only moves when the test says so, laid out for an outer
    // size of 452 x 400 (the window manager's frame is not there offscreen).
    TAboutBox *makeBox(bool show = false) {
        // The timer is stopped so the rain advances only when a test calls StepRain. The outer
        // size is then set and LayoutRain runs again, so the counts come from 452 x 400.
        box = new TAboutBox(nullptr);
        box->tmTimer->stop();
        box->bitmapWidth = 452;
        box->bitmapHeight = 400;
        box->LayoutRain();
        if (show) {
            box->show();
            // Stopped again after show, so showing the window cannot restart the rain behind the
            // test's back.
            box->tmTimer->stop();
            box->activateWindow();
            // Returning nullptr makes the caller's QVERIFY(makeBox(true)) fail when the window
            // never appears.
            if (!QTest::qWaitForWindowExposed(box.data()))
                return nullptr;
        }
        return box;
    }

    const QImage &canvas() const { return box->outCanvas; }
    // Rain cells are 8 pixels wide and 12 high: column 7, row 2 covers x 56..63 and y 24..35.
    QRect cellRect(int column, int row) const { return QRect(column * 8, row * 12, 8, 12); }
    void fillCell(int column, int row, QColor colour) {
        // Draws straight onto the window's canvas, so a test can set a known background before one
        // DrawRainCell call.
        box->canvasPainter->fillRect(cellRect(column, row), colour);
    }
    bool cellIs(int column, int row, QColor colour) const {
        const QRect r = cellRect(column, row);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (canvas().pixelColor(x, y) != colour)
                    return false;
        return true;
    }
    // Distinct colours of the non-black pixels inside the box of a drawn letter.
    std::set<QRgb> inkIn(int column, int row, int letterIndex) const {
        std::set<QRgb> colours;
        QRect r = cellRect(column, row);
        // Only the drawn letter's own width is scanned, so pixels of the cell outside the glyph do
        // not count.
        r.setWidth(box->letterWidths.at(letterIndex));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                // The alpha byte is masked off so colours compare by RGB only; black counts as no
                // ink.
                const QRgb c = canvas().pixel(x, y) & 0xFFFFFF;
                if (c != 0)
                    colours.insert(c);
            }
        return colours;
    }

  private slots:
    void initTestCase() {
        // Fixed product name, version and random seed make the titles, texts and drop layout the
        // same on every run.
        AppProductName = "Pellumin";
        AppVersionText = "1.6";
        reseedRandom(20240611);
        setUrlOpener([this](const QUrl &url) { opened.append(url); });
        setMessageBoxShower([this](QWidget *, const QString &c, const QString &t, MessageIcon i) {
            boxes.append({c, t, i});
        });
        setMenuPopper([this](QMenu *m, const QPoint &at) { menus.append({m, at}); });
    }

    void cleanup() {
        // Deleting a null QPointer does nothing, so this also holds for tests that closed the
        // window themselves. Destroying the window must clear the AboutBox global.
        delete box.data();
        QCOMPARE(AboutBox, nullptr);
        opened.clear();
        boxes.clear();
        menus.clear();
        LastPopupButton = nullptr;
        LastPopupMenu = nullptr;
        // An empty source restores the default lookup that licenseBesideTheExecutableByDefault
        // checks.
        TAboutBox::setExecutableFolderSource({});
    }

    void creationFillsTextsAndStartsTheRain() {
        box = new TAboutBox(nullptr);
        QCOMPARE(AboutBox, box.data());
        QCOMPARE(box->windowTitle(), QStringLiteral("About Pellumin"));
        QCOMPARE(box->Label2->text(), QStringLiteral("Pellumin 1.6"));
        QCOMPARE(box->BitBtn1->text(), QStringLiteral("OK"));
        QCOMPARE(box->BitBtn2->text(), QStringLiteral("Info"));
        QVERIFY(box->BitBtn2->isDefault());
        QVERIFY(!box->Image1->pixmap().isNull());
        QCOMPARE(RainLetters, QStringLiteral("pel"));
        QCOMPARE(RainFrame, 0);
        QVERIFY(box->tmTimer->isActive());
        QCOMPARE(box->tmTimer->interval(), 50);
        // Two drops are made for each column of the matrix.
        QCOMPARE(RainDrops.count, 2 * box->matrixWidth);
        // Created, not yet framed: the outer size of a tool window, 452 x 400.
        QCOMPARE(box->bitmapWidth, 452);
        QCOMPARE(box->bitmapHeight, 400);
        // 452 / 8 and 400 / 12, truncated, give 56 columns and 33 rows, the cell size cellRect
        // uses.
        QCOMPARE(box->matrixWidth, 56);
        QCOMPARE(box->matrixHeight, 33);

        const QString host = QString::fromStdString(vendorHost());
        QCOMPARE(box->Label5->text(), host);
        // The label shows the bare host while its tooltip holds the full root URL that a click
        // opens.
        QCOMPARE(box->Label5->toolTip(), "http://" + host + "/");

        QStringList items;
        for (QAction *a : box->PopupMenu1->actions())
            items << a->text();
        QCOMPARE(items, (QStringList{"Credits...", "How to uninstall...", "License..."}));
    }

    void layoutMatchesTheDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Panel1") << "Panel1" << QRect(48, 42, 350, 291);
        QTest::newRow("Image2") << "Image2" << QRect(2, 2, 344, 105);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(9, 122, 34, 34);
        QTest::newRow("Image1") << "Image1" << QRect(10, 123, 32, 32);
        QTest::newRow("Label2") << "Label2" << QRect(49, 122, 290, 40);
        QTest::newRow("BitBtn1") << "BitBtn1" << QRect(49, 224, 122, 33);
        QTest::newRow("BitBtn2") << "BitBtn2" << QRect(177, 224, 122, 33);
        QTest::newRow("Label5") << "Label5" << QRect(4, 274, 342, 13);
    }

    void layoutMatchesTheDesign() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QVERIFY(makeBox(true));
        // The client area, without the window manager's frame, is 446 x 374.
        QCOMPARE(box->size(), QSize(446, 374));
        auto *control = box->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
    }

    void okHasTheFocusAtOpen() {
        QVERIFY(makeBox(true));
        // QTRY is used because focus arrives only once the shown window is activated.
        QTRY_COMPARE(box->focusWidget(), static_cast<QWidget *>(box->BitBtn1));
    }

    void layoutCountsFromTheCapturedOuterSize() {
        QVERIFY(makeBox());
        QCOMPARE(box->matrixWidth, 56);
        QCOMPARE(box->matrixHeight, 33);
        // 2 * 56 columns; drop i goes to column i % 56, so columns 0..55 each receive two drops.
        QCOMPARE(RainDrops.count, 112);
        for (int i = 0; i < RainDrops.count; ++i) {
            const RainDrop &d = RainDrops.drops[i];
            QCOMPARE(d.column, i % 56); // drop i and i + 56 share column i
            QVERIFY(d.row >= 0 && d.row < 33);
            QVERIFY(d.period >= 1 && d.period <= 3);
            QVERIFY(d.brightness >= 0 && d.brightness <= 99);
        }

        // A resize resets the drops but keeps the counts of the start, not the new size.
        for (int i = 0; i < RainDrops.count; ++i)
            RainDrops.drops[i].row = 34;
        // The event carries the unchanged client size; the test expects the reset to reuse the
        // counts found at creation.
        QResizeEvent resize(QSize(446, 374), QSize(446, 374));
        QCoreApplication::sendEvent(box.data(), &resize);
        QCOMPARE(box->matrixWidth, 56);
        QCOMPARE(box->matrixHeight, 33);
        QCOMPARE(RainDrops.count, 112);
        for (int i = 0; i < RainDrops.count; ++i)
            QVERIFY(RainDrops.drops[i].row < 33);
    }

    void dropTableStopsAt5000() {
        QVERIFY(makeBox());
        // 2 * 3000 would be 6000 drops, so ResetDrops stops at the table's 5000. The last drop,
        // index 4999, falls in column 4999 - 3000 = 1999, and AddDrop on a full table changes
        // nothing.
        box->matrixWidth = 3000;
        box->ResetDrops();
        QCOMPARE(RainDrops.count, 5000);
        box->AddDrop();
        QCOMPARE(RainDrops.count, 5000);
        QCOMPARE(RainDrops.drops[4999].column, 1999);
    }

    void eraseRunsFortyRowsBehind_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("erasedRow");
        // The expected rows follow (row - 40) taken modulo 34, one more than the matrix height: 5
        // - 40 = -35, -35 + 68 = 33; 34 - 40 = -6, -6 + 34 = 28; 40 - 40 = 0.
        QTest::newRow("row 5") << 5 << 33;
        QTest::newRow("row 34") << 34 << 28;
        QTest::newRow("row 0") << 0 << 28;
        QTest::newRow("row 40") << 40 << 0;
    }

    void eraseRunsFortyRowsBehind() {
        QFETCH(int, row);
        QFETCH(int, erasedRow);
        QVERIFY(makeBox());
        const int column = 7;
        // Filling rows 0..34 white makes any erased cell show up as black.
        for (int r = 0; r <= 34; ++r)
            fillCell(column, r, Qt::white);

        box->DrawRainCell(RainDrop{column, row, 1, 99}, 0);

        QVERIFY(cellIs(column, erasedRow, Qt::black));
        for (int r = 0; r <= 34; ++r) {
            // The head row and the trail row above it are redrawn, so only the remaining rows must
            // stay untouched.
            if (r == erasedRow || r == row || r == row - 1)
                continue;
            QVERIFY2(cellIs(column, r, Qt::white), qPrintable(QString::number(r)));
        }
    }

    void headAndTrailColours_data() {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<QColor>("head");
        QTest::addColumn<QColor>("trail");
        QTest::newRow("99") << 99 << QColor(148, 252, 98) << QColor(49, 84, 32);
        QTest::newRow("50") << 50 << QColor(74, 127, 49) << QColor(24, 42, 16);
        QTest::newRow("0 is invisible") << 0 << QColor(Qt::black) << QColor(Qt::black);
    }

    void headAndTrailColours() {
        QFETCH(int, brightness);
        QFETCH(QColor, head);
        QFETCH(QColor, trail);
        QVERIFY(makeBox());
        fillCell(3, 9, Qt::white);
        fillCell(3, 10, Qt::white);

        // A drop at row 10 draws its head at row 10 and its trail at row 9, both with letter index
        // 2.
        box->DrawRainCell(RainDrop{3, 10, 1, brightness}, 2);

        // Every inked pixel has the cell's colour, and the letter's box is opaque black.
        const auto headInk = inkIn(3, 10, 2);
        const auto trailInk = inkIn(3, 9, 2);
        // Brightness 0 draws only black, so neither the head nor the trail leaves any ink.
        if (brightness == 0) {
            QVERIFY(headInk.empty());
            QVERIFY(trailInk.empty());
            return;
        }
        QCOMPARE(headInk, std::set<QRgb>{head.rgb() & 0xFFFFFF});
        QCOMPARE(trailInk, std::set<QRgb>{trail.rgb() & 0xFFFFFF});
    }

    void ticksMoveDropsByTheirPeriod() {
        QVERIFY(makeBox());
        QList<int> rows;
        for (int i = 0; i < RainDrops.count; ++i)
            rows << RainDrops.drops[i].row;

        // Frame 0 is divisible by every period, so every drop moves down one row.
        box->StepRain(); // frame 0: every drop moves
        QCOMPARE(RainFrame, 1);
        for (int i = 0; i < RainDrops.count; ++i)
            QCOMPARE(RainDrops.drops[i].row, rows[i] + 1);

        for (int i = 0; i < RainDrops.count; ++i)
            RainDrops.drops[i].period = 1 + i % 3;
        // At frame 4 the drops with period 1 or 2 move (4 % 1 and 4 % 2 are 0), while period 3
        // drops (i % 3 == 2) stay put.
        RainFrame = 4; // only period 1 and 2 move
        box->StepRain();
        for (int i = 0; i < RainDrops.count; ++i)
            QCOMPARE(RainDrops.drops[i].row, rows[i] + 1 + (i % 3 == 2 ? 0 : 1));
    }

    void dropPastTheBottomRestartsAtTheTop() {
        QVERIFY(makeBox());
        // A row above the matrix height (34 > 33) restarts at row 0 in the same column with a new
        // period and brightness. Row 33 is still moved on, to 34.
        RainDrops.drops[5].row = 34; // matrixHeight + 1
        RainDrops.drops[5].period = 1;
        RainDrops.drops[6].row = 33;
        RainDrops.drops[6].period = 1;
        RainFrame = 0;
        box->StepRain();
        QCOMPARE(RainDrops.drops[5].row, 0);
        QCOMPARE(RainDrops.drops[5].column, 5);
        QVERIFY(RainDrops.drops[5].period >= 1 && RainDrops.drops[5].period <= 3);
        QVERIFY(RainDrops.drops[5].brightness >= 0 && RainDrops.drops[5].brightness <= 99);
        QCOMPARE(RainDrops.drops[6].row, 34);
    }

    void everyDropDrawsALetterOfRainLettersEachTick() {
        QVERIFY(makeBox());
        QString seen;
        int drawn = 0;
        // The observer sees each drawn cell with its letter, so the test can count draws and
        // collect the letters used.
        box->rainCellObserver = [&](const RainDrop &, QChar c) {
            ++drawn;
            if (!seen.contains(c))
                seen += c;
        };
        for (int tick = 0; tick < 30; ++tick)
            box->StepRain();
        // 30 ticks with 112 drops each mean 3360 calls, one per drop per tick whether it moved or
        // not.
        QCOMPARE(drawn, 30 * RainDrops.count);
        std::sort(seen.begin(), seen.end());
        // After sorting, the distinct letters seen are those of RainLetters, "pel".
        QCOMPARE(seen, QStringLiteral("elp"));
    }

    void rainShowsAroundThePanel() {
        QVERIFY(makeBox(true));
        for (int i = 0; i < RainDrops.count; ++i)
            RainDrops.drops[i].brightness = 99;
        for (int tick = 0; tick < 10; ++tick)
            box->StepRain();
        const QImage shot = box->grab().toImage();
        const QRect panel = box->Panel1->geometry();
        int rainPixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!panel.contains(x, y) && shot.pixelColor(x, y).green() > 100)
                    ++rainPixels;
        QVERIFY(rainPixels > 0);
        // The panel covers the rain.
        QCOMPARE(shot.pixelColor(panel.left() + 200, panel.top() + 180), QColor(Qt::black));
    }

    void linksOpenTheVendorPages_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("path");
        QTest::newRow("Label5") << "Label5"
                                << "/";
        QTest::newRow("Credits1") << "Credits1"
                                  << "/blog/credits/";
        QTest::newRow("Howtouninstall1") << "Howtouninstall1"
                                         << "/blog/how-to-uninstall-brindlex-software/";
    }

    void linksOpenTheVendorPages() {
        QFETCH(QString, link);
        QFETCH(QString, path);
        QVERIFY(makeBox(true));
        if (link == "Label5")
            QTest::mouseClick(box->Label5, Qt::LeftButton);
        else
            (link == "Credits1" ? box->Credits1 : box->Howtouninstall1)->trigger();
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened[0], QUrl("http://" + QString::fromStdString(vendorHost()) + path));
    }

    void infoShowsTheMenuUnderTheButton() {
        QVERIFY(makeBox(true));
        QTest::mouseClick(box->BitBtn2, Qt::LeftButton);
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus[0].first, box->PopupMenu1);
        // The menu opens at the button's bottom-left corner; 33 is the button height from the
        // layout.
        QCOMPARE(menus[0].second, box->BitBtn2->mapToGlobal(QPoint(0, 33)));
    }

    void licenseFile_data() {
        QTest::addColumn<QString>("kind");
        // An empty path means no file is opened and an error box is expected instead.
        QTest::addColumn<QString>("expected"); // relative to the prefix; empty: error box
        QTest::newRow("file") << "file"
                              << "bin/license.txt";
        QTest::newRow("link to a file") << "link"
                                        << "bin/license.txt";
        QTest::newRow("dangling link") << "dangling"
                                       << "";
        QTest::newRow("missing") << "missing"
                                 << "";
        QTest::newRow("installed data folder") << "installed"
                                               << "share/pellumin/license.txt";
        QTest::newRow("beside wins over installed") << "both"
                                                    << "bin/license.txt";
        QTest::newRow("dangling beside, installed") << "dangling+installed"
                                                    << "share/pellumin/license.txt";
    }

    void licenseFile() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // An installed tree: PREFIX/bin holds the executable.
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QDir(prefix.path()).mkpath("bin");
        QDir(prefix.path()).mkpath("share/pellumin");
        const auto write = [&](const QString &relative) {
            QFile f(prefix.filePath(relative));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("terms\n");
        };
        const QString path = prefix.filePath("bin/license.txt");
        if (kind == "file" || kind == "both") {
            write("bin/license.txt");
        } else if (kind == "link") {
            write("bin/real.txt");
            // The link points at a real file and the expected result is the link's own path, not
            // its target.
            QVERIFY(QFile::link(prefix.filePath("bin/real.txt"), path));
        } else if (kind.startsWith("dangling")) {
            // The link target is never created, so the link dangles and must not count as a found
            // file.
            QVERIFY(QFile::link(prefix.filePath("bin/gone.txt"), path));
        }
        if (kind == "installed" || kind == "both" || kind.endsWith("+installed"))
            write("share/pellumin/license.txt");
        // The window looks for the licence beside this folder first and then under the installed
        // share/pellumin folder; a file beside the executable wins.
        TAboutBox::setExecutableFolderSource([&] { return prefix.filePath("bin"); });
        QVERIFY(makeBox(true));

        box->LicensePrivacyPolicy1Click();

        if (!expected.isEmpty()) {
            QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(prefix.filePath(expected))});
            QVERIFY(boxes.isEmpty());
        } else {
            QVERIFY(opened.isEmpty());
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].caption, QStringLiteral("License"));
            QCOMPARE(boxes[0].text, QStringLiteral("File not found!"));
            QCOMPARE(boxes[0].icon, MessageIcon::Error);
            // The error box leaves the About window open.
            QVERIFY(box->isVisible());
        }
    }

    void licenseBesideTheExecutableByDefault() {
        QCOMPARE(TAboutBox::licenseFilePath(),
                 QCoreApplication::applicationDirPath() + "/license.txt");
    }

    void okAndEscapeCloseAndFree_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK click") << "ok";
        QTest::newRow("Escape on OK") << "escape1";
        QTest::newRow("Escape on Info") << "escape2";
    }

    void okAndEscapeCloseAndFree() {
        QFETCH(QString, how);
        QVERIFY(makeBox(true));
        // An ordinary key must not close the window, so the later close is caused only by OK or
        // Escape.
        QTest::keyClick(box->BitBtn1, Qt::Key_A);
        QVERIFY(box->isVisible());
        if (how == "ok")
            QTest::mouseClick(box->BitBtn1, Qt::LeftButton);
        else
            QTest::keyClick(how == "escape1" ? box->BitBtn1 : box->BitBtn2, Qt::Key_Escape);
        // Closing deletes the window, which nulls the QPointer and the AboutBox global; Escape on
        // Info must not open its menu.
        QTRY_VERIFY(box.isNull());
        QCOMPARE(AboutBox, nullptr);
        QVERIFY(menus.isEmpty());
    }

    void dragByTheBody_data() {
        QTest::addColumn<QString>("surface");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("window, left") << "AboutBox" << Qt::LeftButton << true;
        QTest::newRow("Panel1, middle") << "Panel1" << Qt::MiddleButton << true;
        QTest::newRow("Image2, left") << "Image2" << Qt::LeftButton << true;
        QTest::newRow("Image1, left") << "Image1" << Qt::LeftButton << true;
        // A right-button press on Label2 does not start a drag.
        QTest::newRow("Label2, right") << "Label2" << Qt::RightButton << false;
    }

    void dragByTheBody() {
        QFETCH(QString, surface);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, moves);
        QVERIFY(makeBox(true));
        QWidget *target = surface == "AboutBox" ? box.data() : box->findChild<QWidget *>(surface);
        QVERIFY(target);
        const QPoint start = box->pos();
        auto send = [&](QEvent::Type type, QPoint local) {
            // The press and move keep the button held and the release holds nothing; a move event
            // names no button of its own, as real mouse moves do.
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
            QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &e);
        };
        send(QEvent::MouseButtonPress, QPoint(4, 4));
        send(QEvent::MouseMove, QPoint(4 + 25, 4 - 15));
        send(QEvent::MouseButtonRelease, QPoint(4 + 25, 4 - 15));
        QCOMPARE(box->pos(), moves ? start + QPoint(25, -15) : start);
        // The release has to end the drag, or later mouse moves would still shift the window.
        QVERIFY(!box->dragging);
    }
};

} // namespace pellumin::ui

// The test application is created before any test runs, since the About window needs one.
QTEST_MAIN(pellumin::ui::TestAbout)
#include "test_about.moc"
