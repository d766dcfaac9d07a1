// TIFF through libtiff, read from memory. libtiff's messages are routed into
// the error we throw instead of going to stderr. The first directory is
// converted to RGBA by libtiff, which always hands back premultiplied alpha.
#include "decoders.h"
#include "errors.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pellumin::gfx {

namespace {

struct MemoryFile {
    Bytes data;
    std::uint64_t pos = 0;
    std::string error; // first error libtiff reported
};

tmsize_t readProc(thandle_t h, void *buf, tmsize_t size) {
    auto *f = static_cast<MemoryFile *>(h);
    if (size <= 0 || f->pos >= f->data.size())
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t, void *, tmsize_t) {
    return -1;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto *f = static_cast<MemoryFile *>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f->pos;
    else if (whence == SEEK_END)
        base = f->data.size();
    else if (whence != SEEK_SET)
        return toff_t(-1);
    if (off > UINT64_MAX - base)
        return toff_t(-1);
    f->pos = base + off;
    return f->pos;
}

int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<MemoryFile *>(h)->data.size();
}
int mapProc(thandle_t, void **, toff_t *) {
    return 0;
}
void unmapProc(thandle_t, void *, toff_t) {}

int onError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    auto *f = static_cast<MemoryFile *>(user);
    if (f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f->error = text;
        (void)module;
    }
    return 1; // handled: nothing reaches libtiff's default stderr handler
}

int onWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

[[noreturn]] void fail(const MemoryFile &f, const std::string &what) {
    throw GraphicError(f.error.empty() ? what : what + ": " + f.error);
}

std::uint8_t unpremultiply(unsigned c, unsigned a) {
    return std::uint8_t(std::min(255u, (c * 255 + a / 2) / a));
}

} // namespace

Picture decodeTiff(Bytes data) {
    if (data.size() < 8)
        throw GraphicError("TIFF file is truncated");
    if (!((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        throw GraphicError("Not a TIFF file (bad signature)");

    MemoryFile file;
    file.data = data;
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &file);
    // No single buffer libtiff needs for a picture we accept comes near this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 31);
    TIFF *tif = TIFFClientOpenExt("picture", "rm", &file, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif)
        fail(file, "TIFF file cannot be read");
    struct Closer {
        TIFF *t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};

    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        fail(file, "TIFF file has no image size");
    checkDimensions(w, h);

    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why))
        throw GraphicError(std::string("TIFF image cannot be converted: ") + why);

    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        fail(file, "TIFF image data cannot be read");
    if (!file.error.empty())
        fail(file, "TIFF image data cannot be read");

    PixelBytes bgra(raster.size() * 4);
    std::uint8_t *out = bgra.data();
    for (std::uint32_t px : raster) {
        const unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
        if (a == 255 || a == 0) {
            out[0] = std::uint8_t(b), out[1] = std::uint8_t(g), out[2] = std::uint8_t(r);
        } else {
            out[0] = unpremultiply(b, a), out[1] = unpremultiply(g, a);
            out[2] = unpremultiply(r, a);
        }
        out[3] = std::uint8_t(a);
        out += 4;
    }
    return Picture(PictureKind::Tiff, AlphaRule::Blend255, int(w), int(h), std::move(bgra));
}

} // namespace pellumin::gfx
