// JPEG through libjpeg-turbo. libjpeg reports fatal errors by calling
// error_exit, which must not return: we longjmp back out of the library and
// throw from plain C++ code. Every object that outlives the jump lives on the
// heap, behind a pointer that is never changed after setjmp.
#include "decoders.h"
#include "errors.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <jerror.h> // needs jpeglib.h first

namespace pellumin::gfx {

namespace {

struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    std::string message;
    PixelBytes bgra;
    std::vector<std::uint8_t> row;
    bool created = false;

    ~Decoder() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

Decoder *owner(j_common_ptr c) {
    return static_cast<Decoder *>(c->client_data);
}

[[noreturn]] void errorExit(j_common_ptr c) {
    Decoder *d = owner(c);
    char text[JMSG_LENGTH_MAX] = {};
    (*c->err->format_message)(c, text);
    d->message = text;
    std::longjmp(d->jump, 1);
}

// Warnings are quiet, except running out of data (the file ends, or a marker
// cuts a scan short): libjpeg would pad the picture with grey and carry on,
// and we would rather say the file is cut.
void emitMessage(j_common_ptr c, int level) {
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER)) {
        owner(c)->message = "JPEG file is truncated";
        std::longjmp(owner(c)->jump, 2);
    }
}

void outputMessage(j_common_ptr) {}

// Stores converted rows; returns only when all rows are in d->bgra.
void readRows(Decoder &d) {
    jpeg_decompress_struct &ci = d.cinfo;
    const std::size_t w = ci.output_width;
    const int comps = ci.output_components;
    d.row.resize(w * comps);
    JSAMPROW rows[1] = {d.row.data()};
    const bool adobe = ci.saw_Adobe_marker;
    while (ci.output_scanline < ci.output_height) {
        const std::size_t y = ci.output_scanline;
        if (ci.out_color_space == JCS_EXT_BGRA) {
            rows[0] = d.bgra.data() + y * w * 4;
            jpeg_read_scanlines(&ci, rows, 1);
            continue;
        }
        rows[0] = d.row.data();
        jpeg_read_scanlines(&ci, rows, 1);
        std::uint8_t *out = d.bgra.data() + y * w * 4;
        const std::uint8_t *s = d.row.data();
        for (std::size_t x = 0; x < w; ++x, out += 4) {
            if (comps == 1) {
                out[0] = out[1] = out[2] = s[x];
            } else {
                // Adobe writes CMYK inverted (0 = full ink); plain CMYK is not.
                unsigned c = s[4 * x], m = s[4 * x + 1], yy = s[4 * x + 2], k = s[4 * x + 3];
                if (!adobe)
                    c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
                out[2] = std::uint8_t((c * k + 127) / 255);
                out[1] = std::uint8_t((m * k + 127) / 255);
                out[0] = std::uint8_t((yy * k + 127) / 255);
            }
            out[3] = 255;
        }
    }
}

// Huffman coding spends at least one bit on every block's DC value (in the
// first scan of a progressive file as in a baseline one), so a file with fewer
// bytes left than blocks / 8 is cut short whatever it declares; checked before
// anything the size of the picture is allocated. Arithmetic coding has no such
// floor (a few hundred bytes make a flat 16000 x 16000 picture); the caller
// holds it to the rule for formats whose data may cost next to nothing.
bool enoughData(const jpeg_decompress_struct &ci) {
    if (ci.arith_code)
        return true;
    std::uint64_t blocks = 0;
    for (int i = 0; i < ci.num_components; ++i)
        blocks += std::uint64_t(ci.comp_info[i].width_in_blocks) * ci.comp_info[i].height_in_blocks;
    return ci.src->bytes_in_buffer >= blocks / 8;
}

// Runs the whole decode; on a libjpeg error returns false with d.message set.
bool run(Decoder &d, Bytes data, std::string &limitMessage) {
    jpeg_decompress_struct &ci = d.cinfo;
    if (setjmp(d.jump))
        return false;
    jpeg_create_decompress(&ci);
    d.created = true;
    ci.client_data = &d;
    jpeg_mem_src(&ci, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&ci, TRUE);
    try {
        checkDimensions(ci.image_width, ci.image_height);
    } catch (const GraphicError &e) {
        limitMessage = e.what();
        return false;
    }
    if (!enoughData(ci)) {
        d.message = "JPEG file is truncated";
        return false;
    }
    if (ci.arith_code) {
        try {
            checkBackedByData("JPEG file", ci.image_width, ci.image_height, data.size());
        } catch (const GraphicError &e) {
            limitMessage = e.what();
            return false;
        }
    }
    switch (ci.jpeg_color_space) {
    case JCS_GRAYSCALE:
        ci.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        ci.out_color_space = JCS_CMYK;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        ci.out_color_space = JCS_EXT_BGRA;
        break;
    default:
        d.message = "JPEG file has an unsupported colour space";
        return false;
    }
    jpeg_start_decompress(&ci);
    d.bgra.resize(std::size_t(ci.output_width) * ci.output_height * 4);
    readRows(d);
    jpeg_finish_decompress(&ci);
    return true;
}

} // namespace

Picture decodeJpeg(Bytes data) {
    if (data.size() < 3 || data[0] != 0xff || data[1] != 0xd8)
        throw GraphicError(data.size() < 3 ? "JPEG file is truncated"
                                           : "Not a JPEG file (bad signature)");
    auto d = std::make_unique<Decoder>();
    d->cinfo.err = jpeg_std_error(&d->err);
    d->err.error_exit = errorExit;
    d->err.emit_message = emitMessage;
    d->err.output_message = outputMessage;
    std::string limit;
    if (!run(*d, data, limit)) {
        if (!limit.empty())
            throw GraphicError(limit);
        throw GraphicError(d->message.rfind("JPEG", 0) == 0 ? d->message
                                                            : "JPEG error: " + d->message);
    }
    const int w = int(d->cinfo.output_width), h = int(d->cinfo.output_height);
    return Picture(PictureKind::Jpeg, AlphaRule::Opaque, w, h, std::move(d->bgra));
}

} // namespace pellumin::gfx
