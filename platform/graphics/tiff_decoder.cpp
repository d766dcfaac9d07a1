// TIFF through libtiff, read from memory. libtiff's messages are routed into
// the error we throw instead of going to stderr. The first directory is
// converted to RGBA by libtiff, which always hands back premultiplied alpha.
#include "decoders.h"
#include "errors.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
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

// Largest size ratio a compression scheme can reach, or 0 when we know no
// useful bound.
std::uint64_t maxRatio(std::uint16_t compression, std::uint32_t width) {
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
        return std::max<std::uint64_t>(width, 64); // a blank row still takes a bit
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 512; // every 8 x 8 block takes at least a bit
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes repeat one up to 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032; // the deflate format's own limit
    case COMPRESSION_LZW:
        return 4096; // 12-bit codes for strings shorter than 4096 bytes
    default:
        return 0;
    }
}

// Every strip or tile must lie inside the file, and together they must hold
// at least what their compression could expand into the picture: a file that
// declares a large picture over a few bytes is refused before its raster is
// allocated (and before libtiff sizes its own buffers by the header).
void checkStrips(TIFF *tif, const MemoryFile &file, std::uint32_t height) {
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (count == 0)
        throw GraphicError("TIFF file has no image data");
    std::uint32_t rowsPerStrip = height;
    if (!tiled)
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFIsCODECConfigured(compression))
        throw GraphicError("TIFF file has an unsupported compression method (" +
                           std::to_string(compression) + ")");
    std::uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    const std::uint64_t ratio = maxRatio(compression, width);
    std::uint64_t stored = 0, needed = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = TIFFGetStrileOffset(tif, i),
                            bytes = TIFFGetStrileByteCount(tif, i);
        if (at > file.data.size() || bytes > file.data.size() - at)
            throw GraphicError("TIFF file is truncated");
        stored += bytes;
        if (ratio == 0)
            continue;
        if (tiled) {
            needed += std::uint64_t(TIFFTileSize64(tif));
        } else {
            const std::uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
            needed += std::uint64_t(TIFFVStripSize64(tif, std::min(rowsPerStrip, height - first)));
        }
    }
    if (stored == 0 || (ratio != 0 && stored < needed / ratio))
        throw GraphicError("TIFF file is truncated");
}

bool hasFloat32Samples(TIFF *tif) {
    std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return format == SAMPLEFORMAT_IEEEFP && bits == 32;
}

std::uint8_t fromUnit(float v) {
    if (!(v > 0)) // NaN too
        return 0;
    return v >= 1 ? 255 : std::uint8_t(std::lround(v * 255));
}

// Reads float samples band by band (a row, a strip of separate planes, or a row
// of tiles) and hands each row over with its samples interleaved, whatever the
// file's layout. Scanlines only go forward: libtiff would decode a strip anew
// for every row read out of order.
template <class Row>
void readFloatRows(TIFF *tif, const MemoryFile &file, std::uint32_t w, std::uint32_t h,
                   std::uint16_t spp, bool separate, Row &&row) {
    const char *unreadable = "TIFF image data cannot be read";
    const std::uint32_t planes = separate ? spp : 1, perPlane = separate ? 1 : spp;
    const bool tiled = TIFFIsTiled(tif);
    const bool scanlines = !tiled && !separate;
    std::uint32_t tw = w, th = 1;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    } else if (separate) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &th);
        th = std::clamp<std::uint32_t>(th, 1, h);
    }
    // Tiles pad the picture to their size, but no further than one tile; a
    // band is held to what libtiff may allocate for one strip.
    const std::uint64_t pieceBytes = std::uint64_t(tw) * th * perPlane * 4;
    const std::uint64_t bandBytes = std::uint64_t(w) * std::min(th, h) * spp * 4;
    if (tw == 0 || th == 0 || tw > w + 1024 || (tiled && th > h + 1024) ||
        std::max(pieceBytes, bandBytes) > (std::uint64_t(256) << 20))
        fail(file, unreadable);
    if (tiled ? std::uint64_t(TIFFTileSize64(tif)) != pieceBytes
              : std::uint64_t(TIFFScanlineSize64(tif)) != std::uint64_t(w) * perPlane * 4)
        fail(file, unreadable);
    std::vector<float> band(std::size_t(bandBytes / 4));
    std::vector<float> piece(std::size_t(pieceBytes / 4));
    for (std::uint32_t y0 = 0; y0 < h; y0 += th) {
        const std::uint32_t rows = std::min(th, h - y0);
        for (std::uint32_t plane = 0; plane < planes; ++plane) {
            for (std::uint32_t x0 = 0; x0 < w; x0 += tw) {
                const auto sample = std::uint16_t(plane);
                const bool ok =
                    tiled ? TIFFReadTile(tif, piece.data(), x0, y0, 0, sample) >= 0
                    : scanlines
                        ? TIFFReadScanline(tif, piece.data(), y0, 0) >= 0
                        : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, sample), piece.data(),
                                               tmsize_t(std::uint64_t(rows) * w * 4)) >= 0;
                if (!ok || !file.error.empty())
                    fail(file, unreadable);
                const std::uint32_t cols = std::min(tw, w - x0);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const float *from = &piece[std::size_t(r) * tw * perPlane];
                    float *to = &band[(std::size_t(r) * w + x0) * spp + plane];
                    if (!separate)
                        std::copy(from, from + std::size_t(cols) * spp, to);
                    else
                        for (std::uint32_t c = 0; c < cols; ++c)
                            to[std::size_t(c) * spp] = from[c];
                }
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            row(y0 + r, &band[std::size_t(r) * w * spp]);
    }
}

