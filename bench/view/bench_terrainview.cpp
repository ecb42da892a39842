#include "common/threadcount.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/striparrays.h"
#include "view/surfacemesh.h"
#include "view/terrainview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// main() belongs to Google Benchmark, so the application object is made on
// first use and lives until the process ends.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "morvadan-bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Paints outside the toolkit's compositing, waiting for the renderer, so
// that one iteration is one complete frame of the view's own drawing.
class BenchView : public TerrainView
{
public:
    using TerrainView::TerrainView;

    void paintAndFinish()
    {
        makeCurrent();
        paintGL();
        QOpenGLContext::currentContext()->functions()->glFinish();
        doneCurrent();
    }
};

// A 1024 x 1024 sine surface with water in its hollows, as after some rain.
std::unique_ptr<TerrainGrid> wetTerrain()
{
    auto grid = makeSineTerrain(1024, 1024, [] { return 16384; });
    for (std::size_t c = 0; c < grid->water.size(); ++c)
        grid->water[c] = grid->altitude[c] < 2.5 ? 2.5 - grid->altitude[c] : 0.0;
    return grid;
}

bool showAndWait(TerrainView& view)
{
    view.resize(800, 600);
    view.show();
    for (int n = 0; n < 500 && !view.isValid(); ++n)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return view.isValid();
}

// Frames of the view, timed after one that uploads the buffers.
void timeFrames(benchmark::State& state, BenchView& view)
{
    view.paintAndFinish();
    for (auto _ : state)
        view.paintAndFinish();
}

} // namespace

