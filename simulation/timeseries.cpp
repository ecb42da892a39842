/*
 * Looks up a time series by binary search, interpolated or as steps; both need times sorted and
 * values equally long.
 */
#include "simulation/timeseries.h"

#include <algorithm>
#include <cstddef>

double TimeSeries::at(double t) const
{
    if (times.empty())
        return 0.0;
    // Negated so that a NaN t returns here too, before the search.
    if (!(t > times.front()))
        return values.front();
    if (!(t < times.back()))
        return values.back();
    // t is strictly inside the range, so i - 1 and i both exist.
    const std::size_t i = std::size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    const double t0 = times[i - 1], t1 = times[i];
    const double v0 = values[i - 1], v1 = values[i];
    return v0 + (v1 - v0) * ((t - t0) / (t1 - t0));
}

double TimeSeries::stepAt(double t) const
{
    if (times.empty() || !(t >= times.front()))
        return 0.0;
    // The first point after t is past the one whose step holds at t.
    const std::size_t i = std::size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    return values[i - 1];
}
