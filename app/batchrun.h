#ifndef BATCHRUN_H
#define BATCHRUN_H

#include "io/rasterfile.h"
#include "simulation/infiltrationmethod.h"
#include "simulation/modelsettings.h"

#include <QString>
#include <QList>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

// A simulation run from the command line, without a window or OpenGL: the
// same iterations as the window's timer, through the same driver, and the
// results written as files.
struct BatchOptions {
    QString terrain;       // a terrain file, or
    QString test;          // "sine" or "random"
    int size = 151;        // cells a side of a test terrain
    bool seeded = false;   // draw the test terrain from seed instead of the clock
    quint32 seed = 0;
    QString z;             // as the load dialog reads it; empty: its default
    QString xy = QStringLiteral("1");
    int iterations = -1;
    int rain = 0;          // mm per 100 iterations
    int rate = 25;         // percent
    bool propagation = true;
    int threads = 0;       // 0: every core
    bool startAtLevel = false;
    double startLevel = 0.0;
    QString startDepth;
    QString output;
    RasterFormat format = RasterFormat::GeoTiff;
    bool netCdf = false;   // --format nc: one results.nc
    int every = 0;
    bool overwrite = false;
    bool progressLines = false; // "progress P" lines in place of the bar
    // The flow model (--model) and what only the physical one reads.
    FlowKind model = FlowKind::Propagation;
    double manning = 0.03;
    double duration = -1.0;   // simulated seconds
    double rainMmPerHour = 0.0; // negative evaporates
    QString boundaries;
    QString rainSeries;     // CSV time_s,rain_mm_h in place of --rain
    QString rainGrids;      // CSV time_s,file or NetCDF, in place of both
    QString rainVariable;   // the NetCDF variable of the rain grids
    InfiltrationMethod infiltration; // uniform, as --infiltration names it
    QString landcover;      // a raster of classes, and
    QString landcoverTable; // its table (CSV class,manning,infiltration)
    double outputEvery = 0.0; // seconds
    double arrivalDepth = 0.01;
    int order = 2;      // of the shallow-water scheme
    double cfl = -1.0;  // Courant number; negative: the model's default
    double checkpointEvery = 0.0; // seconds (iterations for propagation); 0: none
    QString resume;     // a checkpoint to go on from
    // The options as given, every one of the table in its order (empty when
    // not given), for a checkpoint to record and a resumed run to match.
    std::vector<std::pair<std::string, std::string>> arguments;
    QString manningRaster; // n per cell, in place of --manning where it has a value
    // The inertial model's numerics, and the longest step of both physical models.
    InertialSettings::Friction friction = InertialSettings::Friction::Face;
    double theta = InertialSettings().theta;
    double depthThreshold = InertialSettings().depthThreshold;
    double maxStep = InertialSettings().maxTimeStep;
    // The study's outputs (the physical models).
    QList<double> outputTimes; // seconds, beside outputEvery
    bool snapshots = false;    // level and velocities beside each depth
    bool hazard = false;
    double debrisFactor = 0.5;
    bool wetDuration = false;
    QString gauges;            // CSV name,where
    double gaugeEvery = 60.0;  // seconds
    double untilSteady = 0.0;  // metres; 0: off
    bool pictures = false;     // max-depth.png, hydrographs.png, report.html
};

enum class BatchParse { Run, Help, Version, UsageError };

// What the windowed program is asked to open: `morvadan [FILE] [--z Z]
// [--texture FILE]`.
struct WindowOptions {
    QString terrain;
    QString z; // empty: the load dialog's default for that file
    QString texture;
};

// Reads the window's options; false with one line in error on a usage error.
bool parseWindowOptions(const QStringList& arguments, WindowOptions& options, QString& error);

// Whether the arguments ask only for help or the version, which need no display.
bool wantsInformation(int argc, char** argv);

// Whether a batch run asks for pictures (--pictures anywhere), which need
// the toolkit's fonts, though no display.
bool wantsPictures(int argc, char** argv);

// Whether the arguments ask for a batch run (--batch anywhere).
bool wantsBatch(int argc, char** argv);

// Reads the batch options from the program's arguments (the first is the
// program's name). On a usage error, error holds one line; for Help and
// Version, text holds what to print.
BatchParse parseBatchOptions(const QStringList& arguments, BatchOptions& options,
                             QString& error, QString& text);

// Runs the batch and returns the exit status: 0, 1 after a failed read or
// write, 130 after SIGINT and 143 after SIGTERM (the outputs of the
// iterations done written).
int runBatch(const BatchOptions& options);

// The whole batch mode: parse, run, report; the exit status.
int batchMain(const QStringList& arguments);

#endif