// One frame of the 1024 x 1024 terrain, drawn one call per vertex (arrays =
// 0) or from vertex buffers (arrays = 1), with the initial camera (overview
// = 0) or looking straight down from the farthest distance (overview = 1),
// which shows about a quarter of the terrain. The buffer run first checks
// that both give the same picture.
static void BM_PaintTerrain1024(benchmark::State& state)
{
    application();
    const bool arrays = state.range(0) != 0;
    auto grid = wetTerrain();
    BenchView view(grid.get());
    if (state.range(1) != 0) {
        view.elevation = 90.0f;
        view.distance = 1000.0f;
    }
    if (!showAndWait(view)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    if (arrays) {
        view.setImmediateMode(true);
        const QImage immediate = view.grabFramebuffer();
        view.setImmediateMode(false);
        if (view.grabFramebuffer() != immediate) {
            state.SkipWithError("the two drawings differ");
            return;
        }
    }
    view.setImmediateMode(!arrays);
    timeFrames(state, view);
    state.SetItemsProcessed(state.iterations() * 2 * 2 * 1023 * 1024);
}
BENCHMARK(BM_PaintTerrain1024)->ArgNames({"arrays", "overview"})
    ->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame from the overview camera (straight down from the farthest
// distance) at 800 x 600, for terrains of size x size: what the frame costs
// as the terrain grows past what the window shows.
static void BM_PaintOverview(benchmark::State& state)
{
    application();
    const int size = int(state.range(0));
    auto grid = makeSineTerrain(size, size, [] { return 16384; });
    for (std::size_t c = 0; c < grid->water.size(); ++c)
        grid->water[c] = grid->altitude[c] < 2.5 ? 2.5 - grid->altitude[c] : 0.0;
    BenchView view(grid.get());
    view.elevation = 90.0f;
    view.distance = 1000.0f;
    if (!showAndWait(view)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    timeFrames(state, view);
}
BENCHMARK(BM_PaintOverview)->ArgName("size")->Arg(512)->Arg(4096)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of a 1024 x 1024 terrain of cells a quarter of a unit across, seen
// whole from the overview camera at 800 x 600 (about three cells a pixel), at
// full detail (lod = 0) or with the level of detail (lod = 1).
static void BM_PaintAfar1024(benchmark::State& state)
{
    application();
    auto grid = wetTerrain();
    grid->spacing = 0.25f;
    BenchView view(grid.get());
    view.elevation = 90.0f;
    view.distance = 1000.0f;
    view.setLevelOfDetail(state.range(0) != 0);
    if (!showAndWait(view)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    timeFrames(state, view);
    state.counters["level"] = view.coarsestLevelDrawn();
}
BENCHMARK(BM_PaintAfar1024)->ArgName("lod")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// A tick as the view sees it: the water refreshed, then a frame that
// uploads the water's buffers (positions, normals and colours generated
// into them) and draws, with the initial camera.
static void BM_RefreshAndPaint1024(benchmark::State& state)
{
    application();
    auto grid = wetTerrain();
    BenchView view(grid.get());
    if (!showAndWait(view)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    view.paintAndFinish();
    for (auto _ : state) {
        view.refreshWater();
        view.paintAndFinish();
    }
}
BENCHMARK(BM_RefreshAndPaint1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a tick costs the model when the water has changed: the water
// surface's heights and normals on 1024 x 1024 vertices.
static void BM_RefreshWaterSurface1024(benchmark::State& state)
{
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    SurfaceMesh mesh(grid->width, grid->height);
    placeWater(mesh, *grid, 1.0f);
    for (auto _ : state) {
        refreshWaterHeights(mesh, *grid, 1.0f);
        mesh.computeNormals();
        benchmark::DoNotOptimize(mesh.normals.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefreshWaterSurface1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of a water refresh one by one, on the same 1024 x 1024 terrain:
// the heights, the normals, the colours, and the bounds of the strip pieces.
static void BM_RefreshWaterHeights1024(benchmark::State& state)
{
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    SurfaceMesh mesh(grid->width, grid->height);
    placeWater(mesh, *grid, 1.0f);
    for (auto _ : state) {
        refreshWaterHeights(mesh, *grid, 1.0f);
        benchmark::DoNotOptimize(mesh.vertices.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefreshWaterHeights1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RefreshWaterNormals1024(benchmark::State& state)
{
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    SurfaceMesh mesh(grid->width, grid->height);
    placeWater(mesh, *grid, 1.0f);
    for (auto _ : state) {
        mesh.computeNormals();
        benchmark::DoNotOptimize(mesh.normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_RefreshWaterNormals1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RefreshWaterColours1024(benchmark::State& state)
{
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    SurfaceMesh ground(grid->width, grid->height);
    placeGround(ground, *grid, 1.0f);
    StripArrays arrays;
    arrays.build(*grid, ground, 0.1f);
    // The colours are generated into the driver's buffer at each upload.
    std::vector<float> colours(arrays.waterColours.size());
    for (auto _ : state) {
        arrays.refreshWater(*grid);
        arrays.waterColours.fillAll(colours.data());
        benchmark::DoNotOptimize(colours.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefreshWaterColours1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RefreshWaterBounds1024(benchmark::State& state)
{
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    SurfaceMesh mesh(grid->width, grid->height);
    placeWater(mesh, *grid, 1.0f);
    StripArrays arrays;
    arrays.build(*grid, mesh, 0.1f);
    std::vector<StripArrays::Box> boxes;
    for (auto _ : state) {
        arrays.boundPieces(mesh, boxes);
        benchmark::DoNotOptimize(boxes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefreshWaterBounds1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole of TerrainView::refreshWater: the heights and the bounds of the
// strip pieces (positions, normals and colours are generated into the
// buffers at the next paint).
static void BM_ViewRefreshWater1024(benchmark::State& state)
{
    application();
    const ThreadCount threads(int(state.range(0)));
    auto grid = wetTerrain();
    TerrainView view(grid.get());
    for (auto _ : state) {
        view.refreshWater();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewRefreshWater1024)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// The window benchmark's scene without the window: a 1024 x 1024 gentle
// relief (altitudes 3.2 to 9.6 units) under a flat sheet of water 1 unit
// above its highest point, with a rounded hump of 0.5 in the middle.
std::unique_ptr<TerrainGrid> soakedRelief()
{
    const int size = 1024;
    auto grid = std::make_unique<TerrainGrid>(size, size, 0.0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            grid->altitude[std::size_t(x) + std::size_t(y) * size] =
                0.1 * double(int(64 + 32 * std::sin(x * 0.01) * std::cos(y * 0.013)));
    double top = grid->altitude[0];
    for (double a : grid->altitude)
        top = std::max(top, a);
    const double middle = 0.5 * (size - 1), radius = size / 20.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            const std::size_t c = std::size_t(x) + std::size_t(y) * size;
            grid->water[c] = top + 1.0 - grid->altitude[c] + 0.5 * std::exp(-d2 / (radius * radius));
        }
    return grid;
}

} // namespace

// The view's part of a tick "as fast as possible" on that scene at 800 x
// 600, threads 2: the copy of the depths, the refresh from it, prepareFrame
// (the uploads) and the paint, from the framing camera (camera = 0, the
// whole terrain in view) or from the start-up terrain's distance (camera =
// 1, most of the terrain out of view). Counters: milliseconds of each part.
static void BM_ViewTickSoaked1024(benchmark::State& state)
{
    application();
    const ThreadCount threads(2);
    auto grid = soakedRelief();
    BenchView view(grid.get());
    view.frameGrid();
    if (state.range(0) != 0)
        view.distance = TerrainView::framingDistance(101, 101, 1.0f);
    if (!showAndWait(view)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    view.paintAndFinish();
    std::vector<double> shown;
    double refresh = 0.0, prepare = 0.0, paint = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        shown = grid->water;
        view.refreshWater(shown);
        const auto t1 = std::chrono::steady_clock::now();
        view.prepareFrame();
        const auto t2 = std::chrono::steady_clock::now();
        view.paintAndFinish();
        const auto t3 = std::chrono::steady_clock::now();
        refresh += std::chrono::duration<double, std::milli>(t1 - t0).count();
        prepare += std::chrono::duration<double, std::milli>(t2 - t1).count();
        paint += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const double n = double(state.iterations());
    state.counters["copy_refresh_ms"] = refresh / n;
    state.counters["prepare_ms"] = prepare / n;
    state.counters["paint_ms"] = paint / n;
}
BENCHMARK(BM_ViewTickSoaked1024)->ArgName("camera")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
