// The four writers, the extension rule and the replace-when-complete save.
#include "save.h"
#include "save_fixtures.h"

#include "graphics/errors.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellumin::blend {
namespace {

using testing::makePicture;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

TEST(SaveFormatRule, ExtensionOfTheNamePartDecides) {
    const struct {
        const char *name;
        std::optional<SaveFormat> format;
    } cases[] = {
        {"out.png", SaveFormat::Png},
        {"OUT.PNG", SaveFormat::Png},
        {"photo.JpG", SaveFormat::Jpeg},
        {"/tmp/x/scan.bmp", SaveFormat::Bmp},
        {"C:\\pictures\\a.Tif", SaveFormat::Tiff},
        {"archive.tar.png", SaveFormat::Png},
        {".png", SaveFormat::Png},
        {"photo.jpeg", std::nullopt},
        {"scan.tiff", std::nullopt},
        {"noextension", std::nullopt},
        {"folder.png/noextension", std::nullopt},
        {"folder.png\\noextension", std::nullopt},
        {"trailing.png.", std::nullopt},
        {"spaced.png ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(saveFormatForFileName(c.name), c.format) << c.name;
}

// A 177-pixel row takes 531 bytes at 3 bytes per pixel, and BMP rows are padded to a multiple of
// 4, so each stored row is 532 bytes with one fill byte. The 54 bytes come from a 14-byte file
// header plus a 40-byte info header.
TEST(BmpWriter, HeaderAndPaddedRowsBottomUp) {
    const int w = 177, h = 5;
    const WorkBitmap bmp = makePicture(w, h);
    const std::vector<std::uint8_t> file = encodeBmp(bmp);
    ASSERT_EQ(file.size(), 54u + 532u * h);

    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // Each entry is a little-endian 32-bit header field: file size at 2, pixel data offset at 10,
    // info header size at 14, width at 18 and height at 22. A positive height means the rows are
    // stored bottom-up. Compression 0 is at 30 and the image byte count (532 × 5 = 2660) is at 34.
    // The remaining fields are zero.
    const struct {
        int offset;
        std::uint32_t value;
    } fields[] = {{2, 54 + 532 * h}, {6, 0},        {10, 54}, {14, 40}, {18, w}, {22, h},
                  {30, 0},           {34, 532 * h}, {38, 0},  {42, 0},  {46, 0}, {50, 0}};
    for (const auto &f : fields)
        EXPECT_EQ(le32(&file[f.offset]), f.value) << "offset " << f.offset;
    // The two 16-bit fields are the plane count, which must be 1, and 24 bits per pixel.
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 24);

    // The file's first stored row is the bitmap's last row. Its 531 pixel bytes must match the
    // bitmap row unchanged, and the single fill byte must be zero.
    for (int i = 0; i < h; ++i) {
        const std::uint8_t *stored = &file[54 + 532 * i];
        EXPECT_EQ(0, std::memcmp(stored, bmp.row(h - 1 - i), 531)) << "file row " << i;
        EXPECT_EQ(stored[531], 0) << "fill byte of file row " << i;
    }
}

// Holds one PNG chunk's four-character type and its payload, without the length and CRC.
struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Splits a PNG into chunks, checking the signature and every CRC.
std::vector<Chunk> readChunks(const std::vector<std::uint8_t> &png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    EXPECT_TRUE(png.size() >= 8 && std::memcmp(png.data(), signature, 8) == 0);
    std::size_t pos = 8;
    // Each chunk needs at least 12 bytes: a 4-byte length, a 4-byte type and a 4-byte CRC. The
    // loop stops when fewer remain.
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = be32(&png[pos]);
        if (pos + 12 + len > png.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            break;
        }
        // The PNG CRC covers the type and the data, not the length, so it starts at pos + 4 and
        // spans 4 + len bytes.
        const std::uint32_t crc = std::uint32_t(crc32(0, &png[pos + 4], 4 + len));
        EXPECT_EQ(be32(&png[pos + 8 + len]), crc) << "CRC of chunk " << chunks.size();
        chunks.push_back({std::string(reinterpret_cast<const char *>(&png[pos + 4]), 4),
                          {png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len)}});
        pos += 12 + len;
    }
    // The last chunk must end exactly at the end of the buffer. Trailing bytes or a truncated
    // chunk fail the test here.
    EXPECT_EQ(pos, png.size());
    return chunks;
}

