#include "common/threadcount.h"
#include "simulation/forcing.h"
#include "simulation/inertialflow.h"
#include "simulation/inertialmodel.h"
#include "simulation/modelsettings.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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

// The inertial step as a study runs it, through its flow model, on the
// wet 1024 x 1024 terrain: with forcing 1, a rain grid of 64 x 64 cells
// (each over 16 x 16 terrain cells, rates 0 to 63 mm/h, one cell in eight
// without data), Green-Ampt soil everywhere (KS 10 mm/h, PSI 110 mm,
// DTHETA 0.3: ponded, so each cell integrates its infiltration) and a
// Manning layer; with 0, the same uniform n, no rain and no soil.
// `study` is 3 with them (1: the rain grid alone, 2: the soil and the
// layer; 7: both, the grid at 30 mm/h in every cell, so that the water
// far from the hump stays as still as without them and the difference is
// the sources' own cost: varied rates set all of it moving, which the
// kernel then computes where it skipped still water). The timing starts after 100 steps, once the
// soil's first steps of ponding (integrated exactly, by Newton's method)
// are behind it.
namespace {

// The settings and forcing of `study` (see BM_InertialStudyStep) on a grid
// of size x size cells.
void studyInputs(int size, int study, ModelSettings& settings, Forcing& forcing)
{
    const std::size_t cells = std::size_t(size) * std::size_t(size);
    settings.kind = FlowKind::Inertial;
    if (!study)
        return;
    settings.manningCells = std::make_shared<std::vector<double>>(cells, 0.03);
    InfiltrationMethod soil;
    soil.kind = InfiltrationMethod::Kind::GreenAmpt;
    soil.conductivity = 10.0;
    soil.suction = 110.0;
    soil.deficit = 0.3;
    if (study & 2)
        settings.infiltration.methods = {soil};
    auto rain = std::make_shared<RainGrids>();
    rain->times = {0.0};
    rain->rates.assign(1, std::vector<double>(64 * 64));
    for (int k = 0; k < 64 * 64; ++k)
        rain->rates[0][std::size_t(k)] = study & 4 ? 30.0 : k % 8 == 7 ? std::nan("") : double(k % 64);
    rain->rainCell.resize(cells);
    const int across = std::max(size / 64, 1);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            rain->rainCell[std::size_t(x) + std::size_t(y) * std::size_t(size)] =
                std::min(y / across, 63) * 64 + std::min(x / across, 63);
    if (study & 1)
        forcing = Forcing::grids(std::move(rain));
}

} // namespace

