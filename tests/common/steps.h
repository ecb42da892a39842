#ifndef STEPS_H
#define STEPS_H

#include "simulation/forcing.h"
#include "simulation/inertialflow.h"
#include "simulation/propagationflow.h"
#include "simulation/simulationdriver.h"

// The steps the tests run through the driver, in the terms they were
// written in: an iteration of the panel's settings, a physical step with
// the model's own rain.

struct IterationSettings {
    int rain = 0;            // mm per 100 iterations; negative evaporates
    bool propagation = true; // run the propagation step
    int ratePercent = 25;    // share of the movable water that leaves a cell
};

// One iteration through the driver; whether the water may have changed.
inline bool iterate(SimulationDriver& driver, TerrainGrid& grid, WaterPropagator& propagator,
                    const IterationSettings& s)
{
    PropagationFlow flow(propagator);
    ModelSettings settings;
    settings.propagation.propagation = s.propagation;
    settings.propagation.ratePercent = s.ratePercent;
    flow.configure(settings);
    return driver.step(grid, flow, Forcing::uniform(s.rain), 0.0).changed;
}

// One physical step towards until through the driver, raining as the
// model's settings say; the step in seconds.
inline double stepInertial(SimulationDriver& driver, TerrainGrid& grid, InertialModel& model,
                           double until)
{
    InertialFlow flow(model);
    const InertialSettings& s = model.settings;
    const double rate = s.rainMmPerHour > 0.0 ? s.rainMmPerHour : -s.evaporationMmPerHour;
    return driver.step(grid, flow, Forcing::uniform(rate), until).dt;
}

#endif
