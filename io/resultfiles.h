#ifndef RESULTFILES_H
#define RESULTFILES_H

#include "io/rasterfile.h"
#include "simulation/simulationdriver.h"

#include "simulation/status.h"

#include <string>
#include <vector>

class BudgetStream;
class GaugeSet;
class TerrainGrid;

// The results a user keeps of a run, as files: the four layers of a grid as
// rasters and the water budget as CSV. Every file is written whole or not
// at all (a temporary file renamed into place).

enum class ResultLayer { Altitude, Depth, MaxDepth, Surface };

// The file name of a layer without its extension: "altitude", "depth",
// "max-depth", "surface".
const char* layerName(ResultLayer layer);

// A layer's values in metres, grid layout: the surface is altitude + depth.
std::vector<double> resultLayer(const TerrainGrid& grid, const std::vector<double>& maxDepth,
                                ResultLayer layer);

// The budget as CSV: budgetHeader's line, then one row per record, volumes
// multiplied by cellArea (m² per cell), every number printed so that it
// reads back to the same double.
std::string budgetCsv(const std::vector<BudgetRecord>& history, double cellArea,
                      bool withTime = false);

// One row of budgetCsv, its newline included, appended to csv.
void appendBudgetRow(std::string& csv, const BudgetRecord& record, double cellArea,
                     bool withTime);

// The budget's column names, for the window's exports and the batch runs
// alike: "iteration,rain,evaporation,outflow,stored,balance_error"; with
// time (a physical model's run), a time_s column after the iteration
// (counting time steps) and infiltration and inflow columns after the
// evaporation.
std::string budgetHeader(bool withTime);

// A double in its shortest text that reads back to the same value.
std::string exactNumber(double value);

bool writeBudgetCsv(const std::string& path, const std::vector<BudgetRecord>& history,
                    double cellArea, std::string& error, bool withTime = false);

// budget.csv at path: the rows of stream where it is open (finished and
// renamed into place), the history written whole otherwise.
Status writeBudgetFile(const std::string& path, BudgetStream& stream,
                       const std::vector<BudgetRecord>& history, double cellArea, bool withTime);

// The probes' depth series as CSV: "iteration" then one column per probe,
// named after its cell as the file numbers it ("c<column>_r<row>", row 0
// the first, northern row), one line per iteration up to the last; a probe
// pinned later is empty before its first iteration.
std::string probeCsv(const std::vector<SimulationDriver::Probe>& probes, int width, int height,
                     int lastIteration);

// The gauges' series as CSV: "time_s,name,depth,level,speed,discharge",
// then one row per gauge per sample, in time then file order; a point fills
// depth (m), level (m) and speed (m/s) and leaves discharge empty, a line
// fills only the discharge (m3/s, positive to the right of its walk).
std::string gaugeCsv(const GaugeSet& gauges);

bool writeGaugeCsv(const std::string& path, const GaugeSet& gauges, std::string& error);

// The gauges' series as "gauges.csv" in a run's folder, whatever its format.
const char* const gaugesFileName = "gauges.csv";
Status writeGaugesInto(const std::string& folder, const GaugeSet& gauges);

// The extension of a raster format: ".tif" or ".asc".
const char* rasterExtension(RasterFormat format);

#endif
