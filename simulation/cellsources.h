#ifndef CELLSOURCES_H
#define CELLSOURCES_H

#include "simulation/infiltrationsettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Forcing;
class GridShare;
class StateReader;
class StateWriter;
class TerrainGrid;
struct RainGrids;

// The sources and sinks that differ from cell to cell, for the physical
// models: rain grids and infiltration. A model steps with its uniform rain
// (none with rain grids), then hands the step here: each cell with data
// takes its rain grid's rate over the step (a negative one evaporating from
// standing water only), then its soil takes what its method allows of the
// water the cell holds, that is its standing water and the rain of the step.
//
// The soil keeps, per cell, its cumulative infiltration F and, for the
// curve number, its cumulative rain P. Green-Ampt is integrated over each
// step: dF/dt = KS (1 + PSI DTHETA / F) by the midpoint rule where the step
// changes F by less than a hundredth, else by Newton's method on its
// exact integral F2 - F1 - PSI DTHETA ln((PSI DTHETA + F2) / (PSI DTHETA + F1))
// = KS dt (that is the first steps from a dry soil). The curve number takes
// the step's rain less the step's increase of the runoff
// Q(P) = (P - 0.2 S)^2 / (P + 0.8 S), S = 25.4 (1000 / CN - 10) mm, so
// water that runs on from other cells never infiltrates there.
//
// Rows are shared among OpenMP threads and totals summed row by row in
// order, so results are the same whatever the threads.
class CellSources
{
public:
    // What a step moved, in depth-metres summed over cells.
    struct Volumes {
        double rain = 0.0;
        double evaporation = 0.0;
        double infiltration = 0.0;
    };

    // Takes the soil's methods; the cumulative state stays.
    void configure(const InfiltrationSettings& settings);
    // With a share, the grid is one band of a larger terrain: a step's
    // volumes are those of every band's own rows, added in the whole
    // terrain's row order (finish is then collective over the bands).
    void setShare(const GridShare* s) { share = s; }
    // Sizes the state for grid and dries the soil (F and P back to 0).
    void reset(const TerrainGrid& grid);
    // Whether a step has anything to do with this forcing.
    bool active(const Forcing& forcing) const;
    // The rain grids and infiltration of a step of dt seconds starting at
    // simulated second t, on the grid's water in place.
    Volumes apply(TerrainGrid& grid, const Forcing& forcing, double t, double dt);

    // The same step row by row, for a model that calls it from its own
    // loop while each row is in the cache: begin, then row once for every
    // row (rows apart may run at once), then finish for the volumes.
    struct Pass {
        TerrainGrid* grid = nullptr;
        const Forcing* forcing = nullptr;
        int frame = -1;
        double uniformRain = 0.0;
        double dt = 0.0;
    };
    // A pass that does nothing unless the step has work (active, dt > 0,
    // the sizes reset() set).
    Pass begin(TerrainGrid& grid, const Forcing& forcing, double t, double dt);
    void row(const Pass& pass, int y);
    Volumes finish(const Pass& pass) const;
    // Cumulative infiltration of each cell since the reset (m), grid
    // layout; zeros when nothing infiltrates.
    std::vector<double> infiltrated() const;

    // The methods the soil was configured with.
    const InfiltrationSettings& methods() const { return settings; }
    // Whether any cell's soil takes water in.
    bool infiltrates() const { return infiltrating; }
    // F (and P, for a curve number) of every cell, for a checkpoint;
    // restoreState takes them back after configure and reset on the same
    // grid, and leaves the soil dry and returns false when they do not fit.
    void saveState(StateWriter& state) const;
    bool restoreState(StateReader& state);

private:
    Volumes applyRow(TerrainGrid& grid, const Forcing& forcing, int frame, double uniformRain,
                     double dt, int y);

    // The rain grids' cells along each row as runs of terrain cells that
    // share one (a coarse grid has few per row), so that a step reads no
    // index per cell; made again when the grids change.
    struct Run {
        std::uint32_t begin, end; // x, end excluded
        std::int32_t cell;        // the rain cell, -1: none
    };
    void makeRuns(const std::shared_ptr<const RainGrids>& grids, int width, int height);
    std::shared_ptr<const RainGrids> runsOf;
    std::vector<Run> runs;
    std::vector<std::size_t> rowRuns; // row y's runs: rowRuns[y] ... rowRuns[y + 1] - 1

    InfiltrationSettings settings;
    bool infiltrating = false;
    bool needsRain = false; // a curve number counts each cell's rain
    std::size_t cells = 0;
    std::vector<double> soaked;    // F, m
    std::vector<double> rainfall;  // P, m (curve number only)
    std::vector<Volumes> rows;
    const GridShare* share = nullptr;
};

#endif
