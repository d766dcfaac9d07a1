/*
 * Keeps one small preview of either a picture or a composite bitmap, scaled once when it is set to
 * fit a 177-pixel square with its proportions kept, and paints that cached image from the widget's
 * top-left corner. setPicture and setComposite each drop the other source, rebuild shown_ and ask
 * for a repaint; clear empties all three. Pictures go through Qt's smooth scaling, while
 * composites are scaled by blend::scaleKeyedNearest straight into the image's rows.
 */
#include "pictureview.h"

#include "viewscale.h"

#include <QPainter>

#include <cstdint>

namespace pellumin::ui {

namespace {
constexpr int kViewSide = 177;
}

PictureView::PictureView(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground, false);
}

// The longer side takes the whole box and the other side shrinks by the ratio: 400 x 200 in 177
// gives r = 2 and 177 x 88, 200 x 400 gives 88 x 177, and a square falls to the last line as 177 x
// 177. A very thin picture such as 1000 x 1 yields a zero side, which setPicture and setComposite
// treat as nothing to show.
QSize PictureView::fittedSize(int w, int h, int box) {
    if (w <= 0 || h <= 0)
        return {0, 0};
    const double r = double(w) / double(h);
    if (w > h)
        return {box, int(box / r)};
    return {int(box * r), box};
}

void PictureView::setPicture(gfx::PicturePtr picture) {
    composite_.reset();
    picture_ = std::move(picture);
    shown_ = QImage();
    if (picture_ && !picture_->empty()) {
        // The QImage only wraps the picture's BGRA bytes with a stride of width * 4; the
        // conversion below makes the copy that shown_ keeps.
        const QImage src(picture_->bgra().data(), picture_->width(), picture_->height(),
                         picture_->width() * 4, QImage::Format_ARGB32);
        const QSize size = fittedSize(picture_->width(), picture_->height(), kViewSide);
        if (!size.isEmpty())
            shown_ = src.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    update();
}

void PictureView::setComposite(std::shared_ptr<const blend::WorkBitmap> composite) {
    picture_.reset();
    composite_ = std::move(composite);
    shown_ = QImage();
    if (composite_ && !composite_->empty()) {
        const QSize size = fittedSize(composite_->width(), composite_->height(), kViewSide);
        if (!size.isEmpty()) {
            shown_ = QImage(size, QImage::Format_ARGB32);
            // The stride is passed in 32-bit pixels, not bytes, because the scaler writes whole
            // pixels.
            blend::scaleKeyedNearest(*composite_, size.width(), size.height(),
                                     reinterpret_cast<std::uint32_t *>(shown_.bits()),
                                     shown_.bytesPerLine() / 4);
        }
    }
    update();
}

void PictureView::clear() {
    picture_.reset();
    composite_.reset();
    shown_ = QImage();
    update();
}

void PictureView::mouseDoubleClickEvent(QMouseEvent *) {
    emit doubleClicked();
}

void PictureView::paintEvent(QPaintEvent *) {
    if (shown_.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, shown_);
}

} // namespace pellumin::ui