// Inflates one complete zlib stream that must use up all of data.
std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t> &data, std::size_t expected) {
    // One spare byte lets the caller notice output longer than expected. A stream that inflates to
    // expected + 1 or more yields a size mismatch instead of passing silently.
    std::vector<std::uint8_t> out(expected + 1);
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << (zs.msg ? zs.msg : "");
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the zlib stream";
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

TEST(PngWriter, ChunkLayoutAndRowsRoundTrip) {
    // Over 1 MiB of filtered rows, so the data is compressed in several bands.
    const int w = 900, h = 500;
    // Both variants must give the same IHDR and pixel data. Only the transparent one carries a
    // tRNS chunk.
    for (bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        WorkBitmap bmp = makePicture(w, h);
        // The bottom-left pixel is set to pure white, the colour that the tRNS chunk checked below
        // names.
        bmp.setPixel(0, h - 1, {255, 255, 255});
        bmp.setTransparent(transparent);
        const std::vector<Chunk> chunks = readChunks(encodePng(bmp));
        ASSERT_GE(chunks.size(), 4u);

        EXPECT_EQ(chunks.front().type, "IHDR");
        const std::uint8_t *ihdr = chunks.front().data.data();
        ASSERT_EQ(chunks.front().data.size(), 13u);
        EXPECT_EQ(be32(ihdr), std::uint32_t(w));
        EXPECT_EQ(be32(ihdr + 4), std::uint32_t(h));
        // The IHDR tail is bit depth 8, colour type 2 (RGB), deflate compression, standard
        // filtering and no interlacing.
        EXPECT_EQ(std::vector<std::uint8_t>(ihdr + 8, ihdr + 13),
                  (std::vector<std::uint8_t>{8, 2, 0, 0, 0}));

        std::size_t first = 1;
        if (transparent) {
            EXPECT_EQ(chunks[1].type, "tRNS");
            // For colour type 2, tRNS holds three 16-bit samples. Here they are 255, 255, 255,
            // which makes white the transparent colour.
            EXPECT_EQ(chunks[1].data, (std::vector<std::uint8_t>{0, 0xFF, 0, 0xFF, 0, 0xFF}));
            first = 2;
        }
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_TRUE(chunks.back().data.empty());

        std::vector<std::uint8_t> stream;
        // The index just before IEND. All chunks from first to last must be IDAT.
        const std::size_t last = chunks.size() - 2;
        ASSERT_GT(last, first) << "expected several IDAT chunks";
        for (std::size_t i = first; i <= last; ++i) {
            EXPECT_EQ(chunks[i].type, "IDAT");
            // Every IDAT but the last is filled to exactly 65535 bytes. The last carries the
            // remainder, from 1 to 65535 bytes.
            if (i < last)
                EXPECT_EQ(chunks[i].data.size(), 65535u) << "IDAT " << i;
            else
                EXPECT_TRUE(chunks[i].data.size() > 0 && chunks[i].data.size() <= 65535);
            stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
        }

        // Each scanline is one filter byte followed by 3 bytes per pixel. With w = 900 that is
        // 2701 bytes, and 500 rows give 1,350,500 bytes.
        const std::size_t stride = 3 * std::size_t(w) + 1;
        const std::vector<std::uint8_t> rows = inflateAll(stream, stride * h);
        ASSERT_EQ(rows.size(), stride * h);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *r = &rows[stride * y];
            // Filter type 1 is Sub: each byte is stored as its difference from the same channel of
            // the pixel to its left.
            ASSERT_EQ(r[0], 1) << "filter byte of row " << y;
            std::uint8_t prev[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x) {
                const Rgb want = bmp.pixel(x, y);
                // Undoes the Sub filter by adding the reconstructed left neighbour modulo 256. The
                // first pixel of a row has a left neighbour of zeros.
                const Rgb got{std::uint8_t(r[1 + 3 * x] + prev[0]),
                              std::uint8_t(r[2 + 3 * x] + prev[1]),
                              std::uint8_t(r[3 + 3 * x] + prev[2])};
                ASSERT_EQ(got, want) << "pixel " << x << "," << y;
                prev[0] = got.r, prev[1] = got.g, prev[2] = got.b;
            }
        }
    }
}

