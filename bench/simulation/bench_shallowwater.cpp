#include "common/threadcount.h"
#include "simulation/forcing.h"
#include "simulation/shallowwatermodel.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// One step of the full shallow-water model on the inertial model's speed
// case: a flat terrain, cells 10 m, under 1 m of water with a rounded 0.5 m
// hump in the middle, walls all round, n = 0.03. Arguments: size (cells a
// side), threads, order. Items per second are cells per second; `ns_cell`
// is nanoseconds per cell per step, `realtime` simulated seconds per wall
// second, `dt` the last step in seconds.

static void BM_ShallowWaterStep(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    TerrainGrid grid(size, size, 0.0);
    grid.cellSizeX = grid.cellSizeY = 10.0;
    const double middle = 0.5 * (size - 1), radius = size / 20.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            grid.water[std::size_t(x) + std::size_t(y) * std::size_t(size)] =
                1.0 + 0.5 * std::exp(-d2 / (radius * radius));
        }
    ShallowWaterSettings settings;
    settings.order = int(state.range(2));
    ShallowWaterModel model(settings);
    model.reset(grid);
    const Forcing none;
    for (int k = 0; k < 5; ++k)
        model.step(grid, none, 1e9);
    const double start = model.time;
    double dt = 0.0;
    for (auto _ : state) {
        dt = model.step(grid, none, 1e9).dt;
        benchmark::DoNotOptimize(grid.water.data());
    }
    const double cells = double(state.iterations()) * double(grid.water.size());
    state.SetItemsProcessed(std::int64_t(cells));
    state.counters["ns_cell"] =
        benchmark::Counter(cells * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter(model.time - start, benchmark::Counter::kIsRate);
    state.counters["dt"] = dt;
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_ShallowWaterStep)
    ->ArgNames({"size", "threads", "order"})
    ->ArgsProduct({{1024, 2048, 4096}, {1, 2}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
