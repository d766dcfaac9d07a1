// Encoding and saving a 4000 x 3000 composite in each format.
#include "save.h"
#include "save_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pellumin::blend;

// Built on first use and shared by every benchmark in this file, so encoding time excludes making
// the picture.
const WorkBitmap &composite() {
    static const WorkBitmap bmp = testing::makePicture(4000, 3000, true);
    return bmp;
}

// Takes the encoder as a template argument, so each format gets its own instantiation, named by
// Name below.
template <std::vector<std::uint8_t> (*Encode)(const WorkBitmap &)>
void BM_Encode(benchmark::State &state) {
    const WorkBitmap &bmp = composite();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> out = Encode(bmp);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The size from the last iteration; each iteration encodes the same bitmap.
    state.counters["file_MB"] = double(size) / 1e6;
    // Counts input bytes as rowBytes times height, so the rate is the same for every format
    // whatever its output size.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bmp.rowBytes()) *
                            bmp.height());
}
BENCHMARK(BM_Encode<encodeBmp>)->Name("encodeBmp")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodePng>)->Name("encodePng")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode<encodeJpeg>)->Name("encodeJpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodeTiff>)->Name("encodeTiff")->Unit(benchmark::kMillisecond);

// The PNG writer by thread count, into a sink that keeps nothing.
void BM_WritePngThreads(benchmark::State &state) {
    const WorkBitmap &bmp = composite();
    for (auto _ : state) {
        std::size_t total = 0;
        // The sink only adds up chunk sizes, so this measures encoding alone; the last argument is
        // the thread count from Arg, 1 or 2.
        writePng(
            bmp, [&total](const std::uint8_t *, std::size_t n) { total += n; },
            int(state.range(0)));
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_WritePngThreads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole save: encode, write beside the target, sync, rename.
void BM_SaveGraphicAs(benchmark::State &state) {
    const WorkBitmap &bmp = composite();
    // The index is also the SaveFormat value, so the order must match the formats 0 to 3 that
    // DenseRange passes.
    static const char *names[] = {"out.bmp", "out.jpg", "out.tif", "out.png"};
    testing::TempFolder dir;
    const std::string target = (dir / names[state.range(0)]).string();
    // Each iteration saves to the same target again, so the folder holds one file.
    for (auto _ : state)
        SaveGraphicAs(&bmp, SaveFormat(state.range(0)), target);
}
BENCHMARK(BM_SaveGraphicAs)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
