// The main window under the local inertial model, as a user runs it: a
// 1024 x 1024 terrain wet all over (cells 10 m, 1 m of water with a 0.5 m
// hump, as the model's speed case), "Aussi vite que possible", the view
// shown at 800 x 600 and 10 pinned probes, the window's own timer and event
// loop running for a few seconds after one second of warm-up, with the
// camera as the opened terrain is framed (camera 0: the whole terrain in
// view) or at the start-up terrain's distance (camera 1: the cells a few
// pixels across, most of the terrain outside the view). Beside it, the
// same model stepped as a batch run steps it, on a copy of the same grid
// and the same threads, for as long. Arguments: threads (OpenMP), camera.
// Counters:
// the window's frames per second (every tick repaints), its real-time
// factor, the batch's, and the window's as a share of the batch's.

#include "app/corvellemainwindow.h"
#include "app/physicalmodeldock.h"
#include "common/threadcount.h"
#include "forms/controlbase.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

// main() belongs to Google Benchmark: the application object is made on
// first use, or taken from the benchmark that made it.
QApplication& application()
{
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *running;
    static int argc = 1;
    static char name[] = "morvadan-bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

const int size = 1024;

// A gentle relief for the import; the water is set on the grid afterwards.
QImage relief()
{
    QImage image(size, size, QImage::Format_Grayscale8);
    for (int y = 0; y < size; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < size; ++x)
            row[x] = uchar(64 + 32 * std::sin(x * 0.01) * std::cos(y * 0.013));
    }
    return image;
}

// The inertial model's speed case on the imported grid: cells 10 m, the
// water surface 1 m above the highest ground with a rounded 0.5 m hump in
// the middle.
void soak(TerrainGrid& grid)
{
    grid.cellSizeX = grid.cellSizeY = 10.0;
    double top = grid.altitude[0];
    for (double a : grid.altitude)
        top = std::max(top, a);
    const double middle = 0.5 * (size - 1), radius = size / 20.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            const std::size_t c = std::size_t(x) + std::size_t(y) * std::size_t(size);
            grid.water[c] = top + 1.0 - grid.altitude[c] + 0.5 * std::exp(-d2 / (radius * radius));
        }
}

// Runs the event loop for `ms` milliseconds.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Simulated seconds per wall second of the model alone, stepped as the
// batch run steps it, on a copy of the grid, for `seconds`.
double batchFactor(const TerrainGrid& from, const ModelSettings& settings, const Forcing& forcing,
                   double seconds)
{
    TerrainGrid grid(from.width, from.height, 0.0);
    grid.altitude = from.altitude;
    grid.water = from.water;
    grid.cellSizeX = from.cellSizeX;
    grid.cellSizeY = from.cellSizeY;
    SimulationDriver driver;
    driver.restart(grid);
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    session.settings = settings;
    session.forcing = forcing;
    session.restartModel(grid);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000)
        session.step(grid, driver, driver.time + settings.inertial.maxTimeStep);
    const double start = driver.time;
    clock.restart();
    while (clock.elapsed() < qint64(seconds * 1000))
        session.step(grid, driver, driver.time + settings.inertial.maxTimeStep);
    return (driver.time - start) / (clock.elapsed() * 1e-3);
}

} // namespace

static void BM_WindowInertialFastest(benchmark::State& state)
{
    application();
    const int threads = int(state.range(0));
    const bool close = state.range(1) != 0;
    const ThreadCount count(threads);
    const int measuredMs = 6000;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath("relief.png");
        if (!relief().save(path)) {
            state.SkipWithError("cannot write the terrain image");
            return;
        }
        CorvelleMainWindow window;
        window.resize(800, 600);
        window.show();
        window.openTerrain(path, QString(), QString());
        if (window.grid->width != size) {
            state.SkipWithError("the terrain did not load");
            return;
        }
        soak(*window.grid);
        if (close)
            window.view->distance = TerrainView::framingDistance(101, 101, 1.0f);
        window.driver.restart(*window.grid);
        window.physicalDock->modelBox->setCurrentIndex(0);
        window.physicalDock->fastestBox->setChecked(true);
        window.physicalDock->enabledBox->setChecked(true);
        window.session->restartModel(*window.grid);
        for (int k = 0; k < 10; ++k)
            window.pinProbe(100 + 80 * k, 200 + 60 * k);
        window.controlPanel->simButton->setChecked(true);
        runFor(1000);

        const int ticks0 = window.iterationCount;
        const double simulated0 = window.driver.time;
        QElapsedTimer clock;
        clock.start();
        runFor(measuredMs);
        const double wall = clock.elapsed() * 1e-3;
        const int frames = window.iterationCount - ticks0;
        const double factor = (window.driver.time - simulated0) / wall;
        window.controlPanel->simButton->setChecked(false);

        const double batch =
            batchFactor(*window.grid, window.session->settings, window.session->forcing, wall);
        state.counters["frames_per_s"] = frames / wall;
        state.counters["window_realtime"] = factor;
        state.counters["batch_realtime"] = batch;
        state.counters["window_share"] = factor / batch;
        state.counters["threads"] = threads;
    }
}
BENCHMARK(BM_WindowInertialFastest)->ArgNames({"threads", "camera"})
    ->ArgsProduct({{2, 4}, {0, 1}})->Iterations(1)
    ->Unit(benchmark::kSecond)->UseRealTime();
