#ifndef FORCING_H
#define FORCING_H

// What falls on the terrain or leaves it through the air: rain (positive)
// or evaporation (negative), as the models read it at a time. A flow model
// asks its forcing at every step and keeps no rain of its own, so a new
// kind of forcing (a series, rasters) changes this class, not the models.
//
// The rate is in mm per hour for the physical models; the propagation model
// counts iterations, not seconds, and reads it in mm per 100 iterations, as
// the control panel gives it.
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

    // The rate at simulated second t, the same over every cell.
    double rateAt(double t) const
    {
        (void)t;
        return constant;
    }

private:
    double constant = 0.0;
};

#endif
