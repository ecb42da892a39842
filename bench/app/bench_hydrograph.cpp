// The hydrographs' share of a long run in the window: pins on the 101 x 101
// start-up terrain under the physical model, the curves refreshed every
// tenth tick as the status bar is, until the driver has run 100 000
// iterations. A tick covers the dock's default ten simulated seconds
// (fastest = 0) or steps for as long as the window's "as fast as possible"
// does (fastest = 1, 20 ms). One run is timed by parts: the model's ticks,
// and the dock's refreshes with the events that lay out and paint its
// chart. The counters give the model's time a tick, the dock's time a tick
// and its share of the model's; the dock's time per refresh in the first
// and the last tenth of the run, which would grow if its cost followed the
// run's length; and the real-time factor (simulated seconds per second of
// ticks and refreshes).

#include "app/hydrographdock.h"
#include "common/threadcount.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>

namespace {

// main() belongs to Google Benchmark: the application object is made on
// first use, or taken from the benchmark that made it.
QApplication& application()
{
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *running;
    static int argc = 1;
    static char name[] = "morvadan-bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The physical model's part of a window tick.
void runTick(SimulationSession& session, TerrainGrid& grid, SimulationDriver& driver,
             bool fastest)
{
    if (fastest) {
        const Clock::time_point start = Clock::now();
        do
            session.step(grid, driver, driver.time + session.settings.inertial.maxTimeStep);
        while (secondsSince(start) < 0.020);
        return;
    }
    const double end = driver.time + 10.0;
    while (driver.time < end)
        if (session.step(grid, driver, end).dt <= 0.0)
            break;
}

} // namespace

static void BM_HydrographsLongRun(benchmark::State& state)
{
    application();
    const int pins = int(state.range(0));
    const bool fastest = state.range(1) != 0;
    const ThreadCount threads(2);
    const int iterations = 100000;
    const int ticksPerRefresh = 10;
    for (auto _ : state) {
        auto grid = makeSineTerrain(101, 101);
        SimulationDriver driver;
        driver.restart(*grid);
        WaterPropagator propagator(0.25);
        SimulationSession session(propagator);
        session.settings.kind = FlowKind::Inertial;
        session.forcing = Forcing::uniform(50.0);
        session.restartModel(*grid);
        HydrographDock dock;
        dock.resize(320, 400);
        dock.show();
        QCoreApplication::processEvents();
        for (int k = 0; k < pins; ++k)
            driver.addProbe(*grid, std::size_t(10 + 8 * k) + std::size_t(50 * 101));

        double model = 0.0, curves = 0.0, firstTenth = 0.0, lastTenth = 0.0;
        int ticks = 0, firstRefreshes = 0, lastRefreshes = 0;
        while (driver.iterations < iterations) {
            const Clock::time_point tick = Clock::now();
            runTick(session, *grid, driver, fastest);
            model += secondsSince(tick);
            if (++ticks % ticksPerRefresh != 0)
                continue;
            const Clock::time_point refresh = Clock::now();
            dock.refresh(driver, grid->width, grid->height);
            QCoreApplication::processEvents();
            const double spent = secondsSince(refresh);
            curves += spent;
            if (driver.iterations < iterations / 10) {
                firstTenth += spent;
                ++firstRefreshes;
            } else if (driver.iterations >= iterations - iterations / 10) {
                lastTenth += spent;
                ++lastRefreshes;
            }
        }
        state.counters["ticks"] = ticks;
        state.counters["tick_ms"] = 1e3 * model / ticks;
        state.counters["dock_ms_per_tick"] = 1e3 * curves / ticks;
        state.counters["dock_percent"] = 100.0 * curves / model;
        state.counters["refresh_first_ms"] = firstRefreshes ? 1e3 * firstTenth / firstRefreshes : 0.0;
        state.counters["refresh_last_ms"] = lastRefreshes ? 1e3 * lastTenth / lastRefreshes : 0.0;
        state.counters["realtime_factor"] = driver.time / (model + curves);
    }
}
BENCHMARK(BM_HydrographsLongRun)->ArgNames({"pins", "fastest"})
    ->ArgsProduct({{0, 10}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
