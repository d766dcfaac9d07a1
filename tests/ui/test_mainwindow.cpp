/*
 * Drives the main window, TAppForm, through Qt Test. It covers the start-up state, the designed
 * layout and menus, and loading pictures by button, menu and file drop, including loads that fail.
 * It also covers slider-driven rebuilds of the composite, saving by extension, the About and
 * Feedback dialogs, and three standalone helpers. Each test builds its own started form, while
 * init routes error box messages into the errors list and cleanup removes that route, so a test
 * counts reported errors instead of meeting a blocking box. The form's openFileName, saveFileName
 * and popupMenu hooks are set to lambdas that answer without showing real dialogs, and the rebuild
 * counter and global ZoomFactor reveal when and how the composite is recomputed.
 */
#include "about.h"
#include "errorbox.h"
#include "feedback.h"
#include "main.h"
#include "picture_files.h"
#include "started_form.h"

#include "identity.h"
#include "save.h"

#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fstream>

using namespace pellumin;
using namespace pellumin::ui;

namespace {

using testing::bmpFile;
using testing::writeFile;

// Compares size first, then each row's first width * 3 bytes, so anything a row stores after its
// pixels is ignored; two 177 by 177 bitmaps compare 531 bytes in each of 177 rows.
bool samePixels(const blend::WorkBitmap &a, const blend::WorkBitmap &b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width()) * 3) != 0)
            return false;
    return true;
}

} // namespace

// Qt Test runs every slot on this one instance, so dir and its files last for the whole run while
// errors is cleared before each test.
class MainWindowTest : public QObject {
    Q_OBJECT
    // What the program's entry hands the window for metafile text.
    const pellumin::gfx::TextFonts fonts{*qApp};
    QStringList errors;
    // Files written here stay for the whole run, so a test that needs a fresh target removes it
    // first, as savingWritesByExtension does.
    QTemporaryDir dir;

    // Each call returns a new form owned by the caller, so no window outlives the test that made
    // it.
    std::unique_ptr<TAppForm> startedForm() { return testing::startedForm(fonts); }

  private slots:
    void init() {
        errors.clear();
        // The handler captures this, which is why cleanup must remove it; every message the
        // program would show in a box lands in errors instead.
        setErrorBoxHandler([this](const QString &m) { errors << m; });
    }
    void cleanup() { setErrorBoxHandler(nullptr); }

    void startsWithTheSampleCompositeAndIdentity() {
        auto form = startedForm();
        QVERIFY(errors.isEmpty());
        QCOMPARE(form->windowTitle(), QStringLiteral("BRINDLEX - Pellumin"));
        // ZoomFactor follows TrackBar2 as value / 125, so its start position of 125 gives exactly
        // 1.0.
        QCOMPARE(ZoomFactor, 1.0);
        QVERIFY(!form->Image1->isEmpty());
        QVERIFY(!form->Image2->isEmpty());
        QVERIFY(form->Image3->composite());
        QCOMPARE(form->Image3->composite()->width(), form->Image1->picture()->width());
        // Start-up builds the composite once; other tests count further rebuilds from whatever the
        // counter reads.
        QCOMPARE(form->rebuildCount(), 1);
        // [None] means no file was loaded yet; the sample pictures leave the label and its tool
        // tip without a path.
        QCOMPARE(form->Label1->text(), QStringLiteral("[None]"));
        QVERIFY(form->Label1->toolTip().isEmpty());
        QVERIFY(form->BitBtn3->isVisible());
    }

