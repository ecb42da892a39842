#ifndef FORCING_H
#define FORCING_H

#include "simulation/raingrids.h"
#include "simulation/timeseries.h"

#include <limits>
#include <memory>

// What falls on the terrain or leaves it through the air: rain (positive)
// or evaporation (negative), as the models read it at a time. A flow model
// asks its forcing at every step and keeps no rain of its own, so a new
// kind of forcing changes this class, not the models.
//
// The rate is in mm per hour for the physical models; the propagation model
// counts iterations, not seconds, and reads it in mm per 100 iterations, as
// the control panel gives it. Rain grids differ from cell to cell: only the
// physical models read them (rateAt is then 0, the uniform part).
class Forcing
{
public:
    // No rain, no evaporation.
    Forcing() = default;

    // The same rate everywhere at every time.
    static Forcing uniform(double rate)
    {
        Forcing f;
        f.constant = rate;
        return f;
    }

    // A rate that changes in steps (a hyetograph): each point's rate holds
    // from its time to the next point's, the last one's to the end; none
    // before the first point.
    static Forcing series(TimeSeries rates)
    {
        Forcing f;
        f.steps = std::move(rates);
        f.stepped = true;
        return f;
    }

    // Rates per cell in time (mm/h), shared since forcings are copied whole.
    static Forcing grids(std::shared_ptr<const RainGrids> layers)
    {
        Forcing f;
        f.layers = std::move(layers);
        return f;
    }

    // The rate at simulated second t, the same over every cell (0 with rain grids).
    double rateAt(double t) const { return stepped ? steps.stepAt(t) : constant; }

    // The rain grids, or null when the rain is the same over every cell.
    const RainGrids* cellRates() const { return layers.get(); }
    std::shared_ptr<const RainGrids> shared() const { return layers; }

    // The first second after t at which the rate changes (infinity: never);
    // timed steps end there, so that each holds one rate.
    double nextChange(double t) const
    {
        if (stepped)
            for (double time : steps.times)
                if (time > t)
                    return time;
        if (layers)
            for (double time : layers->times)
                if (time > t)
                    return time;
        return std::numeric_limits<double>::infinity();
    }

private:
    double constant = 0.0;
    TimeSeries steps;
    bool stepped = false;
    std::shared_ptr<const RainGrids> layers;
};

#endif
