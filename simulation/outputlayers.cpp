/*
 * Derives output layers cell by cell from the grid's depths and altitudes, the model's velocities
 * and hazard ratings, and the driver's maximum depths. Each function returns a new vector and
 * leaves its sources unchanged.
 */
#include "simulation/outputlayers.h"

#include "simulation/flowmodel.h"
#include "simulation/hazardrating.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <cmath>

const char* snapshotName(SnapshotLayer layer)
{
    switch (layer) {
    case SnapshotLayer::Depth: return "depth";
    case SnapshotLayer::Level: return "level";
    case SnapshotLayer::VelocityX: return "velocity-x";
    case SnapshotLayer::VelocityY: return "velocity-y";
    case SnapshotLayer::Speed: return "speed";
    }
    // Reached only by a value that is none of the enumerators; without a default label, compilers
    // can warn when a new layer has no name.
    return "";
}

std::vector<double> snapshotLayer(const TerrainGrid& grid, const FlowModel& model,
                                  SnapshotLayer layer)
{
    if (layer == SnapshotLayer::Depth)
        return grid.water;
    std::vector<double> values(grid.water.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (layer == SnapshotLayer::Level) {
            // On a dry cell the level is the ground's altitude, not 0.
            values[i] = grid.altitude[i] + grid.water[i];
            continue;
        }
        double east = 0.0, north = 0.0;
        model.velocity(grid, i, east, north);
        // The speed is the length of the velocity vector: 3 east and 4 north give 5.
        values[i] = layer == SnapshotLayer::VelocityX ? east
                  : layer == SnapshotLayer::VelocityY ? north
                                                      : std::sqrt(east * east + north * north);
    }
    return values;
}

std::vector<double> hazardLayer(const FlowModel& model, const SimulationDriver& driver)
{
    std::vector<double> values = model.hazardRatings();
    // Bounded by both sizes, so an empty set of ratings passes through as an empty layer.
    for (std::size_t i = 0; i < values.size() && i < driver.maxDepth.size(); ++i)
        if (!(driver.maxDepth[i] >= hazard::wetDepth))
            values[i] = 0.0;
    return values;
}

std::vector<double> hazardClassLayer(const FlowModel& model, const SimulationDriver& driver)
{
    std::vector<double> values = model.hazardRatings();
    // Starts from the model's own ratings rather than from hazardLayer's, since ratingClass is
    // given the maximum depth itself.
    for (std::size_t i = 0; i < values.size() && i < driver.maxDepth.size(); ++i)
        values[i] = hazard::ratingClass(values[i], driver.maxDepth[i]);
    return values;
}
