// One tick of the About window's character rain, offscreen.
#include "about.h"
#include "identity.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QApplication &application() {
    static int argc = 1;
    static char name[] = "bench_about";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A shown 446 x 374 About window whose timer is stopped, so only the benchmark ticks.
pellumin::ui::TAboutBox *openBox() {
    application();
    pellumin::AppProductName = "Pellumin";
    pellumin::AppVersionText = "1.6";
    auto *box = new pellumin::ui::TAboutBox(nullptr);
    box->show();
    box->tmTimer->stop();
    QCoreApplication::processEvents();
    return box;
}

// Drawing the cells of every drop into the canvas and marking them for repaint.
void BM_StepRain(benchmark::State &state) {
    auto *box = openBox();
    for (auto _ : state) {
        box->StepRain();
        state.PauseTiming();
        QCoreApplication::processEvents(); // repaint outside the measurement
        state.ResumeTiming();
    }
    state.counters["drops"] = pellumin::ui::RainDrops.count;
    delete box;
}
BENCHMARK(BM_StepRain)->Unit(benchmark::kMicrosecond);

// A whole tick as the timer runs it: the step, then the repaint of the changed cells.
void BM_StepRainAndRepaint(benchmark::State &state) {
    auto *box = openBox();
    for (auto _ : state) {
        box->StepRain();
        QCoreApplication::processEvents();
    }
    delete box;
}
BENCHMARK(BM_StepRainAndRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
