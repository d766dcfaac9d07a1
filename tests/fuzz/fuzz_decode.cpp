// Fuzz target for the picture decoders. The first byte picks the decoder, the
// rest is the file. Built for libFuzzer with clang; otherwise a small main()
// replays the files named on the command line (crash inputs, a corpus).
#include "graphics/decoders.h"
#include "graphics/errors.h"

#include <cstddef>
#include <cstdint>

using namespace pellumin::gfx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    using Fn = Picture (*)(Bytes);
    // New decoders go at the end, so a saved input keeps its decoder as long
    // as its first byte is below the old count.
    static constexpr Fn decoders[] = {decodePng, decodeBmp,  decodeJpeg,    decodeTiff,
                                      decodeGif, decodeIcon, decodeMetafile};
    const Fn decode = decoders[data[0] % (sizeof decoders / sizeof decoders[0])];
    try {
        const Picture p = decode(Bytes(data + 1, size - 1));
        // Touch the result the way the blend does.
        if (!p.empty())
            (void)p.onWhite();
    } catch (const GraphicError &) {
    }
    return 0;
}

#ifndef PELLUMIN_LIBFUZZER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        std::printf("%s: ok\n", argv[i]);
    }
    return 0;
}
#endif
