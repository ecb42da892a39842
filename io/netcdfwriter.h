#ifndef NETCDFWRITER_H
#define NETCDFWRITER_H

#include "io/budgetstream.h"
#include "io/outputfolder.h"
#include "io/resultwriter.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Results as one NetCDF-4 file, results.nc, following CF-1.8, and the
// budget as CSV beside it:
//
//   dimensions  time (unlimited), y, x
//   x(x), y(y)  cell centres in map units; y increases northwards, so row
//               0 of every layer is the grid's southern row (the file is
//               bottom-up, as CF readers and GDAL expect)
//   time(time)  "seconds since 1970-01-01 00:00:00": simulated seconds
//               from the start of the run on a fixed reference, so that
//               equal runs give equal files
//   crs         the grid mapping: crs_wkt, spatial_ref and GeoTransform
//               (GDAL's six numbers, north-up)
//   depth(time, y, x), speed(time, y, x)   at every output time and at
//               the end, and with the plan's snapshots level (ground +
//               depth), velocity_x and velocity_y (positive east and north)
//               beside them
//   altitude, max_depth, max_speed, max_time, arrival, hazard,
//               hazard_class, wet_duration (y, x), and max_velocity_x,
//               max_velocity_y with the shallow-water model
//
// Every layer is Float64, deflated, with _FillValue on the cells without
// data (and, for arrival, where the water never came). The file is written
// under a temporary name and renamed into place by close, so nothing is
// under results.nc unless the run ended. Time slices go into it as the run
// goes, one grid at a time; when the run takes checkpoints they go to
// checkpoint.slices instead, a file only ever appended to, which a resumed
// run cuts back to the checkpoint's length and which close copies into
// results.nc (then removes), so that a run killed at any moment can be
// resumed with every slice it had.
class NetCdfWriter : public ResultWriter
{
public:
    NetCdfWriter();
    ~NetCdfWriter() override;

    Status open(const std::string& folder, const ResultPlan& plan, bool overwrite) override;
    Status writeDepths(const TerrainGrid& grid, const FlowModel& model, int iteration,
                       double time) override;
    // The time layers at a second.
    Status writeSnapshot(const TerrainGrid& grid, const FlowModel& model, double time) override;
    Status writeGauges(const GaugeSet& gauges) override;
    Status close(const TerrainGrid& grid, const SimulationDriver& driver,
                 const FlowModel& model) override;
    Status streamBudget(double cellArea) override;
    BudgetSink* budgetRows() override;
    void saveState(StateWriter& state) const override;
    Status restoreState(StateReader& state, const TerrainGrid& grid) override;

    // Every file the plan writes: results.nc and budget.csv, gauges.csv
    // with gauges, and the caller's.
    std::vector<std::string> plannedFiles() const;
    // What a name in the folder is to this writer (see OutputName).
    OutputName nameUse(const std::string& name) const;

    // The rows of a layer's chunks: every write of a layer by rows covers
    // whole chunk rows, so each chunk is written once, whole, as in a write
    // of the whole layer, and the file's bytes are the same.
    static int chunkRows(int height);

protected:
    // Writes a layer of grid whole: time slice `slice` of variable var, or
    // var on (y, x) when slice is negative.
    virtual Status putLayer(int var, long long slice, const TerrainGrid& grid,
                            const std::vector<double>& values);
    // Rows [y0, y0 + rows) of such a layer (grid rows, 0 the south), values
    // holding those rows alone.
    Status putRows(int var, long long slice, int y0, int rows, int width, const double* values);
    // The rows of the layers in the file: the grid's.
    virtual int layerRows(const TerrainGrid& grid) const;
    // Whether this process writes the file, or only hands its layers to
    // putLayer (the other processes of a shared run).
    virtual bool writesFile() const { return true; }
    // A failure that every process of a shared run must learn at once.
    virtual Status agreeOn(const Status& status) const { return status; }

    std::string folder;
    ResultPlan plan;

private:
    struct File;

    // Gives time layer k of a slice into values.
    using LayerSource = std::function<Status(int k, std::vector<double>& values)>;

    std::string path(const char* name) const;
    int timeLayersUsed() const;
    off_t spoolRecord(std::size_t cells) const;
    Status create(const TerrainGrid& grid, const FlowModel& model);
    Status addSlice(const TerrainGrid& grid, double time, const LayerSource& layerAt);
    Status spool(double time, const TerrainGrid& grid, const FlowModel& model);
    Status copySpool(const TerrainGrid& grid);
    void discard();

    BudgetStream budgetStream;
    File* file = nullptr;
    std::string temporary;
    int spoolFd = -1;
    long long slices = 0;     // time slices written so far
    double lastTime = -1.0;   // the second of the last of them
};

#endif
