#include "run/simulationrun.h"

#include "io/celllayer.h"
#include "io/localfile.h"
#include "io/rasterplacement.h"
#include "io/resultwriter.h"
#include "parallel/bandgauges.h"
#include "parallel/bandnetcdfwriter.h"
#include "parallel/bandresultwriter.h"
#include "parallel/bandshare.h"
#include "run/forcingfiles.h"
#include "io/folderlock.h"
#include "run/runcheckpoint.h"
#include "simulation/gaugeset.h"
#include "simulation/gridshare.h"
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

// A band's part in a run shared among processes.
struct Band {
    const BandShare& share;
    const BoundaryConditions& boundaries;
    const TerrainGrid& outline; // the whole terrain's size, georeferencing and cells without data
};

// Every gauge's reading now, as the sample of second time.
void sampleGauges(GaugeSet& gauges, const TerrainGrid& grid, const FlowModel& model, double time,
                  const Band* band)
{
    if (band)
        sampleBandGauges(gauges, grid, model, time, band->share);
    else
        gauges.sample(grid, model, time);
}

Status readBoundaries(const std::string& path, const TerrainGrid& grid, SimulationSession& session,
                      RunReport& result)
{
    BoundaryConditions conditions;
    const Status status = readBoundaryFile(path, grid, conditions, &result);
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

// Manning's n of every cell from the run's raster, the uniform n where the
// raster has none; a value that is not a positive number fails the run.
Status readManningLayer(const RunOptions& o, const TerrainGrid& grid, ModelSettings& settings,
                        const TerrainRows* rows)
{
    if (o.manningRaster.empty() || o.model.kind == FlowKind::Propagation)
        return Status::ok();
    const double uniform = o.model.kind == FlowKind::ShallowWater ? o.model.shallowWater.manning
                                                                  : o.model.inertial.manning;
    CellLayer layer;
    const Status read = readManningRaster(o.manningRaster, grid, uniform, layer, rows);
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
// then becomes the depths now; over every band's own rows when shared.
bool steadyNow(const TerrainGrid& grid, Schedule& schedule, const GridShare* share)
{
    double largest = 0.0;
    const std::vector<double>& h = grid.water;
    std::vector<double>& before = schedule.reference;
    const auto [begin, end] = ownCells(share, grid.width, grid.height);
#pragma omp parallel for schedule(static) reduction(max : largest)
    for (std::size_t i = begin; i < end; ++i)
        largest = std::max(largest, std::fabs(h[i] - before[i]));
    before = h;
    if (share)
        largest = share->largest(largest);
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
    const Band* band = nullptr; // this process's, in a run shared among processes
    // A timed run's schedule, gauges and report (the second it was found
    // steady), which its checkpoints hold too; null for a run by iterations.
    const Schedule* schedule = nullptr;
    const GaugeSet* gauges = nullptr;
    const RunReport* result = nullptr;
};

// The gauges and the steady check of a timed run, beside the rest of its checkpoint.
void addTracks(Checkpoint& c, const RunState& state)
{
    if (!state.schedule)
        return;
    const Schedule& s = *state.schedule;
    if (s.gaugeEvery > 0.0)
        saveGauges(c, s.gaugesDone, *state.gauges);
    if (s.steadyTolerance > 0.0)
        saveSteadyCheck(c, s.minutesDone, state.result->steadyAt, s.reference);
}

// Those of a checkpoint back into the run.
Status restoreTracks(const Checkpoint& c, std::size_t cells, Schedule& schedule, GaugeSet& gauges,
                     RunReport& result)
{
    Status status;
    if (schedule.gaugeEvery > 0.0)
        status = restoreGauges(c, schedule.gaugesDone, gauges);
    if (status && schedule.steadyTolerance > 0.0)
        status = restoreSteadyCheck(c, cells, schedule.minutesDone, result.steadyAt,
                                    schedule.reference);
    return status;
}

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
    Checkpoint c = saveRun(o.arguments, state.inputs, grid, driver, session.model(grid),
                           o.model.kind, state.writer, state.position);
    addTracks(c, state);
    return writeCheckpoint(checkpointPath(o.output), c);
}

// The steps of a run by iterations.
Status runIterations(const RunOptions& o, TerrainGrid& grid, SimulationSession& session,
                     SimulationDriver& driver, RunState& state,
                     const RunCallbacks& callbacks, RunReport& result)
{
    ResultWriter& writer = state.writer;
    while (driver.iterations < o.iterations && !(result.stopped = stopAsked(callbacks))) {
        step(grid, session, driver, driver.time, state.band);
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
              Schedule& schedule, RunState& state, GaugeSet& gauges, RunReport& result)
{
    const double t = driver.time;
    if (schedule.outputsDone < schedule.outputs.size() && t == schedule.outputs[schedule.outputsDone]) {
        ++schedule.outputsDone;
        const Status written = state.writer.writeSnapshot(grid, model, t);
        if (!written)
            return written;
    }
    if (schedule.gaugeEvery > 0.0 && t == schedule.nextGauge()) {
        ++schedule.gaugesDone;
        sampleGauges(gauges, grid, model, t, state.band);
    }
    if (schedule.steadyTolerance > 0.0 && t == schedule.nextMinute()) {
        ++schedule.minutesDone;
        if (steadyNow(grid, schedule, driver.share))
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
        step(grid, session, driver, stop, state.band);
        if (!driver.budgetFinite())
            return notFinite(driver);
        if (driver.stalled(before, stop)) {
            char when[32];
            std::snprintf(when, sizeof when, "%.6g", before);
            return Status::error(Status::Code::Stalled, when, {});
        }
        const Status due = landed(grid, driver, model, schedule, state, gauges, result);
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
        sampleGauges(gauges, grid, model, driver.time, state.band);
    return Status::ok();
}

// Every file the run reads, in a fixed order.
std::vector<std::string> inputPaths(const RunOptions& o)
{
    std::vector<std::string> paths = o.inputFiles;
    // The rasters a rain-grid list names are not among them: the list is.
    for (const std::string* p : {&o.boundaries, &o.rainSeries, &o.manningRaster, &o.rainGrids,
                                 &o.landcover, &o.landcoverTable, &o.gauges})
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
                      FlowModel& model, SimulationDriver& driver, GaugeSet& gauges,
                      const Band* band)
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
        sampleGauges(gauges, grid, model, 0.0, band);
    }
    if (o.untilSteady > 0.0) {
        schedule.steadyTolerance = o.untilSteady;
        schedule.reference = grid.water;
    }
    return schedule;
}

// The writer of a band's share of the results, in the run's format.
std::unique_ptr<ResultWriter> bandWriter(const RunOptions& o, const BandShare& share)
{
    if (o.netCdf)
        return std::make_unique<BandNetCdfWriter>(share);
    return std::make_unique<BandResultWriter>(share, o.format);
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
    // Inputs are read before anything is written; a band reads only the
    // rows of each raster that its kept rows need.
    TerrainRows keptRows;
    if (band)
        keptRows = {band->share.bands.keptBegin(band->share.processes.rank()), band->share.bands.height()};
    const TerrainRows* rows = band ? &keptRows : nullptr;
    // Which of them failed, in the order they are read.
    int stage = 0;
    result.status = readForcingFiles(timed ? o.rainGrids : std::string(), o.rainVariable,
                                     o.rainSeries, o.rain, grid, forcing, rows);
    if (result.status) {
        stage = 1;
        result.status = readManningLayer(o, grid, settings, rows);
    }
    if (result.status && timed && !o.landcover.empty()) {
        stage = 2;
        result.status = applyLandCover(o.landcover, o.landcoverTable, grid, settings, rows);
    }
    if (result.status && timed) {
        stage = 3;
        result.status = readGauges(o, band ? band->outline : grid, gauges, result);
    }
    // Every band learns the failure a single process would have met.
    if (band) {
        bool alone = false;
        result.status = band->share.firstFailure(result.status, stage, result.failedProcess, alone);
        result.sharedFailure = !result.status;
        if (!alone)
            result.failedProcess = -1;
    }
    if (!result.status)
        return result;
    ResultPlan plan = planOf(o, timed);
    plan.infiltration = timed && settings.infiltration.any();
    std::unique_ptr<ResultWriter> writer = band ? bandWriter(o, band->share)
        : o.netCdf && timed                      ? makeNetCdfWriter()
                                                 : makeRasterSeriesWriter(o.format);
    // Held until the run returns (by process 0 alone in a shared run, which
    // writes every file); a second run into the folder is refused rather
    // than writing over the files of this one. Taken before the writer
    // looks into the folder, which with --overwrite removes what an old run
    // left there: never the files of a run still writing them.
    const bool writes = !band || band->share.processes.rank() == 0;
    std::error_code made;
    if (writes)
        std::filesystem::create_directories(o.output, made);
    const std::unique_ptr<FolderLock> lock = writes ? std::make_unique<FolderLock>(o.output) : nullptr;
    // A folder that could not be made is the writer's to report.
    bool busy = lock && !lock->held() && std::filesystem::is_directory(o.output, made);
    if (band)
        busy = band->share.total(busy ? 1 : 0) != 0;
    if (busy)
        result.status = Status::error(Status::Code::Locked, writes ? o.output : std::string(), {});
    // A resumed run writes its own files again.
    if (result.status)
        result.status = writer->open(o.output, plan, o.overwrite || resuming);
    bool locked = !lock || lock->held();
    if (band)
        locked = band->share.total(locked ? 0 : 1) == 0;
    if (result.status && !locked)
        result.status = Status::error(Status::Code::Locked, writes ? o.output : std::string(), {});
    if (result.status && plan.checkpoints && !o.overwrite && !resuming && taken(checkpointPath(o.output)))
        result.status = Status::error(Status::Code::Exists, checkpointPath(o.output), {});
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
        result.status = readBoundaries(timed ? o.boundaries : std::string(), grid, session, result);
        if (!result.status)
            return result;
    }
    SimulationDriver driver;
    driver.share = band ? &band->share : nullptr;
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
        schedule = prepareTimed(o, plan, grid, model, driver, gauges, band);
    RunState state{*writer, {}, inputs, band};
    if (timed) {
        state.schedule = &schedule;
        state.gauges = &gauges;
        state.result = &result;
    }
    if (resuming) {
        result.status = restoreRun(resumed, grid, driver, model, *writer, state.position);
        if (result.status && timed)
            result.status = restoreTracks(resumed, grid.water.size(), schedule, gauges, result);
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

} // namespace

std::string checkpointPath(const std::string& folder)
{
    return folder + "/checkpoint.mvck";
}

Status readBoundaryFile(const std::string& path, const TerrainGrid& grid,
                        BoundaryConditions& conditions, RunReport* refused)
{
    if (path.empty())
        return Status::ok();
    std::string problem;
    std::string text;
    if (!readLocalFile(path, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Invalid, path, problem);
    BoundaryConditions read;
    BoundaryConditions::ReadError error;
    if (read.read(text, grid, &error)) {
        conditions = read;
        return Status::ok();
    }
    if (refused) {
        refused->boundariesRefused = true;
        refused->boundaryError = error;
    }
    return Status::error(Status::Code::Invalid, path, error.english());
}

RunReport runSimulation(const RunOptions& o, TerrainGrid& grid, const RunCallbacks& callbacks)
{
    return runOn(o, grid, callbacks, nullptr);
}

RunReport runSimulationBand(const RunOptions& o, TerrainGrid& kept, const BandShare& share,
                            const BoundaryConditions& boundaries, const TerrainGrid& outline,
                            const RunCallbacks& callbacks)
{
    const Band band{share, boundaries, outline};
    return runOn(o, kept, callbacks, &band);
}