static void BM_InertialStudyStep(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    const int study = int(state.range(2));
    auto grid = wetTerrain(size);
    grid->cellSizeX = grid->cellSizeY = 10.0;
    ModelSettings settings;
    Forcing forcing;
    studyInputs(size, study, settings, forcing);
    InertialFlow flow;
    flow.configure(settings);
    flow.reset(*grid);
    for (int k = 0; k < 100; ++k)
        flow.step(*grid, forcing, 1e9);
    const double start = flow.model.time;
    for (auto _ : state) {
        flow.step(*grid, forcing, 1e9);
        benchmark::DoNotOptimize(grid->water.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(grid->water.size()));
    state.counters["realtime"] = benchmark::Counter(flow.model.time - start, benchmark::Counter::kIsRate);
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_InertialStudyStep)
    ->ArgNames({"size", "threads", "study"})
    ->ArgsProduct({{1024}, {1, 2}, {0, 1, 2, 3, 7}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The study's step against the plain one (study 0) in the same run, as
// BM_InertialStudyStep sets them up at 1024 x 1024: a step of one on its
// grid, then a step of the other on its own, in turn, so that both meet the
// same load, which on a shared machine moves more between runs than the
// sources cost. Arguments: threads, study. Counters: each step's
// milliseconds and the study's step as a multiple of the plain one.
static void BM_InertialStudyAgainstPlain(benchmark::State& state)
{
    const int size = 1024;
    const ThreadCount count(int(state.range(0)));
    const int study = int(state.range(1));
    auto plainGrid = wetTerrain(size);
    auto studyGrid = wetTerrain(size);
    ModelSettings plainSettings, studySettings;
    Forcing plainForcing, studyForcing;
    studyInputs(size, 0, plainSettings, plainForcing);
    studyInputs(size, study, studySettings, studyForcing);
    InertialFlow plain, studied;
    for (auto* grid : {plainGrid.get(), studyGrid.get()})
        grid->cellSizeX = grid->cellSizeY = 10.0;
    plain.configure(plainSettings);
    plain.reset(*plainGrid);
    studied.configure(studySettings);
    studied.reset(*studyGrid);
    for (int k = 0; k < 100; ++k) {
        plain.step(*plainGrid, plainForcing, 1e9);
        studied.step(*studyGrid, studyForcing, 1e9);
    }
    using Clock = std::chrono::steady_clock;
    double plainSeconds = 0.0, studySeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        plain.step(*plainGrid, plainForcing, 1e9);
        benchmark::DoNotOptimize(plainGrid->water.data());
        const Clock::time_point t1 = Clock::now();
        studied.step(*studyGrid, studyForcing, 1e9);
        benchmark::DoNotOptimize(studyGrid->water.data());
        const Clock::time_point t2 = Clock::now();
        plainSeconds += std::chrono::duration<double>(t1 - t0).count();
        studySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    const double steps = double(state.iterations());
    state.counters["plain_ms"] = 1e3 * plainSeconds / steps;
    state.counters["study_ms"] = 1e3 * studySeconds / steps;
    state.counters["study_over_plain"] = studySeconds / plainSeconds;
    state.counters["threads"] = double(state.range(0));
}
BENCHMARK(BM_InertialStudyAgainstPlain)
    ->ArgNames({"threads", "study"})
    ->ArgsProduct({{1, 2}, {3, 7}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

namespace {

// a = b + s c over n doubles on the team of threads that runs the step,
// cut as the step's loops are: the memory traffic of a streaming kernel
// with nothing to hold it up but memory.
void triad(std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
           double s)
{
    const std::int64_t n = std::int64_t(a.size());
    double* out = a.data();
    const double* x = b.data();
    const double* y = c.data();
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = x[i] + s * y[i];
}

} // namespace

// The inertial step against its memory floor: a step moves at least the
// four layers it reads (bed, depth, two discharges) and the three it writes
// (depth, two discharges), 56 bytes a cell; a triad that moves as many
// bytes (24 a element: two read, one written) runs in turn with each step,
// on the same threads, so both meet the same load. Arguments: size, threads.
// Counters: the step's and the triad's milliseconds, the step as a multiple
// of the triad (1.0 would be a step at the memory floor) and the triad's
// bandwidth.
static void BM_InertialAgainstTriad(benchmark::State& state)
{
    const int size = int(state.range(0));
    const ThreadCount count(int(state.range(1)));
    auto grid = wetTerrain(size);
    InertialSettings settings;
    settings.cellSizeX = settings.cellSizeY = 10.0;
    InertialModel model(settings);
    model.reset(*grid);
    for (int k = 0; k < 5; ++k)
        model.step(*grid, 1e9);
    const std::size_t bytes = std::size_t(56) * grid->water.size();
    const std::size_t n = bytes / (3 * sizeof(double));
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    triad(a, b, c, 0.5);
    using Clock = std::chrono::steady_clock;
    double stepSeconds = 0.0, triadSeconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        model.step(*grid, 1e9);
        benchmark::DoNotOptimize(grid->water.data());
        const Clock::time_point t1 = Clock::now();
        triad(a, b, c, 0.5);
        benchmark::DoNotOptimize(a.data());
        const Clock::time_point t2 = Clock::now();
        stepSeconds += std::chrono::duration<double>(t1 - t0).count();
        triadSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double steps = double(state.iterations());
    state.counters["step_ms"] = 1e3 * stepSeconds / steps;
    state.counters["triad_ms"] = 1e3 * triadSeconds / steps;
    state.counters["floor_multiple"] = stepSeconds / triadSeconds;
    state.counters["triad_GBps"] = 1e-9 * double(3 * sizeof(double) * n) * steps / triadSeconds;
    state.counters["threads"] = double(state.range(1));
}
BENCHMARK(BM_InertialAgainstTriad)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{1024}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
