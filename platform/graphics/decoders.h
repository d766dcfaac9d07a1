#pragma once
// One decoder per file; each takes the whole file's bytes and returns a Picture
// or throws GraphicError with a message a user can act on.
#include "picture.h"

#include <cstdint>
#include <span>

namespace pellumin::gfx {

using Bytes = std::span<const std::uint8_t>;

class TextFonts;

Picture decodePng(Bytes data);
Picture decodeBmp(Bytes data);
Picture decodeJpeg(Bytes data);
Picture decodeTiff(Bytes data);
Picture decodeGif(Bytes data);
Picture decodeIcon(Bytes data);
// Metafiles: without fonts their text is left out.
Picture decodeMetafile(Bytes data);
Picture decodeMetafileWithText(Bytes data, const TextFonts *fonts);

} // namespace pellumin::gfx
