// PNG writer over zlib. The layout is fixed: IHDR, tRNS, IDAT chunks of 65,535
// bytes, IEND; every row Sub-filtered; one zlib stream at level 7.
//
// Deflate at level 7 is nearly all of the cost, so the rows are cut into bands
// that are compressed independently, pigz style: each band is a raw deflate run
// primed with the 32 KiB of filtered data before it and ended with a sync
// flush, and the runs joined under one zlib header and one combined Adler-32
// form a single valid stream. The bands depend only on the picture's width, so
// the bytes are the same however many threads compress them.
#include "writers.h"

#include "graphics/errors.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pellumin::blend {

namespace {

constexpr int kLevel = 7;
constexpr std::size_t kIdatSize = 65535;
constexpr std::size_t kWindowSize = 32768;
constexpr std::size_t kBandBytes = std::size_t(1) << 20; // filtered bytes per band, about
constexpr std::size_t kBatchBytes = 64 * 1024;           // filtered bytes per deflate call

void putBe32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

void writeChunk(const ByteSink &sink, const char *type, const std::uint8_t *data,
                std::size_t size) {
    std::vector<std::uint8_t> chunk(12 + size);
    putBe32(chunk.data(), std::uint32_t(size));
    std::memcpy(chunk.data() + 4, type, 4);
    if (size)
        std::memcpy(chunk.data() + 8, data, size);
    putBe32(chunk.data() + 8 + size, std::uint32_t(crc32(0, chunk.data() + 4, uInt(4 + size))));
    sink(chunk.data(), chunk.size());
}

// Filter byte 1, then each RGB byte minus the same channel of the pixel before.
void filterRowSub(const std::uint8_t *bgr, int width, std::uint8_t *out) {
    out[0] = 1;
    out[1] = bgr[2], out[2] = bgr[1], out[3] = bgr[0];
    for (int x = 1; x < width; ++x) {
        const std::uint8_t *p = bgr + 3 * x;
        std::uint8_t *o = out + 1 + 3 * x;
        o[0] = std::uint8_t(p[2] - p[-1]);
        o[1] = std::uint8_t(p[1] - p[-2]);
        o[2] = std::uint8_t(p[0] - p[-3]);
    }
}

// Growable byte buffer that does not clear what deflate is about to overwrite.
struct ByteBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    void reserveMore(std::size_t extra) {
        if (size + extra <= capacity)
            return;
        const std::size_t cap = std::max(size + extra, capacity * 2);
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
        if (size)
            std::memcpy(grown.get(), data.get(), size);
        data = std::move(grown);
        capacity = cap;
    }
};

struct BandResult {
    ByteBuffer out;
    uLong adler = 1;
    std::size_t inputBytes = 0;
};

// Compresses bands of rows. One per thread; the deflate state is reused.
class BandCoder {
  public:
    explicit BandCoder(const WorkBitmap &bmp) : bmp_(bmp), stride_(bmp.rowBytes() + 1) {
        if (deflateInit2(&zs_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw gfx::FileWriteError("PNG error: cannot start the compressor");
        rowsPerBatch_ = std::max<std::size_t>(1, kBatchBytes / stride_);
        input_.resize(rowsPerBatch_ * stride_);
    }
    ~BandCoder() { deflateEnd(&zs_); }
    BandCoder(const BandCoder &) = delete;
    BandCoder &operator=(const BandCoder &) = delete;

    void run(int y0, int y1, bool last, BandResult &r) {
        r.out.size = 0;
        r.adler = adler32(0, nullptr, 0);
        r.inputBytes = 0;
        check(deflateReset(&zs_));
        if (y0 > 0)
            primeWithRowsBefore(y0);
        for (int y = y0; y < y1;) {
            const int n = int(std::min<std::size_t>(rowsPerBatch_, std::size_t(y1 - y)));
            for (int i = 0; i < n; ++i)
                filterRowSub(bmp_.row(y + i), bmp_.width(), input_.data() + i * stride_);
            const std::size_t bytes = std::size_t(n) * stride_;
            r.adler = adler32_z(r.adler, input_.data(), bytes);
            r.inputBytes += bytes;
            deflateInto(r.out, input_.data(), bytes, Z_NO_FLUSH);
            y += n;
        }
        // A sync flush ends the run on a byte boundary without a final block, so
        // the next band's run can follow it directly.
        deflateInto(r.out, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
    }

  private:
    void check(int rc) {
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
            throw gfx::FileWriteError(std::string("PNG error: ") +
                                      (zs_.msg ? zs_.msg : "compression failed"));
    }

    void primeWithRowsBefore(int y0) {
        const int rows = int(std::min<std::size_t>((kWindowSize + stride_ - 1) / stride_, y0));
        dictionary_.resize(std::size_t(rows) * stride_);
        for (int i = 0; i < rows; ++i)
            filterRowSub(bmp_.row(y0 - rows + i), bmp_.width(), dictionary_.data() + i * stride_);
        const std::size_t keep = std::min(kWindowSize, dictionary_.size());
        check(
            deflateSetDictionary(&zs_, dictionary_.data() + dictionary_.size() - keep, uInt(keep)));
    }

    void deflateInto(ByteBuffer &out, const std::uint8_t *in, std::size_t size, int flush) {
        zs_.next_in = const_cast<Bytef *>(in);
        zs_.avail_in = uInt(size);
        for (;;) {
            out.reserveMore(std::max<std::size_t>(size / 2, 16 * 1024));
            zs_.next_out = out.data.get() + out.size;
            zs_.avail_out = uInt(out.capacity - out.size);
            const uInt before = zs_.avail_out;
            const int rc = deflate(&zs_, flush);
            check(rc);
            out.size += before - zs_.avail_out;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0 && zs_.avail_in == 0)
                return;
        }
    }

    const WorkBitmap &bmp_;
    std::size_t stride_;
    std::size_t rowsPerBatch_ = 1;
    z_stream zs_{};
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> dictionary_;
};

// Cuts the zlib stream into IDAT chunks of exactly kIdatSize data bytes.
class IdatWriter {
  public:
    explicit IdatWriter(const ByteSink &sink) : sink_(sink), chunk_(12 + kIdatSize) {
        std::memcpy(chunk_.data() + 4, "IDAT", 4);
    }

    void put(const std::uint8_t *p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, kIdatSize - fill_);
            std::memcpy(chunk_.data() + 8 + fill_, p, take);
            fill_ += take, p += take, n -= take;
            if (fill_ == kIdatSize)
                emit();
        }
    }

