// The batch form of pellumin-compose, run as a separate process: the files it
// writes against the single form's, failures on the way, refusals up front,
// and Ctrl+C.
#include "save.h"
#include "save_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellumin::blend {
namespace {

using testing::makePicture;
using testing::readFile;
using testing::readText;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// status stays -1 when the child could not be waited for or did not exit normally. err holds the
// child's whole stderr.
struct RunResult {
    int status = -1;
    std::string err;
};

// Starts pellumin-compose with stdout and stderr going to files in dir; as an
// unprivileged user when asked and running as root (permissions do not bind
// root).
pid_t start(const TempFolder &dir, const std::vector<std::string> &args,
            bool unprivileged = false) {
    // execv takes non-const pointers. The strings in args outlive the exec, and the child has its
    // own copy of memory after fork.
    std::vector<char *> argv{const_cast<char *>(PELLUMIN_COMPOSE_EXE)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    // Only the child takes this branch. Exit codes 120, 121 and 122 mark a failed redirect, a
    // failed privilege drop or a failed exec, so such a failure shows up as an unexpected status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(120);
        // The group is changed before the user, because after setuid gives up root, setgid would
        // be refused.
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(121);
        ::execv(PELLUMIN_COMPOSE_EXE, argv.data());
        ::_exit(122);
    }
    // The parent gets the child's pid, or -1 if fork failed. finish reports either case as a
    // failure.
    return pid;
}

// Waits for the child, then checks that nothing went to stdout. It deletes both capture files so
// later folder listings, such as the final one in RefusesBeforeWritingAnything, do not see them.
RunResult finish(const TempFolder &dir, pid_t pid) {
    RunResult r;
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << PELLUMIN_COMPOSE_EXE;
        return r;
    }
    // A child killed by a signal gives -1 here. The Ctrl+C test expects 130 and 143, so the tool
    // must catch the signal and exit with a code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(readText(dir / "stdout.txt"), "");
    r.err = readText(dir / "stderr.txt");
    fs::remove(dir / "stdout.txt");
    fs::remove(dir / "stderr.txt");
    return r;
}

RunResult compose(const TempFolder &dir, const std::vector<std::string> &args,
                  bool unprivileged = false) {
    return finish(dir, start(dir, args, unprivileged));
}

