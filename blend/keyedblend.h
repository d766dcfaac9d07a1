#pragma once
#include "workbitmap.h"

namespace pellumin::blend {

// Blends overlay into base in place, its top-left corner at column x, row y of
// base, with base weight t (0..250). Overlay pixels of the overlay's key colour
// (when its transparent flag is set) leave the base unchanged. Returns false and
// leaves base untouched when the overlap is narrower or lower than 2 pixels.
// Throws std::runtime_error("Bitmaps must be 24 bit").
bool KeyedBlend(WorkBitmap &base, const WorkBitmap &overlay, int x, int y, int t);

} // namespace pellumin::blend
