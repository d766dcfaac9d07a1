#pragma once
#include <QIcon>
#include <QPushButton>

namespace pellumin::ui {

// A push button that draws its 16 x 16 icon 3 pixels from its left edge.
class IconButton : public QPushButton {
    Q_OBJECT
  public:
    IconButton(const QIcon &icon, const QString &caption, QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QIcon leftIcon_;
};

} // namespace pellumin::ui
