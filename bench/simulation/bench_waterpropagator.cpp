#include "common/threadcount.h"
#include "simulation/serialwaterpropagator.h"
#include "simulation/vectorbuild.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

// Steps of the serial reference and of the parallel propagator on the same
// terrains. Arguments: size (cells a side), water (0: every cell wet; 1 and
// 2: 1 % and 10 % of the cells wet, in pits that keep their water; 3 and 4:
// 1 % and 10 % of the cells wet, each drawn at random on its own), threads
// (0: all the processors), build (0: the baseline build of the loops, 1: the
// AVX2 build, 2: the AVX-512 build). Items per second are cells per second.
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

// Lets the step run the given build (0 baseline, 1 AVX2, 2 AVX-512); false,
// with the case skipped, where the processor lacks it.
bool selectBuild(benchmark::State& state, int build)
{
    if ((build >= 1 && !hasAvx2()) || (build == 2 && !hasAvx512())) {
        state.SkipWithError("this processor lacks the build's instruction set");
        return false;
    }
    allowAvx2(build >= 1);
    allowAvx512(build == 2);
    return true;
}

void defaultBuild()
{
    allowAvx2(true);
    allowAvx512(true);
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
    if (!selectBuild(state, int(state.range(3))))
        return;
    const ThreadCount count(threads);
    WaterPropagator propagator(0.25);
    runSteps(state, *grid, water, [&] { propagator.step(grid.get()); });
    defaultBuild();
    countCells(state, *grid);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_Step)
    ->ArgNames({"size", "water", "threads", "build"})
    ->Args({151, wet, 1, 2})
    ->ArgsProduct({{1024, 2048}, {wet}, {1, 2, 0}, {0, 1, 2}})
    ->ArgsProduct({{2048}, {pits1, pits10, scattered1, scattered10}, {1, 2, 0}, {0, 1, 2}})
    ->ComputeStatistics("min", fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The step on one thread against the plain serial sweep (built at -O2, see
// CMakeLists.txt) on the same terrain, both timed after 30 warm-up steps:
// the first steps from random depths cost the sweep more than the later
// ones, whose branches it predicts better as the water settles. Each
// iteration times one sweep and one step in turn, on two grids that hold
// the same depths throughout (the step gives the sweep's bits), so that
// both meet the same load. Arguments: size (cells a side), build (as
// above; 2, AVX-512, is what the step runs where the processor has it). Counters:
// the sweep's and the step's milliseconds per step and their ratio.
static void BM_StepAgainstPlainSweep(benchmark::State& state)
{
    const int size = int(state.range(0));
    if (!selectBuild(state, int(state.range(1))))
        return;
    auto swept = terrain(size, wet);
    auto stepped = terrain(size, wet);
    const ThreadCount count(1);
    SerialWaterPropagator sweep(0.25);
    WaterPropagator propagator(0.25);
    for (int k = 0; k < 30; ++k) {
        sweep.step(swept.get());
        propagator.step(stepped.get());
    }
    using Clock = std::chrono::steady_clock;
    double sweepSeconds = 0.0, stepSeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        sweep.step(swept.get());
        benchmark::DoNotOptimize(swept->water.data());
        const Clock::time_point t1 = Clock::now();
        propagator.step(stepped.get());
        benchmark::DoNotOptimize(stepped->water.data());
        const Clock::time_point t2 = Clock::now();
        sweepSeconds += std::chrono::duration<double>(t1 - t0).count();
        stepSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    defaultBuild();
    const double steps = double(state.iterations());
    state.counters["sweep_ms"] = 1e3 * sweepSeconds / steps;
    state.counters["step_ms"] = 1e3 * stepSeconds / steps;
    state.counters["ratio"] = sweepSeconds / stepSeconds;
}
BENCHMARK(BM_StepAgainstPlainSweep)
    ->ArgNames({"size", "build"})
    ->ArgsProduct({{1024, 2048}, {2, 1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
