#include "simulation/propagationflow.h"

#include "simulation/forcing.h"
#include "simulation/rain.h"
#include "simulation/waterpropagator.h"

namespace {

const double rainFactor = 0.00001; // metres per panel unit (mm per 100 iterations)
const double rateFactor = 0.01;    // percent to fraction

} // namespace

PropagationFlow::PropagationFlow(WaterPropagator& propagator) : propagator(propagator)
{
}

void PropagationFlow::configure(const ModelSettings& s)
{
    settings = s.propagation;
}

void PropagationFlow::reset(const TerrainGrid&)
{
}

StepResult PropagationFlow::step(TerrainGrid& grid, const Forcing& forcing, double)
{
    StepResult result;
    // The panel's whole units, as the design's tick reads the slider.
    const int rain = int(forcing.rateAt(0.0));
    if (rain != 0) {
        const double change = addRain(grid, rain * rainFactor);
        if (change >= 0.0)
            result.volumes.rain = change;
        else
            result.volumes.evaporation = -change;
        result.changed = true; // even on a grid without interior cells
    }
    if (settings.propagation) {
        propagator.setRate(settings.ratePercent * rateFactor);
        propagator.step(&grid);
        result.changed = true;
    }
    return result;
}
