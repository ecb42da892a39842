#ifndef SIMULATIONRUN_H
#define SIMULATIONRUN_H

#include "run/runoptions.h"
#include "simulation/boundaryconditions.h"
#include "simulation/gaugeset.h"
#include "simulation/status.h"

#include <functional>
#include <string>

class BandShare;
class BoundaryConditions;
class FlowModel;
class SimulationDriver;
class TerrainGrid;

// What a run leaves at its end, for RunCallbacks::finished.
struct RunResults {
    const TerrainGrid& grid;
    const SimulationDriver& driver;
    const GaugeSet& gauges;
    const FlowModel& model;
};

// How a run reports and is stopped: progress(done, total) after each step
// (done of total steps for a run by iterations; thousandths of the
// duration for a timed run), and stop() asked before each step: true ends
// the run early, with the results of the steps done written.
struct RunCallbacks {
    std::function<void(int done, int total)> progress;
    std::function<bool()> stop;
    // Called once the results are written, with the state at the end (for
    // pictures and reports drawn by the caller); a failure it returns
    // becomes the run's.
    std::function<Status(const RunResults&)> finished;
};

// What a run did.
struct RunReport {
    Status status;            // what failed, if anything
    bool stopped = false;     // ended early by RunCallbacks::stop
    int steps = 0;            // iterations or time steps run
    double seconds = 0.0;     // wall-clock seconds of the steps
    double simulated = 0.0;   // simulated seconds (a timed run)
    double balanceError = 0.0; // m3, at the end
    // With untilSteady: the simulated second it was found steady (negative: never).
    double steadyAt = -1.0;
    // What was wrong with the gauge file, when status is BadGauges.
    GaugeSet::Error gaugeError;
    // What was wrong with the boundary file, when it was read and refused
    // (status Invalid, its reason in English).
    bool boundariesRefused = false;
    BoundaryConditions::ReadError boundaryError;
    // In a run shared among processes whose inputs could not all be used
    // (sharedFailure): every process holds the failure a single process
    // would meet first, and failedProcess is the one that met it when some
    // others met none (-1 when every one did).
    bool sharedFailure = false;
    int failedProcess = -1;
};

// Runs the simulation on grid (its cell size and starting water set) as
// the options say: reads the boundary file, prepares the output folder,
// steps through one driver and writes the results. The same driver and
// models as the window's.
RunReport runSimulation(const RunOptions& options, TerrainGrid& grid,
                        const RunCallbacks& callbacks = {});

// Runs this process's share of a simulation over a terrain split among
// processes (every process calls it at once): kept is the process's band
// with its halo rows, boundaries the conditions as they apply to kept (the
// edges cut between bands closed). Each step is the whole terrain's; after
// it the halo rows come from their bands. The results are the whole
// terrain's files, which a single process writes for the same run.
// outline is the whole terrain without its cells (terrainOutline), on which
// the gauges are read.
RunReport runSimulationBand(const RunOptions& options, TerrainGrid& kept, const BandShare& share,
                            const BoundaryConditions& boundaries, const TerrainGrid& outline,
                            const RunCallbacks& callbacks = {});

// Reads a boundary file for grid; an empty path leaves conditions as they
// are. A file that the reader refuses fills refused's boundary fields.
Status readBoundaryFile(const std::string& path, const TerrainGrid& grid,
                        BoundaryConditions& conditions, RunReport* refused = nullptr);

// Where a run into folder keeps its checkpoint: checkpoint.mvck.
std::string checkpointPath(const std::string& folder);

#endif
