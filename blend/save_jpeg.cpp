// JPEG writer over libjpeg: default settings, quality 90 with baseline tables,
// three components, sequential.
//
// libjpeg reports errors through a callback that must not return; we leave it
// with longjmp, which is only safe across frames without C++ destructors, so
// everything owned sits outside compress() and the exception is thrown after.
#include "writers.h"

#include "graphics/errors.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace pellumin::blend {

namespace {

constexpr std::size_t kOutputChunk = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct Destination {
    jpeg_destination_mgr pub;
    const ByteSink *sink;
    std::unique_ptr<JOCTET[]> buffer;
    std::exception_ptr sinkError;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void onError(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    jumpOut(cinfo);
}

void ignoreMessage(j_common_ptr) {}

void initDestination(j_compress_ptr cinfo) {
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer.get();
    dest->pub.free_in_buffer = kOutputChunk;
}

// Hands bytes to the sink; a sink error is kept and ends compression.
bool passOn(j_compress_ptr cinfo, std::size_t size) {
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    try {
        (*dest->sink)(dest->buffer.get(), size);
    } catch (...) {
        dest->sinkError = std::current_exception();
        return false;
    }
    return true;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    if (!passOn(cinfo, kOutputChunk))
        jumpOut(reinterpret_cast<j_common_ptr>(cinfo));
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    if (!passOn(cinfo, kOutputChunk - dest->pub.free_in_buffer))
        jumpOut(reinterpret_cast<j_common_ptr>(cinfo));
}

// Returns false when libjpeg or the sink failed.
bool compress(jpeg_compress_struct *cinfo, jpeg_destination_mgr *dest, const WorkBitmap &bmp,
              JSAMPROW *rows) {
    if (setjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump))
        return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = dest;
    cinfo->image_width = JDIMENSION(bmp.width());
    cinfo->image_height = JDIMENSION(bmp.height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 90, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height)
        jpeg_write_scanlines(cinfo, rows + cinfo->next_scanline,
                             cinfo->image_height - cinfo->next_scanline);
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

void writeJpeg(const WorkBitmap &bmp, const ByteSink &sink) {
    checkEncodable(bmp);
    std::vector<JSAMPROW> rows(std::size_t(bmp.height()));
    for (int y = 0; y < bmp.height(); ++y)
        rows[std::size_t(y)] = const_cast<JSAMPROW>(bmp.row(y));

    ErrorManager err{};
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = ignoreMessage;
    err.message[0] = '\0';

    Destination dest{};
    dest.sink = &sink;
    dest.buffer = std::make_unique_for_overwrite<JOCTET[]>(kOutputChunk);
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutputBuffer;
    dest.pub.term_destination = termDestination;

    const bool ok = compress(&cinfo, &dest.pub, bmp, rows.data());
    jpeg_destroy_compress(&cinfo);
    if (dest.sinkError)
        std::rethrow_exception(dest.sinkError);
    if (!ok)
        throw gfx::FileWriteError(std::string("JPEG error: ") + err.message);
}

} // namespace pellumin::blend
