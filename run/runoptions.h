#ifndef RUNOPTIONS_H
#define RUNOPTIONS_H

#include "io/rasterfile.h"
#include "simulation/modelsettings.h"

#include <string>
#include <vector>

// What a run without a window is asked to do, once its terrain is ready:
// the model with its settings, its forcing, how long, and where the
// results go. Plain values, as the command line reads them.
struct RunOptions {
    ModelSettings model;
    // Rain (positive) or evaporation: mm per 100 iterations for the
    // propagation model, mm/h for the physical ones.
    double rain = 0.0;
    // A run by iterations (the propagation model): how many, and the
    // depths written after every `every` of them (0: none).
    int iterations = 0;
    int every = 0;
    // A timed run (the physical models): simulated seconds, the depths
    // written at every outputEvery seconds (0: none), the depth that marks
    // the water's arrival, and the boundary file (empty: closed edges).
    double duration = 0.0;
    double outputEvery = 0.0;
    double arrivalDepth = 0.01;
    std::string boundaries;
    // A rain series (CSV time_s,rain_mm_h) in place of the uniform rain; empty: none.
    std::string rainSeries;
    // Further seconds of depth outputs, beside outputEvery's.
    std::vector<double> outputTimes;
    // With each depth output, the level and the velocities too.
    bool snapshots = false;
    // The hazard rating's largest value and its classes, with this debris factor.
    bool hazard = false;
    double debrisFactor = 0.5;
    // The seconds each cell spent deeper than arrivalDepth.
    bool wetDuration = false;
    // A gauge file (CSV name,where; empty: none), read every gaugeEvery seconds.
    std::string gauges;
    double gaugeEvery = 60.0;
    // Stops once no depth changed by more than this (m) over a minute of
    // simulated time (0: runs to the duration).
    double untilSteady = 0.0;
    // Files the caller will write into the folder after the run, checked
    // beforehand with the run's own (names within the folder).
    std::vector<std::string> extraFiles;
    // The results: folder, raster format, and whether files there may be replaced.
    std::string output;
    RasterFormat format = RasterFormat::GeoTiff;
    bool overwrite = false;
};

#endif
