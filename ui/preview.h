#pragma once
// The large live preview: the composite at any zoom, compared with the base,
// with the overlay placed from the keyboard or by Ctrl+drag.
#include "graphics/picture.h"
#include "viewscale.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QToolBar;

namespace pellumin::ui {

class TAppForm;

// What the preview shows. Fetched when painting and released right after, so the
// preview never keeps a composite alive between rebuilds: the compositor reuses
// its buffer only when nobody else holds it.
struct PreviewFrame {
    std::shared_ptr<const blend::WorkBitmap> composite;
    gfx::PicturePtr base;
};

class PreviewView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit PreviewView(QWidget *parent);

    std::function<PreviewFrame()> frame;

    // After every rebuild: follow the new composite (or its absence).
    void refresh();

    void setMode(blend::ViewMode mode);
    blend::ViewMode mode() const { return mode_; }

    // Screen pixels per composite pixel.
    double zoom() const { return scale_; }
    bool isFitted() const { return fitted_; }
    void fit();
    void actualSize();
    void zoomIn();
    void zoomOut();
    // Zooms by `factor` keeping the composite pixel under viewport point `at`.
    void zoomAbout(double factor, QPointF at);
    void zoomTo(double scale, QPointF at);

    bool showsComposite() const { return showing_; }
    QSize pictureSize() const { return pictureSize_; }
    QString message() const;
    // Composite pixel shown at a viewport point; (-1, -1) outside the picture.
    QPoint pixelAt(QPointF at) const;
    // Divider of the swipe mode, in viewport columns.
    int swipeX() const;

    static constexpr double kMinZoom = 1.0 / 256, kMaxZoom = 64.0, kZoomStep = 1.25;

  signals:
    void pointerMoved(QPoint pixel);
    void zoomChanged();
    // Arrow keys: slider steps for X and Y.
    void nudge(int dx, int dy);
    // Ctrl+drag: the pointer's travel in composite pixels since the press.
    void overlayDragStarted();
    void overlayDragged(QPointF travel);

  protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *e) override;

  private:
    enum class Drag { None, Pan, Overlay, Divider };
    QSize scaledSize() const;
    QSize scaledSizeAt(double scale) const;
    QPoint origin() const; // viewport position of the picture's top-left corner
    double fitScale() const;
    void setScale(double scale);
    void updateScrollBars();

    blend::ViewMode mode_ = blend::ViewMode::Composite;
    double scale_ = 1.0;
    bool fitted_ = true;
    bool showing_ = false;
    QSize pictureSize_;
    double swipeFraction_ = 0.5;
    Drag drag_ = Drag::None;
    QPointF dragStart_, dragLast_;
    double dragPixelsPerScreen_ = 1.0;
    double wheelRemainder_ = 0;
    blend::ViewScaler scaler_;
    QImage buffer_; // grows to the largest area painted, then reused
};

class TPreviewForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TPreviewForm(TAppForm *owner);

    PreviewView *view() const { return view_; }
    QAction *modeAction(blend::ViewMode mode) const;
    QLabel *zoomLabel() const { return zoomLabel_; }
    QLabel *pixelLabel() const { return pixelLabel_; }
    QLabel *slidersLabel() const { return slidersLabel_; }

    // Connected to the main window's rebuild.
    void compositeRebuilt();

  private:
    void nudge(int dx, int dy);
    void startOverlayDrag();
    void dragOverlay(QPointF travel);
    void showPointer(QPoint pixel);
    void showZoom();
    void showSliders();

    TAppForm *owner_;
    PreviewView *view_;
    QToolBar *toolBar_;
    QActionGroup *modes_;
    QAction *modeActions_[4];
    QLabel *zoomLabel_, *pixelLabel_, *slidersLabel_;
    QPoint pointer_{-1, -1};
    int dragBaseW_ = 0, dragBaseH_ = 0;
    int dragStartX_ = 0, dragStartY_ = 0; // overlay offsets when the drag began
};

} // namespace pellumin::ui
