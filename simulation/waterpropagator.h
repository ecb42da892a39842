#ifndef WATERPROPAGATOR_H
#define WATERPROPAGATOR_H

#include <vector>

class TerrainGrid;

// Moves water from every wet interior cell of a grid to its lower neighbours
// (all eight, diagonals weighted like the others), in proportion to the drop
// of the water surface towards each one.
//
// The step is synchronous: every transfer is worked out from the grid as it
// was when the step began and collected in the scratch layer `delta`, which
// is only then added to the water layer. Water received in a step is not
// passed on in the same step, and water on border cells never moves.
class WaterPropagator
{
public:
    // A propagator with the given rate (fraction 0.0 to 1.0) and no scratch layer yet.
    explicit WaterPropagator(double rate);

    WaterPropagator(const WaterPropagator&) = delete;
    WaterPropagator& operator=(const WaterPropagator&) = delete;

    // Rate used by the following steps: the fraction of a cell's movable water that leaves it.
    void setRate(double rate);

    // One propagation step on the grid's water layer, in place; altitudes are only read.
    void step(TerrainGrid* grid);

    double rate;
    int width;
    int height;
    std::vector<double> delta;

private:
    void prepareScratch(const TerrainGrid& grid);
    void sweepCell(const TerrainGrid& grid, int x, int y);
};

#endif
