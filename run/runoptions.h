#ifndef RUNOPTIONS_H
#define RUNOPTIONS_H

#include "io/rasterfile.h"
#include "simulation/modelsettings.h"

#include <string>
#include <utility>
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
    // Rain grids in place of both (CSV time_s,file or NetCDF), and the
    // NetCDF variable that holds them (empty: the only one on time x y x x).
    std::string rainGrids;
    std::string rainVariable;
    // A land-cover raster and its table (class,manning,infiltration), which
    // set Manning's n and the infiltration per cell; empty: none.
    std::string landcover;
    std::string landcoverTable;
    // A raster of Manning's n per cell for the physical models, in place of
    // the uniform n where it has a value; empty: none.
    std::string manningRaster;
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
    // One NetCDF file (results.nc) with every layer and output time in
    // place of the rasters; a timed run only.
    bool netCdf = false;
    bool overwrite = false;
    // Checkpoints into checkpoint.mvck in the output folder, at the end of
    // the first step to reach each multiple of checkpointEvery (simulated
    // seconds; iterations for the propagation model), so that a run gives
    // the same results with or without them; 0: none.
    double checkpointEvery = 0.0;
    // A checkpoint to go on from; empty: a fresh run.
    std::string resume;
    // What a checkpoint records and a resumed run must match: the options
    // as the command line gave them (name, value; empty when not given), in
    // a fixed order, and the files read before the run (the terrain, the
    // start depths); the run adds its boundary, rain and roughness files.
    std::vector<std::pair<std::string, std::string>> arguments;
    std::vector<std::string> inputFiles;
};

#endif
