/*
 * Times two terrain generators on 151 x 151 grids; each iteration builds a whole grid and frees
 * it, and DoNotOptimize keeps the result from being discarded.
 */
#include "terrain/syntheticterrain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

static void BM_MakeRandomTerrain(benchmark::State& state)
{
    // Seeds once, before the timed loop; nothing reseeds between iterations.
    std::srand(1);
    for (auto _ : state) {
        auto grid = makeRandomTerrain(151, 151, 7, 8, cLibraryDraw);
        benchmark::DoNotOptimize(grid->altitude.data());
    }
}
BENCHMARK(BM_MakeRandomTerrain)->Unit(benchmark::kMillisecond);

static void BM_MakeSineTerrain(benchmark::State& state)
{
    for (auto _ : state) {
        auto grid = makeSineTerrain(151, 151);
        benchmark::DoNotOptimize(grid->altitude.data());
    }
}
BENCHMARK(BM_MakeSineTerrain)->Unit(benchmark::kMicrosecond);
