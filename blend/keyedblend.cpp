#include "keyedblend.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace pellumin::blend {

bool KeyedBlend(WorkBitmap &base, const WorkBitmap &overlay, int x, int y, int t) {
    if (base.bitsPerPixel() != 24 || overlay.bitsPerPixel() != 24)
        throw std::runtime_error("Bitmaps must be 24 bit");

    // Indexed by the signed channel difference p - o, offset by 255.
    std::uint16_t table[511];
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = std::uint16_t((std::uint32_t(t * d)) >> 8);

    const int W = base.width(), H = base.height(), w = overlay.width(), h = overlay.height();
    const int L = std::max(x, 0), R = std::min(x + w - 1, W - 1);
    const int T0 = std::max(y, 0), B = std::min(y + h - 1, H - 1);
    if (!(L < R && T0 < B))
        return false;

    // Rows are walked through their row distance; the walk ends at either
    // bitmap's end, counted in rows so a bottom-up bitmap never forms an address
    // before its buffer.
    const std::ptrdiff_t baseStep = base.rowStep(), ovStep = overlay.rowStep();

    bool keyed = overlay.transparent();
    std::uint8_t kb = 0, kg = 0, kr = 0;
    if (keyed) {
        const Rgb k = overlay.keyColor();
        kb = k.b, kg = k.g, kr = k.r;
    }

    std::uint8_t *bp = base.row(0);
    const std::uint8_t *op = overlay.row(0);
    int overlayRow = 0;
    for (int r = 0;;) {
        if (r >= T0 && r <= B) {
            for (int c = L; c <= R; ++c) {
                const std::uint8_t *o = op + 3 * (c - L);
                std::uint8_t *p = bp + 3 * c;
                if (keyed && o[0] == kb && o[1] == kg && o[2] == kr)
                    continue;
                for (int i = 0; i < 3; ++i)
                    p[i] = std::uint8_t(std::uint8_t(table[p[i] - o[i] + 255]) + o[i]);
            }
            ++overlayRow;
            if (overlayRow < h)
                op += ovStep;
        }
        ++r;
        if (r > B || r >= H || overlayRow >= h)
            break;
        bp += baseStep;
    }
    return true;
}

} // namespace pellumin::blend
