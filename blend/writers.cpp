/*
 * Rejects a bitmap no writer can encode: an empty one, or any depth other than 24 bits.
 */
#include "writers.h"

#include "graphics/errors.h"

namespace pellumin::blend {

void checkEncodable(const WorkBitmap &bmp) {
    if (bmp.empty())
        throw gfx::FileWriteError("There is no picture to write");
    if (bmp.bitsPerPixel() != 24)
        throw gfx::FileWriteError("Bitmaps must be 24 bit");
}

} // namespace pellumin::blend