// Sorted, because directory_iterator gives no order and the tests compare whole lists.
std::vector<std::string> filesIn(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Concatenates argument lists. a is taken by value and returned with b appended.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bases of three sizes and kinds (a bottom-up BMP, a PNG, a JPEG) and a
// 60 x 40 overlay, made in a fresh folder.
class BatchTest : public ::testing::Test {
  protected:
    // The pixel counts of these sizes are 10800, 12707, 30000 and 2400, and the --max-pixels test
    // relies on them.
    void SetUp() override {
        writeFile(dir / "a.bmp", encodeBmp(makePicture(120, 90, true, 7)));
        writeFile(dir / "b.png", encodePng(makePicture(97, 131, false, 8)));
        writeFile(dir / "c.jpg", encodeJpeg(makePicture(200, 150, false, 10)));
        writeFile(dir / "overlay.bmp", encodeBmp(makePicture(60, 40, false, 9)));
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::vector<std::string> bases() const { return {path("a.bmp"), path("b.png"), path("c.jpg")}; }

    TempFolder dir;
    // The same placement goes to both the batch and the single form, so their files can be
    // compared byte for byte.
    const std::vector<std::string> placement{
        "--transparency", "60", "--zoom", "150", "-x", "10", "-y", "20"};
};

TEST_F(BatchTest, WritesWhatTheSingleFormWritesWithAnyNumberOfJobs) {
    for (const std::string ext : {"png", "jpg", "tif", "bmp"}) {
        SCOPED_TRACE(ext);
        for (const char *jobs : {"1", "4"}) {
            const std::string out = path(std::string("out") + jobs + ext);
            const RunResult r =
                compose(dir, std::vector<std::string>{"--overlay", path("overlay.bmp"), "--out-dir",
                                                      out, "--format", ext, "-j", jobs} +
                                 placement + bases());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "3 written, 0 failed\n") << "no progress line off a terminal";
            EXPECT_EQ(filesIn(out), (std::vector<std::string>{"a." + ext, "b." + ext, "c." + ext}));
        }
        for (const std::string stem : {"a", "b", "c"}) {
            // Maps stem "a", "b", "c" to indexes 0, 1, 2 of bases().
            const std::string base = bases()[std::size_t(stem[0] - 'a')];
            // Overwritten for each stem, and compared straight away against both batch outputs.
            const std::string single = path("single." + ext);
            const RunResult r = compose(
                dir, std::vector<std::string>{base, path("overlay.bmp"), "-o", single} + placement);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::uint8_t> expected = readFile(single);
            EXPECT_EQ(readFile(path("out1" + ext + "/" + stem + "." + ext)), expected) << stem;
            EXPECT_EQ(readFile(path("out4" + ext + "/" + stem + "." + ext)), expected) << stem;
        }
    }
}

TEST_F(BatchTest, FailedPicturesAreReportedAndTheRestWritten) {
    // A few bytes that cannot be decoded as a picture.
    writeFile(dir / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    writeFile(dir / "tiny.bmp", encodeBmp(makePicture(1, 5)));
    fs::create_directory(dir / "locked");
    // The inputs must stay readable, and out1 and out2 creatable, by the unprivileged user. The
    // locked folder is readable and searchable but not writable, so creating files in it fails.
    fs::permissions(dir.path(), fs::perms::all); // the unprivileged run must reach the inputs
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // What the single form says about each failing base, its "pellumin-compose: " dropped.
    auto singleMessage = [&](const std::string &base) {
        const RunResult r = compose(dir, {base, path("overlay.bmp"), "-o", path("x.png")});
        EXPECT_NE(r.status, 0);
        std::string text = r.err.substr(0, r.err.size() - 1);
        if (text.rfind("pellumin-compose: ", 0) == 0)
            text.erase(0, 18);
        return base + ": " + text + "\n";
    };
    const std::string missing = path("missing.png");
    const struct {
        std::string name;
        std::string outDir;
        std::vector<std::string> bases;
        std::string err;
        std::vector<std::string> written;
    } cases[] = {
        {"unreadable bases in the middle",
         path("out1"),
         {path("a.bmp"), missing, path("broken.png"), path("c.jpg")},
         singleMessage(missing) + singleMessage(path("broken.png")) + "2 written, 2 failed\n",
         {"a.png", "c.png"}},
        {"a base too small for any overlap",
         path("out2"),
         {path("a.bmp"), path("tiny.bmp"), path("b.png")},
         singleMessage(path("tiny.bmp")) + "2 written, 1 failed\n",
         {"a.png", "b.png"}},
        {"a read-only output folder",
         path("locked"),
         {path("a.bmp"), path("b.png")},
         path("a.bmp") + ": Cannot create file \"" + path("locked/a.png") +
             "\". Permission denied.\n" + path("b.png") + ": Cannot create file \"" +
             path("locked/b.png") + "\". Permission denied.\n0 written, 2 failed\n",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // -j 1 keeps the failure lines in the order of the bases, as each expected text lists
        // them. Any failure must give exit status 1 while the other pictures are still written.
        const RunResult r = compose(dir,
                                    std::vector<std::string>{"--overlay", path("overlay.bmp"),
                                                             "--out-dir", c.outDir, "-j", "1"} +
                                        c.bases,
                                    true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(filesIn(c.outDir), c.written);
    }
}

TEST_F(BatchTest, MaxPixelsRefusesLargerBasesAndTheRestIsWritten) {
    // a.bmp has 10800 pixels, b.png 12707, c.jpg 30000, the overlay 2400.
    const std::string out = path("limited");
    const RunResult r =
        compose(dir, std::vector<std::string>{"--overlay", path("overlay.bmp"), "--out-dir", out,
                                              "-j", "1", "--max-pixels", "11000"} +
                         bases());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path("b.png") +
                         ": Image dimensions 97x131 exceed our limit of 11000 pixels.\n" +
                         path("c.jpg") +
                         ": Image dimensions 200x150 exceed our limit of 11000 pixels.\n"
                         "1 written, 2 failed\n");
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"a.png"});
}

// Each case must exit with status 2 and usage text, and create nothing. The cases are: two bases
// with the same output name, a base given twice, outputs over inputs (also through "/./" and a
// hard link), missing options, a format outside the four lower-case names, -j 0, -o in batch form,
// --zoom 0 and a folder as a base.
TEST_F(BatchTest, RefusesBeforeWritingAnything) {
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub/a.png", encodePng(makePicture(50, 40, false, 3)));
    writeFile(dir / "overlay.jpg", encodeJpeg(makePicture(50, 40, false, 4)));
    fs::create_directory(dir / "links");
    // The link has another name but is the same file as b.png, so writing links/b.png would
    // overwrite the input.
    fs::create_hard_link(dir / "b.png", dir / "links/b.png");
    const std::string out = path("out"), ov = path("overlay.bmp");
    const std::vector<std::string> common{"--overlay", ov, "--out-dir", out};
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {common + std::vector<std::string>{path("a.bmp"), path("b.png"), path("sub/a.png")},
         "would both be written to \"" + out + "/a.png\""},
        {common + std::vector<std::string>{path("a.bmp"), path("a.bmp")}, "would both be written"},
        // Outputs into the folder of the inputs, in their own format.
        {std::vector<std::string>{"--overlay", ov, "--out-dir", path("sub"), path("b.png"),
                                  path("sub/a.png")},
         "would replace the input \"" + path("sub/a.png") + "\""},
        {std::vector<std::string>{"--overlay", ov, "--out-dir", dir.path().string() + "/./",
                                  "--format", "bmp", path("b.png"), path("overlay.jpg")},
         "would replace the input \"" + ov + "\""},
        {std::vector<std::string>{"--overlay", ov, "--out-dir", path("links"), path("b.png")},
         "\"" + path("links/b.png") + "\" would replace the input \"" + path("b.png") + "\""},
        {{"--overlay", ov, path("a.bmp")}, "--out-dir DIR is missing"},
        {{"--out-dir", out, path("a.bmp")}, "--overlay OVERLAY is missing"},
        {common, "BASE is missing"},
        {common + std::vector<std::string>{"--format", "jpeg", path("a.bmp")},
         "png, jpg, tif or bmp"},
        {common + std::vector<std::string>{"--format", "PNG", path("a.bmp")},
         "png, jpg, tif or bmp"},
        {common + std::vector<std::string>{"-j", "0", path("a.bmp")}, "-j takes a whole number"},
        {common + std::vector<std::string>{"-o", path("x.png"), path("a.bmp")}, "--out-dir"},
        {common + std::vector<std::string>{"--zoom", "0", path("a.bmp")}, "--zoom takes"},
        {common + std::vector<std::string>{path("sub/")}, "does not name a file"},
    };
    // Snapshot of sub before the runs, so any file a refused run writes there shows up.
    const std::vector<std::string> before = filesIn(dir / "sub");
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const RunResult r = compose(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("pellumin-compose: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: pellumin-compose"), std::string::npos);
        // The output folder must not exist, which proves refusal happens before the folder is
        // made.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(filesIn(dir / "sub"), before);
    }
    // After all cases the folder holds only what the test made: no output folders and no capture
    // files, since finish removes those.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.bmp", "b.png", "c.jpg", "links",
                                                             "overlay.bmp", "overlay.jpg", "sub"}));
}

