#ifndef INERTIALMODEL_H
#define INERTIALMODEL_H

#include "simulation/boundaryconditions.h"
#include "simulation/cellsources.h"
#include "simulation/datacells.h"
#include "simulation/flowmodel.h"
#include "simulation/inertialsettings.h"

#include <cstddef>
#include <memory>
#include <cstdint>
#include <vector>

class GridShare;
class StateReader;
class StateWriter;
class TerrainGrid;

// Shallow water flow over a terrain grid by the local inertial
// approximation: the momentum equation without its convective term, solved
// explicitly for the discharge per unit width (m2/s) on every face between
// two cells, with Manning friction taken semi-implicitly:
//
//     q <- (q - g h_f dt d(z + h)/dx) / (1 + g dt n^2 |q| / h_f^(7/3))
//
// where h_f is the depth of water above the higher of the two beds, n the
// mean of the two cells' n where n varies by cell, and |q| the face's own
// last discharge or, with the 2-D friction, the magnitude of it and of the
// mean of the four last discharges across it. Depths
// then change by the net discharge over each cell's four faces. Outflow
// from a cell is scaled down, if need be, to the water it holds, so depths
// never go negative and no water is made or lost.
//
// Rows are shared among OpenMP threads (OMP_NUM_THREADS); results are the
// same, to the bit, whatever the number of threads, and a grid that is its
// own mirror image (left-right, top-bottom or, for square cells, about a
// diagonal) stays so.
//
// Cells without data take no rain; water reaching them leaves the terrain
// (counted as outflow). Faces towards them see a dry cell as high as the
// cell with data. The depth limit of each step is taken afresh from the
// grid, so water may be added or removed between steps. Beyond the grid's
// own layers the model keeps about 20 bytes per cell (two discharges and a
// largest speed).
class InertialModel
{
public:
    // A model with these settings, sized for no grid yet.
    explicit InertialModel(InertialSettings settings = {});

    // Sizes the model for this grid; discharges, time, totals and the
    // largest speeds back to 0. Needed again if the grid's size or its
    // cells without data change.
    void reset(const TerrainGrid& grid);

    // One step of at most maxDt seconds (and at most settings.maxTimeStep),
    // shorter if the Courant condition asks for it, on the grid's water in
    // place; altitudes are only read. Returns the step taken in seconds (0
    // if maxDt <= 0). Resets the model first if the grid's size changed.
    double step(TerrainGrid& grid, double maxDt);

    // Steps until exactly `seconds` more have passed (the last step shortened);
    // time then reads exactly its value before plus seconds.
    void advance(TerrainGrid& grid, double seconds);

    // Water on the grid (m3): the sum of depth x cell area, compensated.
    double storedVolume(const TerrainGrid& grid) const;

    // The largest speed (m/s) seen at cell x + y * width since the last
    // reset: the mean of its opposite faces' discharges over its depth, taken
    // after each step where the depth exceeds settings.depthThreshold; kept
    // in single precision.
    double maxSpeed(std::size_t cell) const;
    // The same for every cell, in grid order.
    std::vector<double> maxSpeeds() const;

    // Discharge (m2/s, positive towards +x) through the face on the west
    // side of cell (x, y); x = width is the east edge of the row.
    double dischargeX(int x, int y) const;
    // Discharge (m2/s, positive towards +y, north) through the face on the
    // south side of cell (x, y); y = height is the north edge.
    double dischargeY(int x, int y) const;
    // From now on keeps each cell's largest hazard rating (hazardrating.h,
    // single precision): at rest for grid's water now, then after each step
    // from the depth and the speed as maxSpeed takes them, and at rest after
    // rain and point discharges; reset starts it again from the water then.
    void trackHazard(const TerrainGrid& grid, double debrisFactor);
    // Those ratings in grid order; empty when not tracked.
    std::vector<double> hazardRatings() const;
    // The velocity (m/s, east and north) of a cell now: the mean of its
    // opposite faces' discharges over its depth; 0 where the depth is not
    // above settings.depthThreshold.
    void velocity(const TerrainGrid& grid, std::size_t cell, double& east, double& north) const;

    // The largest magnitude of all face discharges after the last step (m2/s).
    double largestDischarge() const;

    // The velocity of each cell now (m/s, east and north): the mean of its
    // opposite faces' discharges over its depth, 0 where the depth is not
    // above settings.depthThreshold; grid order.
    void velocities(const TerrainGrid& grid, std::vector<double>& east,
                    std::vector<double>& north) const;

    // The face discharges, clock, cumulative volumes and largest speeds,
    // for a checkpoint; restoreState takes them back after reset on the
    // same grid, false (and the model at rest) when they do not fit it.
    void saveState(StateWriter& state) const;
    bool restoreState(StateReader& state);

    InertialSettings settings;
    BoundaryConditions boundaries;
    // Manning's n of each cell (grid layout) in place of settings.manning;
    // null, or of another size than the grid: the uniform value.
    std::shared_ptr<const std::vector<double>> manningCells;
    // Sources and sinks that differ from cell to cell (rain grids,
    // infiltration), applied to each row as its depths are updated, with
    // this forcing; both the caller's, null: none. Their volumes of the
    // last step are in cellVolumes.
    CellSources* cellSources = nullptr;
    const Forcing* cellForcing = nullptr;
    CellSources::Volumes cellVolumes;

    // Simulated time (s) and cumulative volumes (m3) since the last reset.
    double time;
    double rainVolume;
    double evaporationVolume;
    double inflowVolume;
    double outflowVolume;

    // The x and y face discharges, row by row (the y faces on the south
    // side of each row; the north edge's row is not among them).
    std::vector<CarriedRows> carriedRows();

    // How many rows in from a cut edge of the grid one step's numbers may
    // be wrong: the edge's faces (taken as the terrain's edge), the outflow
    // scales of the two rows they touch, the scaled faces beside those, and
    // the depths between them; theta's weighting of the face rows on either
    // side adds the third.
    static constexpr int reach = 3;

    // With a share, the grid is one band of a larger terrain: the Courant
    // limit, the cells with data and the step's totals are the terrain's.
    const GridShare* share = nullptr;

    // Grids of fewer cells run on one thread (fewestParallelCells unless set;
    // waking a team costs more than their step); the results are the same
    // either way.
    std::size_t parallelCells;

private:
    double deepest(const TerrainGrid& grid, double horizon) const;

    int width;
    int height;
    // The cells with data, in all and along each edge, and each edge's lowest bed.
    DataCells withData;
    // Face discharges: x faces (width + 1 per row), y faces (height + 1 rows
    // of width), as the last step moved water with them.
    std::vector<double> qx, qy;
    std::vector<float> speedSquared;
    // With trackHazard: the largest rating of each cell, and the debris factor.
    std::vector<float> hazardRating;
    double debrisFactor = 0.5;
    bool hazardTracked = false;
    // Work rows of each thread.
    std::vector<double> scratch;
    // Per boundary between blocks of rows: its depths and x and y
    // discharges around it as the step found them.
    std::vector<double> keptDepths, keptFacesX, keptFacesY;
    // Per-row volumes (m3) of a step, summed in row order afterwards.
    std::vector<double> rowInflow, rowOutflow, rowEvaporation;
    // Cells that get a point or line discharge this step, in increasing
    // order, and their depth rates (m/s).
    std::vector<std::size_t> sourceCells;
    std::vector<double> sourceRates;
    // Cells that hold a level at the end of this step, in increasing order,
    // and their levels (m).
    std::vector<std::size_t> levelCells;
    std::vector<double> levelValues;
};

#endif
