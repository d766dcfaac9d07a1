// TIFF writer over libtiff: 8-bit RGB, contiguous, Deflate with horizontal
// differencing in strips of about 64 KiB. Deflate reads everywhere LZW does
// that matters (Windows' imaging component writes it too), and on photographs
// it came out both smaller and faster than LZW with the same predictor.
#include "writers.h"

#include "graphics/errors.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pellumin::blend {

namespace {

// Strips aim at this many raw bytes: rowsPerStrip is kStripBytes / rowBytes, clamped to 1..height,
// so a 1000-pixel row of 3000 bytes gives 21 rows per strip.
constexpr std::size_t kStripBytes = 64 * 1024;

// The file assembled in memory: libtiff seeks back to patch offsets.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    // The read/write position; a seek may leave it past the end of data.
    std::size_t pos = 0;
    // The first message libtiff reported, empty while there is none.
    std::string error;
};

MemoryFile &fileOf(thandle_t h) {
    return *static_cast<MemoryFile *>(h);
}

tmsize_t readProc(thandle_t h, void *buf, tmsize_t size) {
    MemoryFile &f = fileOf(h);
    // At or past the end a read returns 0 bytes; otherwise it is cut short to what remains.
    if (f.pos >= f.data.size())
        return 0;
    const std::size_t n = std::min(std::size_t(size), f.data.size() - f.pos);
    std::memcpy(buf, f.data.data() + f.pos, n);
    f.pos += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t h, void *buf, tmsize_t size) {
    MemoryFile &f = fileOf(h);
    const std::size_t end = f.pos + std::size_t(size);
    // Growth doubles the capacity so repeated appends stay cheap; a write after seeking past the
    // end leaves zero bytes in the gap, from resize.
    if (end > f.data.size()) {
        if (end > f.data.capacity())
            f.data.reserve(std::max(end, f.data.capacity() * 2));
        f.data.resize(end);
    }
    std::memcpy(f.data.data() + f.pos, buf, std::size_t(size));
    f.pos = end;
    return size;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    MemoryFile &f = fileOf(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = std::int64_t(f.pos);
    else if (whence == SEEK_END)
        base = std::int64_t(f.data.size());
    const std::int64_t target = base + std::int64_t(offset);
    // A negative target fails with -1 and leaves pos unchanged.
    if (target < 0)
        return toff_t(-1);
    f.pos = std::size_t(target);
    return toff_t(f.pos);
}

int closeProc(thandle_t) {
    // Closing keeps the bytes, which writeTiff hands to the sink after tif is reset.
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return toff_t(fileOf(h).data.size());
}
int mapProc(thandle_t, void **, toff_t *) {
    // Returning 0 reports that no mapping is available.
    return 0;
}
void unmapProc(thandle_t, void *, toff_t) {}

// Per-handle handlers: libtiff prints nothing, and the first error is kept.
int keepError(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
    // user is the &file given to the open options; a later error never replaces the first, and the
    // text is cut to 511 characters.
    auto &f = *static_cast<MemoryFile *>(user);
    if (f.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f.error = module ? std::string(module) + ": " + text : text;
    }
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// Thrown for every failure in writeTiff, with the kept libtiff message when there is one.
[[noreturn]] void fail(const MemoryFile &f) {
    throw gfx::FileWriteError(
        "TIFF error: " + (f.error.empty() ? std::string("cannot encode the picture") : f.error));
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

} // namespace

void writeTiff(const WorkBitmap &bmp, const ByteSink &sink) {
    checkEncodable(bmp);
    const int width = bmp.width();
    const int height = bmp.height();
    const std::size_t rowBytes = bmp.rowBytes();

    MemoryFile file;
    // Compression usually halves the pixels; start there to avoid regrowing.
    file.data.reserve(rowBytes * std::size_t(height) / 2 + 4096);
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        fail(file);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, &file);
    // Classic TIFF holds up to 4 GiB; beyond that BigTIFF is the only choice.
    const char *mode = rowBytes * std::size_t(height) > (std::size_t(3) << 30) ? "w8" : "w";
    // file must outlive tif: it is declared first, so it is destroyed after tif's destructor
    // closes the handle.
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt("composite", mode, &file, readProc, writeProc, seekProc, closeProc,
                          sizeProc, mapProc, unmapProc, options.get()));
    if (!tif)
        fail(file);

    const std::uint32_t rowsPerStrip =
        std::uint32_t(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, height));
    TIFF *t = tif.get();
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) ||
        !TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip))
        fail(file);

    // Reused for each strip; the last strip may hold fewer rows.
    std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
    tstrip_t index = 0;
    for (int y0 = 0; y0 < height; y0 += int(rowsPerStrip), ++index) {
        const int rows = std::min(int(rowsPerStrip), height - y0);
        for (int i = 0; i < rows; ++i) {
            const std::uint8_t *src = bmp.row(y0 + i);
            std::uint8_t *dst = strip.data() + std::size_t(i) * rowBytes;
            // Bitmap pixels are stored blue, green, red; TIFF RGB wants red first.
            for (int x = 0; x < width; ++x, src += 3, dst += 3)
                dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
        }
        // The size counts only the rows filled, so a short last strip encodes no stale rows.
        if (TIFFWriteEncodedStrip(t, index, strip.data(), tmsize_t(rows * rowBytes)) < 0)
            fail(file);
    }
    // Writes the tags and strip offsets; libtiff may seek back through seekProc to patch them.
    if (!TIFFWriteDirectory(t))
        fail(file);
    // Closing flushes what libtiff still holds, and errors raised then only reach file.error,
    // hence the check after it.
    tif.reset();
    if (!file.error.empty())
        fail(file);
    // The sink gets the whole file in one call, and nothing at all when encoding fails.
    sink(file.data.data(), file.data.size());
}

} // namespace pellumin::blend