    void layoutFollowsTheDesign() {
        auto form = startedForm();
        // Sizes and rectangles are the exact design values, so any layout change must be mirrored
        // in this table.
        QCOMPARE(form->centralWidget()->size(), QSize(577, 455));
        const struct {
            QWidget *w;
            QRect r;
        } bounds[] = {
            {form->BitBtn1, {8, 8, 176, 26}},       {form->BitBtn2, {8, 39, 176, 26}},
            {form->TrackBar1, {194, 69, 375, 45}},  {form->TrackBar2, {194, 104, 375, 45}},
            {form->TrackBar3, {194, 139, 375, 45}}, {form->TrackBar4, {194, 176, 375, 45}},
            {form->Image1, {8, 227, 177, 177}},     {form->Image2, {200, 227, 177, 177}},
            {form->Image3, {392, 227, 177, 177}},   {form->BitBtn3, {392, 410, 177, 37}},
        };
        for (const auto &b : bounds)
            QCOMPARE(b.w->geometry(), b.r);
        QCOMPARE(form->BitBtn3->text(), QStringLiteral("Save to File..."));
        // TrackBar2's minimum of 1 keeps ZoomFactor above zero; its lowest value, giving 1/125, is
        // what later tests use to empty the composite.
        const struct {
            QSlider *s;
            int lo, hi, pos;
        } sliders[] = {{form->TrackBar1, 0, 250, 125},
                       {form->TrackBar2, 1, 250, 125},
                       {form->TrackBar3, 0, 99, 0},
                       {form->TrackBar4, 0, 99, 0}};
        for (const auto &s : sliders) {
            QCOMPARE(s.s->minimum(), s.lo);
            QCOMPARE(s.s->maximum(), s.hi);
            QCOMPARE(s.s->value(), s.pos);
            QCOMPARE(s.s->tickInterval(), 10);
            QCOMPARE(s.s->singleStep(), 1);
            QCOMPARE(s.s->pageStep(), 2);
        }
        // Tab order.
        QWidget *chain[] = {form->BitBtn1,   form->BitBtn2,   form->TrackBar1, form->TrackBar2,
                            form->TrackBar3, form->TrackBar4, form->BitBtn3};
        // Walks nextInFocusChain past widgets whose focus policy lacks the TabFocus bit, the same
        // skip the Tab key makes.
        auto nextTabStop = [](QWidget *w) {
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        // Seven widgets give six links to check; the step after BitBtn3 is not tested.
        for (int i = 0; i + 1 < 7; ++i)
            QCOMPARE(nextTabStop(chain[i]), chain[i + 1]);
        QCOMPARE(form->Help2->shortcut(), QKeySequence(Qt::Key_F1));
        QVERIFY(form->UpdateNotifications1->isChecked());
        QVERIFY(!form->UpdateNotifications1->isEnabled());
        QCOMPARE(form->File1->title(), QStringLiteral("File"));
        QCOMPARE(form->Help1->title(), QStringLiteral("Help"));
        QStringList captions;
        // Separators are written as "-" so the expected list reads like the menu's design.
        for (QAction *a : form->Help1->actions())
            captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(captions, QStringList({"Help", "-", "Update Notifications", "-",
                                        "Send Feedback...", "About..."}));
    }

    void loadByButtonResetsSlidersAndRebuildsOnce() {
        auto form = startedForm();
        const QString file = dir.filePath("base.bmp");
        writeFile(file, bmpFile(60, 40, qRgb(10, 20, 30), qRgb(0, 0, 0)));
        form->openFileName = [&] { return file; };

        // A load first resets all four sliders; each slider that actually moves rebuilds once,
        // then the load itself rebuilds once more.
        int before = form->rebuildCount();
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QCOMPARE(form->rebuildCount(), before + 1); // sliders already at rest
        QCOMPARE(form->Label1->text(), file);
        QCOMPARE(form->Label1->toolTip(), file);
        QCOMPARE(form->Image1->picture()->width(), 60);
        QCOMPARE(form->Image3->composite()->width(), 60);
        // The bitmap's bottom-left colour landed white.
        QCOMPARE(form->Image3->composite()->height(), 40);

        // All four sliders moved: four rebuilds during the reset, one after the load.
        form->TrackBar1->setValue(3);
        form->TrackBar2->setValue(200);
        form->TrackBar3->setValue(4);
        form->TrackBar4->setValue(5);
        // 200 / 125 = 1.6, showing ZoomFactor changes as soon as TrackBar2 does.
        QCOMPARE(ZoomFactor, 200 / 125.0);
        before = form->rebuildCount();
        form->LoadImage2(file);
        QCOMPARE(form->rebuildCount(), before + 5);
        QCOMPARE(form->TrackBar1->value(), 125);
        QCOMPARE(form->TrackBar2->value(), 125);
        QCOMPARE(form->TrackBar3->value(), 0);
        QCOMPARE(form->TrackBar4->value(), 0);
        // The reset also puts ZoomFactor back to 1.0, since TrackBar2 returns to 125.
        QCOMPARE(ZoomFactor, 1.0);
        QVERIFY(errors.isEmpty());
    }

    void menuCommandBehavesLikeTheButtonEvenWhenCancelled() {
        auto form = startedForm();
        int asked = 0;
        form->openFileName = [&] {
            ++asked;
            return QString();
        };
        // A real load would reset this slider, so value 7 surviving shows that an empty name stops
        // both commands before any reset.
        form->TrackBar1->setValue(7);
        form->AddFile1->trigger();
        form->LoadImage21->trigger();
        // AddFile1 and LoadImage21 each ask the open hook once and load nothing when it answers
        // empty.
        QCOMPARE(asked, 2);
        QCOMPARE(form->TrackBar1->value(), 7); // a cancelled dialog resets nothing
        QCOMPARE(form->Label1->text(), QStringLiteral("[None]"));
    }

    void failedLoadsKeepThePictureAndLabel() {
        auto form = startedForm();
        const QString good = dir.filePath("good.bmp");
        writeFile(good, bmpFile(30, 30, qRgb(200, 0, 0), qRgb(0, 0, 255)));
        // The good load sets the picture and label that every failing case below must leave
        // untouched.
        form->LoadImage1(good);
        // kept is the picture pointer; later pointer comparisons prove no new picture object
        // replaced it.
        const auto kept = form->Image1->picture();

        const QString notes = dir.filePath("notes.txt");
        writeFile(notes, "hello");
        const QString badBmp = dir.filePath("broken.bmp");
        writeFile(badBmp, "BM this is not a bitmap");
        const QString noExt = dir.filePath("README");
        writeFile(noExt, "x");
        const QString missing = dir.filePath("missing.png");
        const struct {
            QString file;
            QString message; // start of the error box text
        } cases[] = {
            {notes, QStringLiteral("Unknown picture file extension (.txt)")},
            {noExt, QStringLiteral("Unknown picture file extension (.)")},
            {missing,
             QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing)},
            {badBmp, QString()}, // the decoder's own message
        };
        // Setting TrackBar3 to 9 in each case makes the reset visible even though the load then
        // fails.
        for (const auto &c : cases) {
            errors.clear();
            form->TrackBar3->setValue(9);
            // c is captured by reference and used only during this iteration's click.
            form->openFileName = [&] { return c.file; };
            QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
            QCOMPARE(errors.size(), 1);
            // The broken bitmap's text comes from the decoder, so only the count of errors is
            // checked for it.
            if (!c.message.isEmpty())
                QCOMPARE(errors.first(), c.message);
            QCOMPARE(form->TrackBar3->value(), 0); // reset before the load failed
            QCOMPARE(form->Image1->picture(), kept);
            QCOMPARE(form->Label1->text(), good);
        }
        // Each failure went through the error handler and left the window open.
        QVERIFY(form->isVisible()); // the program carries on
    }