TEST(PngWriter, BytesDoNotDependOnThreadCount) {
    const WorkBitmap bmp = makePicture(700, 1100);
    std::vector<std::vector<std::uint8_t>> outputs;
    // The same bitmap is encoded with 1, 2 and 3 worker threads. The collected bytes must be
    // identical, so the band splitting cannot depend on the thread count.
    for (int threads : {1, 2, 3}) {
        std::vector<std::uint8_t> out;
        writePng(
            bmp, [&](const std::uint8_t *p, std::size_t n) { out.insert(out.end(), p, p + n); },
            threads);
        outputs.push_back(std::move(out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(PngWriter, SinkFailureStopsTheWorkers) {
    const WorkBitmap bmp = makePicture(700, 1100);
    std::size_t seen = 0;
    // Counts the bytes handed to the sink and throws once more than 200000 have arrived. The
    // exception must come out of writePng even with two workers running.
    const ByteSink failing = [&](const std::uint8_t *, std::size_t n) {
        seen += n;
        if (seen > 200000)
            throw gfx::FileWriteError("disk full");
    };
    EXPECT_THROW(writePng(bmp, failing, 2), gfx::FileWriteError);
}

// Both bitmaps hold the same picture, but their rows run in opposite directions in memory, as the
// sign of rowStep shows. Each encoder must walk the rows logically, not by raw memory order.
TEST(AllWriters, BottomUpBitmapGivesTheSameBytes) {
    const WorkBitmap topDown = makePicture(131, 67, false);
    const WorkBitmap bottomUp = makePicture(131, 67, true);
    ASSERT_GT(topDown.rowStep(), 0);
    ASSERT_LT(bottomUp.rowStep(), 0);
    const struct {
        const char *name;
        std::vector<std::uint8_t> (*encode)(const WorkBitmap &);
    } writers[] = {
        {"bmp", encodeBmp}, {"png", encodePng}, {"jpeg", encodeJpeg}, {"tiff", encodeTiff}};
    for (const auto &wr : writers)
        EXPECT_EQ(wr.encode(topDown), wr.encode(bottomUp)) << wr.name;
}

// Collects what the decoder reports inside the setjmp block, so the checks can run after libjpeg's
// state is destroyed.
struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    std::jmp_buf jump;
    bool progressive = true, ok = false;
    int components = 0, lumaDcStep = 0;
    // Replaces libjpeg's default error exit with a jump back to the setjmp in the test.
    // client_data must point to this reader before any libjpeg call.
    static void onError(j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegReader *>(c->client_data)->jump, 1);
    }
};

TEST(JpegWriter, BaselineThreeComponentsQuality90) {
    const int w = 160, h = 120;
    WorkBitmap bmp(w, h);
    // A smooth gradient keeps the lossy error small, so a fixed tolerance works.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp.setPixel(x, y, {std::uint8_t(x), std::uint8_t(2 * y), std::uint8_t(255 - x)});
    const std::vector<std::uint8_t> file = encodeJpeg(bmp);

    JpegReader r;
    r.info.err = jpeg_std_error(&r.err);
    r.err.error_exit = JpegReader::onError;
    r.info.client_data = &r;
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    // setjmp returns 0 on the first pass. After a libjpeg error it returns 1, skipping the rest
    // with ok still false. The decompressor is still destroyed in both cases.
    if (!setjmp(r.jump)) {
        jpeg_create_decompress(&r.info);
        jpeg_mem_src(&r.info, file.data(), file.size());
        jpeg_read_header(&r.info, TRUE);
        r.progressive = r.info.progressive_mode;
        r.components = r.info.num_components;
        // libjpeg scales its standard luminance table by (200 − 2 × 90)% at quality 90. The first
        // entry, 16, therefore becomes 16 × 20 / 100 = 3.
        r.lumaDcStep = r.info.quant_tbl_ptrs[0]->quantval[0];
        r.info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&r.info);
        while (r.info.output_scanline < r.info.output_height) {
            // Each call decodes one scanline into the row of the buffer given by output_scanline.
            JSAMPROW row = &pixels[std::size_t(r.info.output_scanline) * w * 3];
            jpeg_read_scanlines(&r.info, &row, 1);
        }
        jpeg_finish_decompress(&r.info);
        r.ok = r.info.output_width == JDIMENSION(w) && r.info.output_height == JDIMENSION(h);
    }
    jpeg_destroy_decompress(&r.info);
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.progressive);
    EXPECT_EQ(r.components, 3);
    EXPECT_EQ(r.lumaDcStep, 3) << "DC step of the luminance table at quality 90";
    // Baseline frame marker, no progressive one.
    const auto hasMarker = [&](std::uint8_t m) {
        // Looks for the two-byte marker anywhere in the file. 0xC0 starts a baseline frame and
        // 0xC2 a progressive one.
        for (std::size_t i = 0; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == m)
                return true;
        return false;
    };
    EXPECT_TRUE(hasMarker(0xC0));
    EXPECT_FALSE(hasMarker(0xC2));

    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb want = bmp.pixel(x, y);
            const std::uint8_t *got = &pixels[(std::size_t(y) * w + x) * 3];
            // Tracks the largest difference in any channel over all pixels. The bound of 12 allows
            // for JPEG's lossy quantisation.
            worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g),
                              std::abs(got[2] - want.b)});
        }
    EXPECT_LE(worst, 12);
}

