#pragma once
// Our own artwork, drawn in code: the 50-entry icon collection and the app icon.
#include <QIcon>
#include <QPixmap>

namespace pellumin::ui {

// Icon by index 0..49 of the collection, 16 x 16.
QIcon collectionIcon(int index);
// The application's icon (several sizes).
QIcon applicationIcon();

} // namespace pellumin::ui
