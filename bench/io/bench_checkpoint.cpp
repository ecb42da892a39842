#include "common/threadcount.h"
#include "io/checkpointfile.h"
#include "io/rasterserieswriter.h"
#include "run/runcheckpoint.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

// A batch run's checkpoint, written as the run writes it (the state
// gathered into its sections, hashed, written to a temporary file, synced
// to the disk, renamed, the folder synced), and read back and restored.
// Arguments: size (cells a side), model (1 inertial, 2 shallow water).
// The terrain is fully wet and moving (1 m of water with a hump, a few
// steps run), so every layer of the state is there in full: the worst
// case, as dry land costs the same bytes. The file goes to a folder in
// the current one, on its disk (MORVADAN_BENCH_FOLDER elsewhere); bytes
// per second are the file's.

namespace {

struct Run {
    std::unique_ptr<TerrainGrid> grid;
    WaterPropagator propagator{0.25};
    SimulationSession session{propagator};
    SimulationDriver driver;
    RasterSeriesWriter writer{RasterFormat::GeoTiff};

    Run(int size, FlowKind kind)
    {
        grid = std::make_unique<TerrainGrid>(size, size, 0.0);
        const double middle = 0.5 * (size - 1), radius = size / 20.0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double d2 = (x - middle) * (x - middle) + (y - middle) * (y - middle);
                grid->water[std::size_t(x) + std::size_t(y) * std::size_t(size)] =
                    1.0 + 0.5 * std::exp(-d2 / (radius * radius));
            }
        grid->cellSizeX = grid->cellSizeY = 10.0;
        session.settings.kind = kind;
        session.model(*grid);
        driver.trackTimes(0.01);
        driver.restart(*grid);
        for (int k = 0; k < 3; ++k)
            session.step(*grid, driver, driver.time + 60.0);
    }

    Checkpoint checkpoint()
    {
        return saveRun({{"--duration", "3600"}}, {}, *grid, driver, session.model(*grid),
                       session.settings.kind, writer, RunPosition{});
    }
};

std::string folder()
{
    const char* chosen = std::getenv("MORVADAN_BENCH_FOLDER");
    const std::string path = std::string(chosen ? chosen : ".") + "/bench-checkpoint.tmp";
    std::filesystem::create_directories(path);
    return path;
}

} // namespace

static void BM_CheckpointWrite(benchmark::State& state)
{
    Run run(int(state.range(0)), FlowKind(state.range(1)));
    const std::string path = folder() + "/checkpoint.mvck";
    for (auto _ : state) {
        const Status status = writeCheckpoint(path, run.checkpoint());
        if (!status)
            state.SkipWithError(status.reason().c_str());
    }
    const auto bytes = std::filesystem::file_size(path);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
    state.counters["MiB"] = double(bytes) / double(1 << 20);
    std::filesystem::remove_all(folder());
}
BENCHMARK(BM_CheckpointWrite)->Args({1024, 1})->Args({4096, 1})->Args({4096, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

static void BM_CheckpointResume(benchmark::State& state)
{
    Run run(int(state.range(0)), FlowKind(state.range(1)));
    const std::string path = folder() + "/checkpoint.mvck";
    writeCheckpoint(path, run.checkpoint());
    for (auto _ : state) {
        Checkpoint c;
        RunPosition position;
        Status status = readCheckpoint(path, c);
        if (status)
            status = restoreRun(c, *run.grid, run.driver, run.session.model(*run.grid), run.writer,
                                position);
        if (!status)
            state.SkipWithError(status.reason().c_str());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove_all(folder());
}
BENCHMARK(BM_CheckpointResume)->Args({4096, 1})->Args({4096, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

static void BM_ContentHash(benchmark::State& state)
{
    const std::string bytes(std::size_t(state.range(0)) << 20, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(contentHash(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}
BENCHMARK(BM_ContentHash)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
