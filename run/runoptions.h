#ifndef RUNOPTIONS_H
#define RUNOPTIONS_H

#include "io/rasterfile.h"
#include "simulation/modelsettings.h"

#include <string>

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
    // A raster of Manning's n per cell for the physical models, in place of
    // the uniform n where it has a value; empty: none.
    std::string manningRaster;
    // The results: folder, raster format, and whether files there may be replaced.
    std::string output;
    RasterFormat format = RasterFormat::GeoTiff;
    bool overwrite = false;
};

#endif
