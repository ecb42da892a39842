#ifndef MODELSETTINGS_H
#define MODELSETTINGS_H

#include "simulation/inertialsettings.h"
#include "simulation/infiltrationsettings.h"
#include "simulation/shallowwatersettings.h"

#include <memory>
#include <vector>

// The flow models a simulation can run.
enum class FlowKind {
    Propagation, // the water propagation step, one per iteration
    Inertial,    // the local inertial shallow-water model, in simulated seconds
    ShallowWater, // the full shallow-water equations, finite volumes
};

// How many kinds there are, for tables indexed by FlowKind.
constexpr int flowKinds = 3;

// The settings of the propagation step, in the control panel's units.
struct PropagationSettings {
    bool propagation = true; // run the step at all
    int ratePercent = 25;    // share of the movable water that leaves a cell
};

// Which model runs and the settings of each; a model reads only its group.
struct ModelSettings {
    FlowKind kind = FlowKind::Propagation;
    PropagationSettings propagation;
    InertialSettings inertial;
    ShallowWaterSettings shallowWater;
    // Manning's n of each cell (grid layout, x + y * width) for the physical
    // models, in place of their uniform value; null: the uniform value
    // everywhere. Shared, since settings are copied whole.
    std::shared_ptr<const std::vector<double>> manningCells;
    // How the soil takes water in, for the physical models.
    InfiltrationSettings infiltration;
};

#endif
