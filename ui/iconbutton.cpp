/*
 * Paints a push button's bevel without Qt's own icon, centres the caption in the space right of a
 * 16-pixel icon slot, and draws the stored icon there, greyed when disabled.
 */
#include "iconbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace pellumin::ui {

IconButton::IconButton(const QIcon &icon, const QString &caption, QWidget *parent)
    : QPushButton(caption, parent), leftIcon_(icon) {}

void IconButton::paintEvent(QPaintEvent *) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // Cleared so the style does not also draw the button's own icon.
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);
    // The caption starts at 3 px margin + 16 px icon + 2 px gap = 21 px and keeps 3 px clear on
    // the right.
    const QRect textRect = rect().adjusted(3 + 16 + 2, 0, -3, 0);
    p.setFont(font());
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignCenter, text());
    const QPixmap pm = leftIcon_.pixmap(16, 16, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    p.drawPixmap(3, (height() - 16) / 2, pm);
}

} // namespace pellumin::ui
