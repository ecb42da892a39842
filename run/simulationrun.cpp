#include "run/simulationrun.h"

#include "io/celllayer.h"
#include "io/localfile.h"
#include "io/resultwriter.h"
#include "parallel/bandresultwriter.h"
#include "parallel/bandshare.h"
#include "simulation/rainseries.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

const double initialRate = 0.25;
// A timed run reports its progress in thousandths of its duration.
const int timedProgressSteps = 1000;

bool stopAsked(const RunCallbacks& callbacks)
{
    return callbacks.stop && callbacks.stop();
}

void report(const RunCallbacks& callbacks, int done, int total)
{
    if (callbacks.progress)
        callbacks.progress(done, total);
}

// A band's part in a run shared among processes.
struct Band {
    const BandShare& share;
    const BoundaryConditions& boundaries;
};

Status readBoundaries(const std::string& path, const TerrainGrid& grid, SimulationSession& session)
{
    BoundaryConditions conditions;
    const Status status = readBoundaryFile(path, grid, conditions);
    if (status && !path.empty())
        session.setBoundaries(conditions);
    return status;
}

// A step, and then the band's halo rows from their owners.
void step(TerrainGrid& grid, SimulationSession& session, SimulationDriver& driver, double until,
          const Band* band)
{
    session.step(grid, driver, until);
    if (!band)
        return;
    std::vector<CarriedRows> layers = session.model(grid).carriedRows();
    layers.insert(layers.begin(), {grid.water.data(), std::size_t(grid.width)});
    band->share.exchangeHalo(layers);
}

