#include "decoders.h"
#include "errors.h"

namespace pellumin::gfx {

Picture decodeMetafile(Bytes) {
    throw GraphicError("Metafile pictures (.wmf, .emf) cannot be opened by this version");
}

} // namespace pellumin::gfx
