// The model part of one simulation tick on a large terrain, as the main
// window runs it with rain and propagation on: an iteration of the driver
// (rain, one step, the water budget and the maximum depths), and the water
// surface as the view refreshes it (the bounds of its strip pieces, from the
// grid's layers; the positions, normals and colours are generated into the
// driver's buffers when the frame is drawn, which is measured apart). TickBare is the same
// tick without the budget and the maximum depths, the cost they add.

#include "common/steps.h"
#include "common/threadcount.h"
#include "simulation/rain.h"
#include "simulation/simulationdriver.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "view/meshplacement.h"
#include "view/striparrays.h"
#include "view/heightmesh.h"
#include "view/watersurface.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct TickScene {
    TickScene()
    {
        std::srand(11);
        grid = makeRandomTerrain(1024, 1024, 60, 60, cLibraryDraw);
        for (double& w : grid->water)
            w = 0.05;
        grid->altitudeRange(minimum, maximum);
        ground = std::make_unique<HeightMesh>(grid->width, grid->height, grid->spacing);
        water = std::make_unique<HeightMesh>(grid->width, grid->height, grid->spacing);
        placeGround(*ground, *grid, float(minimum));
        placeWater(*water, *grid, float(minimum));
        arrays.build(*grid);
    }

    void refresh()
    {
        refreshWaterSurface(*grid, float(minimum), *water, arrays, boxes);
        benchmark::DoNotOptimize(boxes.data());
    }

    std::unique_ptr<TerrainGrid> grid;
    double minimum = 0.0, maximum = 0.0;
    std::unique_ptr<HeightMesh> ground, water;
    StripArrays arrays;
    std::vector<StripArrays::Box> boxes;
    WaterPropagator propagator{0.25};
};

// The rain loop with nothing counted, as it was before the budget.
void plainRain(TerrainGrid& grid, double depth)
{
    const int w = grid.width;
    const int h = grid.height;
    double* water = grid.water.data();
#pragma omp parallel for schedule(static)
    for (int y = 1; y < h - 1; ++y) {
        double* row = water + std::size_t(y) * std::size_t(w);
        for (int x = 1; x < w - 1; ++x) {
            const double d = row[x] + depth;
            row[x] = d < 0.0 ? 0.0 : d;
        }
    }
}

} // namespace

static void BM_TickModel1024(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const ThreadCount count(threads);
    TickScene scene;
    SimulationDriver driver;
    driver.restart(*scene.grid);
    IterationSettings settings;
    settings.rain = 50;
    for (auto _ : state) {
        iterate(driver, *scene.grid, scene.propagator, settings);
        scene.refresh();
        // The budget of every iteration is kept for the whole run; a
        // benchmark's millions of iterations would only measure its growth.
        if (driver.history.size() > 4096)
            driver.history.resize(1);
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_TickModel1024)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_TickBare1024(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const ThreadCount count(threads);
    TickScene scene;
    for (auto _ : state) {
        plainRain(*scene.grid, 50 * 0.00001);
        scene.propagator.setRate(0.25);
        scene.propagator.step(scene.grid.get());
        scene.refresh();
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_TickBare1024)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
