#include "simulation/inertialflow.h"

#include "simulation/forcing.h"
#include "simulation/modelsettings.h"
#include "terrain/terraingrid.h"

#include <algorithm>

InertialFlow::InertialFlow() : owned(std::make_unique<InertialModel>()), model(*owned)
{
}

InertialFlow::InertialFlow(InertialModel& model) : model(model)
{
}

// Rain and the cell size in the settings are set at every step, from the
// forcing and the grid.
void InertialFlow::configure(const ModelSettings& settings)
{
    model.settings = settings.inertial;
    sources.configure(settings.infiltration);
    model.manningCells = settings.manningCells;
}

void InertialFlow::setBoundaries(const BoundaryConditions& boundaries)
{
    model.boundaries = boundaries;
}

void InertialFlow::reset(const TerrainGrid& grid)
{
    model.reset(grid);
    sources.reset(grid);
}

void InertialFlow::saveState(StateWriter& state) const
{
    model.saveState(state);
}

bool InertialFlow::restoreState(StateReader& state)
{
    return model.restoreState(state);
}

StepResult InertialFlow::step(TerrainGrid& grid, const Forcing& forcing, double maxDt)
{
    InertialSettings& s = model.settings;
    // Read in the middle of the longest step it may take: the driver ends
    // steps where the rate changes, so that is the rate of the whole step.
    const double rate = forcing.rateAt(model.time + 0.5 * std::min(maxDt, s.maxTimeStep));
    s.rainMmPerHour = std::max(0.0, rate);
    s.evaporationMmPerHour = std::max(0.0, -rate);
    s.cellSizeX = grid.cellSizeX;
    s.cellSizeY = grid.cellSizeY;
    const double area = grid.cellSizeX * grid.cellSizeY;
    const double rain = model.rainVolume;
    const double evaporation = model.evaporationVolume;
    const double inflow = model.inflowVolume;
    const double outflow = model.outflowVolume;
    StepResult result;
    model.cellSources = sources.active(forcing) ? &sources : nullptr;
    model.cellForcing = &forcing;
    result.dt = model.step(grid, maxDt);
    model.cellSources = nullptr;
    model.cellForcing = nullptr;
    result.changed = true;
    result.volumes.rain = (model.rainVolume - rain) / area;
    result.volumes.evaporation = (model.evaporationVolume - evaporation) / area;
    result.volumes.inflow = (model.inflowVolume - inflow) / area;
    result.volumes.outflow = (model.outflowVolume - outflow) / area;
    if (sources.active(forcing)) {
        // The model's own volumes are of its uniform rain; these of the cells'.
        const CellSources::Volumes& cell = model.cellVolumes;
        result.volumes.rain += cell.rain;
        result.volumes.evaporation += cell.evaporation;
        result.volumes.infiltration = cell.infiltration;
    }
    return result;
}
