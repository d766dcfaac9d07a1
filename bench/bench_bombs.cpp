// What each hostile file in tests/fixtures/bombs costs to load (refused or
// drawn). The peak resident size of the whole run is reported as a counter;
// run one file at a time (--benchmark_filter) to read it per file.
#include "graphics/container.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

namespace {

using namespace pellumin::gfx;

// Sets the pixel limit for the whole run, then loads the file on each iteration; any
// std::exception counts as a refusal, and refused keeps only the last iteration's outcome.
void loadBomb(benchmark::State &state, const std::string &file, std::uint64_t limit) {
    setPixelLimit(limit);
    const std::string path = std::string(PELLUMIN_FIXTURES) + "/bombs/" + file;
    bool refused = false;
    for (auto _ : state) {
        try {
            const Picture p = loadPictureFile(path);
            benchmark::DoNotOptimize(p.bgra().data());
            refused = false;
        } catch (const std::exception &) {
            refused = true;
        }
    }
    // Puts the default limit back so that a lowered limit does not carry over to the benchmark
    // registered after this one.
    setPixelLimit(kMaxPixels);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so this divides down to about megabytes; it is the peak
    // of the whole process so far, not of this file alone.
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024;
    state.counters["refused"] = refused;
}

// The two files listed twice run once at the default limit and once at 1u << 24 = 16,777,216
// pixels, and the suffix "/lowered_limit" keeps their names apart.
void registerAll() {
    const struct {
        const char *file;
        std::uint64_t limit;
    } files[] = {
        {"declared-16384.tif", kMaxPixels},
        {"baseline-16000.jpg", kMaxPixels},
        {"progressive-16000.jpg", kMaxPixels},
        {"scan-cut-by-marker.jpg", kMaxPixels},
        {"rle-no-mask.ico", kMaxPixels},
        {"screen-16000.gif", kMaxPixels},
        {"big-bitmaps.emf", kMaxPixels},
        {"exclude-clip-4000.emf", kMaxPixels},
        {"full-fills-200.emf", kMaxPixels},
        {"arith-16000.jpg", kMaxPixels},
        {"arith-progressive-16000.jpg", kMaxPixels},
        {"rle-16000.bmp", kMaxPixels},
        {"box-16000.wmf", kMaxPixels},
        {"rle-16000.bmp", 1u << 24},
        {"box-16000.wmf", 1u << 24},
    };
    for (const auto &f : files) {
        const std::string name =
            std::string("Bomb/") + f.file + (f.limit == kMaxPixels ? "" : "/lowered_limit");
        // The lambda copies the entry, so file and limit are still valid when the benchmark runs
        // after this loop has ended.
        benchmark::RegisterBenchmark(name.c_str(),
                                     [f](benchmark::State &s) { loadBomb(s, f.file, f.limit); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
}

// The comma expression runs registerAll during static initialisation, so the benchmarks exist
// before the benchmark library lists them.
const bool registered = (registerAll(), true);

} // namespace
