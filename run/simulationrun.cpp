#include "run/simulationrun.h"

#include "io/celllayer.h"
#include "io/localfile.h"
#include "io/resultwriter.h"
#include "run/forcingfiles.h"
#include "run/runcheckpoint.h"
#include "simulation/rainseries.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

const double initialRate = 0.25;
// A timed run reports its progress in thousandths of its duration.
const int timedProgressSteps = 1000;

// Whether anything at all is at path, a dangling link included.
bool taken(const std::string& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found
        && !error;
}

bool stopAsked(const RunCallbacks& callbacks)
{
    return callbacks.stop && callbacks.stop();
}

void report(const RunCallbacks& callbacks, int done, int total)
{
    if (callbacks.progress)
        callbacks.progress(done, total);
}

Status readBoundaries(const std::string& path, const TerrainGrid& grid, SimulationSession& session)
{
    if (path.empty())
        return Status::ok();
    std::string problem;
    std::string text;
    BoundaryConditions conditions;
    readLocalFile(path, BoundaryConditions::maxTextSize, text, problem);
    if (problem.empty() && conditions.read(text, grid, &problem)) {
        session.setBoundaries(conditions);
        return Status::ok();
    }
    return Status::error(Status::Code::Invalid, path, problem);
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

// What a run keeps beside its grid, session and driver: where its outputs
// and checkpoints stand, and what its checkpoints record.
struct RunState {
    ResultWriter& writer;
    RunPosition position;
    std::vector<InputIdentity> inputs;
};

// A checkpoint once the clock (seconds, or iterations) reaches the next
// multiple of the interval.
Status checkpointIfDue(const RunOptions& o, const TerrainGrid& grid, SimulationSession& session,
                       const SimulationDriver& driver, RunState& state)
{
    if (!(o.checkpointEvery > 0.0))
        return Status::ok();
    const double clock = o.model.kind == FlowKind::Propagation ? double(driver.iterations) : driver.time;
    const double due = double(state.position.checkpoints + 1) * o.checkpointEvery;
    if (clock < due)
        return Status::ok();
    state.position.checkpoints =
        std::max(state.position.checkpoints + 1, static_cast<long long>(std::floor(clock / o.checkpointEvery)));
    const Checkpoint c = saveRun(o.arguments, state.inputs, grid, driver, session.model(grid),
                                 o.model.kind, state.writer, state.position);
    return writeCheckpoint(checkpointPath(o.output), c);
}

// The steps of a run by iterations.
Status runIterations(const RunOptions& o, TerrainGrid& grid, SimulationSession& session,
                     SimulationDriver& driver, RunState& state,
                     const RunCallbacks& callbacks, RunReport& result)
{
    ResultWriter& writer = state.writer;
    while (driver.iterations < o.iterations && !(result.stopped = stopAsked(callbacks))) {
        session.step(grid, driver, driver.time);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (o.every > 0 && driver.iterations % o.every == 0) {
            const Status written = writer.writeDepths(grid, session.model(grid), driver.iterations, driver.time);
            if (!written)
                return written;
        }
        const Status saved = checkpointIfDue(o, grid, session, driver, state);
        if (!saved)
            return saved;
        report(callbacks, driver.iterations, o.iterations);
    }
    return Status::ok();
}

// The steps of a timed run, each output time landed on exactly.
Status runTimed(const RunOptions& o, const ResultPlan& plan, TerrainGrid& grid,
                SimulationSession& session, SimulationDriver& driver, RunState& state,
                const RunCallbacks& callbacks, RunReport& result)
{
    ResultWriter& writer = state.writer;
    long long& outputs = state.position.outputs;
    while (driver.time < o.duration && !(result.stopped = stopAsked(callbacks))) {
        const double before = driver.time;
        const double stop = nextStop(o, plan, outputs);
        session.step(grid, driver, stop);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (driver.stalled(before, stop)) {
            char when[32];
            std::snprintf(when, sizeof when, "%.6g", before);
            return Status::error(Status::Code::Stalled, when, {});
        }
        if (outputs < plan.timedOutputs() && driver.time == plan.outputTime(outputs + 1)) {
            ++outputs;
            const Status written = writer.writeDepths(grid, session.model(grid), driver.iterations, driver.time);
            if (!written)
                return written;
        }
        const Status saved = checkpointIfDue(o, grid, session, driver, state);
        if (!saved)
            return saved;
        report(callbacks, int(timedProgressSteps * (driver.time / o.duration)),
               timedProgressSteps);
    }
    return Status::ok();
}

// Every file the run reads, in a fixed order.
std::vector<std::string> inputPaths(const RunOptions& o)
{
    std::vector<std::string> paths = o.inputFiles;
    // The rasters a rain-grid list names are not among them: the list is.
    for (const std::string* p : {&o.boundaries, &o.rainSeries, &o.manningRaster, &o.rainGrids,
                                 &o.landcover, &o.landcoverTable})
        if (!p->empty())
            paths.push_back(*p);
    return paths;
}

// The checkpoint to go on from, checked against this run's terrain,
// options and inputs, in that order.
Status readResumed(const RunOptions& o, const TerrainGrid& grid,
                   const std::vector<InputIdentity>& inputs, Checkpoint& c)
{
    Status status = readCheckpoint(o.resume, c);
    if (status && (c.width != std::uint64_t(grid.width) || c.height != std::uint64_t(grid.height)))
        status = checkTerrain(c, grid);
    if (status)
        status = checkRun(c, o.arguments, inputs);
    if (status)
        status = checkTerrain(c, grid);
    if (!status && status.subject().empty() && status.code() != Status::Code::OptionDiffers)
        return Status::error(status.code(), o.resume, status.reason());
    return status;
}

} // namespace

