#ifndef TIMESERIES_H
#define TIMESERIES_H

#include <vector>

// Values in time, one per point: times in seconds, strictly increasing.
struct TimeSeries {
    std::vector<double> times;
    std::vector<double> values;

    // The value at time t (s): linear between points, held before the first
    // and after the last; 0 if empty.
    double at(double t) const;
    // The value at time t (s) read as steps: each point's value holds from
    // its time until the next point's, the last one's for ever; 0 before the
    // first point and if empty.
    double stepAt(double t) const;
};

#endif
