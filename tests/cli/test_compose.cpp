// pellumin-compose run as a separate process: exit status, messages, and the
// file it writes against the one "Save to File..." writes.
#include "rebuild.h"
#include "save.h"
#include "save_fixtures.h"

#include "graphics/container.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Declared so that posix_spawn can hand the child the test's own environment unchanged.
extern char **environ;

namespace pellumin::blend {
namespace {

using testing::makePicture;
using testing::readFile;
using testing::readText;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// status holds the exit code only when the child exited normally. It is -1 if the child was killed
// by a signal or never started. out and err hold everything the child wrote to stdout and stderr.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program directly, with no shell, and redirects its stdout and stderr into two files in
// dir. After the child ends, both files are read back and deleted, so the folder again holds only
// what the program itself wrote. Writing to files rather than pipes means the child can never
// stall on a full pipe while the parent waits.
RunResult compose(const TempFolder &dir, const std::vector<std::string> &args) {
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens run in the child before the program starts; O_TRUNC keeps text from an earlier
    // run out of this one.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // argv[0] is the program path. The const_casts are needed because posix_spawn takes non-const
    // strings, and the strings in args outlive the call.
    std::vector<char *> argv{const_cast<char *>(PELLUMIN_COMPOSE_EXE)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    const int rc = posix_spawn(&pid, PELLUMIN_COMPOSE_EXE, &actions, nullptr, argv.data(), environ);
    // The file actions are used only by posix_spawn itself, so they are freed right after it,
    // whether the spawn succeeded or not.
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure through its return value; the test is then marked failed but
    // goes on with status -1 and empty texts.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << PELLUMIN_COMPOSE_EXE;
        return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash gives -1, which no case expects, so a signal always fails the status check.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outFile);
    r.err = readText(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

// A 120 x 90 base and a 60 x 40 overlay, as BMP files.
class ComposeTest : public ::testing::Test {
  protected:
    // Each test gets a fresh TempFolder holding both pictures before it runs.
    void SetUp() override {
        writeFile(dir / "base.bmp", encodeBmp(makePicture(120, 90, false, 7)));
        writeFile(dir / "overlay.bmp", encodeBmp(makePicture(60, 40, false, 9)));
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }

    TempFolder dir;
};

// Each case runs the program once and checks its exit status, its stdout and stderr, and whether
// out.png appeared. Here 0 is success and 1 is a file that cannot be opened or created. 3 is a
// placement the program refuses to composite, with some message on stderr. The second case shows
// that options may come before, between or after the two pictures.
TEST_F(ComposeTest, ExitStatusAndMessages) {
    const std::string missing = path("missing.png");
    const std::string badFolder = path("nowhere/out.png");
    const struct {
        std::vector<std::string> args;
        int status;
        // For out, "*" skips the check entirely; for err, "*" still requires some text.
        std::string out, err; // exact texts; "*" accepts anything
        bool written;
    } cases[] = {
        {{path("base.bmp"), path("overlay.bmp"), "-o", path("out.png")}, 0, "", "", true},
        {{"-o", path("out.png"), "-x", "40", path("base.bmp"), "-y", "7", path("overlay.bmp")},
         0,
         "",
         "",
         true},
        {{missing, path("overlay.bmp"), "-o", path("out.png")},
         1,
         "",
         "Cannot open file \"" + missing + "\". No such file or directory.\n",
         false},
        {{path("base.bmp"), path("overlay.bmp"), "-o", badFolder},
         1,
         "",
         "Cannot create file \"" + badFolder + "\". No such file or directory.\n",
         false},
        // 99 * 1.2 puts the overlay on the last column: an overlap one column wide.
        {{path("base.bmp"), path("overlay.bmp"), "-o", path("out.png"), "-x", "99"},
         3,
         "",
         "*",
         false},
        {{path("base.bmp"), path("overlay.bmp"), "-o", path("out.png"), "--zoom", "1"},
         3,
         "",
         "*",
         false},
        {{"--version"}, 0, "pellumin-compose 1.6\n", "", false},
        {{path("base.bmp"), "--help"}, 0, "*", "", false},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        // The joined command line is attached to any failure inside this case, so failing cases
        // can be told apart.
        SCOPED_TRACE(line);
        const RunResult r = compose(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.out != "*") {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.err != "*") {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_FALSE(r.err.empty());
        }
        EXPECT_EQ(fs::exists(dir / "out.png"), c.written);
        // Removing out.png after every case means the written check of the next case sees only its
        // own run.
        fs::remove(dir / "out.png");
    }
    // Even with no pictures given, --help prints the usage line on stdout.
    EXPECT_NE(compose(dir, {"--help"}).out.find("Usage: pellumin-compose BASE OVERLAY -o OUTPUT"),
              std::string::npos);
}

// A run that ends with status 3 must not touch the output path: the three-byte file written
// beforehand must survive byte for byte.
TEST_F(ComposeTest, NoCompositeLeavesAnExistingFileAlone) {
    writeFile(dir / "out.bmp", {'o', 'l', 'd'});
    const RunResult r =
        compose(dir, {path("base.bmp"), path("overlay.bmp"), "-o", path("out.bmp"), "-y", "99"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(readFile(dir / "out.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

// Every malformed command line must end with status 2, print nothing on stdout, start stderr with
// "pellumin-compose: ", include the usage text and create no out.png. The cases cover missing
// arguments and extensions that are missing or not supported. They also cover a third picture,
// repeated options, unknown options, and numbers that are out of range or not plain decimals.
TEST_F(ComposeTest, UsageErrors) {
    const std::string base = path("base.bmp"), overlay = path("overlay.bmp");
    const std::string out = path("out.png");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {base},
        {base, overlay},
        {base, overlay, "-o"},
        {base, overlay, "-o", ""},
        {base, overlay, "-o", path("out.jpeg")},
        {base, overlay, "-o", path("out.tiff")},
        {base, overlay, "-o", path("out")},
        {base, overlay, overlay, "-o", out},
        {base, overlay, "-o", out, "-o", out},
        {base, overlay, "-o", out, "--bogus"},
        {base, overlay, "-o", out, "--transparency", "251"},
        {base, overlay, "-o", out, "--transparency", "-1"},
        {base, overlay, "-o", out, "--zoom", "0"},
        {base, overlay, "-o", out, "--zoom", "1.5"},
        {base, overlay, "-o", out, "--zoom", "1e2"},
        {base, overlay, "-o", out, "-x", "100"},
        {base, overlay, "-o", out, "-x", "+5"},
        {base, overlay, "-o", out, "-x", " 5"},
        {base, overlay, "-o", out, "-x", ""},
        {base, overlay, "-o", out, "-y", "abc"},
        {base, overlay, "-o", out, "-y", "99999999999999999999"},
        {base, overlay, "-o", out, "-y"},
        {base, overlay, "-o", out, "-x", "1", "-x", "2"},
        {base, overlay, "-o", out, "--max-pixels", "0"},
        {base, overlay, "-o", out, "--max-pixels", "268435457"},
        {base, overlay, "-o", out, "--max-pixels", "10", "--max-pixels", "20"},
        {base, overlay, "-o", out, "--max-pixels"},
    };
    for (const auto &args : cases) {
        std::string line;
        // Brackets make empty arguments visible in the trace: the case with an empty output path
        // shows as "[-o] []".
        for (const std::string &a : args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const RunResult r = compose(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        // rfind(prefix, 0) returns 0 only when the text starts with the prefix.
        EXPECT_EQ(r.err.rfind("pellumin-compose: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: pellumin-compose"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // ".jpeg" is refused even though ".jpg" is accepted, and the message lists the accepted
    // extensions.
    const RunResult jpeg = compose(dir, {base, overlay, "-o", path("out.jpeg")});
    EXPECT_NE(jpeg.err.find(".png, .jpg, .tif or .bmp"), std::string::npos) << jpeg.err;
}

// The limit is checked against the base: 120 x 90 = 10800 pixels. So 10799 refuses, naming both
// the dimensions and the limit, while 10800 passes. 268435456 also passes, and it is the largest
// value accepted, since 268435457 is a usage error.
TEST_F(ComposeTest, MaxPixelsRefusesLargerPicturesAndNamesTheLimit) {
    // The base has 120 x 90 = 10800 pixels, the overlay 2400.
    const struct {
        const char *limit;
        int status;
        const char *err;
    } cases[] = {
        {"10799", 1, "Image dimensions 120x90 exceed our limit of 10799 pixels.\n"},
        {"10800", 0, ""},
        {"268435456", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        const RunResult r = compose(dir, {path("base.bmp"), path("overlay.bmp"), "-o",
                                          path("out.png"), "--max-pixels", c.limit});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs::exists(dir / "out.png"), c.status == 0);
        fs::remove(dir / "out.png");
    }
}

// Builds the composite in-process with Compositor::rebuild, using the settings the command line is
// given. For each format it then compares the command's file byte for byte with what SaveGraphicAs
// writes from that composite. "--zoom 150" on the command line corresponds to zoomFactor 150 /
// 125.0 = 1.2.
TEST_F(ComposeTest, WritesTheSameBytesAsTheSaveButton) {
    const gfx::Picture base = gfx::loadPictureFile(path("base.bmp"));
    const gfx::Picture overlay = gfx::loadPictureFile(path("overlay.bmp"));
    BlendInputs in;
    in.base = &base;
    in.overlay = &overlay;
    in.transparency = 60;
    in.zoomFactor = 150 / 125.0;
    in.posX = 10;
    in.posY = 20;
    Compositor compositor;
    const std::shared_ptr<const WorkBitmap> composite = compositor.rebuild(in);
    ASSERT_TRUE(composite);

    // "c.TIF" in capitals checks that both the command and saveFormatForFileName accept an
    // extension in any case.
    for (const char *name : {"c.png", "c.bmp", "c.jpg", "c.TIF"}) {
        SCOPED_TRACE(name);
        const RunResult r =
            compose(dir, {path("base.bmp"), path("overlay.bmp"), "-o", path(name), "--transparency",
                          "60", "--zoom", "150", "-x", "10", "-y", "20"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The format comes from saveFormatForFileName(name), so the expected file needs no
        // extension and is simply overwritten for each format.
        SaveGraphicAs(composite.get(), *saveFormatForFileName(name), path("expected"));
        EXPECT_EQ(readFile(dir / name), readFile(dir / "expected"));
    }
}

} // namespace
} // namespace pellumin::blend
