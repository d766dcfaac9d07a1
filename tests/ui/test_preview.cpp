/*
 * Tests TPreviewForm, the non-modal composite preview that TAppForm opens from its View menu, from
 * F3 or from a double-click on the small composite, together with its PreviewView. The preview
 * follows each rebuild of the main window's composite and shows a message when there is none. It
 * also zooms about the pointer, moves the X and Y sliders from arrow keys and Ctrl-drags, and
 * switches among composite, base, difference and swipe views. Each test builds its own started
 * form, opens the preview through openPreview, and checks results through pixelAt and through
 * colours grabbed by shownAt; init and cleanup route error box messages into errors as the main
 * window tests do.
 */
#include "errorbox.h"
#include "main.h"
#include "picture_files.h"
#include "preview.h"
#include "started_form.h"

#include <QMenuBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace pellumin;
using namespace pellumin::ui;
using blend::ViewMode;

namespace {

using testing::bmpFile;
using testing::writeFile;

// Builds a vertical wheel event of 120 units per notch, the usual step of one wheel click; the
// point is in viewport coordinates and is also mapped to global ones, and the event goes straight
// to the viewport.
void sendWheel(QWidget *viewport, QPointF at, int notches) {
    QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT
    // What the program's entry hands the window for metafile text.
    const pellumin::gfx::TextFonts fonts{*qApp};
    QStringList errors;

    std::unique_ptr<TAppForm> startedForm() { return testing::startedForm(fonts); }

    // Opens the preview, waits until it is exposed and active, then focuses the view so later key
    // clicks reach it. If activation never comes, this only warns rather than failing. It returns
    // null when no preview appeared.
    TPreviewForm *openPreview(TAppForm &form) {
        form.CompositePreview1->trigger();
        TPreviewForm *p = form.previewForm();
        if (p && QTest::qWaitForWindowExposed(p)) {
            p->activateWindow();
            if (!QTest::qWaitForWindowActive(p))
                qWarning("preview not active");
            p->view()->setFocus();
        }
        return p;
    }

    // Colour drawn at a viewport point, as a person would see it.
    static QRgb shownAt(PreviewView *view, QPoint at) {
        // grab renders the viewport as drawn; masking off alpha lets the result compare with qRgb
        // values masked the same way.
        return view->viewport()->grab().toImage().pixel(at) & 0xFFFFFF;
    }

  private slots:
    void init() {
        errors.clear();
        setErrorBoxHandler([this](const QString &m) { errors << m; });
    }
    void cleanup() { setErrorBoxHandler(nullptr); }

    void opensOnceFromTheMenuAndTheSmallView() {
        auto form = startedForm();
        QStringList menus;
        for (QAction *a : form->menuBar()->actions())
            menus << a->text();
        // The View menu sits between File and Help and holds the preview command.
        QCOMPARE(menus, QStringList({"File", "View", "Help"}));
        QCOMPARE(form->CompositePreview1->text(), QStringLiteral("Composite Preview"));
        QCOMPARE(form->CompositePreview1->shortcut(), QKeySequence(Qt::Key_F3));

        // F3 on the main window.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // The shortcut fires only while the main window is active, hence the wait just above.
        QTest::keyClick(form.get(), Qt::Key_F3);
        QPointer<TPreviewForm> first = form->previewForm();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first.data()));
        QCOMPARE(first->windowTitle(), QStringLiteral("Pellumin - Composite Preview"));
        QVERIFY(first->isWindow());
        // A separate window yet a child of the form, so it is destroyed along with the form, as
        // the end of this test checks.
        QCOMPARE(first->parentWidget(), form.get());
        QVERIFY(!first->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(first->view()->showsComposite());
        QVERIFY(first->view()->isFitted());

        // A second request (double-click on the small composite) raises the same one.
        QTest::mouseDClick(form->Image3, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(form->previewForm(), first.data());
        QCOMPARE(form->findChildren<TPreviewForm *>().size(), 1);

        // The sliders stay usable while it is open.
        const int before = form->rebuildCount();
        // Because the preview is not modal, the main window's sliders still work, and the
        // preview's label takes up the new transparency at once.
        form->TrackBar1->setValue(10);
        QCOMPARE(form->rebuildCount(), before + 1);
        QVERIFY(first->slidersLabel()->text().startsWith(QStringLiteral("Transparency 10 ")));

        // Closed, it is gone; a new request makes a new one; it goes with the main window.
        first->close();
        // The QPointer reads null once the closed preview has been deleted; QTRY_VERIFY waits for
        // that.
        QTRY_VERIFY(!first);
        QTest::mouseDClick(form->Image3, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QPointer<TPreviewForm> second = form->previewForm();
        QVERIFY(second);
        QVERIFY(second->isVisible());
        form.reset();
        QVERIFY(!second);
        QVERIFY(errors.isEmpty());
    }

    void followsALoadAndANoComposite() {
        QTemporaryDir dir;
        auto form = startedForm();
        TPreviewForm *preview = openPreview(*form);
        QVERIFY(preview);
        PreviewView *view = preview->view();
        // 177 by 177 is the start-up composite, before any file is loaded.
        QCOMPARE(view->pictureSize(), QSize(177, 177));

        const QString base = dir.filePath("base.bmp");
        writeFile(base, bmpFile(100, 50, qRgb(200, 40, 40), qRgb(1, 2, 3)));
        form->LoadImage1(base);
        QCOMPARE(view->pictureSize(), QSize(100, 50));
        QVERIFY(view->showsComposite());
        QVERIFY(view->isFitted());
        const QPoint centre = view->viewport()->rect().center();
        // pixelAt maps a viewport point to a composite pixel; x is checked non-negative before it
        // is used to index the composite.
        const QPoint px = view->pixelAt(centre);
        QVERIFY(px.x() >= 0);
        const blend::Rgb c = form->Image3->composite()->pixel(px.x(), px.y());
        QVERIFY(!(c == form->Image3->composite()->keyColor()));
        // The screen colour at the centre equals the composite pixel mapped there, so the view
        // draws the composite where pixelAt says.
        QCOMPARE(shownAt(view, centre), qRgb(c.r, c.g, c.b) & 0xFFFFFF);

        // Base 100 wide, X at 99: a one-column overlap is no composite.
        form->TrackBar3->setValue(99);
        QVERIFY(!form->Image3->composite());
        QVERIFY(!view->showsComposite());
        QVERIFY(!view->message().isEmpty());
        QVERIFY(preview->isVisible()); // a message in the window, no box
        QVERIFY(!QApplication::activeModalWidget());
        // With the message shown instead of the picture, the centre no longer shows the old pixel
        // colour.
        QVERIFY(shownAt(view, centre) != (qRgb(c.r, c.g, c.b) & 0xFFFFFF));

        // Back at X 0 the composite returns and the view picks it up again at 100 by 50.
        form->TrackBar3->setValue(0);
        QVERIFY(view->showsComposite());
        QCOMPARE(view->pictureSize(), QSize(100, 50));
        QVERIFY(errors.isEmpty());
    }

    void wheelZoomKeepsThePixelUnderThePointer() {
        QTemporaryDir dir;
        auto form = startedForm();
        // A picture with a different colour in every pixel would be slow to make;
        // the position under the pointer is what is checked, not the colour.
        const QString base = dir.filePath("big.bmp");
        // 1600 by 1200 exceeds the 520 by 420 window, so actual size can scroll and the fitted
        // zoom lies well below 1.
        writeFile(base, bmpFile(1600, 1200, qRgb(90, 120, 150), qRgb(1, 2, 3)));
        form->LoadImage1(base);
        TPreviewForm *preview = openPreview(*form);
        QVERIFY(preview);
        preview->resize(520, 420);
        PreviewView *view = preview->view();
        // The viewport is narrower than the window once the resize has taken effect; QTRY_VERIFY
        // waits for that.
        QTRY_VERIFY(view->viewport()->width() < 520);

        const struct {
            bool fromActualSize;
            QPoint at;
            int notches;
        } cases[] = {
            {true, {40, 30}, -1},   {true, {200, 150}, -3}, {true, {333, 211}, 1},
            {true, {17, 250}, 3},   {false, {100, 80}, 2},  {false, {260, 190}, 5},
            {false, {240, 100}, 7},
        };
        for (const auto &c : cases) {
            // 1 gives actual pixels and 0 fits the picture; each wheel turn must then leave the
            // fitted state.
            if (c.fromActualSize)
                QTest::keyClick(view, Qt::Key_1);
            else
                QTest::keyClick(view, Qt::Key_0);
            if (c.fromActualSize) { // move away from the top-left corner first
                // At zoom 1 these scroll positions are reachable, since the picture is wider than
                // the viewport by over 1000 pixels.
                view->horizontalScrollBar()->setValue(400);
                view->verticalScrollBar()->setValue(300);
            }
            QVERIFY(c.at.x() < view->viewport()->width() && c.at.y() < view->viewport()->height());
            const QPoint before = view->pixelAt(c.at);
            QVERIFY(before.x() >= 0);
            const double zoomBefore = view->zoom();
            sendWheel(view->viewport(), c.at, c.notches);
            QVERIFY(view->zoom() != zoomBefore);
            QVERIFY(!view->isFitted());
            const QPoint after = view->pixelAt(c.at);
            // Exact when a screen pixel is at most one picture pixel; otherwise
            // within the picture pixels one screen pixel covers.
            const int slack = view->zoom() >= 1 ? 0 : int(std::ceil(1 / view->zoom()));
            QVERIFY2(std::abs(after.x() - before.x()) <= slack &&
                         std::abs(after.y() - before.y()) <= slack,
                     qPrintable(QStringLiteral("at %1,%2 zoom %3: %4,%5 became %6,%7")
                                    .arg(c.at.x())
                                    .arg(c.at.y())
                                    .arg(view->zoom())
                                    .arg(before.x())
                                    .arg(before.y())
                                    .arg(after.x())
                                    .arg(after.y())));
        }
        // "1" shows actual pixels; "+" and "-" step about the centre; "0" fits again.
        QTest::keyClick(view, Qt::Key_1);
        QCOMPARE(view->zoom(), 1.0);
        QTest::keyClick(view, Qt::Key_Plus);
        // + from actual size multiplies the zoom by kZoomStep once, and - divides it back to
        // exactly 1.0.
        QCOMPARE(view->zoom(), PreviewView::kZoomStep);
        QTest::keyClick(view, Qt::Key_Minus);
        QCOMPARE(view->zoom(), 1.0);
        QTest::keyClick(view, Qt::Key_0);
        QVERIFY(view->isFitted());
        // Fitting 1600 pixels across a viewport under 520 wide gives under 0.325, so below 0.4.
        QVERIFY(view->zoom() < 0.4);
        QVERIFY(preview->zoomLabel()->text().startsWith(QStringLiteral("View ")));
    }

    void arrowKeysAndCtrlDragMoveTheSliders() {
        QTemporaryDir dir;
        auto form = startedForm();
        // 100 x 100: slider position p puts the overlay p pixels in.
        const QString base = dir.filePath("base.bmp");
        writeFile(base, bmpFile(100, 100, qRgb(200, 40, 40), qRgb(1, 2, 3)));
        form->LoadImage1(base);
        TPreviewForm *preview = openPreview(*form);
        QVERIFY(preview);
        PreviewView *view = preview->view();

        // Plain arrows move a slider by 1 and Shift by 10, clamped at 0: Shift+Up from Y 1 lands
        // on 0, not -9. A key that changes nothing rebuilds nothing.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            int x, y, rebuilds;
        } keys[] = {
            {Qt::Key_Right, Qt::NoModifier, 1, 0, 1},
            {Qt::Key_Right, Qt::ShiftModifier, 11, 0, 1},
            {Qt::Key_Down, Qt::NoModifier, 11, 1, 1},
            {Qt::Key_Down, Qt::ShiftModifier, 11, 11, 1},
            {Qt::Key_Left, Qt::NoModifier, 10, 11, 1},
            {Qt::Key_Up, Qt::ShiftModifier, 10, 1, 1},
            {Qt::Key_Up, Qt::ShiftModifier, 10, 0, 1},
            {Qt::Key_Up, Qt::NoModifier, 10, 0, 0},
            {Qt::Key_Left, Qt::ShiftModifier, 0, 0, 1},
            {Qt::Key_Left, Qt::NoModifier, 0, 0, 0},
        };
        for (const auto &k : keys) {
            const int before = form->rebuildCount();
            QTest::keyClick(view, k.key, k.mods);
            QCOMPARE(form->TrackBar3->value(), k.x);
            QCOMPARE(form->TrackBar4->value(), k.y);
            QCOMPARE(form->rebuildCount(), before + k.rebuilds);
        }
        // After the moves both positions are back at 0, so the label shows transparency, zoom as a
        // percentage, then X and Y.
        QCOMPARE(preview->slidersLabel()->text(),
                 QStringLiteral("Transparency 125   Zoom 100%   X 0%   Y 0%"));

        // Actual pixels: one screen pixel is one base pixel is one slider step.
        QTest::keyClick(view, Qt::Key_1);
        QWidget *vp = view->viewport();
        const QPoint start = vp->rect().center();
        // Offsets are measured from the press point, and both sliders were at 0 then, so (30, 20)
        // gives X 30 and Y 20. Each slider that changes costs one rebuild, and -5 clamps to 0.
        const struct {
            QPoint to;
            int x, y, rebuilds;
        } moves[] = {
            {{30, 20}, 30, 20, 2}, {{31, 20}, 31, 20, 1}, {{31, 20}, 31, 20, 0},
            {{-5, 20}, 0, 20, 1},  {{10, 0}, 10, 0, 2},
        };
        QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, start);
        for (const auto &m : moves) {
            const int before = form->rebuildCount();
            QTest::mouseMove(vp, start + m.to);
            QCOMPARE(form->TrackBar3->value(), m.x);
            QCOMPARE(form->TrackBar4->value(), m.y);
            QCOMPARE(form->rebuildCount(), before + m.rebuilds);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, start + QPoint(10, 0));
        // A plain drag pans and leaves the sliders alone.
        const int before = form->rebuildCount();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(vp, start + QPoint(40, 40));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 40));
        // Panning rebuilds nothing.
        QCOMPARE(form->rebuildCount(), before);
        QVERIFY(errors.isEmpty());
    }

    void compareModesShowWhatTheySay() {
        QTemporaryDir dir;
        auto form = startedForm();
        const QString base = dir.filePath("base.bmp"), overlay = dir.filePath("overlay.bmp");
        writeFile(base, bmpFile(60, 40, qRgb(200, 40, 40), qRgb(1, 2, 3)));
        writeFile(overlay, bmpFile(60, 40, qRgb(0, 0, 255), qRgb(0, 255, 0)));
        form->LoadImage1(base);
        form->LoadImage2(overlay);
        TPreviewForm *preview = openPreview(*form);
        QVERIFY(preview);
        PreviewView *view = preview->view();
        const QRect r = view->viewport()->rect();
        // The quarter and three-quarter points lie on either side of the swipe divider's starting
        // place, going by the Swipe expectations.
        const QPoint left(r.width() / 4, r.height() / 2), right(r.width() * 3 / 4, r.height() / 2);

        // Transparency 125: o + floor(125 (p - o) / 256) per channel.
        const QRgb composite = qRgb(97, 19, 150), plain = qRgb(200, 40, 40);
        const QRgb difference = qRgb(255, 84, 255); // |97-200|, |19-40|, |150-40| times 4
        // 103 * 4 = 412 and 110 * 4 = 440 both clamp to 255, while 21 * 4 = 84.
        const struct {
            Qt::Key key;
            ViewMode mode;
            QRgb leftColour, rightColour;
        } modes[] = {
            {Qt::Key_F6, ViewMode::Base, plain, plain},
            {Qt::Key_F7, ViewMode::Difference, difference, difference},
            {Qt::Key_F8, ViewMode::Swipe, plain, composite},
            {Qt::Key_F5, ViewMode::Composite, composite, composite},
        };
        for (const auto &m : modes) {
            // Keys go to the preview window; F5 comes last, so the view ends in Composite mode.
            QTest::keyClick(preview, m.key);
            QCOMPARE(view->mode(), m.mode);
            QVERIFY(preview->modeAction(m.mode)->isChecked());
            QCOMPARE(shownAt(view, left), m.leftColour & 0xFFFFFF);
            QCOMPARE(shownAt(view, right), m.rightColour & 0xFFFFFF);
        }

        // The divider follows a drag.
        QTest::keyClick(preview, Qt::Key_F8);
        QWidget *vp = view->viewport();
        // Pressing at swipeX grabs the divider; dragging it past the right point puts that point
        // on the base side, so it turns plain.
        const QPoint grip(view->swipeX(), r.height() / 2);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(vp, QPoint(right.x() + 10, grip.y()));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(right.x() + 10, grip.y()));
        QCOMPARE(view->swipeX(), right.x() + 10);
        QCOMPARE(shownAt(view, right), plain & 0xFFFFFF);

        // The status bar reads the colours under the pointer.
        QTest::mouseMove(vp, right);
        const QString status = preview->pixelLabel()->text();
        // Hex of the base colour 200, 40, 40 and of the composite 97, 19, 150.
        QVERIFY2(status.contains(QStringLiteral("Base #C82828")) &&
                     status.contains(QStringLiteral("Composite #611396")),
                 qPrintable(status));
    }
};

// QTEST_MAIN provides main and creates the application object that the fonts member needs before
// the test object is built.
QTEST_MAIN(PreviewTest)
#include "test_preview.moc"