TEST(TiffWriter, PixelsRoundTripExactly) {
    TempFolder dir;
    const WorkBitmap bmp = makePicture(301, 257);
    const fs::path path = dir / "c.tif";
    writeFile(path, encodeTiff(bmp));

    // The TIFF goes through a real file so libtiff can parse it with its normal file reader.
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted getters return the TIFF default when a tag is missing. For example, planar
    // configuration defaults to contiguous, so the check passes either way.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(w, 301u);
    EXPECT_EQ(h, 257u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);

    std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < h && y < 257; ++y) {
        // libtiff returns 1 on success. Each scanline must hold contiguous RGB triples matching
        // the bitmap exactly.
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), y), 1);
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb got{line[3 * x], line[3 * x + 1], line[3 * x + 2]};
            ASSERT_EQ(got, bmp.pixel(int(x), int(y))) << x << "," << y;
        }
    }
    TIFFClose(tif);
}

class SaveGraphicAsTest : public ::testing::Test {
  protected:
    const std::vector<std::uint8_t> oldBytes{'o', 'l', 'd'};
    TempFolder dir;

    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        // The sorted listing lets tests prove that no temporary or stray file is left in the
        // folder.
        for (const auto &e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SaveGraphicAsTest, WritesWhatTheEncoderMakes) {
    const WorkBitmap bmp = makePicture(93, 41);
    const struct {
        SaveFormat format;
        const char *name;
        std::vector<std::uint8_t> (*encode)(const WorkBitmap &);
    } cases[] = {{SaveFormat::Bmp, "a.bmp", encodeBmp},
                 {SaveFormat::Jpeg, "a.jpg", encodeJpeg},
                 {SaveFormat::Tiff, "a.tif", encodeTiff},
                 {SaveFormat::Png, "a.png", encodePng}};
    for (const auto &c : cases) {
        writeFile(dir / c.name, oldBytes); // replaced entirely, not appended to
        SaveGraphicAs(&bmp, c.format, (dir / c.name).string());
        EXPECT_EQ(readFile(dir / c.name), c.encode(bmp)) << c.name;
    }
    // Only the four targets remain, so each save left no side files.
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"a.bmp", "a.jpg", "a.png", "a.tif"}));
}

