// libFuzzer entry for one format; PELLUMIN_FUZZ_EXTENSION names it, so the
// mutator can never switch decoders under a saved input.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    pellumin::fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    pellumin::fuzz::decodeOne(PELLUMIN_FUZZ_EXTENSION, pellumin::gfx::Bytes(data, size));
    return 0;
}
