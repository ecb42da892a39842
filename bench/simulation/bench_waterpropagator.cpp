#include "common/threadcount.h"
#include "simulation/serialwaterpropagator.h"
#include "simulation/vectorbuild.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

// Steps of the serial reference and of the parallel propagator on the same
// terrains. Arguments: size (cells a side), water (0: every cell wet; 1 and
// 2: 1 % and 10 % of the cells wet, in pits that keep their water; 3 and 4:
// 1 % and 10 % of the cells wet, each drawn at random on its own), threads
// (0: all the processors), avx2 (0: the baseline build of the loops, 1: the
// AVX2 build). Items per second are cells per second.
//
// Scattered water runs off and spreads, so before each step of those
// patterns the depths are put back (outside the timing); the pits keep
// their water, and a step there starts from the grid the last one left.

namespace {

// A random landscape with features in proportion to its area (7 mountains
// and 8 lakes per 151 x 151).
std::unique_ptr<TerrainGrid> landscape(int size, std::mt19937& random)
{
    std::uniform_int_distribution<int> draw(0, 32767);
    const double scale = double(size) * size / (151.0 * 151.0);
    return makeRandomTerrain(size, size, int(7 * scale), int(8 * scale),
                             [&] { return draw(random); });
}

// Every cell holds 1 mm to 0.5 m of water.
void soak(TerrainGrid& grid, std::mt19937& random)
{
    std::uniform_real_distribution<double> depth(0.001, 0.5);
    for (double& w : grid.water)
        w = depth(random);
}

// Lowest altitude of a square and the ring of cells around it.
double lowestAround(const TerrainGrid& grid, int x0, int y0, int side)
{
    double lowest = grid.altitude[x0 + y0 * grid.width];
    for (int y = y0 - 1; y <= y0 + side; ++y)
        for (int x = x0 - 1; x <= x0 + side; ++x)
            lowest = std::min(lowest, grid.altitude[x + y * grid.width]);
    return lowest;
}

// 10 x 10 pits sunk 1 m below the lowest ground around them and filled with
// 0.3 to 0.5 m of water, as many as cover `percent` % of the grid (some
// overlap); no water leaves them, so the grid stays as dry from one step to
// the next.
void digPits(TerrainGrid& grid, std::mt19937& random, int percent)
{
    const int side = 10;
    const int pits = int(std::int64_t(grid.width) * grid.height * percent / (100 * side * side));
    std::uniform_int_distribution<int> corner(1, grid.width - side - 1);
    std::uniform_real_distribution<double> depth(0.3, 0.5);
    for (int p = 0; p < pits; ++p) {
        const int x0 = corner(random), y0 = corner(random);
        const double floor = lowestAround(grid, x0, y0, side) - 1.0;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) {
                grid.altitude[x + y * grid.width] = floor;
                grid.water[x + y * grid.width] = depth(random);
            }
    }
}

// `percent` % of the interior cells, drawn one by one, hold 1 mm to 0.5 m.
void scatter(TerrainGrid& grid, std::mt19937& random, int percent)
{
    std::uniform_real_distribution<double> depth(0.001, 0.5);
    std::uniform_int_distribution<int> draw(0, 99);
    for (int y = 1; y < grid.height - 1; ++y)
        for (int x = 1; x < grid.width - 1; ++x)
            if (draw(random) < percent)
                grid.water[x + y * grid.width] = depth(random);
}

enum Water { wet = 0, pits1 = 1, pits10 = 2, scattered1 = 3, scattered10 = 4 };

bool scattered(int water)
{
    return water == scattered1 || water == scattered10;
}

// Terrains are built once per size and kind and copied for each run.
const TerrainGrid& original(int size, int water)
{
    static std::map<std::pair<int, int>, std::unique_ptr<TerrainGrid>> made;
    std::unique_ptr<TerrainGrid>& grid = made[{size, water}];
    if (!grid) {
        std::mt19937 random(7);
        grid = landscape(size, random);
        if (water == wet)
            soak(*grid, random);
        else if (scattered(water))
            scatter(*grid, random, water == scattered1 ? 1 : 10);
        else
            digPits(*grid, random, water == pits1 ? 1 : 10);
    }
    return *grid;
}

std::unique_ptr<TerrainGrid> terrain(int size, int water)
{
    const TerrainGrid& from = original(size, water);
    auto copy = std::make_unique<TerrainGrid>(size, size, 0.0);
    copy->altitude = from.altitude;
    copy->water = from.water;
    return copy;
}

// Runs one step per iteration; scattered water is put back before each.
template <class Step>
void runSteps(benchmark::State& state, TerrainGrid& grid, int water, Step step)
{
    const TerrainGrid& from = original(grid.width, water);
    for (auto _ : state) {
        if (scattered(water)) {
            state.PauseTiming();
            std::copy(from.water.begin(), from.water.end(), grid.water.begin());
            state.ResumeTiming();
        }
        step();
        benchmark::DoNotOptimize(grid.water.data());
    }
}

// The fastest repetition, besides the median: on a loaded machine the
// serial sweep, which passes over memory several times per step, loses more
// to other programs than the step does, so medians flatter the ratio.
double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

void countCells(benchmark::State& state, const TerrainGrid& grid)
{
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid.water.size()));
}

} // namespace

static void BM_SerialStep(benchmark::State& state)
{
    const int water = int(state.range(1));
    auto grid = terrain(int(state.range(0)), water);
    SerialWaterPropagator propagator(0.25);
    runSteps(state, *grid, water, [&] { propagator.step(grid.get()); });
    countCells(state, *grid);
}
BENCHMARK(BM_SerialStep)
    ->ArgNames({"size", "water"})
    ->Args({151, wet})
    ->Args({1024, wet})
    ->Args({2048, wet})
    ->ArgsProduct({{2048}, {pits1, pits10, scattered1, scattered10}})
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

static void BM_Step(benchmark::State& state)
{
    const int water = int(state.range(1));
    auto grid = terrain(int(state.range(0)), water);
    const int threads = state.range(2) > 0 ? int(state.range(2)) : omp_get_num_procs();
    const bool avx2 = state.range(3) != 0;
    if (avx2 && !hasAvx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    const ThreadCount count(threads);
    WaterPropagator propagator(0.25);
    allowAvx2(avx2);
    runSteps(state, *grid, water, [&] { propagator.step(grid.get()); });
    allowAvx2(true);
    countCells(state, *grid);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_Step)
    ->ArgNames({"size", "water", "threads", "avx2"})
    ->Args({151, wet, 1, 1})
    ->ArgsProduct({{1024, 2048}, {wet}, {1, 2, 0}, {0, 1}})
    ->ArgsProduct({{2048}, {pits1, pits10, scattered1, scattered10}, {1, 2, 0}, {0, 1}})
    ->ComputeStatistics("min", fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