TEST_F(SaveGraphicAsTest, NoCompositeWritesNothing) {
    const fs::path existing = dir / "keep.png";
    writeFile(existing, oldBytes);
    const WorkBitmap empty;
    // A null pointer and a default-constructed bitmap both count as having no composite. Both must
    // throw before any file is created or touched.
    for (const WorkBitmap *composite : {static_cast<const WorkBitmap *>(nullptr), &empty}) {
        EXPECT_THROW(SaveGraphicAs(composite, SaveFormat::Png, existing.string()),
                     NoCompositeError);
        EXPECT_THROW(SaveGraphicAs(composite, SaveFormat::Bmp, (dir / "new.bmp").string()),
                     NoCompositeError);
    }
    EXPECT_EQ(readFile(existing), oldBytes);
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"keep.png"});
}

TEST_F(SaveGraphicAsTest, UnusableFolderIsACreateError) {
    const WorkBitmap bmp = makePicture(10, 10);
    writeFile(dir / "plain", oldBytes);
    const struct {
        fs::path target;
        const char *reason;
    } cases[] = {{dir / "missing" / "out.png", "No such file or directory"},
                 {dir / "plain" / "out.png", "Not a directory"}};
    for (const auto &c : cases) {
        try {
            SaveGraphicAs(&bmp, SaveFormat::Png, c.target.string());
            ADD_FAILURE() << "no error for " << c.target;
        } catch (const gfx::FileCreateError &e) {
            // The message is the quoted path, then a period and space, then the system's error
            // text for the failing call.
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + c.target.string() + "\". " + c.reason);
        }
    }
    // The regular file used as a folder component must not be changed by the failed attempt.
    EXPECT_EQ(readFile(dir / "plain"), oldBytes);
}

TEST_F(SaveGraphicAsTest, ReadOnlyFolderKeepsTheOldFile) {
    const fs::path existing = dir / "keep.bmp";
    writeFile(existing, oldBytes);
    // The folder becomes read and search only, so no new entry can be made in it. The existing
    // file keeps its own permissions, yet the save must still fail with Permission denied on
    // create.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const WorkBitmap bmp = makePicture(10, 10);
    const std::string expected =
        "Cannot create file \"" + existing.string() + "\". Permission denied";
    auto attempt = [&]() -> std::string {
        try {
            SaveGraphicAs(&bmp, SaveFormat::Bmp, existing.string());
            return "no error";
        } catch (const gfx::FileCreateError &e) {
            return e.what();
        }
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), expected);
    } else {
        // Permissions do not bind root: try as an unprivileged user in a child.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is changed first, because once the user ID is dropped the process can no
            // longer change its group. _exit skips the inherited test framework's exit handlers in
            // the copy.
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && attempt() == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Write permission is restored so the file can be read below and the temporary folder can be
    // removed.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(existing), oldBytes);
}

TEST_F(SaveGraphicAsTest, FailedEncodingKeepsTheOldFileAndLeavesNoTemporary) {
    // Wider than JPEG allows: the encoder fails after the temporary file exists.
    const WorkBitmap tooWide(65501, 2);
    const fs::path existing = dir / "keep.jpg";
    writeFile(existing, oldBytes);
    try {
        SaveGraphicAs(&tooWide, SaveFormat::Jpeg, existing.string());
        FAIL() << "no error";
    } catch (const gfx::FileWriteError &e) {
        // The writer's error message must mention the JPEG dimension limit of 65500.
        EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(existing), oldBytes);
    // The temporary created before the encoder failed must have been removed.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"keep.jpg"});
}

