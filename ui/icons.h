#pragma once
// Our own artwork, drawn in code: the 50-entry icon collection and the app icon.
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace pellumin::ui {

// Icon by index 0..49 of the collection, 16 x 16.
QIcon collectionIcon(int index);
// The application's icon (several sizes).
QIcon applicationIcon();
// Sizes the icon comes in, in pixels; also the sizes installed for the desktop.
inline constexpr int kApplicationIconSizes[] = {16, 32, 48, 64, 128, 256};
// Paints the application's icon into the square (0, 0, size, size) of a painter;
// the desktop icon files are made from this too.
void paintApplicationIcon(QPainter &painter, int size);

} // namespace pellumin::ui
