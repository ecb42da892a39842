// The model part of one simulation tick on a large terrain, as the main
// window runs it with rain and propagation on: rain, one step, and the water
// surface as the view refreshes it (heights, normals, colours and the bounds
// of its strip pieces). Drawing is measured apart.

#include "common/threadcount.h"
#include "simulation/rain.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "view/meshplacement.h"
#include "view/striparrays.h"
#include "view/surfacemesh.h"
#include "view/watersurface.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

static void BM_TickModel1024(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const ThreadCount count(threads);
    std::srand(11);
    auto grid = makeRandomTerrain(1024, 1024, 60, 60, cLibraryDraw);
    for (double& w : grid->water)
        w = 0.05;
    double minimum, maximum;
    grid->altitudeRange(minimum, maximum);
    SurfaceMesh ground(grid->width, grid->height);
    SurfaceMesh water(grid->width, grid->height);
    placeGround(ground, *grid, float(minimum));
    placeWater(water, *grid, float(minimum));
    StripArrays arrays;
    arrays.build(*grid, ground, rampFactor(float(minimum), float(maximum)));
    std::vector<StripArrays::Box> boxes;
    WaterPropagator propagator(0.25);

    for (auto _ : state) {
        addRain(*grid, 50 * 0.00001);
        propagator.setRate(0.25);
        propagator.step(grid.get());
        refreshWaterSurface(*grid, float(minimum), water, arrays, boxes);
        benchmark::DoNotOptimize(water.normals.data());
    }
    state.counters["threads"] = threads;
}
BENCHMARK(BM_TickModel1024)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
