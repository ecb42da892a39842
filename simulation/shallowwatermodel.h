#ifndef SHALLOWWATERMODEL_H
#define SHALLOWWATERMODEL_H

#include "simulation/boundaryconditions.h"
#include "simulation/cellsources.h"
#include "simulation/datacells.h"
#include "simulation/flowmodel.h"
#include "simulation/shallowwatersettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The full shallow-water equations over a terrain grid, by finite volumes
// on the cells: depth h and discharges hu, hv are the conserved values,
// fluxes through the faces come from an HLLC Riemann solver on states
// rebuilt hydrostatically at each face (Audusse et al. 2004), so that a
// lake at rest stays at rest over any bed and depths stay positive.
//
//     dh/dt  + d(hu)/dx + d(hv)/dy = rain - evaporation + sources
//     d(hu)/dt + d(hu^2 + g h^2 / 2)/dx + d(huv)/dy = -g h dz/dx - friction
//
// At order 2 the surface level, the depth and the velocities are rebuilt
// linearly in each cell with a minmod limiter (MUSCL) and the step is
// Heun's two stages. Manning friction is taken implicitly after each stage:
// hu <- hu / (1 + dt g n^2 |u| / h^(4/3)), |u| the speed of the cell (both
// components), n the cell's own where n varies by cell. Rain, evaporation and point
// sources are added after the step.
//
// Faces towards cells without data see a dry cell at the same bed, so
// water flows onto them and leaves the terrain there (the driver drains
// them). Edges follow the boundary conditions: closed (a wall), level
// (the water level stands outside the edge), free (outflow at normal
// depth on a slope) and discharge (water enters the edge cells).
//
// Rows are shared among OpenMP threads; every face and cell is computed
// from its own neighbourhood only and totals are summed per row, then row
// after row, so results are the same, to the bit, on any number of
// threads, and a grid that is its own mirror image stays so.
class ShallowWaterModel : public FlowModel
{
public:
    explicit ShallowWaterModel(ShallowWaterSettings settings = {});

    void configure(const ModelSettings& settings) override;
    void setBoundaries(const BoundaryConditions& boundaries) override;
    void reset(const TerrainGrid& grid) override;
    StepResult step(TerrainGrid& grid, const Forcing& forcing, double maxDt) override;
    bool timed() const override { return true; }
    std::vector<double> maxSpeeds() const override;
    std::vector<double> infiltrated() const override { return sources.infiltrated(); }
    void maxVelocities(std::vector<double>& east, std::vector<double>& north) const override;
    void setShare(const GridShare* s) override
    {
        share = s;
        sources.setShare(s);
    }
    // The discharges hu and hv.
    std::vector<CarriedRows> carriedRows() override;
    // hu / h and hv / h where the depth is above settings.speedDepth (and
    // the dry depth), else 0.
    void velocities(const TerrainGrid& grid, std::vector<double>& east,
                    std::vector<double>& north) const override;
    // The discharges, the clock and the largest speeds with their velocities.
    void saveState(StateWriter& state) const override;
    bool restoreState(StateReader& state) override;
    const CellSources* soil() const override { return &sources; }
    CellSources* soil() override { return &sources; }
    void velocity(const TerrainGrid& grid, std::size_t cell, double& east,
                  double& north) const override;
    // Through a face: the mean of its two cells' discharges, or the edge
    // cell's own at the terrain's edges.
    double faceDischargeX(int x, int y) const override;
    double faceDischargeY(int x, int y) const override;
    void trackHazard(const TerrainGrid& grid, double debrisFactor) override;
    std::vector<double> hazardRatings() const override;

    // Sets the discharges per unit width (m2/s) of a cell, for a starting
    // state in motion; the model must have been reset for the grid.
    void setDischarge(std::size_t cell, double east, double north);
    // Discharge per unit width (m2/s) of cell x + y * width now, positive east and north.
    double dischargeX(std::size_t cell) const;
    double dischargeY(std::size_t cell) const;

    ShallowWaterSettings settings;
    BoundaryConditions boundaries;
    // Manning's n of each cell (grid layout) in place of settings.manning;
    // null, or of another size than the grid: the uniform value.
    std::shared_ptr<const std::vector<double>> manningCells;
    // Simulated seconds since the last reset.
    double time = 0.0;
    // How many rows in from a cut edge of the grid one step's numbers may
    // be wrong: each stage's faces read the rebuilt states of the cells on
    // either side, which read their own neighbours (two rows per stage at
    // order 2), and a step has two stages.
    static constexpr int reach = 4;

    // With a share, the grid is one band of a larger terrain: the Courant
    // limit, the cells with data and the step's totals are the terrain's.
    const GridShare* share = nullptr;

private:
    double prepare(const TerrainGrid& grid, double limit);
    void runStage(const TerrainGrid& grid, const double* h, const double* hu, const double* hv,
                  double* ho, double* huo, double* hvo, const double* h0, const double* hu0,
                  const double* hv0, double dt, double weight);
    void addSources(TerrainGrid& grid, double rate, double dt);
    void edgeDischarges(const TerrainGrid& grid, int edge, double t, double area);
    std::size_t sharingCells(int edge, int who, std::size_t found) const;
    void holdLevels(TerrainGrid& grid, double t);

    int width = 0;
    int height = 0;
    DataCells withData; // with data, in all and along each edge, and each edge's lowest bed
    std::vector<double> hu, hv;       // discharges per unit width, m2/s
    std::vector<double> h1, hu1, hv1; // the first stage of a two-stage step
    std::vector<float> topSpeed, topX, topY;
    // With trackHazard: each cell's largest rating, and the debris factor.
    bool hazardTracked = false;
    double debrisFactor = 0.5;
    std::vector<float> hazardRating;
    std::vector<double> scratch;      // work rows, per thread
    std::vector<double> wetRow;       // wet cells past the south and north edges
    std::vector<std::uint8_t> clearRow;
    std::vector<double> rowIn, rowOut, rowEvaporation;
    std::vector<std::size_t> sourceCells;
    std::vector<double> sourceRates;
    CellSources sources; // rain grids and infiltration, after each step
};

#endif