std::string checkpointPath(const std::string& folder)
{
    return folder + "/checkpoint.mvck";
}

RunReport runSimulation(const RunOptions& o, TerrainGrid& grid, const RunCallbacks& callbacks)
{
    RunReport result;
    const bool timed = o.model.kind != FlowKind::Propagation;
    const double area = grid.cellSizeX * grid.cellSizeY;
    if (!(grid.cellSizeX > 0.0) || !(grid.cellSizeY > 0.0) || !(area > 0.0) || !std::isfinite(area)) {
        result.status = Status::error(Status::Code::BadCellSize, {}, {});
        return result;
    }
    std::vector<InputIdentity> inputs;
    Checkpoint resumed;
    const bool resuming = !o.resume.empty();
    if (o.checkpointEvery > 0.0 || resuming)
        result.status = identifyInputs(inputPaths(o), inputs);
    if (result.status && resuming)
        result.status = readResumed(o, grid, inputs, resumed);
    if (!result.status)
        return result;
    Forcing forcing;
    ModelSettings settings = o.model;
    // Inputs are read before anything is written.
    result.status = readForcingFiles(timed ? o.rainGrids : std::string(), o.rainVariable,
                                     o.rainSeries, o.rain, grid, forcing);
    if (result.status)
        result.status = readManningLayer(o, grid, settings);
    if (result.status && timed && !o.landcover.empty())
        result.status = applyLandCover(o.landcover, o.landcoverTable, grid, settings);
    if (!result.status)
        return result;
    ResultPlan plan;
    plan.timed = timed;
    plan.velocities = o.model.kind == FlowKind::ShallowWater;
    plan.infiltration = timed && settings.infiltration.any();
    plan.every = timed ? 0 : o.every;
    plan.iterations = o.iterations;
    plan.outputEvery = timed ? o.outputEvery : 0.0;
    plan.duration = o.duration;
    plan.checkpoints = o.checkpointEvery > 0.0;
    std::unique_ptr<ResultWriter> writer =
        o.netCdf && timed ? makeNetCdfWriter() : makeRasterSeriesWriter(o.format);
    // A resumed run writes its own files again.
    result.status = writer->open(o.output, plan, o.overwrite || resuming);
    if (result.status && plan.checkpoints && !o.overwrite && !resuming && taken(checkpointPath(o.output)))
        result.status = Status::error(Status::Code::Exists, checkpointPath(o.output), {});
    if (!result.status)
        return result;

    WaterPropagator propagator(initialRate);
    SimulationSession session(propagator);
    session.settings = settings;
    session.forcing = forcing;
    FlowModel& model = session.model(grid);
    result.status = readBoundaries(timed ? o.boundaries : std::string(), grid, session);
    if (!result.status)
        return result;
    SimulationDriver driver;
    driver.restart(grid);
    if (!driver.budgetFinite()) {
        result.status = notFinite(driver);
        return result;
    }
    if (timed)
        driver.trackTimes(o.arrivalDepth);
    RunState state{*writer, {}, inputs};
    if (resuming) {
        result.status = restoreRun(resumed, grid, driver, model, *writer, state.position);
        resumed = Checkpoint();
        if (!result.status) {
            result.status = Status::error(result.status.code(), o.resume, result.status.reason());
            return result;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    result.status = timed ? runTimed(o, plan, grid, session, driver, state, callbacks, result)
                          : runIterations(o, grid, session, driver, state, callbacks, result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.steps = driver.iterations;
    result.simulated = driver.time;
    if (result.status)
        result.status = writer->close(grid, driver, model);
    result.balanceError = driver.history.back().balanceError * area;
    return result;
}