TEST_F(SaveGraphicAsTest, PermissionBitsOfAReplacedFileStay) {
    const WorkBitmap bmp = makePicture(10, 10);
    const fs::path existing = dir / "shared.png";
    writeFile(existing, oldBytes);
    ::chmod(existing.c_str(), 0604);
    SaveGraphicAs(&bmp, SaveFormat::Png, existing.string());

    // A fresh file's mode must come from the process umask, not from any fixed mode. The umask is
    // restored right after the save.
    const mode_t mask = ::umask(027);
    SaveGraphicAs(&bmp, SaveFormat::Png, (dir / "new.png").string());
    ::umask(mask);

    struct stat st {};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(::stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 less a umask of 027";
    EXPECT_EQ(readFile(existing), encodePng(bmp));
}

TEST_F(SaveGraphicAsTest, SavingOntoALinkReplacesItsTargetAndKeepsTheLink) {
    const WorkBitmap bmp = makePicture(20, 10);
    fs::create_directory(dir / "sub");
    const fs::path real = dir / "sub" / "real.png";
    writeFile(real, oldBytes);
    ::chmod(real.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    // As root, the target is given another owner and group beforehand. The save must keep them on
    // the replaced file.
    if (root) { // the owner stays where the saver may give it
        ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    // The link targets are relative, so they resolve from the folder holding the link. chain.png
    // reaches real.png through two links.
    fs::create_symlink("sub/real.png", dir / "link.png");
    fs::create_symlink("link.png", dir / "chain.png"); // a link to a link

    for (const char *name : {"link.png", "chain.png"}) {
        SaveGraphicAs(&bmp, SaveFormat::Png, (dir / name).string());
        // Saving through either link replaces the final target's content and keeps its mode. Both
        // links stay symlinks.
        EXPECT_TRUE(fs::is_symlink(dir / "link.png")) << name;
        EXPECT_TRUE(fs::is_symlink(dir / "chain.png")) << name;
        EXPECT_EQ(readFile(real), encodePng(bmp)) << name;
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u) << name;
        }
        // The old bytes are restored so the next name in the loop starts from the same state.
        writeFile(real, oldBytes);
    }
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"chain.png", "link.png", "sub"}));
    // The sub folder holds only real.png, so no temporary is left beside the resolved target
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);

    // Links in a circle are an error, and stay links.
    fs::create_symlink("loop-b.png", dir / "loop-a.png");
    fs::create_symlink("loop-a.png", dir / "loop-b.png");
    const std::string loop = (dir / "loop-a.png").string();
    try {
        SaveGraphicAs(&bmp, SaveFormat::Png, loop);
        ADD_FAILURE() << "no error";
    } catch (const gfx::FileCreateError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + loop + "\". Too many levels of symbolic links");
    }
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a.png"));
}

TEST_F(SaveGraphicAsTest, InterruptedSaveLeavesNoTemporaryAndTheOldFile) {
    const fs::path existing = dir / "keep.png";
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The file is written before the watch is added. That way the first IN_CREATE event can
        // only come from the save making its temporary.
        writeFile(existing, oldBytes);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Large enough that the save is still running when the signal comes.
            const WorkBitmap bmp = makePicture(4000, 3000);
            SaveGraphicAs(&bmp, SaveFormat::Png, existing.string());
            ::_exit(0);
        }
        // The temporary file appearing means the save is under way.
        pollfd p{watch, POLLIN, 0};
        // The test waits up to 60 seconds for the temporary to appear. The signal is sent even on
        // timeout so the child does not outlive the test.
        const bool started = ::poll(&p, 1, 60'000) == 1;
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(watch);
        ASSERT_TRUE(started);
        // The child must die by the very signal sent, not exit normally. Meanwhile the temporary
        // must be gone and the old file intact.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(readFile(existing), oldBytes);
        EXPECT_EQ(filesInFolder(), std::vector<std::string>{"keep.png"});
    }
}

} // namespace
} // namespace pellumin::blend
