#pragma once
#include "graphics/picture.h"
#include "workbitmap.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <memory>

namespace pellumin::ui {

// A 177 x 177 view that draws its picture scaled to fit, proportions kept, from
// the top-left corner; transparent parts show the window behind.
class PictureView : public QWidget {
    Q_OBJECT
  public:
    explicit PictureView(QWidget *parent);
    void setPicture(gfx::PicturePtr picture);
    void setComposite(std::shared_ptr<const blend::WorkBitmap> composite);
    void clear();
    gfx::PicturePtr picture() const { return picture_; }
    std::shared_ptr<const blend::WorkBitmap> composite() const { return composite_; }
    bool isEmpty() const { return !picture_ && !composite_; }
    // What is drawn, at the fitted size (for tests and painting).
    const QImage &shown() const { return shown_; }

    // Fitted size of a w x h picture in a box of the given side.
    static QSize fittedSize(int w, int h, int box);

  signals:
    void doubleClicked();

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;

  private:
    gfx::PicturePtr picture_;
    std::shared_ptr<const blend::WorkBitmap> composite_;
    QImage shown_;
};

} // namespace pellumin::ui
