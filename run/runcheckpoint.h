#ifndef RUNCHECKPOINT_H
#define RUNCHECKPOINT_H

#include "io/budgetstream.h"
#include "io/checkpointfile.h"
#include "simulation/modelsettings.h"
#include "simulation/status.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FlowModel;
class GaugeSet;
class ResultWriter;
class SimulationDriver;
class TerrainGrid;

// The sections of a checkpoint and who writes them:
//
//   TERR  the terrain it was taken on: cell sizes, hashes of the altitudes
//         and of the cells without data (checkTerrain)
//   GRID  the water depths
//   DRIV  the driver: budget, clock, maxima and their times, history, probes
//   MODL  the flow model's kind, then its own state (FlowModel::saveState)
//   DINF  the driver's infiltration: its total and each record's
//   SOIL  a physical model's soil: its methods, a hash of which cell takes
//         which, and each cell's cumulative infiltration and rain
//         (CellSources::saveState)
//   OPTS  a batch run's options, as its command line gave them
//   FILE  every input file of a batch run: path, size, hash
//   RUN   where a batch run stands: outputs written, checkpoints taken
//   OUTP  the result writer's state (ResultWriter::saveState)
//   GAUG  a timed run's gauges: the samples taken at their interval, then
//         every sample (GaugeSet::saveSamples); only with gauges
//   STDY  a timed run's steady check: the minutes checked, the second it
//         was found steady and the depths at the last check; only with it
//   BUDG  how far budget.csv was written then: its size and contentHash
//         (the driver's history in DRIV then holds the start and the latest
//         row only); absent from a checkpoint whose DRIV holds every row
//   LAYR  where each layer of the grid lies in the sections before it
//         (StateWriter::putLayer), so that a process holding a band of the
//         terrain reads its rows alone; the last section
//
// The first six are a simulation's state, which the window saves and
// resumes too; the others are a batch run's. A new kind of state is one
// more section: its tag, a line in saveRun (or saveSimulation, if the
// window keeps it as well) and its reading in restoreRun.

// An input file as a checkpoint knows it.
struct InputIdentity {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

// The size and hash of each file; the first that cannot be read fails.
Status identifyInputs(const std::vector<std::string>& paths, std::vector<InputIdentity>& inputs);

// The simulation's state: TERR, GRID, DRIV, MODL, DINF and SOIL.
void saveSimulation(Checkpoint& checkpoint, const TerrainGrid& grid,
                    const SimulationDriver& driver, const FlowModel& model, FlowKind kind);

// OtherTerrain (the reason says how) unless the checkpoint was taken on a
// terrain of this size, cell size, altitudes and cells without data.
Status checkTerrain(const Checkpoint& checkpoint, const TerrainGrid& grid);

// What TERR and the header know of a terrain; a band of one held by a
// process has the whole terrain's (its hashes gathered from every band).
struct TerrainIdentity {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double cellSizeX = 0.0;
    double cellSizeY = 0.0;
    std::uint64_t altitudes = 0; // contentHash of the altitudes, grid order
    std::uint64_t noData = 0;    // and of the cells without data
};
TerrainIdentity terrainIdentity(const TerrainGrid& grid);
Status checkTerrain(const Checkpoint& checkpoint, const TerrainIdentity& terrain);
// Makes the checkpoint one of that terrain: its size and TERR.
void setTerrain(Checkpoint& checkpoint, const TerrainIdentity& terrain);

// LAYR, from the layers the sections marked, for a checkpoint of the whole
// terrain; the last section.
void addLayerMap(Checkpoint& checkpoint);

// The kind of model the checkpoint holds; false if it holds none.
bool savedKind(const Checkpoint& checkpoint, FlowKind& kind);

// Puts the water, the driver and the model (of the saved kind, reset on
// grid) back as they were; Invalid when the sections do not fit the grid.
// The grid's water changes only on success.
Status restoreSimulation(const Checkpoint& checkpoint, TerrainGrid& grid,
                         SimulationDriver& driver, FlowModel& model);

// Where a batch run stands beside its simulation.
struct RunPosition {
    long long outputs = 0;     // output times written
    long long checkpoints = 0; // checkpoints taken
};

// A batch run's whole checkpoint.
Checkpoint saveRun(const std::vector<std::pair<std::string, std::string>>& arguments,
                   const std::vector<InputIdentity>& inputs, const TerrainGrid& grid,
                   const SimulationDriver& driver, const FlowModel& model, FlowKind kind,
                   const ResultWriter& writer, const RunPosition& position);

// Whether a run with these arguments and inputs may go on from the
// checkpoint: OptionDiffers naming the first option that is not the
// recorded one, InputChanged naming the first file that changed.
Status checkRun(const Checkpoint& checkpoint,
                const std::vector<std::pair<std::string, std::string>>& arguments,
                const std::vector<InputIdentity>& inputs);

// The gauges of a timed run (GAUG), with the count of samples taken at
// their interval; restoreGauges puts them back for the same gauges.
void saveGauges(Checkpoint& checkpoint, long long gaugesDone, const GaugeSet& gauges);
Status restoreGauges(const Checkpoint& checkpoint, long long& gaugesDone, GaugeSet& gauges);

// The steady check of a timed run (STDY): the minutes checked, the second
// it was found steady (negative: not yet) and the depths at the last
// check; restoreSteadyCheck takes depths of exactly `cells` cells.
void saveSteadyCheck(Checkpoint& checkpoint, long long minutesDone, double steadyAt,
                     const std::vector<double>& depths);
Status restoreSteadyCheck(const Checkpoint& checkpoint, std::size_t cells, long long& minutesDone,
                          double& steadyAt, std::vector<double>& depths);

// How far budget.csv stood (BUDG); restoreBudgetMark sets found to whether
// the checkpoint has one, and is Invalid when it cannot be read.
void saveBudgetMark(Checkpoint& checkpoint, const BudgetStream::Mark& mark);
Status restoreBudgetMark(const Checkpoint& checkpoint, bool& found, BudgetStream::Mark& mark);

// Puts a batch run back: its simulation, its position and its writer.
Status restoreRun(const Checkpoint& checkpoint, TerrainGrid& grid, SimulationDriver& driver,
                  FlowModel& model, ResultWriter& writer, RunPosition& position);

#endif