// 32-bit floating-point samples, which libtiff's RGBA reader does not take:
// grey or RGB, with or without alpha, 0..1 clamped and rounded to 8 bits.
PixelBytes readFloat32(TIFF *tif, const MemoryFile &file, std::uint32_t w, std::uint32_t h) {
    std::uint16_t spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp >= 1;
    if (!rgb && !grey)
        throw GraphicError("TIFF image cannot be converted: floating-point samples are read as "
                           "grey or RGB only");
    const unsigned colours = rgb ? 3 : 1;
    const bool alpha = spp > colours;
    std::uint16_t extraCount = 0;
    std::uint16_t *extra = nullptr;
    const bool associated = alpha && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) &&
                            extraCount > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA;

    PixelBytes bgra(std::size_t(w) * h * 4);
    readFloatRows(tif, file, w, h, spp, planar == PLANARCONFIG_SEPARATE,
                  [&](std::uint32_t y, const float *row) {
                      std::uint8_t *out = bgra.data() + std::size_t(y) * w * 4;
                      for (std::uint32_t x = 0; x < w; ++x, out += 4) {
                          const float *px = &row[std::size_t(x) * spp];
                          float a = alpha ? px[colours] : 1.0f;
                          float c[3] = {px[0], px[rgb ? 1 : 0], px[rgb ? 2 : 0]};
                          if (associated && a > 0)
                              for (float &v : c)
                                  v = std::min(1.0f, v / a);
                          out[0] = fromUnit(c[2]), out[1] = fromUnit(c[1]), out[2] = fromUnit(c[0]);
                          out[3] = fromUnit(a);
                      }
                  });
    return bgra;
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
    // libtiff sizes its strip buffers by the header, and fills what the data
    // does not; compressions without a known ratio bound are held to this.
    // (Single strips larger than this, uncompressed or not, are refused.)
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(256) << 20);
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

    if (hasFloat32Samples(tif)) {
        checkStrips(tif, file, h);
        return Picture(PictureKind::Tiff, AlphaRule::Blend255, int(w), int(h),
                       readFloat32(tif, file, w, h));
    }

    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why))
        throw GraphicError(std::string("TIFF image cannot be converted: ") + why);

    checkStrips(tif, file, h);

    // libtiff fills the raster as RGBA words; they are turned into BGRA in place.
    PixelBytes bgra(std::size_t(w) * h * 4);
    auto *raster = reinterpret_cast<std::uint32_t *>(bgra.data());
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 1))
        fail(file, "TIFF image data cannot be read");
    if (!file.error.empty())
        fail(file, "TIFF image data cannot be read");

    std::uint8_t *out = bgra.data();
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i, out += 4) {
        const std::uint32_t px = raster[i];
        const unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
        if (a == 255 || a == 0) {
            out[0] = std::uint8_t(b), out[1] = std::uint8_t(g), out[2] = std::uint8_t(r);
        } else {
            out[0] = unpremultiply(b, a), out[1] = unpremultiply(g, a);
            out[2] = unpremultiply(r, a);
        }
        out[3] = std::uint8_t(a);
    }
    return Picture(PictureKind::Tiff, AlphaRule::Blend255, int(w), int(h), std::move(bgra));
}

} // namespace pellumin::gfx