// The forcing of the run: its rain series if it has one, else its uniform rain.
Status readForcing(const RunOptions& o, Forcing& forcing)
{
    if (o.rainSeries.empty()) {
        forcing = Forcing::uniform(o.rain);
        return Status::ok();
    }
    std::string problem;
    std::string text;
    if (!readLocalFile(o.rainSeries, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Unreadable, o.rainSeries, problem);
    TimeSeries series;
    if (!readRainSeries(text, series, &problem))
        return Status::error(Status::Code::Invalid, o.rainSeries, problem);
    forcing = Forcing::series(std::move(series));
    return Status::ok();
}

// Manning's n of every cell from the run's raster, the uniform n where the
// raster has none; a value that is not a positive number fails the run.
Status readManningLayer(const RunOptions& o, const TerrainGrid& grid, ModelSettings& settings)
{
    if (o.manningRaster.empty() || o.model.kind == FlowKind::Propagation)
        return Status::ok();
    CellLayer layer;
    const Status read = readCellLayer(o.manningRaster, grid, layer);
    if (!read)
        return read;
    const double uniform = o.model.kind == FlowKind::ShallowWater ? o.model.shallowWater.manning
                                                                  : o.model.inertial.manning;
    auto n = std::make_shared<std::vector<double>>(layer.values.size());
    for (std::size_t i = 0; i < n->size(); ++i) {
        const double v = layer.missing[i] ? uniform : layer.values[i];
        if (!(v > 0.0) || !std::isfinite(v)) {
            char text[128];
            std::snprintf(text, sizeof text, "coefficient de Manning %.6g sous la cellule (%d, %d) du terrain : "
                          "il faut un nombre positif et fini", v, int(i % std::size_t(grid.width)),
                          int(i / std::size_t(grid.width)));
            return Status::error(Status::Code::Invalid, o.manningRaster, text);
        }
        (*n)[i] = v;
    }
    settings.manningCells = std::move(n);
    return Status::ok();
}

// Simulated seconds to the next stop: an output, or the end of the run.
double nextStop(const RunOptions& o, const ResultPlan& plan, long long outputsDone)
{
    if (outputsDone >= plan.timedOutputs())
        return o.duration;
    return plan.outputTime(outputsDone + 1);
}

Status notFinite(const SimulationDriver& driver)
{
    return Status::error(Status::Code::NotFinite, std::to_string(driver.iterations), {});
}

// The steps of a run by iterations.
Status runIterations(const RunOptions& o, TerrainGrid& grid, SimulationSession& session,
                     SimulationDriver& driver, ResultWriter& writer,
                     const RunCallbacks& callbacks, RunReport& result, const Band* band)
{
    while (driver.iterations < o.iterations && !(result.stopped = stopAsked(callbacks))) {
        step(grid, session, driver, driver.time, band);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (o.every > 0 && driver.iterations % o.every == 0) {
            const Status written = writer.writeDepths(grid, driver.iterations, driver.time);
            if (!written)
                return written;
        }
        report(callbacks, driver.iterations, o.iterations);
    }
    return Status::ok();
}

// The steps of a timed run, each output time landed on exactly.
Status runTimed(const RunOptions& o, const ResultPlan& plan, TerrainGrid& grid,
                SimulationSession& session, SimulationDriver& driver, ResultWriter& writer,
                const RunCallbacks& callbacks, RunReport& result, const Band* band)
{
    long long outputs = 0;
    while (driver.time < o.duration && !(result.stopped = stopAsked(callbacks))) {
        const double before = driver.time;
        const double stop = nextStop(o, plan, outputs);
        step(grid, session, driver, stop, band);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (driver.stalled(before, stop)) {
            char when[32];
            std::snprintf(when, sizeof when, "%.6g", before);
            return Status::error(Status::Code::Stalled, when, {});
        }
        if (outputs < plan.timedOutputs() && driver.time == plan.outputTime(outputs + 1)) {
            ++outputs;
            const Status written = writer.writeDepths(grid, driver.iterations, driver.time);
            if (!written)
                return written;
        }
        report(callbacks, int(timedProgressSteps * (driver.time / o.duration)),
               timedProgressSteps);
    }
    return Status::ok();
}

RunReport runOn(const RunOptions& o, TerrainGrid& grid, const RunCallbacks& callbacks, const Band* band)
{
    RunReport result;
    const bool timed = o.model.kind != FlowKind::Propagation;
    const double area = grid.cellSizeX * grid.cellSizeY;
    if (!(grid.cellSizeX > 0.0) || !(grid.cellSizeY > 0.0) || !(area > 0.0) || !std::isfinite(area)) {
        result.status = Status::error(Status::Code::BadCellSize, {}, {});
        return result;
    }
    Forcing forcing;
    // Inputs are read before anything is written; every band learns
    // whether one could not read them.
    ModelSettings settings = o.model;
    result.status = readForcing(o, forcing);
    if (result.status)
        result.status = readManningLayer(o, grid, settings);
    if (band && band->share.total(result.status ? 0 : 1) > 0 && result.status)
        result.status = Status::error(Status::Code::Unreadable, {}, {});
    if (!result.status)
        return result;
    ResultPlan plan;
    plan.timed = timed;
    plan.velocities = o.model.kind == FlowKind::ShallowWater;
    plan.every = timed ? 0 : o.every;
    plan.iterations = o.iterations;
    plan.outputEvery = timed ? o.outputEvery : 0.0;
    plan.duration = o.duration;
    std::unique_ptr<ResultWriter> writer = band ? std::make_unique<BandResultWriter>(band->share)
                                                : makeRasterSeriesWriter(o.format);
    result.status = writer->open(o.output, plan, o.overwrite);
    if (!result.status)
        return result;

    WaterPropagator propagator(initialRate);
    SimulationSession session(propagator);
    session.settings = settings;
    session.forcing = forcing;
    FlowModel& model = session.model(grid);
    if (band) {
        model.setShare(&band->share);
        session.setBoundaries(band->boundaries);
        session.restartModel(grid);
    } else {
        result.status = readBoundaries(timed ? o.boundaries : std::string(), grid, session);
        if (!result.status)
            return result;
    }
    SimulationDriver driver;
    driver.share = band ? &band->share : nullptr;
    driver.restart(grid);
    if (!driver.budgetFinite()) {
        result.status = notFinite(driver);
        return result;
    }
    if (timed)
        driver.trackTimes(o.arrivalDepth);

    const auto start = std::chrono::steady_clock::now();
    result.status = timed ? runTimed(o, plan, grid, session, driver, *writer, callbacks, result, band)
                          : runIterations(o, grid, session, driver, *writer, callbacks, result, band);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.steps = driver.iterations;
    result.simulated = driver.time;
    if (result.status)
        result.status = writer->close(grid, driver, model);
    result.balanceError = driver.history.back().balanceError * area;
    return result;
}

} // namespace

Status readBoundaryFile(const std::string& path, const TerrainGrid& grid,
                        BoundaryConditions& conditions)
{
    if (path.empty())
        return Status::ok();
    std::string problem;
    std::string text;
    BoundaryConditions read;
    readLocalFile(path, BoundaryConditions::maxTextSize, text, problem);
    if (problem.empty() && read.read(text, grid, &problem)) {
        conditions = read;
        return Status::ok();
    }
    return Status::error(Status::Code::Invalid, path, problem);
}

RunReport runSimulation(const RunOptions& o, TerrainGrid& grid, const RunCallbacks& callbacks)
{
    return runOn(o, grid, callbacks, nullptr);
}

RunReport runSimulationBand(const RunOptions& o, TerrainGrid& kept, const BandShare& share,
                            const BoundaryConditions& boundaries, const RunCallbacks& callbacks)
{
    const Band band{share, boundaries};
    return runOn(o, kept, callbacks, &band);
}