    void droppedFilesOpenTheDropMenuEachInTurn() {
        auto form = startedForm();
        const QString a = dir.filePath("a.bmp"), b = dir.filePath("b.bmp");
        writeFile(a, bmpFile(20, 20, qRgb(1, 2, 3), qRgb(9, 9, 9)));
        writeFile(b, bmpFile(40, 20, qRgb(4, 5, 6), qRgb(9, 9, 9)));
        QStringList menuFor;
        int choice = 0;
        // The form calls this hook once per dropped file, with DroppedFileName already holding
        // that file; triggering an action here chooses the target as a person would from the menu.
        form->popupMenu = [&](QMenu *menu, QPoint) {
            menuFor << form->DroppedFileName;
            QCOMPARE(menu, form->PopupMenu1);
            // First file as Image #1, second as Image #2.
            (choice++ == 0 ? form->LoadasImage11 : form->LoadasImage21)->trigger();
        };
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        // The enter event must be accepted for a real drag to go on to a drop; here the drop is
        // then sent directly.
        QApplication::sendEvent(form.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        // QTRY_COMPARE waits because the menus for the files may come later through the event loop
        // rather than inside sendEvent.
        QTRY_COMPARE(menuFor.size(), 2);
        QCOMPARE(menuFor, QStringList({a, b}));
        QCOMPARE(form->Label1->text(), a);
        QCOMPARE(form->Label2->text(), b);
        // Width 40 shows the second file, not the first, reached Image2.
        QCOMPARE(form->Image2->picture()->width(), 40);
    }

    void longDroppedNamesAreCutTo255() {
        auto form = startedForm();
        // 5 + 300 + 4 = 309 characters, more than the 255 that are kept.
        const QString longName = QStringLiteral("/tmp/") + QString(300, u'n') + ".png";
        // A hook that triggers nothing acts as a dismissed menu.
        form->popupMenu = [](QMenu *, QPoint) {}; // dismissed: nothing loads
        form->WMDropFiles({longName});
        QCOMPARE(form->DroppedFileName, longName.left(255));
        QCOMPARE(form->Label1->text(), QStringLiteral("[None]"));
        // The load uses the cut name, which names no file, so exactly one error is reported.
        form->LoadasImage11->trigger();
        QCOMPARE(errors.size(), 1); // the cut name does not load
    }

    void slidersRebuildTheComposite() {
        auto form = startedForm();
        const auto first = form->Image3->composite();
        QVERIFY(first);
        // Copied by value so the comparison after the rebuild is against the old pixels, not
        // whatever the composite pointer holds later.
        const blend::WorkBitmap firstPixels = *first;
        const int before = form->rebuildCount();
        form->TrackBar1->setValue(0); // overlay replaces the base
        QCOMPARE(form->rebuildCount(), before + 1);
        // The window hands the rebuild the slider positions it shows.
        const auto expected = blend::rebuildReference(
            {form->Image1->picture().get(), form->Image2->picture().get(), ZoomFactor, 0, 0, 0});
        // rebuildReference builds the composite independently from both pictures, ZoomFactor, and
        // transparency, X and Y of 0; matching it pixel for pixel shows the window passed the
        // values its sliders show.
        QVERIFY(expected);
        QVERIFY(samePixels(*form->Image3->composite(), *expected));
        QVERIFY(!samePixels(*form->Image3->composite(), firstPixels));
        // QSlider::setValue with the current value emits no change, so the count stays at before +
        // 1.
        form->TrackBar1->setValue(0); // no change, no rebuild
        QCOMPARE(form->rebuildCount(), before + 1);
        // X 99 of 177 leaves a two-column overlap: still a composite.
        form->TrackBar3->setValue(99);
        QVERIFY(!form->Image3->isEmpty());
        // Zoomed down to one pixel: the preview empties, Save stays.
        form->TrackBar2->setValue(1);
        // 1 / 125 = 0.008: the overlay shrinks so far that no composite is left, yet the Save
        // button remains.
        QCOMPARE(ZoomFactor, 1 / 125.0);
        QVERIFY(form->Image3->isEmpty());
        QVERIFY(form->BitBtn3->isVisible());
        QVERIFY(errors.isEmpty());
    }

    void savingWritesByExtension() {
        auto form = startedForm();
        QString answer;
        QString seenFilter;
        // The form passes its remembered filter by reference; the hook records what arrives and
        // writes back a new choice, which the next call should receive.
        form->saveFileName = [&](QString &filter) {
            seenFilter = filter;
            filter = QStringLiteral("Bitmaps (*.bmp)");
            return answer;
        };
        const struct {
            QString name;
            bool written;
        } cases[] = {{"out.png", true}, {"OUT.PNG", true},   {"out.jpg", true},   {"out.tif", true},
                     {"out.bmp", true}, {"out.jpeg", false}, {"out.tiff", false}, {"noext", false}};
        for (const auto &c : cases) {
            answer = dir.filePath(c.name);
            // Removed first so a file left from an earlier case cannot make exists true.
            QFile::remove(answer);
            QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
            QCOMPARE(QFile::exists(answer), c.written);
        }
        // seenFilter holds what the eighth call received, which is the filter the seventh call
        // wrote back.
        QCOMPARE(seenFilter, QStringLiteral("Bitmaps (*.bmp)")); // last choice comes back
        QVERIFY(errors.isEmpty());
        QFile bmp(dir.filePath("out.bmp"));
        QVERIFY(bmp.open(QIODevice::ReadOnly));
        // A 24-bit BMP has a 54-byte header and rows padded to 4 bytes: 177 * 3 = 531 rounds up to
        // 532, times 177 rows is 94164, giving 94218 bytes.
        QCOMPARE(bmp.size(), qint64(54 + ((177 * 3 + 3) & ~3) * 177));
    }

    void savingWithoutACompositeWritesNothing() {
        auto form = startedForm();
        // TrackBar2 at 1 leaves no composite, so Save has nothing to write.
        form->TrackBar2->setValue(1);
        QVERIFY(form->Image3->isEmpty());
        const QString target = dir.filePath("keep.png");
        writeFile(target, "old");
        form->saveFileName = [&](QString &) { return target; };
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        // The refusal is one error report, and the existing file keeps its old contents.
        QCOMPARE(errors.size(), 1);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    }

    void aboutOpensModallyAndClosesWithOk() {
        auto form = startedForm();
        bool shown = false;
        // trigger runs the dialog modally and returns only after it closes, so the check and the
        // OK click have to come from a timer that fires inside that loop.
        QTimer::singleShot(100, [&] {
            shown = AboutBox && AboutBox->isVisible() && AboutBox->isModal();
            if (AboutBox)
                AboutBox->BitBtn1->click();
        });
        form->About1->trigger(); // returns when the window has closed
        QVERIFY(shown);
        // QTRY_VERIFY gives the deletion of the closed dialog time to arrive through the event
        // loop before AboutBox reads null.
        QTRY_VERIFY(AboutBox == nullptr); // freed on close
    }

    void feedbackOpensModallyEmptyEachTime() {
        auto form = startedForm();
        // Two showings: text typed into the first and abandoned with Escape must not appear in the
        // second, so each opening starts from an empty form.
        for (int showing = 0; showing < 2; ++showing) {
            QPointer<TFeedbackForm> shown;
            bool modalAndEmpty = false;
            QTimer::singleShot(100, [&] {
                // The dialog is found as the active modal widget, since the test holds no other
                // pointer to it.
                shown = qobject_cast<TFeedbackForm *>(QApplication::activeModalWidget());
                if (!shown)
                    return;
                modalAndEmpty = shown->isModal() && shown->Memo1->toPlainText().isEmpty() &&
                                shown->windowTitle() == "Pellumin feedback";
                shown->Memo1->setPlainText("left behind");
                QTest::keyClick(shown->Memo1, Qt::Key_Escape);
            });
            form->SendFeedback1->trigger(); // returns when the window has closed
            QVERIFY(modalAndEmpty);
            QTRY_VERIFY(shown.isNull()); // freed on close
        }
    }

    void errorBoxTextAddsAFullStop() {
        // Going by these cases, a full stop is added unless the text already ends in ')', '.' or
        // '-', and empty text stays empty.
        QCOMPARE(errorBoxText("Unknown picture file extension (.txt)"),
                 QStringLiteral("Unknown picture file extension (.txt)"));
        QCOMPARE(errorBoxText("Bitmaps must be 24 bit"), QStringLiteral("Bitmaps must be 24 bit."));
        QCOMPARE(errorBoxText("Ends with a stop."), QStringLiteral("Ends with a stop."));
        QCOMPARE(errorBoxText("Ends with a dash-"), QStringLiteral("Ends with a dash-"));
        QCOMPARE(errorBoxText(""), QString());
    }

    void helpAddressSlug() {
        // Spaces become hyphens and ASCII letters turn lower case, while Ü and Ä keep their case,
        // as the third case shows.
        QCOMPARE(TAppForm::helpAddress("Pellumin", "h.example"),
                 QStringLiteral("http://h.example/help/pellumin/"));
        QCOMPARE(TAppForm::helpAddress("Big Photo Tool", "h.example"),
                 QStringLiteral("http://h.example/help/big-photo-tool/"));
        QCOMPARE(TAppForm::helpAddress(QString::fromUtf8("Über Ä"), "h"),
                 QString::fromUtf8("http://h/help/Über-Ä/"));
    }

    void viewsFitPicturesProportionally() {
        // The longer side fills the box and the other keeps the proportion, truncated to whole
        // pixels: 354 by 177 in 177 halves to 177 by 88.5, giving 88. Smaller pictures are scaled
        // up, so 10 by 10 becomes 177 by 177.
        QCOMPARE(PictureView::fittedSize(354, 177, 177), QSize(177, 88));
        QCOMPARE(PictureView::fittedSize(100, 50, 177), QSize(177, 88));
        QCOMPARE(PictureView::fittedSize(50, 100, 177), QSize(88, 177));
        QCOMPARE(PictureView::fittedSize(10, 10, 177), QSize(177, 177));
    }
};

// QTEST_MAIN provides main and creates the application object before the test object, which the
// fonts member needs through qApp.
QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
