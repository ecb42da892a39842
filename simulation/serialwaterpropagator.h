#ifndef SERIALWATERPROPAGATOR_H
#define SERIALWATERPROPAGATOR_H

#include <vector>

class TerrainGrid;

// The water propagation step as a plain serial sweep over the cells: the
// reference that the parallel WaterPropagator reproduces bit for bit. Only
// tests and benchmarks use it.
//
// Moves water from every wet interior cell of a grid to its lower neighbours
// (all eight, diagonals weighted like the others), in proportion to the drop
// of the water surface towards each one.
//
// The step is synchronous: every transfer is worked out from the grid as it
// was when the step began and collected in the scratch layer `delta`, which
// is only then added to the water layer. Water received in a step is not
// passed on in the same step, and water on border cells never moves.
class SerialWaterPropagator
{
public:
    // A propagator with the given rate (fraction 0.0 to 1.0) and no scratch layer yet.
    explicit SerialWaterPropagator(double rate);

    SerialWaterPropagator(const SerialWaterPropagator&) = delete;
    SerialWaterPropagator& operator=(const SerialWaterPropagator&) = delete;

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
};

#endif
