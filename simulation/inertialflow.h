#ifndef INERTIALFLOW_H
#define INERTIALFLOW_H

#include "simulation/cellsources.h"
#include "simulation/flowmodel.h"
#include "simulation/inertialmodel.h"

#include <memory>

// The local inertial model as a flow model: the forcing's rate (mm/h) is
// its rain or evaporation, rain grids and infiltration follow each step
// (CellSources), and the volumes of each step join the budget.
class InertialFlow : public FlowModel
{
public:
    // A flow over a model of its own.
    InertialFlow();
    // A flow over the caller's model, which must outlive it.
    explicit InertialFlow(InertialModel& model);

    void configure(const ModelSettings& settings) override;
    void setBoundaries(const BoundaryConditions& boundaries) override;
    void reset(const TerrainGrid& grid) override;
    StepResult step(TerrainGrid& grid, const Forcing& forcing, double maxDt) override;
    bool timed() const override { return true; }
    std::vector<double> maxSpeeds() const override { return model.maxSpeeds(); }
    void setShare(const GridShare* share) override
    {
        model.share = share;
        sources.setShare(share);
    }
    std::vector<CarriedRows> carriedRows() override { return model.carriedRows(); }
    std::vector<double> infiltrated() const override { return sources.infiltrated(); }
    void velocities(const TerrainGrid& grid, std::vector<double>& east,
                    std::vector<double>& north) const override
    {
        model.velocities(grid, east, north);
    }
    void saveState(StateWriter& state) const override;
    bool restoreState(StateReader& state) override;
    const CellSources* soil() const override { return &sources; }
    CellSources* soil() override { return &sources; }
    void velocity(const TerrainGrid& grid, std::size_t cell, double& east,
                  double& north) const override
    {
        model.velocity(grid, cell, east, north);
    }
    double faceDischargeX(int x, int y) const override { return model.dischargeX(x, y); }
    double faceDischargeY(int x, int y) const override { return model.dischargeY(x, y); }
    void trackHazard(const TerrainGrid& grid, double debrisFactor) override
    {
        model.trackHazard(grid, debrisFactor);
    }
    std::vector<double> hazardRatings() const override { return model.hazardRatings(); }

private:
    std::unique_ptr<InertialModel> owned;
    CellSources sources;

public:
    InertialModel& model;
};

#endif
