#ifndef WATERBUDGET_H
#define WATERBUDGET_H

// Running totals of the water that came onto a terrain and left it since a
// start (a load, a reset, a starting state), in depth-metres summed over
// cells: multiply by a cell's area for cubic metres.
struct WaterBudget {
    double initialStored = 0.0;
    double rain = 0.0;
    double evaporation = 0.0;
    double infiltration = 0.0;
    double inflow = 0.0;
    double outflow = 0.0;

    // Starts afresh with this much water on the terrain.
    void restart(double stored)
    {
        *this = WaterBudget();
        initialStored = stored;
    }

    // What should be stored: the start plus everything in, minus everything out.
    double expected() const
    {
        return initialStored + rain + inflow - evaporation - infiltration - outflow;
    }

    // Stored water minus what the totals say should be there; rounding only.
    double balanceError(double stored) const { return stored - expected(); }
};

#endif
