#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// A random landscape with features in proportion to its area (7 mountains
// and 8 lakes per 151 x 151), every cell holding 1 mm to 0.5 m of water.
std::unique_ptr<TerrainGrid> wetTerrain(int size)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> draw(0, 32767);
    const double scale = double(size) * size / (151.0 * 151.0);
    auto grid = makeRandomTerrain(size, size, int(7 * scale), int(8 * scale),
                                  [&] { return draw(random); });
    std::uniform_real_distribution<double> depth(0.001, 0.5);
    for (double& w : grid->water)
        w = depth(random);
    return grid;
}

} // namespace

static void BM_WaterPropagatorStep(benchmark::State& state)
{
    auto grid = wetTerrain(int(state.range(0)));
    WaterPropagator propagator(0.25);
    for (auto _ : state) {
        propagator.step(grid.get());
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid->water.size()));
}
BENCHMARK(BM_WaterPropagatorStep)->Arg(151)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
