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


#include <memory>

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
