#ifndef RESULTWRITER_H
#define RESULTWRITER_H

#include "io/budgetstream.h"
#include "io/rasterfile.h"
#include "simulation/status.h"

#include <memory>
#include <string>
#include <vector>

class BudgetSink;
class FlowModel;
class GaugeSet;
class SimulationDriver;
class StateReader;
class StateWriter;
class TerrainGrid;

// What a run will write, so that a writer can check every name before the
// run begins.
struct ResultPlan {
    bool timed = false;       // the physical models: outputs by simulated second, time layers
    bool velocities = false;  // the velocity east and north at each cell's largest speed
    bool infiltration = false; // a timed run's soil takes water in: its cumulative depth
    int every = 0;            // depths after iterations every, 2 every, ... (0: none)
    int iterations = 0;
    double outputEvery = 0.0; // depths at seconds outputEvery, 2 outputEvery, ... (0: none)
    double duration = 0.0;
    // The run takes checkpoints: the writer keeps what it has written where
    // a resumed run finds it again.
    bool checkpoints = false;
    // Further seconds of a timed run's outputs, beside outputEvery's (within
    // the duration; a second in both lists is written once).
    std::vector<double> times;
    bool snapshots = false;   // the level and velocity-x, -y beside each depth of a timed run
    bool hazard = false;      // the hazard rating and its classes at the end
    bool wetDuration = false; // the seconds each cell spent deeper than the arrival depth
    bool gauges = false;      // the gauges' series
    // Files the caller writes into the folder after the run (pictures, a
    // report), checked with the writer's own.
    std::vector<std::string> extraFiles;

    // How many depths a timed run writes: k outputEvery up to the duration,
    // the last one kept when rounding puts it a hair beyond.
    long long timedOutputs() const;
    // The second of the k-th of them (from 1): k outputEvery, the last one
    // the duration itself.
    double outputTime(long long k) const;
    // Every second of a timed run's outputs, in increasing order: those of
    // outputEvery and the listed times, each once.
    std::vector<double> outputTimes() const;
};

// The results of a run leave through a writer: open prepares the folder,
// writeDepths writes the layers of one output time, close the layers of the
// end of the run and the budget. A writer owns the file names and writes
// every file whole or not at all; one implementation per format.
class ResultWriter
{
public:
    virtual ~ResultWriter() = default;

    // Makes the folder if need be and checks that it can be written in and
    // that, unless overwrite, no file of the plan is there already.
    virtual Status open(const std::string& folder, const ResultPlan& plan, bool overwrite) = 0;
    // The water depths after an iteration (a run by iterations) or at a
    // simulated second (a timed run), and what the format keeps of the
    // model's state with them.
    virtual Status writeDepths(const TerrainGrid& grid, const FlowModel& model, int iteration,
                               double time) = 0;
    // The layers of a timed run at a simulated second: the depth and, with
    // plan.snapshots, the level and velocities of model (outputlayers.h).
    virtual Status writeSnapshot(const TerrainGrid& grid, const FlowModel& model, double time) = 0;
    // The gauges' readings of the whole run (with plan.gauges).
    virtual Status writeGauges(const GaugeSet& gauges) = 0;
    // The end of the run: altitude, depth, maximum depth, surface and the
    // budget; for a timed run also the model's largest speeds, the second
    // of each maximum depth, the second of arrival and, with infiltration,
    // the depth each cell's soil took in, and with velocities
    // their components at the largest speed.
    virtual Status close(const TerrainGrid& grid, const SimulationDriver& driver,
                         const FlowModel& model) = 0;

    // Makes close write budget.csv from the rows handed to budgetRows() as
    // the run makes them, in place of the driver's history (which then
    // keeps two: SimulationDriver::streamHistory), for a run whose rows
    // would not fit in memory. After open; volumes multiplied by cellArea.
    // A writer that cannot stream leaves budgetRows() null.
    virtual Status streamBudget(double cellArea)
    {
        (void)cellArea;
        return Status::ok();
    }
    // Where the driver hands its rows after streamBudget; null if it does not stream.
    virtual BudgetSink* budgetRows() { return nullptr; }
    // With plan.checkpoints, streamBudget writes into a file that outlives
    // the run (BudgetStream::openKept): markBudget says what it holds for a
    // checkpoint, and resumeBudget, in place of streamBudget, goes on from
    // such a mark. A writer that cannot keep its budget so fails both.
    virtual Status markBudget(BudgetStream::Mark* mark)
    {
        (void)mark;
        return Status::error(Status::Code::WriteFailed, {}, "bilan non tenu");
    }
    virtual Status resumeBudget(double cellArea, const BudgetStream::Mark& mark)
    {
        (void)cellArea;
        (void)mark;
        return Status::error(Status::Code::WriteFailed, {}, "bilan non tenu");
    }

    // What the writer needs to go on after a checkpoint, appended to state;
    // a writer whose files are each finished when written keeps nothing.
    virtual void saveState(StateWriter& state) const { (void)state; }
    // Goes on from a saved state, after open on the same folder and plan.
    virtual Status restoreState(StateReader& state, const TerrainGrid& grid)
    {
        (void)state;
        (void)grid;
        return Status::ok();
    }
};

// A writer of one raster file per layer and output time, in this format
// (".tif" or ".asc"), named "depth-NNNNNN" after an iteration and
// "depth-TTTTTTT" at a second, "altitude", "depth", "max-depth", "surface",
// "velocity", "velocity-x", "velocity-y", "max-time", "arrival",
// "infiltrated" (cumulative, m, with infiltration) and "budget.csv" at the end;
// with the plan's choices "level-T", "velocity-x-T", "velocity-y-T" beside each
// depth-T, "hazard", "hazard-class" (bytes), "wet-duration" and "gauges.csv".
std::unique_ptr<ResultWriter> makeRasterSeriesWriter(RasterFormat format);

// A writer of one NetCDF file, results.nc, with every layer and output time
// (see NetCdfWriter), and budget.csv.
std::unique_ptr<ResultWriter> makeNetCdfWriter();

#endif