// Everything the batch writes to a terminal on its stderr (stdout goes to a file).
RunResult composeOnTerminal(const TempFolder &dir, const std::vector<std::string> &args) {
    // forkpty gives the child a pseudo-terminal as its standard streams. stdout is then sent to a
    // file, so only stderr reaches the terminal read below. 200 columns keep the progress line
    // from wrapping.
    std::vector<char *> argv{const_cast<char *>(PELLUMIN_COMPOSE_EXE)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = (dir / "stdout.txt").string();
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (o < 0 || ::dup2(o, 1) < 0)
            ::_exit(120);
        ::execv(PELLUMIN_COMPOSE_EXE, argv.data());
        ::_exit(122);
    }
    RunResult r;
    if (pid < 0) {
        ADD_FAILURE() << "no terminal";
        return r;
    }
    // Reads in 100 ms polls until the child closes its side. After 60 s without an end, the child
    // is killed and the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break; // the child has gone and closed its side
            r.err.append(buffer, std::size_t(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no end of output";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Closing the terminal first and then waiting collects the exit status of a child that has
    // finished or been killed.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(readText(dir / "stdout.txt"), "");
    return r;
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
    const std::vector<std::string> args =
        std::vector<std::string>{"--overlay", path("overlay.bmp"), "-j", "1"} + bases();
    const RunResult shown =
        composeOnTerminal(dir, args + std::vector<std::string>{"--out-dir", path("o1")});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Redrawn in place and cleared before the summary (the terminal turns \n into \r\n).
    EXPECT_NE(shown.err.find("\r3/3, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" pictures/s, "), std::string::npos) << shown.err;
    // The only newline is the last character, so progress updates use carriage returns and only
    // the summary ends a line.
    EXPECT_EQ(shown.err.find('\n'), shown.err.size() - 1) << "one line, then the summary";
    // "\r\x1b[K" returns to the start of the line and erases it, so the summary does not mix with
    // the last progress text.
    EXPECT_NE(shown.err.find("\r\x1b[K3 written, 0 failed\r\n"), std::string::npos) << shown.err;

    const RunResult quiet =
        composeOnTerminal(dir, args + std::vector<std::string>{"--quiet", "--out-dir", path("o2")});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    // With --quiet, the terminal gets only the summary.
    EXPECT_EQ(quiet.err, "3 written, 0 failed\r\n");
}

TEST_F(BatchTest, CtrlCFinishesThePicturesInFlightAndStops) {
    // Many copies of one base: the batch is still busy when the signal comes.
    fs::create_directory(dir / "in");
    // 300 hard links to one 900x700 PNG cost almost no space but keep two jobs busy long enough
    // for the signal to arrive mid-run.
    writeFile(dir / "in/base.png", encodePng(makePicture(900, 700, false, 5)));
    constexpr int kCopies = 300;
    std::vector<std::string> bases;
    for (int i = 0; i < kCopies; ++i) {
        bases.push_back(path("in/p" + std::to_string(i) + ".png"));
        fs::create_hard_link(dir / "in/base.png", bases.back());
    }
    const RunResult single =
        compose(dir, {path("in/base.png"), path("overlay.bmp"), "-o", path("single.png")});
    ASSERT_EQ(single.status, 0) << single.err;
    const std::vector<std::uint8_t> expected = readFile(dir / "single.png");

    // 130 and 143 are 128 plus the signal numbers of SIGINT and SIGTERM.
    for (const auto &[sig, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}}) {
        SCOPED_TRACE(sig);
        const fs::path out = dir / ("out" + std::to_string(sig));
        const pid_t pid =
            start(dir, std::vector<std::string>{"--overlay", path("overlay.bmp"), "--out-dir",
                                                out.string(), "-j", "2"} +
                           bases);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until at least one picture is written. If none appears within 60 s the signal is
        // sent anyway, and the checks below fail.
        while (!fs::exists(out / "p0.png") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, sig);
        const RunResult r = finish(dir, pid);

        EXPECT_EQ(r.status, status) << r.err;
        // The summary still comes out, and interrupted pictures are not counted as failed.
        EXPECT_NE(r.err.find("written, 0 failed\n"), std::string::npos) << r.err;
        const std::vector<std::string> written = filesIn(out);
        EXPECT_GE(written.size(), 1u);
        // Fewer than all copies shows the run stopped early instead of finishing the list.
        EXPECT_LT(written.size(), std::size_t(kCopies));
        for (const std::string &name : written) {
            SCOPED_TRACE(name);
            // Every remaining name must end in .png, and its bytes must equal the single form's
            // output, so pictures in flight are finished whole and no partial or temporary file is
            // left.
            EXPECT_EQ(name.find(".png"), name.size() - 4) << "a temporary file is left";
            EXPECT_EQ(readFile(out / name), expected);
        }
    }
}

} // namespace
} // namespace pellumin::blend
