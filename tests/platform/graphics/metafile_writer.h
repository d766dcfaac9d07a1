#pragma once
// Tiny WMF and EMF writers for the metafile tests: records go in as the
// words (WMF) or double words (EMF) that follow each record's header.
#include "encoders.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pellumin::gfx::testing {

// A COLORREF: red in the low byte.
constexpr std::uint32_t colorRef(int r, int g, int b) {
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
}

class WmfWriter {
  public:
    // params: the 16-bit words after the record header, in file order.
    WmfWriter &record(std::uint16_t function, std::vector<std::uint16_t> params = {});
    // A raw record, size field as given (for damaged files).
    WmfWriter &rawRecord(std::uint32_t sizeWords, std::uint16_t function,
                         std::vector<std::uint16_t> params = {});
    // Common records, coordinates as GDI calls take them.
    WmfWriter &createPen(std::uint16_t style, std::int16_t width, std::uint32_t colour);
    WmfWriter &createBrush(std::uint16_t style, std::uint32_t colour, std::uint16_t hatch = 0);
    WmfWriter &select(std::uint16_t index);
    WmfWriter &rectangle(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b);
    WmfWriter &ellipse(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b);
    WmfWriter &windowOrg(std::int16_t x, std::int16_t y);
    WmfWriter &windowExt(std::int16_t x, std::int16_t y);
    std::size_t records() const { return count_; }

    // With a placeable header when unitsPerInch != 0; ends with an EOF record.
    ByteVec finish(std::uint16_t objects, std::uint16_t unitsPerInch = 0, std::int16_t left = 0,
                   std::int16_t top = 0, std::int16_t right = 0, std::int16_t bottom = 0) const;

  private:
    ByteVec body_;
    std::size_t count_ = 0;
};

class EmfWriter {
  public:
    // params: the 32-bit values after type and size.
    EmfWriter &record(std::uint32_t type, std::vector<std::uint32_t> params = {});
    EmfWriter &rawRecord(std::uint32_t type, std::uint32_t size, std::vector<std::uint32_t> params);
    EmfWriter &createPen(std::uint32_t index, std::uint32_t style, std::int32_t width,
                         std::uint32_t colour);
    EmfWriter &createBrush(std::uint32_t index, std::uint32_t style, std::uint32_t colour);
    EmfWriter &select(std::uint32_t index);
    EmfWriter &rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b);
    // POLYGON (3), POLYLINE (4), ... or their 16-bit forms (86, 87, ...).
    EmfWriter &poly(std::uint32_t type, const std::vector<std::pair<int, int>> &points);

    struct Header {
        std::int32_t bounds[4] = {0, 0, 0, 0}; // inclusive, device pixels
        std::int32_t frame[4] = {0, 0, 0, 0};  // inclusive, 0.01 mm
        std::int32_t devicePixels[2] = {1000, 1000};
        std::int32_t deviceMm[2] = {100, 100}; // 10 pixels per mm by default
        std::uint16_t handles = 8;
    };
    // Header first, EOF record last.
    ByteVec finish(const Header &h) const;

  private:
    ByteVec body_;
    std::size_t count_ = 0;
};

} // namespace pellumin::gfx::testing
