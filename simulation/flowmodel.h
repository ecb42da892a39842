#ifndef FLOWMODEL_H
#define FLOWMODEL_H

#include <cstddef>
#include <vector>

class BoundaryConditions;
class GridShare;
class StateReader;
class StateWriter;
class Forcing;
class TerrainGrid;
struct ModelSettings;

// The water one step moved across the terrain's limits, in depth-metres
// summed over cells (multiply by a cell's area for cubic metres). The
// stored water and the drain of cells without data are the driver's.
struct StepVolumes {
    double rain = 0.0;
    double evaporation = 0.0;
    double infiltration = 0.0; // into the soil
    double inflow = 0.0;  // through the boundaries and point sources
    double outflow = 0.0; // through the boundaries
};

// A layer that a model carries from one step to the next besides the
// grid's water: row y of the grid starts at data + y * rowLength.
struct CarriedRows {
    double* data;
    std::size_t rowLength;
};

// What a step did.
struct StepResult {
    double dt = 0.0;      // simulated seconds (0 for a model that counts iterations)
    bool changed = false; // whether the water may have changed
    StepVolumes volumes;
};

// A flow model: one step of water over a grid, with its forcing. The driver
// runs every model through this interface (forcing, step, drain, stock-taking,
// record), so the window and the batch run know no model by name.
class FlowModel
{
public:
    virtual ~FlowModel() = default;

    // Takes the settings of its own group; a running model goes on from its state.
    virtual void configure(const ModelSettings& settings) = 0;
    // The conditions at the terrain's edges and its point sources; a model
    // without boundaries ignores them.
    virtual void setBoundaries(const BoundaryConditions& boundaries) { (void)boundaries; }
    // Sizes the model for grid and puts it at rest: no discharge, clock at 0.
    virtual void reset(const TerrainGrid& grid) = 0;
    // One step on the grid's water, in place, of at most maxDt seconds for a
    // timed model (a model that counts iterations runs one iteration).
    virtual StepResult step(TerrainGrid& grid, const Forcing& forcing, double maxDt) = 0;
    // Whether steps advance simulated seconds rather than count iterations.
    virtual bool timed() const = 0;
    // Takes the grid as one band of a larger terrain (null: the whole of
    // it); reset() must follow. A model that cannot share ignores it.
    virtual void setShare(const GridShare* share) { (void)share; }
    // The layers the model carries between steps, so that a band's halo rows
    // can be brought up to date; empty for a model that keeps none.
    virtual std::vector<CarriedRows> carriedRows() { return {}; }
    // The largest speed of each cell since the reset (m/s), grid layout;
    // empty for a model without speeds.
    virtual std::vector<double> maxSpeeds() const { return {}; }
    // The depth (m) each cell's soil has taken in since the reset, grid
    // layout; empty for a model without infiltration.
    virtual std::vector<double> infiltrated() const { return {}; }
    // The velocity (m/s, positive east and north) each cell had at its
    // largest speed, grid layout; both empty for a model that does not keep them.
    virtual void maxVelocities(std::vector<double>& east, std::vector<double>& north) const
    {
        east.clear();
        north.clear();
    }
    // The velocity (m/s, positive east and north) of each cell now, on the
    // grid's water as the last step left it, grid layout; 0 where the water
    // is too thin to carry any; both empty for a model without velocities.
    virtual void velocities(const TerrainGrid& grid, std::vector<double>& east,
                            std::vector<double>& north) const
    {
        (void)grid;
        east.clear();
        north.clear();
    }

    // What the model carries from one step to the next beyond the grid's
    // water (discharges or momenta, its clock, totals, largest speeds),
    // appended to state, so that a model of the same kind and settings,
    // reset on the same grid and given it back by restoreState, goes on to
    // the same bits. A model without state writes nothing.
    virtual void saveState(StateWriter& state) const { (void)state; }
    // Takes back what saveState wrote, after reset on the same grid; false
    // when the bytes do not fit that grid (the model is then at rest).
    virtual bool restoreState(StateReader& state)
    {
        (void)state;
        return true;
    }
    // The velocity (m/s, positive east and north) of cell x + y * width now,
    // 0 where the model counts it dry; a model without speeds gives 0.
    virtual void velocity(const TerrainGrid& grid, std::size_t cell, double& east,
                          double& north) const
    {
        (void)grid;
        (void)cell;
        east = north = 0.0;
    }
    // Discharge per unit width (m2/s, positive east) through the face on the
    // west side of cell (x, y); x = width is the east edge of the row.
    virtual double faceDischargeX(int x, int y) const
    {
        (void)x;
        (void)y;
        return 0.0;
    }
    // Discharge per unit width (m2/s, positive north) through the face on the
    // south side of cell (x, y); y = height is the north edge.
    virtual double faceDischargeY(int x, int y) const
    {
        (void)x;
        (void)y;
        return 0.0;
    }
    // From now on keeps, per cell, the largest hazard rating of its water
    // (hazardrating.h, with this debris factor; in single precision),
    // starting from grid's water at rest; a reset starts it afresh from the
    // water then. A model without speeds ignores it.
    virtual void trackHazard(const TerrainGrid& grid, double debrisFactor)
    {
        (void)grid;
        (void)debrisFactor;
    }
    // Those ratings in grid order; empty when not tracked.
    virtual std::vector<double> hazardRatings() const { return {}; }
};

#endif
