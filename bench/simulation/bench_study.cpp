#include "common/threadcount.h"
#include "simulation/forcing.h"
#include "simulation/gaugeset.h"
#include "simulation/inertialflow.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

// What a flood study's outputs cost a step of the local inertial model: the
// step through the driver as a timed batch run takes it (times tracked),
// without (study 0) and with the hazard rating (study 1), the wet times (2),
// 20 gauges read after every step (4: 10 points, 10 cross-sections of 200
// cells; a run reads them only every --gauge-every seconds), or all three
// (7). Arguments: size, threads, study (named apart from bench_inertial.cpp's study step,
// whose filter would otherwise run both). The terrain is bench_inertial's: flat, 10 m cells,
// 1 m of water with a 0.5 m hump, fully wet.

namespace {

std::unique_ptr<TerrainGrid> wetTerrain(int size)
{
    auto grid = std::make_unique<TerrainGrid>(size, size, 0.0);
    const double middle = 0.5 * (size - 1), radius = size / 20.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            grid->water[std::size_t(x) + std::size_t(y) * std::size_t(size)] =
                1.0 + 0.5 * std::exp(-d2 / (radius * radius));
        }
    grid->cellSizeX = grid->cellSizeY = 10.0;
    return grid;
}

std::string twentyGauges(int size)
{
    std::string text = "name,where\n";
    for (int k = 0; k < 10; ++k) {
        const double at = size * (k + 0.5) / 10.0;
        text += "p" + std::to_string(k) + "," + std::to_string(at) + " " + std::to_string(at) + "\n";
        text += "l" + std::to_string(k) + "," + std::to_string(at) + " 10 " + std::to_string(at)
            + " 210\n";
    }
    return text;
}

} // namespace

static void BM_InertialOutputsStep(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    const int study = int(state.range(2));
    auto grid = wetTerrain(size);
    InertialFlow flow;
    flow.reset(*grid);
    SimulationDriver driver;
    driver.restart(*grid);
    driver.trackTimes(0.01);
    GaugeSet gauges;
    if (study & 1)
        flow.trackHazard(*grid, 0.5);
    if (study & 2)
        driver.trackWetDuration(*grid);
    if ((study & 4) && !gauges.read(twentyGauges(size), *grid, nullptr))
        state.SkipWithError("gauges");
    const Forcing forcing = Forcing::uniform(0.0);
    for (int k = 0; k < 5; ++k)
        driver.step(*grid, flow, forcing, 1e9);
    for (auto _ : state) {
        driver.step(*grid, flow, forcing, 1e9);
        if (study & 4)
            gauges.sample(*grid, flow, driver.time);
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid->water.size()));
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_InertialOutputsStep)
    ->ArgNames({"size", "threads", "study"})
    ->ArgsProduct({{1024}, {1, 2}, {0, 1, 2, 4, 7}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
