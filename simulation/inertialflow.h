#ifndef INERTIALFLOW_H
#define INERTIALFLOW_H

#include "simulation/flowmodel.h"
#include "simulation/inertialmodel.h"

#include <memory>

// The local inertial model as a flow model: the forcing's rate (mm/h) is
// its rain or evaporation, and the volumes of each step join the budget.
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
    void setShare(const GridShare* share) override { model.share = share; }
    std::vector<CarriedRows> carriedRows() override { return model.carriedRows(); }

private:
    std::unique_ptr<InertialModel> owned;

public:
    InertialModel& model;
};

#endif
