#pragma once
// One decoder per file; each takes the whole file's bytes and returns a Picture
// or throws GraphicError with a message a user can act on.
#include "picture.h"

#include <cstdint>
#include <span>

namespace pellumin::gfx {

using Bytes = std::span<const std::uint8_t>;

Picture decodePng(Bytes data);
Picture decodeBmp(Bytes data);
Picture decodeJpeg(Bytes data);
Picture decodeTiff(Bytes data);
Picture decodeGif(Bytes data);
Picture decodeIcon(Bytes data);
Picture decodeMetafile(Bytes data);

} // namespace pellumin::gfx
