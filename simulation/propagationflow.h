#ifndef PROPAGATIONFLOW_H
#define PROPAGATIONFLOW_H

#include "simulation/flowmodel.h"
#include "simulation/modelsettings.h"

class WaterPropagator;

// The propagation step as a flow model: each step is one iteration, the
// forcing's rain (mm per 100 iterations) on the interior cells, then a
// propagation step at the settings' rate. The propagator belongs to the
// caller (the window keeps its one propagator).
class PropagationFlow : public FlowModel
{
public:
    explicit PropagationFlow(WaterPropagator& propagator);

    void configure(const ModelSettings& settings) override;
    void reset(const TerrainGrid& grid) override;
    StepResult step(TerrainGrid& grid, const Forcing& forcing, double maxDt) override;
    bool timed() const override { return false; }

private:
    WaterPropagator& propagator;
    PropagationSettings settings;
};

#endif
