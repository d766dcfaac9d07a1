#include "decoders.h"
#include "errors.h"

namespace pellumin::gfx {

Picture decodeBmp(Bytes) {
    throw GraphicError("This picture format is not supported yet");
}

} // namespace pellumin::gfx
