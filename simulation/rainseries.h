#ifndef RAINSERIES_H
#define RAINSERIES_H

#include "simulation/timeseries.h"

#include <string>

// Reads a rain series (a hyetograph): CSV with '#' comments and the header
// "time_s,rain_mm_h", one row per time, in seconds strictly increasing, and
// its rate in mm/h (negative: evaporation). On success replaces series and
// returns true; otherwise leaves it, puts a one-line reason ("line 4: ...")
// in *error and returns false.
bool readRainSeries(const std::string& text, TimeSeries& series, std::string* error);

#endif
