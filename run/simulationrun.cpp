#include "run/simulationrun.h"

#include "io/celllayer.h"
#include "io/localfile.h"
#include "io/resultwriter.h"
#include "run/forcingfiles.h"
#include "io/folderlock.h"
#include "run/runcheckpoint.h"
#include "simulation/gaugeset.h"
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
#include <vector>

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

Status readBoundaries(const std::string& path, const TerrainGrid& grid, SimulationSession& session,
                      RunReport& result)
{
    if (path.empty())
        return Status::ok();
    std::string problem;
    std::string text;
    BoundaryConditions conditions;
    if (!readLocalFile(path, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Invalid, path, problem);
    if (conditions.read(text, grid, &result.boundaryError)) {
        session.setBoundaries(conditions);
        return Status::ok();
    }
    result.boundariesRefused = true;
    return Status::error(Status::Code::Invalid, path, result.boundaryError.english());
}

// Manning's n of every cell from the run's raster, the uniform n where the
// raster has none; a value that is not a positive number fails the run.
Status readManningLayer(const RunOptions& o, const TerrainGrid& grid, ModelSettings& settings)
{
    if (o.manningRaster.empty() || o.model.kind == FlowKind::Propagation)
        return Status::ok();
    const double uniform = o.model.kind == FlowKind::ShallowWater ? o.model.shallowWater.manning
                                                                  : o.model.inertial.manning;
    CellLayer layer;
    const Status read = readManningRaster(o.manningRaster, grid, uniform, layer);
    if (!read)
        return read;
    settings.manningCells = manningCells(layer, uniform);
    return Status::ok();
}

// A minute of simulated time: the span over which a run is found steady.
const double steadySpan = 60.0;

// The stops of a timed run besides its end: outputs, gauge samples and the
// minutes of the steady check, each landed on exactly; the next of each
// kind is the k-th multiple (not a sum of steps), so none drifts.
struct Schedule {
    std::vector<double> outputs;
    std::size_t outputsDone = 0;
    double gaugeEvery = 0.0; // 0: no gauges
    long long gaugesDone = 0;
    double steadyTolerance = 0.0; // 0: no steady check
    long long minutesDone = 0;
    std::vector<double> reference; // the depths of the last steady check

    double nextGauge() const { return double(gaugesDone + 1) * gaugeEvery; }
    double nextMinute() const { return double(minutesDone + 1) * steadySpan; }

    // Simulated seconds to the next stop, at most the duration.
    double next(double duration) const
    {
        double stop = duration;
        if (outputsDone < outputs.size())
            stop = std::min(stop, outputs[outputsDone]);
        if (gaugeEvery > 0.0)
            stop = std::min(stop, nextGauge());
        if (steadyTolerance > 0.0)
            stop = std::min(stop, nextMinute());
        return stop;
    }
};

// Whether no depth moved by more than tolerance since the reference, which
// then becomes the depths now.
bool steadyNow(const TerrainGrid& grid, Schedule& schedule)
{
    double largest = 0.0;
    const std::vector<double>& h = grid.water;
    std::vector<double>& before = schedule.reference;
#pragma omp parallel for schedule(static) reduction(max : largest)
    for (std::size_t i = 0; i < h.size(); ++i)
        largest = std::max(largest, std::fabs(h[i] - before[i]));
    before = h;
    return largest <= schedule.steadyTolerance;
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

// What is due at the second the driver has reached: outputs, gauge
// samples, the steady check (which may end the run).
Status landed(const TerrainGrid& grid, const SimulationDriver& driver, const FlowModel& model,
              Schedule& schedule, ResultWriter& writer, GaugeSet& gauges, RunReport& result)
{
    const double t = driver.time;
    if (schedule.outputsDone < schedule.outputs.size() && t == schedule.outputs[schedule.outputsDone]) {
        ++schedule.outputsDone;
        const Status written = writer.writeSnapshot(grid, model, t);
        if (!written)
            return written;
    }
    if (schedule.gaugeEvery > 0.0 && t == schedule.nextGauge()) {
        ++schedule.gaugesDone;
        gauges.sample(grid, model, t);
    }
    if (schedule.steadyTolerance > 0.0 && t == schedule.nextMinute()) {
        ++schedule.minutesDone;
        if (steadyNow(grid, schedule))
            result.steadyAt = t;
    }
    return Status::ok();
}

// The steps of a timed run, each output time landed on exactly.
Status runTimed(const RunOptions& o, Schedule& schedule, TerrainGrid& grid,
                SimulationSession& session, SimulationDriver& driver, RunState& state,
                GaugeSet& gauges, const RunCallbacks& callbacks, RunReport& result)
{
    FlowModel& model = session.model(grid);
    while (driver.time < o.duration && result.steadyAt < 0.0
           && !(result.stopped = stopAsked(callbacks))) {
        const double before = driver.time;
        const double stop = schedule.next(o.duration);
        session.step(grid, driver, stop);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (driver.stalled(before, stop)) {
            char when[32];
            std::snprintf(when, sizeof when, "%.6g", before);
            return Status::error(Status::Code::Stalled, when, {});
        }
        const Status due = landed(grid, driver, model, schedule, state.writer, gauges, result);
        if (!due)
            return due;
        state.position.outputs = static_cast<long long>(schedule.outputsDone);
        const Status saved = checkpointIfDue(o, grid, session, driver, state);
        if (!saved)
            return saved;
        report(callbacks, int(timedProgressSteps * (driver.time / o.duration)),
               timedProgressSteps);
    }
    // The last sample is the end's, wherever the run stopped.
    if (schedule.gaugeEvery > 0.0 && (gauges.samples.empty() || gauges.samples.back().time != driver.time))
        gauges.sample(grid, model, driver.time);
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

// The gauge file of the run, read for its grid before anything is written.
Status readGauges(const RunOptions& o, const TerrainGrid& grid, GaugeSet& gauges,
                  RunReport& result)
{
    if (o.gauges.empty())
        return Status::ok();
    std::string problem;
    std::string text;
    if (!readLocalFile(o.gauges, GaugeSet::maxTextSize, text, problem))
        return Status::error(Status::Code::Unreadable, o.gauges, problem);
    if (!gauges.read(text, grid, &result.gaugeError))
        return Status::error(Status::Code::BadGauges, o.gauges, {});
    const double samples = std::floor(o.duration / o.gaugeEvery) + 2.0;
    if (samples * double(gauges.gauges.size()) > GaugeSet::maxReadings) {
        result.gaugeError.problem = GaugeSet::Problem::TooManyReadings;
        result.gaugeError.text = std::to_string(gauges.gauges.size());
        return Status::error(Status::Code::BadGauges, o.gauges, {});
    }
    return Status::ok();
}

ResultPlan planOf(const RunOptions& o, bool timed)
{
    ResultPlan plan;
    plan.timed = timed;
    plan.velocities = o.model.kind == FlowKind::ShallowWater;
    plan.every = timed ? 0 : o.every;
    plan.iterations = o.iterations;
    plan.outputEvery = timed ? o.outputEvery : 0.0;
    plan.duration = o.duration;
    plan.checkpoints = o.checkpointEvery > 0.0;
    if (timed) {
        plan.times = o.outputTimes;
        plan.snapshots = o.snapshots;
        plan.hazard = o.hazard;
        plan.wetDuration = o.wetDuration;
        plan.gauges = !o.gauges.empty();
    }
    plan.extraFiles = o.extraFiles;
    return plan;
}

// What a timed run keeps track of beyond the driver's own: hazard, wet
// times, the stops of its outputs, gauges and steady check.
Schedule prepareTimed(const RunOptions& o, const ResultPlan& plan, const TerrainGrid& grid,
                      FlowModel& model, SimulationDriver& driver, GaugeSet& gauges)
{
    driver.trackTimes(o.arrivalDepth);
    if (o.hazard)
        model.trackHazard(grid, o.debrisFactor);
    if (o.wetDuration)
        driver.trackWetDuration(grid);
    Schedule schedule;
    schedule.outputs = plan.outputTimes();
    if (!gauges.empty()) {
        schedule.gaugeEvery = o.gaugeEvery;
        gauges.sample(grid, model, 0.0);
    }
    if (o.untilSteady > 0.0) {
        schedule.steadyTolerance = o.untilSteady;
        schedule.reference = grid.water;
    }
    return schedule;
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
    GaugeSet gauges;
    // Inputs are read before anything is written.
    ModelSettings settings = o.model;
    // Inputs are read before anything is written.
    result.status = readForcingFiles(timed ? o.rainGrids : std::string(), o.rainVariable,
                                     o.rainSeries, o.rain, grid, forcing);
    if (result.status)
        result.status = readManningLayer(o, grid, settings);
    if (result.status && timed && !o.landcover.empty())
        result.status = applyLandCover(o.landcover, o.landcoverTable, grid, settings);
    if (result.status && timed)
        result.status = readGauges(o, grid, gauges, result);
    if (!result.status)
        return result;
    ResultPlan plan = planOf(o, timed);
    plan.infiltration = timed && settings.infiltration.any();
    std::unique_ptr<ResultWriter> writer =
        o.netCdf && timed ? makeNetCdfWriter() : makeRasterSeriesWriter(o.format);
    // Held until the run returns; a second run into the folder is refused
    // rather than writing over the files of this one. Taken before the
    // writer looks into the folder, which with --overwrite removes what an
    // old run left there: never the files of a run still writing them.
    std::error_code made;
    std::filesystem::create_directories(o.output, made);
    const FolderLock lock(o.output);
    if (!lock.held() && std::filesystem::is_directory(o.output, made))
        result.status = Status::error(Status::Code::Locked, o.output, {});
    // A resumed run writes its own files again.
    if (result.status)
        result.status = writer->open(o.output, plan, o.overwrite || resuming);
    if (result.status && !lock.held())
        result.status = Status::error(Status::Code::Locked, o.output, {});
    if (result.status && plan.checkpoints && !o.overwrite && !resuming && taken(checkpointPath(o.output)))
        result.status = Status::error(Status::Code::Exists, checkpointPath(o.output), {});
    if (!result.status)
        return result;

    WaterPropagator propagator(initialRate);
    SimulationSession session(propagator);
    session.settings = settings;
    session.forcing = forcing;
    FlowModel& model = session.model(grid);
    result.status = readBoundaries(timed ? o.boundaries : std::string(), grid, session, result);
    if (!result.status)
        return result;
    SimulationDriver driver;
    // The budget's rows go to budget.csv as they come, so that a long run
    // keeps none of them; a checkpoint holds the whole history, so a run
    // that takes or resumes them keeps it.
    if (!plan.checkpoints && !resuming) {
        result.status = writer->streamBudget(area);
        if (!result.status)
            return result;
        driver.streamHistory(writer->budgetRows());
    }
    driver.restart(grid);
    if (!driver.budgetFinite()) {
        result.status = notFinite(driver);
        return result;
    }
    Schedule schedule;
    if (timed)
        schedule = prepareTimed(o, plan, grid, model, driver, gauges);
    RunState state{*writer, {}, inputs};
    if (resuming) {
        result.status = restoreRun(resumed, grid, driver, model, *writer, state.position);
        resumed = Checkpoint();
        if (!result.status) {
            result.status = Status::error(result.status.code(), o.resume, result.status.reason());
            return result;
        }
        schedule.outputsDone = static_cast<std::size_t>(state.position.outputs);
    }

    const auto start = std::chrono::steady_clock::now();
    result.status = timed ? runTimed(o, schedule, grid, session, driver, state, gauges, callbacks, result)
                          : runIterations(o, grid, session, driver, state, callbacks, result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.steps = driver.iterations;
    result.simulated = driver.time;
    if (result.status)
        result.status = writer->close(grid, driver, model);
    if (result.status && plan.gauges)
        result.status = writer->writeGauges(gauges);
    result.balanceError = driver.history.back().balanceError * area;
    if (result.status && callbacks.finished)
        result.status = callbacks.finished(RunResults{grid, driver, gauges, model});
    return result;
}
