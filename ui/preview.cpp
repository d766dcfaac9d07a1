/*
 * Shows the composite in a scrollable view at any zoom, either fitted to the viewport or chosen by
 * the user, and renders only the exposed rectangles through blend::ViewScaler into a reused
 * buffer. The view's pointer, wheel and key input pan, zoom and move the swipe divider, and
 * anything that moves the overlay is only sent out as signals. TPreviewForm wraps the view with
 * mode actions and status labels, and supplies the frame callback that reads the owner's composite
 * and base picture. It turns nudge and drag signals into slider changes on the owner, and the
 * owner's rebuild calls compositeRebuilt, whose refresh keeps showing_ and pictureSize_ in step
 * with the composite that is painted.
 */
#include "preview.h"

#include "main.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pellumin::ui {

using blend::Rgb;

namespace {

const QColor kBackground(96, 96, 96);
constexpr int kDividerGrab = 6;

// Two upper-case hex digits per channel, so r 255, g 8, b 0 gives "#FF0800".
QString hexColour(Rgb c) {
    return QStringLiteral("#%1%2%3")
        .arg(int(c.r), 2, 16, QLatin1Char('0'))
        .arg(int(c.g), 2, 16, QLatin1Char('0'))
        .arg(int(c.b), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// "100%", "0.8%", "32.5%".
QString percent(double v) {
    QString s = QString::number(v, 'f', 1);
    if (s.endsWith(QStringLiteral(".0")))
        s.chop(2);
    return s + u'%';
}

} // namespace

// ---------------------------------------------------------------------------

PreviewView::PreviewView(QWidget *parent) : QAbstractScrollArea(parent) {
    // Strong focus lets the arrow and zoom keys reach keyPressEvent, and tracking reports moves
    // with no button held, for the pixel readout and the divider cursor.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    // Opaque painting is allowed because paintEvent fills every exposed rectangle, either with the
    // background or with rendered pixels.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setSingleStep(24);
}

// Each side is rounded and kept at least 1, so a 3-pixel side at 1/256 still gives 1 and 1000
// gives 4; with no picture the size is null.
QSize PreviewView::scaledSizeAt(double scale) const {
    auto side = [scale](int n) {
        return int(std::clamp<double>(std::llround(n * scale), 1.0, 1 << 30));
    };
    return pictureSize_.isEmpty() ? QSize()
                                  : QSize(side(pictureSize_.width()), side(pictureSize_.height()));
}

QSize PreviewView::scaledSize() const {
    return scaledSizeAt(scale_);
}

// A side that fits is centred, so a 300-wide picture in a 500-wide viewport starts at x 100; a
// side that overflows is shifted left or up by the scroll value.
QPoint PreviewView::origin() const {
    const QSize s = scaledSize(), v = viewport()->size();
    const int x =
        s.width() <= v.width() ? (v.width() - s.width()) / 2 : -horizontalScrollBar()->value();
    const int y =
        s.height() <= v.height() ? (v.height() - s.height()) / 2 : -verticalScrollBar()->value();
    return {x, y};
}

// The smaller ratio wins, so 1600 x 900 in 800 x 600 gives min(0.5, 0.667) = 0.5; a zero-sized
// viewport counts as 1 pixel so the scale stays above zero.
double PreviewView::fitScale() const {
    if (pictureSize_.isEmpty())
        return 1.0;
    const QSize v = viewport()->size();
    const double s = std::min(double(std::max(v.width(), 1)) / pictureSize_.width(),
                              double(std::max(v.height(), 1)) / pictureSize_.height());
    return std::clamp(s, kMinZoom, kMaxZoom);
}

// The range is only the overflow, so a side that fits gets range 0, matching the centring in
// origin().
void PreviewView::updateScrollBars() {
    const QSize s = scaledSize(), v = viewport()->size();
    horizontalScrollBar()->setPageStep(v.width());
    verticalScrollBar()->setPageStep(v.height());
    horizontalScrollBar()->setRange(0, std::max(0, s.width() - v.width()));
    verticalScrollBar()->setRange(0, std::max(0, s.height() - v.height()));
}

// fitted_ is left as it is here; fit() sets it and zoomTo clears it.
void PreviewView::setScale(double scale) {
    scale_ = std::clamp(scale, kMinZoom, kMaxZoom);
    updateScrollBars();
    viewport()->update();
    emit zoomChanged();
}

void PreviewView::fit() {
    fitted_ = true;
    setScale(fitScale());
}

void PreviewView::actualSize() {
    // Goes straight to zoomTo, so the stop at 100% in zoomAbout plays no part, and the viewport's
    // centre stays on the same pixel.
    zoomTo(1.0, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PreviewView::zoomIn() {
    zoomAbout(kZoomStep, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PreviewView::zoomOut() {
    zoomAbout(1.0 / kZoomStep, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void PreviewView::zoomAbout(double factor, QPointF at) {
    // For example, 0.9 * 1.25 = 1.125 would step past 1.0, so the result becomes exactly 1.0.
    double next = scale_ * factor;
    // Stepping across 100% stops there: actual pixels are worth landing on.
    if ((scale_ < 1.0 && next > 1.0) || (scale_ > 1.0 && next < 1.0))
        next = 1.0;
    zoomTo(next, at);
}

void PreviewView::zoomTo(double next, QPointF at) {
    next = std::clamp(next, kMinZoom, kMaxZoom);
    // With nothing to show, or with a clamped scale equal to the current one, nothing changes and
    // zoomChanged is not sent.
    if (pictureSize_.isEmpty() || next == scale_)
        return;
    const QSize before = scaledSize();
    const QPoint o = origin();
    // The screen pixel under the pointer and the picture position at its centre.
    const double sx = std::floor(at.x()) + 0.5, sy = std::floor(at.y()) + 0.5;
    // px and py are fractional picture coordinates of that screen pixel's centre, taken at the old
    // scale.
    const double px = (sx - o.x()) * pictureSize_.width() / before.width();
    const double py = (sy - o.y()) * pictureSize_.height() / before.height();
    // Once zoomed by hand, later resizes and refreshes keep this scale instead of fitting again.
    fitted_ = false;
    scale_ = next;
    // The ranges must grow before setValue below, or the new position would be clamped to the old
    // range.
    updateScrollBars();
    const QSize after = scaledSize();
    // Scroll so the same picture pixel lands under the pointer; of the integer
    // scroll positions around the ideal one, take the nearest that shows it.
    auto place = [](QScrollBar *bar, double picturePos, double screenPos, int size, int scaled) {
        // Worked example: picture 1000 wide, pointer at 100.5 and scroll 400 at 1.0 give px 500.5.
        // At 2.0, ideal = 1001 - 100.5 = 900.5, which rounds to 901, and (100.5 + 901) * 1000 /
        // 2000 = 500.75 floors to 500, the target, so 901 is used. Offsets are tried nearest
        // first; if none shows the target, the rounded ideal stands. A bar with range 0 clamps the
        // value, and origin() then centres that side.
        const double ideal = picturePos * scaled / size - screenPos;
        const int target = int(std::floor(picturePos));
        int best = int(std::lround(ideal));
        for (int d : {0, -1, 1, -2, 2}) {
            const int v = int(std::lround(ideal)) + d;
            if (int(std::floor((screenPos + v) * size / scaled)) == target) {
                best = v;
                break;
            }
        }
        bar->setValue(best);
    };
    place(horizontalScrollBar(), px, sx, pictureSize_.width(), after.width());
    place(verticalScrollBar(), py, sy, pictureSize_.height(), after.height());
    // The whole viewport repaints because every visible pixel changes with the scale.
    viewport()->update();
    emit zoomChanged();
}

QPoint PreviewView::pixelAt(QPointF at) const {
    // Without a composite there is no pixel to report.
    if (!showing_)
        return {-1, -1};
    const QSize s = scaledSize();
    const QPoint o = origin();
    // Flooring maps a fractional pointer position to the screen pixel that holds it, before the
    // origin is taken off.
    const int X = int(std::floor(at.x())) - o.x(), Y = int(std::floor(at.y())) - o.y();
    if (X < 0 || Y < 0 || X >= s.width() || Y >= s.height())
        return {-1, -1};
    // The pixel at the screen pixel's centre (what nearest shows at 100% and up).
    return {blend::nearestSource(X, s.width(), pictureSize_.width()),
            blend::nearestSource(Y, s.height(), pictureSize_.height())};
}

int PreviewView::swipeX() const {
    // The divider is kept as a fraction of the width, so it stays at the same relative place when
    // the view is resized; the default 0.5 puts it at 400 in an 800-wide view.
    return int(std::lround(swipeFraction_ * viewport()->width()));
}

QString PreviewView::message() const {
    return showing_ ? QString()
                    : QStringLiteral("No composite: the overlay does not overlap the base picture "
                                     "enough to blend.");
}

void PreviewView::setMode(blend::ViewMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    viewport()->update();
}

// A missing callback acts as an empty frame, so the message is shown. When nothing is shown,
// pictureSize_ and scale_ stay as they were, so a composite of the same size comes back at the
// same zoom.
void PreviewView::refresh() {
    const PreviewFrame f = frame ? frame() : PreviewFrame{};
    showing_ = f.composite && !f.composite->empty();
    if (showing_) {
        const QSize size(f.composite->width(), f.composite->height());
        // A picture of another size is a new picture: show all of it.
        if (size != pictureSize_) {
            pictureSize_ = size;
            fitted_ = true;
        }
        if (fitted_)
            scale_ = fitScale();
        updateScrollBars();
    }
    viewport()->update();
    // Sent on every refresh so the form updates its zoom text, which is empty without a composite,
    // and rereads the pixel under the pointer.
    emit zoomChanged();
}

// --- painting --------------------------------------------------------------

void PreviewView::paintEvent(QPaintEvent *e) {
    QPainter p(viewport());
    // The frame is fetched again here. If the composite's size no longer matches pictureSize_,
    // because a rebuild has not yet been followed by refresh, only the background is painted
    // rather than rendering with stale geometry.
    const PreviewFrame f = frame ? frame() : PreviewFrame{};
    if (!showing_ || !f.composite || f.composite->empty() ||
        QSize(f.composite->width(), f.composite->height()) != pictureSize_) {
        p.fillRect(e->rect(), kBackground);
        p.setPen(Qt::white);
        if (!showing_)
            p.drawText(viewport()->rect().adjusted(16, 16, -16, -16),
                       Qt::AlignCenter | Qt::TextWordWrap, message());
        return;
    }
    const QSize s = scaledSize();
    const QPoint o = origin();
    const QRect picture(o, s);
    const gfx::Bgr24 *base =
        f.base && !f.base->empty() ? &f.base->onWhite() : nullptr; // cached by the rebuild
    const blend::ViewSource src{f.composite.get(), base};
    const int divider = swipeX();

    // Each exposed rectangle is split into the background outside the picture and the part inside
    // it, which is rendered.
    for (const QRect &r : e->region()) {
        for (const QRect &bg : QRegion(r).subtracted(picture))
            p.fillRect(bg, kBackground);
        const QRect a = r & picture;
        if (a.isEmpty())
            continue;
        // Each side grows on its own and never shrinks; only the top-left a.size() part is drawn
        // below.
        if (buffer_.width() < a.width() || buffer_.height() < a.height())
            buffer_ = QImage(std::max(buffer_.width(), a.width()),
                             std::max(buffer_.height(), a.height()), QImage::Format_RGB32);
        blend::ViewRequest req;
        req.mode = mode_;
        req.scaledW = s.width(), req.scaledH = s.height();
        // The renderer works in scaled-picture coordinates, so everything is offset by the origin:
        // with origin (-400, 50), a rectangle at (0, 60) becomes x 400, y 10.
        req.swipeX = divider - o.x();
        req.x = a.x() - o.x(), req.y = a.y() - o.y(), req.w = a.width(), req.h = a.height();
        scaler_.render(src, req, reinterpret_cast<std::uint32_t *>(buffer_.bits()),
                       buffer_.bytesPerLine() / 4);
        p.drawImage(a.topLeft(), buffer_, QRect(QPoint(0, 0), a.size()));
    }
    // The divider is drawn after the picture as a white line with a black one beside it, so it
    // shows on light and dark pixels, with a 12 x 28 knob centred on the viewport's height.
    if (mode_ == blend::ViewMode::Swipe) {
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(divider, 0, divider, viewport()->height());
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(divider + 1, 0, divider + 1, viewport()->height());
        const QRect knob(divider - 5, viewport()->height() / 2 - 14, 12, 28);
        p.fillRect(knob, Qt::white);
        p.drawRect(knob.adjusted(0, 0, -1, -1));
    }
}

void PreviewView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    // A fitted view stays fitted; otherwise the scale is kept and only the scroll ranges follow
    // the new size.
    if (fitted_)
        scale_ = fitScale();
    updateScrollBars();
    emit zoomChanged();
}

void PreviewView::scrollContentsBy(int dx, int dy) {
    // Only the strip that comes into view is painted; the divider stays put, so
    // in swipe mode everything is.
    if (mode_ == blend::ViewMode::Swipe)
        viewport()->update();
    else
        viewport()->scroll(dx, dy);
}

// --- input -----------------------------------------------------------------

void PreviewView::wheelEvent(QWheelEvent *e) {
    // One wheel notch is 120 units. Partial deltas add up until a whole step is reached, so
    // touchpad deltas of 48 give 0.4, 0.8 and then 1.2, which is one step with 0.2 left over.
    // Truncation toward zero keeps negative remainders too.
    wheelRemainder_ += e->angleDelta().y() / 120.0;
    const int steps = int(wheelRemainder_); // whole notches; touchpads send parts of one
    if (steps == 0)
        return;
    wheelRemainder_ -= steps;
    // Several notches are combined into one factor, so the stop at 100% applies to their combined
    // step.
    zoomAbout(std::pow(kZoomStep, steps), e->position());
    e->accept();
}

void PreviewView::mousePressEvent(QMouseEvent *e) {
    // Ctrl takes precedence over the divider, and the divider over panning; other buttons and an
    // empty view are ignored.
    if (e->button() != Qt::LeftButton || !showing_)
        return;
    dragStart_ = dragLast_ = e->position();
    if (e->modifiers() & Qt::ControlModifier) {
        drag_ = Drag::Overlay;
        // The ratio is fixed at the press: a picture 1000 wide shown 500 wide gives 2 composite
        // pixels per screen pixel.
        dragPixelsPerScreen_ = double(pictureSize_.width()) / scaledSize().width();
        emit overlayDragStarted();
    } else if (mode_ == blend::ViewMode::Swipe &&
               std::abs(e->position().x() - swipeX()) <= kDividerGrab) {
        drag_ = Drag::Divider;
    } else {
        drag_ = Drag::Pan;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    e->accept();
}

void PreviewView::mouseMoveEvent(QMouseEvent *e) {
    const QPointF pos = e->position();
    switch (drag_) {
    case Drag::Overlay:
        // The travel is measured from the press, not the last move, so the form adds it to offsets
        // saved at the start and rounding does not add up.
        emit overlayDragged((pos - dragStart_) * dragPixelsPerScreen_);
        break;
    case Drag::Divider:
        // The divider follows the pointer as a fraction kept between 0 and 1; a zero-width
        // viewport counts as 1.
        swipeFraction_ = std::clamp(pos.x() / std::max(1, viewport()->width()), 0.0, 1.0);
        viewport()->update();
        break;
    case Drag::Pan: {
        // The delta since the last move is taken off the scroll values, so the picture moves with
        // the pointer; the bars clamp at their ends.
        const QPointF d = pos - dragLast_;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(std::lround(d.x())));
        verticalScrollBar()->setValue(verticalScrollBar()->value() - int(std::lround(d.y())));
        break;
    }
    case Drag::None:
        // Hovering uses the same grab distance as the press, so the split cursor appears exactly
        // where a press would grab the divider.
        if (mode_ == blend::ViewMode::Swipe && std::abs(pos.x() - swipeX()) <= kDividerGrab)
            viewport()->setCursor(Qt::SplitHCursor);
        else
            viewport()->unsetCursor();
        break;
    }
    // The pointer pixel is reported during drags too, read after any pan has moved the picture.
    dragLast_ = pos;
    emit pointerMoved(pixelAt(pos));
}

void PreviewView::mouseReleaseEvent(QMouseEvent *e) {
    // Only releasing the left button ends a drag, matching the press, which starts drags only with
    // that button.
    if (e->button() != Qt::LeftButton)
        return;
    drag_ = Drag::None;
    viewport()->unsetCursor();
}

bool PreviewView::viewportEvent(QEvent *e) {
    // Leaving the viewport reports (-1, -1), which clears the pixel readout; the event is still
    // passed on.
    if (e->type() == QEvent::Leave)
        emit pointerMoved({-1, -1});
    return QAbstractScrollArea::viewportEvent(e);
}

void PreviewView::keyPressEvent(QKeyEvent *e) {
    // Shift makes each arrow nudge 10 slider steps instead of 1.
    const int step = (e->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    switch (e->key()) {
    case Qt::Key_Left:
        emit nudge(-step, 0);
        break;
    case Qt::Key_Right:
        emit nudge(step, 0);
        break;
    case Qt::Key_Up:
        emit nudge(0, -step);
        break;
    case Qt::Key_Down:
        emit nudge(0, step);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_1:
        actualSize();
        break;
    case Qt::Key_0:
        fit();
        break;
    default:
        // Keys not handled here go to the scroll area and are not accepted here.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

// ---------------------------------------------------------------------------

TPreviewForm::TPreviewForm(TAppForm *owner)
    : QMainWindow(owner, Qt::Window), owner_(owner), view_(new PreviewView(this)) {
    setObjectName(QStringLiteral("PreviewForm"));
    // The window is deleted when closed, and focusing it hands the keys to the view.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Pellumin - Composite Preview"));
    setCentralWidget(view_);
    setFocusProxy(view_);
    // The callback reads the owner's current composite and base picture on each call, so the view
    // holds neither between paints.
    view_->frame = [owner] {
        return PreviewFrame{owner->Image3->composite(), owner->Image1->picture()};
    };

    toolBar_ = addToolBar(QStringLiteral("Compare"));
    toolBar_->setMovable(false);
    // The toolbar takes no focus, so clicking a mode leaves the arrow and zoom keys with the view.
    toolBar_->setFocusPolicy(Qt::NoFocus);
    modes_ = new QActionGroup(this);
    const struct {
        const char *caption;
        Qt::Key key;
        blend::ViewMode mode;
    } modes[] = {{"Composite", Qt::Key_F5, blend::ViewMode::Composite},
                 {"Base", Qt::Key_F6, blend::ViewMode::Base},
                 {"Difference", Qt::Key_F7, blend::ViewMode::Difference},
                 {"Swipe", Qt::Key_F8, blend::ViewMode::Swipe}};
    for (const auto &m : modes) {
        QAction *a = toolBar_->addAction(QString::fromLatin1(m.caption));
        a->setShortcut(QKeySequence(m.key));
        a->setToolTip(QStringLiteral("%1 (%2)").arg(
            a->text(), a->shortcut().toString(QKeySequence::NativeText)));
        a->setCheckable(true);
        // Only Composite starts checked, matching the view's initial mode; the group keeps one
        // mode checked.
        a->setChecked(m.mode == blend::ViewMode::Composite);
        modes_->addAction(a);
        // The table is indexed by the mode's integer value, which modeAction() reads back.
        modeActions_[int(m.mode)] = a;
        const blend::ViewMode mode = m.mode;
        connect(a, &QAction::triggered, this, [this, mode] { view_->setMode(mode); });
    }

    zoomLabel_ = new QLabel(this);
    pixelLabel_ = new QLabel(this);
    slidersLabel_ = new QLabel(this);
    statusBar()->addWidget(zoomLabel_);
    // The pixel readout takes the spare width, and the slider values stay at the right as a
    // permanent widget.
    statusBar()->addWidget(pixelLabel_, 1);
    statusBar()->addPermanentWidget(slidersLabel_);

    connect(view_, &PreviewView::zoomChanged, this, &TPreviewForm::showZoom);
    connect(view_, &PreviewView::pointerMoved, this, &TPreviewForm::showPointer);
    connect(view_, &PreviewView::nudge, this, &TPreviewForm::nudge);
    connect(view_, &PreviewView::overlayDragStarted, this, &TPreviewForm::startOverlayDrag);
    connect(view_, &PreviewView::overlayDragged, this, &TPreviewForm::dragOverlay);
    connect(owner, &TAppForm::compositeRebuilt, this, &TPreviewForm::compositeRebuilt);

    // Large enough to be worth opening, on any screen.
    QSize size(1024, 768);
    // The default size is cut to 85% of the owner's screen, or of the primary screen: 1280 x 800
    // available gives 1088 x 680, so the window opens at 1024 x 680.
    if (const QScreen *screen =
            owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 0.85);
    resize(size);
    // Called once here so the view and the labels show the current state as soon as the window
    // opens.
    compositeRebuilt();
}

QAction *TPreviewForm::modeAction(blend::ViewMode mode) const {
    return modeActions_[int(mode)];
}

void TPreviewForm::compositeRebuilt() {
    // refresh emits zoomChanged, which also updates the zoom and pixel labels through showZoom.
    view_->refresh();
    showSliders();
}

void TPreviewForm::nudge(int dx, int dy) {
    // Through the sliders, so their handlers and the rebuild run as for a user's move.
    if (dx)
        owner_->TrackBar3->setValue(owner_->TrackBar3->value() + dx);
    if (dy)
        owner_->TrackBar4->setValue(owner_->TrackBar4->value() + dy);
}

void TPreviewForm::startOverlayDrag() {
    const gfx::PicturePtr base = owner_->Image1->picture();
    // Without a base, both sizes are 0 and dragOverlay ignores the drag.
    dragBaseW_ = base ? base->width() : 0;
    dragBaseH_ = base ? base->height() : 0;
    // The starting offsets are in base pixels, converted from the slider values by
    // blend::overlayOffset.
    dragStartX_ = blend::overlayOffset(owner_->TrackBar3->value(), dragBaseW_);
    dragStartY_ = blend::overlayOffset(owner_->TrackBar4->value(), dragBaseH_);
}

void TPreviewForm::dragOverlay(QPointF travel) {
    if (dragBaseW_ <= 0 || dragBaseH_ <= 0)
        return;
    // The start offset plus the travel is turned back into the nearest slider position within each
    // slider's maximum.
    const int px =
        blend::nearestPosition(dragStartX_ + travel.x(), dragBaseW_, owner_->TrackBar3->maximum());
    const int py =
        blend::nearestPosition(dragStartY_ + travel.y(), dragBaseH_, owner_->TrackBar4->maximum());
    owner_->TrackBar3->setValue(px);
    owner_->TrackBar4->setValue(py);
}

void TPreviewForm::showZoom() {
    // A scale of 0.5 reads "View 50%"; without a composite the label is empty.
    zoomLabel_->setText(view_->showsComposite()
                            ? QStringLiteral("View %1").arg(percent(view_->zoom() * 100))
                            : QString());
    // The picture moved under a resting pointer: read the pixel now under it.
    const QPoint at = view_->viewport()->mapFromGlobal(QCursor::pos());
    // When the pointer is outside the viewport, the last reported pixel is shown again.
    showPointer(view_->viewport()->rect().contains(at) ? view_->pixelAt(at) : pointer_);
}

void TPreviewForm::showPointer(QPoint pixel) {
    pointer_ = pixel;
    const auto composite = owner_->Image3->composite();
    const gfx::PicturePtr base = owner_->Image1->picture();
    // With no composite, or a pixel outside it, the readout is cleared.
    if (!composite || pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= composite->width() ||
        pixel.y() >= composite->height()) {
        pixelLabel_->clear();
        return;
    }
    const Rgb c = composite->pixel(pixel.x(), pixel.y());
    QString text = QStringLiteral("%1, %2").arg(pixel.x()).arg(pixel.y());
    // The base colour is shown only when the base has the composite's size. Its on-white rows hold
    // 3 bytes per pixel, ordered blue, green, red, so they are reversed to make the Rgb.
    if (base && base->width() == composite->width() && base->height() == composite->height()) {
        const std::uint8_t *b = base->onWhite().row(pixel.y()) + 3 * pixel.x();
        text += QStringLiteral("   Base %1").arg(hexColour({b[2], b[1], b[0]}));
    }
    text += QStringLiteral("   Composite %1").arg(hexColour(c));
    // A pixel equal to the key colour is marked as transparent, for example "12, 34   Composite
    // #808080 (transparent)".
    if (c == composite->keyColor())
        text += QStringLiteral(" (transparent)");
    pixelLabel_->setText(text);
}

void TPreviewForm::showSliders() {
    // The zoom slider is shown as a percentage of 125, so 125 reads "100%" and 100 reads "80%"; X
    // and Y are shown as raw slider values.
    slidersLabel_->setText(QStringLiteral("Transparency %1   Zoom %2   X %3%   Y %4%")
                               .arg(owner_->TrackBar1->value())
                               .arg(percent(owner_->TrackBar2->value() * 100.0 / 125.0))
                               .arg(owner_->TrackBar3->value())
                               .arg(owner_->TrackBar4->value()));
}

} // namespace pellumin::ui