    void finish() {
        if (fill_ > 0)
            emit();
    }

  private:
    void emit() {
        putBe32(chunk_.data(), std::uint32_t(fill_));
        putBe32(chunk_.data() + 8 + fill_,
                std::uint32_t(crc32(0, chunk_.data() + 4, uInt(4 + fill_))));
        sink_(chunk_.data(), 12 + fill_);
        fill_ = 0;
    }

    const ByteSink &sink_;
    std::vector<std::uint8_t> chunk_;
    std::size_t fill_ = 0;
};

// Runs bands on worker threads, at most a few ahead of the one being written,
// so the band buffers are reused instead of growing with the picture.
class BandPool {
  public:
    BandPool(const WorkBitmap &bmp, int threads, int bandCount, int rowsPerBand)
        : bmp_(bmp), bandCount_(bandCount), rowsPerBand_(rowsPerBand),
          slots_(std::size_t(2 * threads)) {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~BandPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &t : workers_)
            t.join();
    }

    // Waits for band b, which must be the next one after the last released.
    BandResult &take(int b) {
        Slot &slot = slotFor(b);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.done; });
        if (slot.error)
            std::rethrow_exception(slot.error);
        return slot.result;
    }

    void release(int b) {
        {
            std::lock_guard lock(mutex_);
            slotFor(b).done = false;
            released_ = b + 1;
        }
        changed_.notify_all();
    }

  private:
    struct Slot {
        BandResult result;
        bool done = false;
        std::exception_ptr error;
    };

    Slot &slotFor(int b) { return slots_[std::size_t(b) % slots_.size()]; }

    void work() {
        std::optional<BandCoder> coder;
        for (;;) {
            int b;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= bandCount_ ||
                           next_ < released_ + int(slots_.size());
                });
                if (stopping_ || next_ >= bandCount_)
                    return;
                b = next_++;
            }
            Slot &slot = slotFor(b);
            std::exception_ptr error;
            try {
                if (!coder)
                    coder.emplace(bmp_);
                const int y0 = b * rowsPerBand_;
                const int y1 = std::min(bmp_.height(), y0 + rowsPerBand_);
                coder->run(y0, y1, b == bandCount_ - 1, slot.result);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slot.error = error;
                slot.done = true;
            }
            changed_.notify_all();
        }
    }

    const WorkBitmap &bmp_;
    const int bandCount_;
    const int rowsPerBand_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int next_ = 0;
    int released_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

void writePng(const WorkBitmap &bmp, const ByteSink &sink, int threads) {
    checkEncodable(bmp);
    const int width = bmp.width();
    const int height = bmp.height();

    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(signature, sizeof signature);

    std::uint8_t ihdr[13] = {};
    putBe32(ihdr, std::uint32_t(width));
    putBe32(ihdr + 4, std::uint32_t(height));
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // RGB
    writeChunk(sink, "IHDR", ihdr, sizeof ihdr);

    if (bmp.transparent()) {
        const Rgb key = bmp.keyColor();
        const std::uint8_t trns[6] = {0, key.r, 0, key.g, 0, key.b};
        writeChunk(sink, "tRNS", trns, sizeof trns);
    }

    const std::size_t stride = bmp.rowBytes() + 1;
    const int rowsPerBand = int(std::clamp<std::size_t>(kBandBytes / stride, 1, height));
    const int bandCount = (height + rowsPerBand - 1) / rowsPerBand;
    if (threads <= 0)
        threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
    threads = std::min(threads, bandCount);

    IdatWriter idat(sink);
    // Level 7 puts FLEVEL 3 in the zlib header, as deflate itself would.
    const std::uint8_t zlibHeader[2] = {0x78, 0xDA};
    idat.put(zlibHeader, 2);
    uLong adler = adler32(0, nullptr, 0);
    const auto append = [&](const BandResult &r) {
        idat.put(r.out.data.get(), r.out.size);
        adler = adler32_combine(adler, r.adler, z_off_t(r.inputBytes));
    };
    if (threads <= 1) {
        BandCoder coder(bmp);
        BandResult r;
        for (int b = 0; b < bandCount; ++b) {
            const int y0 = b * rowsPerBand;
            coder.run(y0, std::min(height, y0 + rowsPerBand), b == bandCount - 1, r);
            append(r);
        }
    } else {
        BandPool pool(bmp, threads, bandCount, rowsPerBand);
        for (int b = 0; b < bandCount; ++b) {
            append(pool.take(b));
            pool.release(b);
        }
    }
    std::uint8_t trailer[4];
    putBe32(trailer, std::uint32_t(adler));
    idat.put(trailer, 4);
    idat.finish();

    writeChunk(sink, "IEND", nullptr, 0);
}

} // namespace pellumin::blend
