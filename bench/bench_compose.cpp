// The whole pellumin-compose process on a 4000 x 3000 pair: start, load both
// pictures, compose, write, exit.
#include "save.h"
#include "save_fixtures.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so that the child gets this process's environment.
extern char **environ;

namespace {

using namespace pellumin::blend;

// The static local builds the folder on the first call only, and every capture shares it; the same
// two bitmaps go to both formats, so PNG and BMP runs compose identical pixels.
const testing::TempFolder &fixtures() {
    static const testing::TempFolder dir = [] {
        testing::TempFolder d;
        const WorkBitmap base = testing::makePicture(4000, 3000, true, 3);
        const WorkBitmap overlay = testing::makePicture(4000, 3000, true, 5);
        testing::writeFile(d / "base.png", encodePng(base));
        testing::writeFile(d / "overlay.png", encodePng(overlay));
        testing::writeFile(d / "base.bmp", encodeBmp(base));
        testing::writeFile(d / "overlay.bmp", encodeBmp(overlay));
        return d;
    }();
    return dir;
}

// ext picks the input pair and the output name, so each capture reads and writes one format.
void BM_Compose(benchmark::State &state, const std::string &ext) {
    const testing::TempFolder &dir = fixtures();
    const std::string base = (dir / ("base." + ext)).string();
    const std::string overlay = (dir / ("overlay." + ext)).string();
    const std::string out = (dir / ("out." + ext)).string();
    std::vector<std::string> args{
        PELLUMIN_COMPOSE_EXE, base, overlay, "-o", out, "-x", "10", "-y", "10"};
    // The pointers point into the strings of args, so args must stay alive and unchanged while
    // argv is in use.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        // The executable path is also argv[0], taken from args.
        if (posix_spawn(&pid, PELLUMIN_COMPOSE_EXE, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start pellumin-compose");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pellumin-compose failed");
            return;
        }
    }
}
BENCHMARK_CAPTURE(BM_Compose, png, std::string("png"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compose, bmp, std::string("bmp"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
