/*
 * Builds flow models on demand, one slot per kind, and passes the one the settings now name to the
 * driver for each step. Switching kinds leaves the other models' state untouched, so going back to
 * one resumes its old state unless restartModel() or reset() comes first.
 */
#include "simulation/simulationsession.h"

#include "simulation/inertialflow.h"
#include "simulation/propagationflow.h"
#include "simulation/shallowwatermodel.h"
#include "simulation/simulationdriver.h"

SimulationSession::SimulationSession(WaterPropagator& propagator) : propagator(propagator)
{
}

SimulationSession::~SimulationSession() = default;

FlowModel& SimulationSession::model(const TerrainGrid& grid)
{
    std::unique_ptr<FlowModel>& m = models[int(settings.kind)];
    const bool fresh = !m;
    if (fresh) {
        switch (settings.kind) {
        case FlowKind::Propagation:
            m = std::make_unique<PropagationFlow>(propagator);
            break;
        case FlowKind::Inertial:
            m = std::make_unique<InertialFlow>();
            break;
        case FlowKind::ShallowWater:
            m = std::make_unique<ShallowWaterModel>();
            break;
        }
    }
    // Runs on each call, so changed settings reach a model built earlier by its next step.
    m->configure(settings);
    // Resetting an existing model here would wipe its state at each step.
    if (fresh)
        atRest(*m, grid);
    return *m;
}

void SimulationSession::atRest(FlowModel& m, const TerrainGrid& grid) const
{
    m.reset(grid);
    m.setBoundaries(boundaries);
}

StepResult SimulationSession::step(TerrainGrid& grid, SimulationDriver& driver, double until)
{
    return driver.step(grid, model(grid), forcing, until);
}

void SimulationSession::restartModel(const TerrainGrid& grid)
{
    // A model built now is at rest already.
    const bool built = models[int(settings.kind)] != nullptr;
    // Fills an empty slot, so built has to be read before this call.
    FlowModel& m = model(grid);
    if (built)
        atRest(m, grid);
}

void SimulationSession::reset(const TerrainGrid& grid)
{
    for (std::unique_ptr<FlowModel>& m : models)
        if (m)
            atRest(*m, grid);
}

void SimulationSession::setBoundaries(const BoundaryConditions& conditions)
{
    // Kept as well as passed on, since atRest() gives this copy to models built later.
    boundaries = conditions;
    for (std::unique_ptr<FlowModel>& m : models)
        if (m)
            m->setBoundaries(boundaries);
}

void SimulationSession::forget()
{
    // Emptied slots make the next model() call build afresh and reset on the grid it is given;
    // settings and forcing stay.
    for (std::unique_ptr<FlowModel>& m : models)
        m.reset();
    boundaries = BoundaryConditions();
}
