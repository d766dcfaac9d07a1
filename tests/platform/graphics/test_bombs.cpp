// Small files that declare huge pictures or ask for endless work, and files
// that are no files at all. Each is loaded by a fresh process, so the memory
// it took can be read from that process's peak resident size.
#include "graphics/container.h"
#include "graphics/errors.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellumin::gfx;

namespace {

struct Outcome {
    bool exited = false;
    std::string text; // the error, or "WxH" when the picture loaded
    long peakGrowthKb = 0;
};

// Loads fileName with the given pixel limit in a fresh process.
Outcome loadInChild(const std::string &fileName, std::uint64_t limit) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const std::string limitText = std::to_string(limit);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(PELLUMIN_LOAD_PROBE, PELLUMIN_LOAD_PROBE, fileName.c_str(), limitText.c_str(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string reply;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        reply.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    Outcome out;
    if (::waitpid(pid, &status, 0) == pid)
        out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::size_t eol = reply.find('\n');
    if (eol != std::string::npos) {
        out.peakGrowthKb = std::atol(reply.substr(0, eol).c_str());
        out.text = reply.substr(eol + 1);
    }
    return out;
}

constexpr long kRefusalBudgetKb = 64 * 1024;

TEST(Bombs, EachEndsAsExpectedAndARefusalStaysSmall) {
    const std::string dir = std::string(PELLUMIN_FIXTURES) + "/bombs/";
    constexpr std::uint64_t kSmallLimit = std::uint64_t(1) << 24;
    // A refusal costs at most 64 MB, plus the picture itself where only
    // drawing it shows that it is too much work (a 4096 x 4096 frame: 64 MB).
    constexpr long kFrame4096Kb = 4096L * 4096 * 4 / 1024;
    const struct {
        const char *file;
        std::uint64_t limit;
        const char *expect; // start of the error, or the size loaded
        long maxGrowthKb;   // 0: not bounded (the picture loads)
    } cases[] = {
        {"declared-16384.tif", kMaxPixels, "TIFF file is truncated", kRefusalBudgetKb},
        {"baseline-16000.jpg", kMaxPixels, "JPEG file is truncated", kRefusalBudgetKb},
        {"progressive-16000.jpg", kMaxPixels, "JPEG file is truncated", kRefusalBudgetKb},
        {"scan-cut-by-marker.jpg", kMaxPixels, "JPEG file is truncated", kRefusalBudgetKb},
        // Complete and valid, but a few hundred bytes of arithmetic coding.
        {"arith-16000.jpg", kMaxPixels, "JPEG file is too small for a 16000x16000 picture",
         kRefusalBudgetKb},
        {"arith-progressive-16000.jpg", kMaxPixels,
         "JPEG file is too small for a 16000x16000 picture", kRefusalBudgetKb},
        {"rle-no-mask.ico", kMaxPixels, "Icon image has no complete AND mask", kRefusalBudgetKb},
        {"screen-16000.gif", kMaxPixels, "GIF image data is incomplete", kRefusalBudgetKb},
        // Found by fuzzing: 150 bytes, a codec libtiff lacks, a strip of 1.2 GB.
        {"fuzz-unknown-codec.tif", kMaxPixels, "TIFF file has an unsupported compression method",
         kRefusalBudgetKb},
        {"big-bitmaps.emf", kMaxPixels, "Metafile takes too much work to draw",
         kRefusalBudgetKb + kFrame4096Kb},
        {"full-fills-200.emf", kMaxPixels, "Metafile takes too much work to draw",
         kRefusalBudgetKb + kFrame4096Kb},
        // A few dozen bytes for a 16000 x 16000 picture of one colour.
        {"rle-16000.bmp", kMaxPixels, "BMP RLE data is too short for a 16000x16000 picture",
         kRefusalBudgetKb},
        {"box-16000.wmf", kMaxPixels, "Metafile is too small for a 16000x16000 picture",
         kRefusalBudgetKb},
        // A caller with a lower limit refuses them on their header alone.
        {"rle-16000.bmp", kSmallLimit, "Image dimensions 16000x16000 exceed our limit of 16777216",
         kRefusalBudgetKb},
        {"box-16000.wmf", kSmallLimit, "Image dimensions 16000x16000 exceed our limit of 16777216",
         kRefusalBudgetKb},
        // Thousands of overlapping clip holes on a 4096 x 4096 frame draw in full.
        {"exclude-clip-4000.emf", kMaxPixels, "4096x4096", 0},
        // Found by fuzzing: 132 bytes of RLE for a well-formed 8 x 524288 strip.
        {"fuzz-rle-tall-strip.bmp", kMaxPixels, "8x524288", 0},
    };
    for (const auto &c : cases) {
        const Outcome o = loadInChild(dir + c.file, c.limit);
        ASSERT_TRUE(o.exited) << c.file;
        EXPECT_EQ(o.text.rfind(c.expect, 0), 0u) << c.file << ": " << o.text;
        if (c.maxGrowthKb) {
            EXPECT_LT(o.peakGrowthKb, c.maxGrowthKb) << c.file;
        }
    }
}

TEST(Bombs, OnlyRegularFilesAreReadAndOnlyAsFarAsTheyCanBeUseful) {
    const pellumin::gfx::testing::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const auto path = [&](const char *name) { return (folder / name).string(); };
    ASSERT_EQ(::mkfifo(path("pipe.bmp").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.bmp");
    std::filesystem::create_directory(folder / "folder.bmp");
    const auto sparse = [&](const char *name, const char *head) {
        std::ofstream(folder / name, std::ios::binary) << head;
        std::filesystem::resize_file(folder / name, std::uintmax_t(3) << 30);
    };
    sparse("sparse.bmp", "");
    sparse("sparse-bm.bmp", "BM");
    const struct {
        std::string file;
        std::string expect;
    } cases[] = {
        {path("pipe.bmp"), "\"" + path("pipe.bmp") + "\" is not a regular file"},
        {path("zero.bmp"), "\"" + path("zero.bmp") + "\" is not a regular file"},
        {path("folder.bmp"), "Cannot open file \"" + path("folder.bmp") + "\". Is a directory"},
        {path("sparse.bmp"), "Not a BMP file (bad signature)"},
        {path("sparse-bm.bmp"), "File is larger (3221225472 bytes) than a picture within our "
                                "limit of 268435456 pixels can need"},
    };
    for (const auto &c : cases) {
        const Outcome o = loadInChild(c.file, kMaxPixels);
        ASSERT_TRUE(o.exited) << c.file;
        EXPECT_EQ(o.text, c.expect);
        EXPECT_LT(o.peakGrowthKb, kRefusalBudgetKb) << c.file;
    }
}

} // namespace
