// One logo onto a folder of photos: the batch form of pellumin-compose against
// one single-form process per photo, two at a time, on the same files.
//
// 24 photo-like 4000 x 3000 JPEG bases, a 1000 x 300 PNG logo, zoom 125, JPEG
// out. Reported per run: pictures per second and the peak resident memory of
// the batch process (of the largest single-form process for the loop).
#include "save.h"
#include "save_fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using namespace pellumin::blend;
namespace fs = std::filesystem;

constexpr int kPhotos = 24;

// A logo on white (white is its key colour): a frame, bars like lettering and
// a colour ramp, so the blend has keyed and unkeyed pixels.
WorkBitmap makeLogo(int width, int height) {
    WorkBitmap logo(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 12 || y < 12 || x >= width - 12 || y >= height - 12;
            const bool letter = y > 60 && y < height - 60 && (x / 40) % 2 == 0 && x > 80 &&
                                x < width - 80 && ((x + y) / 25) % 3 != 0;
            if (frame)
                logo.setPixel(x, y, {20, 40, 160});
            else if (letter)
                logo.setPixel(x, y, {std::uint8_t(x * 255 / width), 90, 30});
        }
    return logo;
}

struct Fixtures {
    testing::TempFolder dir;
    std::string logo;
    std::vector<std::string> photos;
};

const Fixtures &fixtures() {
    static const Fixtures f = [] {
        Fixtures f;
        f.logo = (f.dir / "logo.png").string();
        testing::writeFile(f.logo, encodePng(makeLogo(1000, 300)));
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = (f.dir / ("photo" + std::to_string(i) + ".jpg")).string();
            testing::writeFile(name, encodeJpeg(testing::makePicture(4000, 3000, true, 11 + i)));
            f.photos.push_back(name);
        }
        return f;
    }();
    return f;
}

const std::vector<std::string> kPlacement = {"--zoom", "125", "-x", "60", "-y", "75"};

pid_t spawn(std::vector<std::string> args) {
    args.insert(args.begin(), PELLUMIN_COMPOSE_EXE);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, PELLUMIN_COMPOSE_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// What the children used: the largest peak memory, and CPU time in total.
struct Usage {
    long peakKiB = 0;
    double cpuSeconds = 0;
};

// Waits for any child; false unless it exited with 0.
bool reap(Usage &usage) {
    int status = 0;
    rusage r{};
    if (::wait4(-1, &status, 0, &r) < 0)
        return false;
    usage.peakKiB = std::max(usage.peakKiB, r.ru_maxrss);
    usage.cpuSeconds += double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                        double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One batch over all photos; jobs 0 for the default. Seconds, or -1 on failure.
double runBatch(int jobs, const fs::path &outDir, Usage &usage) {
    const Fixtures &f = fixtures();
    std::vector<std::string> args{"--overlay", f.logo, "--out-dir", outDir.string(),
                                  "--format",  "jpg",  "--quiet"};
    args.insert(args.end(), kPlacement.begin(), kPlacement.end());
    if (jobs > 0)
        args.insert(args.end(), {"-j", std::to_string(jobs)});
    args.insert(args.end(), f.photos.begin(), f.photos.end());
    const Clock::time_point start = Clock::now();
    if (spawn(args) < 0 || !reap(usage))
        return -1;
    return secondsSince(start);
}

// The single form once per photo, two processes at a time, as a shell loop
// with two jobs would run it. Seconds, or -1 on failure.
double runProcessPerPhoto(const fs::path &outDir, Usage &usage) {
    const Fixtures &f = fixtures();
    const Clock::time_point start = Clock::now();
    int running = 0;
    bool ok = true;
    for (const std::string &photo : f.photos) {
        if (running == 2) {
            ok = reap(usage) && ok;
            --running;
        }
        const std::string name = fs::path(photo).stem().string() + ".jpg";
        std::vector<std::string> args{photo, f.logo, "-o", (outDir / name).string()};
        args.insert(args.end(), kPlacement.begin(), kPlacement.end());
        if (spawn(args) < 0) {
            ok = false;
            break;
        }
        ++running;
    }
    for (; running > 0; --running)
        ok = reap(usage) && ok;
    return ok ? secondsSince(start) : -1;
}

void report(benchmark::State &state, const Usage &usage) {
    const double pictures = double(state.iterations()) * kPhotos;
    state.counters["pictures_per_s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = double(usage.peakKiB) * 1024 / 1e6;
    // CPU time per picture, less disturbed than the clock by a busy machine.
    state.counters["cpu_ms_per_picture"] = usage.cpuSeconds * 1e3 / pictures;
}

// The batch form; range(0) is -j, 0 for the default (the number of cores).
void BM_Batch(benchmark::State &state) {
    testing::TempFolder out;
    Usage usage;
    for (auto _ : state) {
        if (runBatch(int(state.range(0)), out.path(), usage) < 0) {
            state.SkipWithError("the batch failed");
            return;
        }
    }
    report(state, usage);
}
BENCHMARK(BM_Batch)->ArgName("j")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same job as a loop over the single form.
void BM_ProcessPerPhoto(benchmark::State &state) {
    testing::TempFolder out;
    Usage usage;
    for (auto _ : state) {
        if (runProcessPerPhoto(out.path(), usage) < 0) {
            state.SkipWithError("a single-form run failed");
            return;
        }
    }
    report(state, usage);
}
BENCHMARK(BM_ProcessPerPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both jobs back to back in each iteration, so that a machine busy with other
// work weighs on both alike: speedup is the loop's time over the batch's.
void BM_BatchOverProcessPerPhoto(benchmark::State &state) {
    testing::TempFolder out;
    Usage batchUsage, loopUsage;
    double batchSeconds = 0, loopSeconds = 0;
    fs::create_directories(out / "loop");
    for (auto _ : state) {
        const double b = runBatch(0, out / "batch", batchUsage);
        const double l = runProcessPerPhoto(out / "loop", loopUsage);
        if (b < 0 || l < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        batchSeconds += b;
        loopSeconds += l;
    }
    state.counters["speedup"] = loopSeconds / batchSeconds;
    state.counters["cpu_ratio"] = loopUsage.cpuSeconds / batchUsage.cpuSeconds;
}
BENCHMARK(BM_BatchOverProcessPerPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
