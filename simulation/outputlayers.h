#ifndef OUTPUTLAYERS_H
#define OUTPUTLAYERS_H

#include <vector>

class FlowModel;
class SimulationDriver;
class TerrainGrid;

// The layers a run writes beyond the grid's own, worked out once here for
// every result format, in grid layout.

// What a timed run can write at each output time, besides the depth.
enum class SnapshotLayer {
    Depth,     // m
    Level,     // ground + depth, m
    VelocityX, // m/s, positive east; 0 where dry
    VelocityY, // m/s, positive north; 0 where dry
    Speed,     // m/s
};

// The file or variable name of a layer: "depth", "level", "velocity-x",
// "velocity-y", "speed".
const char* snapshotName(SnapshotLayer layer);

// A layer of the water now.
std::vector<double> snapshotLayer(const TerrainGrid& grid, const FlowModel& model,
                                  SnapshotLayer layer);

// The largest hazard rating of each cell (the model's), 0 where the water
// was never as deep as hazard::wetDepth (the driver's maximum depths).
std::vector<double> hazardLayer(const FlowModel& model, const SimulationDriver& driver);

// The hazard class of each cell (hazardrating.h), 0 to 4.
std::vector<double> hazardClassLayer(const FlowModel& model, const SimulationDriver& driver);

#endif
