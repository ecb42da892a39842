#include "common/threadcount.h"
#include "simulation/inertialmodel.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// One step of the local inertial model on a fully wet terrain, beside one
// step of the propagator on the same grid. Arguments: size (cells a side),
// threads, dry (0: the wet terrain; 1: the same water only within a disc of
// a tenth of the area, dry land around it). The terrain is flat, cells
// 10 m, under 1 m of water with a rounded 0.5 m hump in the middle, walls
// all round, n = 0.03, default alpha. Items per second are cells per
// second; `realtime` is simulated seconds per wall second, `dt` the last
// step in seconds. The 256 x 256 grid fits in the caches, which shows what
// memory costs the larger one.

namespace {

std::unique_ptr<TerrainGrid> wetTerrain(int size, bool dry = false)
{
    auto grid = std::make_unique<TerrainGrid>(size, size, 0.0);
    const double middle = 0.5 * (size - 1), radius = size / 20.0;
    // A disc of a tenth of the area: r^2 <= 0.1 size^2 / pi.
    const double disc = 0.1 * size * size / 3.14159265358979;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            const bool wet = !dry || d2 <= disc;
            grid->water[std::size_t(x) + std::size_t(y) * std::size_t(size)] =
                wet ? 1.0 + 0.5 * std::exp(-d2 / (radius * radius)) : 0.0;
        }
    return grid;
}

} // namespace

static void BM_InertialStep(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    auto grid = wetTerrain(size, state.range(2) != 0);
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = 10.0;
    InertialModel model(settings);
    model.reset(*grid);
    // The first steps set the water moving everywhere near the hump.
    for (int k = 0; k < 5; ++k)
        model.step(*grid, 1e9);
    const double start = model.time;
    double dt = 0.0;
    for (auto _ : state) {
        dt = model.step(*grid, 1e9);
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid->water.size()));
    state.counters["realtime"] = benchmark::Counter(model.time - start, benchmark::Counter::kIsRate);
    state.counters["dt"] = dt;
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_InertialStep)
    ->ArgNames({"size", "threads", "dry"})
    ->ArgsProduct({{256, 1024}, {1, 2}, {0}})
    ->ArgsProduct({{1024}, {1, 2}, {1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same step with Manning's n from a layer (a random n from 0.02 to 0.1
// per cell, as a land-cover raster gives) and with the 2-D friction, beside
// the uniform n. Arguments: size, threads, layer (0: uniform n, 1: a
// layer), friction (0: the face's, 1: 2-D).
static void BM_InertialStepWithRoughness(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    auto grid = wetTerrain(size);
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = 10.0;
    settings.friction = state.range(3) ? InertialSettings::Friction::TwoD : InertialSettings::Friction::Face;
    InertialModel model(settings);
    if (state.range(2)) {
        auto layer = std::make_shared<std::vector<double>>(grid->water.size());
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> n(0.02, 0.1);
        for (double& v : *layer)
            v = n(random);
        model.manningCells = layer;
    }
    model.reset(*grid);
    for (int k = 0; k < 5; ++k)
        model.step(*grid, 1e9);
    for (auto _ : state) {
        model.step(*grid, 1e9);
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid->water.size()));
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_InertialStepWithRoughness)
    ->ArgNames({"size", "threads", "layer", "friction2d"})
    ->ArgsProduct({{1024}, {1, 2}, {0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

static void BM_PropagatorStepOnWetTerrain(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    auto grid = wetTerrain(size);
    WaterPropagator propagator(0.25);
    for (auto _ : state) {
        propagator.step(grid.get());
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid->water.size()));
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_PropagatorStepOnWetTerrain)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{1024}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
