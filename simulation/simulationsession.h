#ifndef SIMULATIONSESSION_H
#define SIMULATIONSESSION_H

#include "simulation/boundaryconditions.h"
#include "simulation/flowmodel.h"
#include "simulation/forcing.h"
#include "simulation/modelsettings.h"

#include <memory>

class SimulationDriver;
class TerrainGrid;
class WaterPropagator;

// What runs a simulation besides its grid and driver, the same for the
// window and the batch run: which model with which settings, its forcing
// and its boundaries. The models are built here from the settings, and
// only here; each kind is built once and keeps its state while another
// runs, until forget().
class SimulationSession
{
public:
    // The propagation model steps with this propagator, which stays the caller's.
    explicit SimulationSession(WaterPropagator& propagator);
    ~SimulationSession();

    ModelSettings settings;
    Forcing forcing;
    BoundaryConditions boundaries;

    // The model of settings.kind, configured with the settings; built and
    // reset on grid the first time that kind is asked for.
    FlowModel& model(const TerrainGrid& grid);

    // One step of the current model towards simulated second until, through
    // the driver (drain, stock-taking, record).
    StepResult step(TerrainGrid& grid, SimulationDriver& driver, double until);

    // Puts the model of settings.kind at rest on grid, building it if need
    // be; the boundaries stay.
    void restartModel(const TerrainGrid& grid);

    // Puts every model built at rest on grid; the boundaries stay.
    void reset(const TerrainGrid& grid);

    // Replaces the boundaries, in every model built and those built later.
    void setBoundaries(const BoundaryConditions& conditions);

    // Forgets the models and the boundaries (a new terrain).
    void forget();

private:
    // Resets a model on grid and gives it the boundaries.
    void atRest(FlowModel& m, const TerrainGrid& grid) const;

    WaterPropagator& propagator;
    std::unique_ptr<FlowModel> models[flowKinds]; // by FlowKind
};

#endif
