#ifndef INFILTRATIONSETTINGS_H
#define INFILTRATIONSETTINGS_H

#include "simulation/infiltrationmethod.h"

#include <cstdint>
#include <memory>
#include <vector>

// How the soil of each cell takes water in, for the physical models: one
// method everywhere, or a method per cell out of a short table (a land
// cover's classes).
struct InfiltrationSettings {
    // methods[0] is the method of every cell without one of its own.
    std::vector<InfiltrationMethod> methods{InfiltrationMethod()};
    // For each cell (grid layout), its index in methods; null: 0 everywhere.
    // Shared, since settings are copied whole.
    std::shared_ptr<const std::vector<std::uint16_t>> methodCells;

    // Whether any cell takes water in at all.
    bool any() const
    {
        for (const InfiltrationMethod& m : methods)
            if (m.kind != InfiltrationMethod::Kind::None)
                return true;
        return false;
    }
};

#endif
