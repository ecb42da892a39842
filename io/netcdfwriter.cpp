/*
 * Writes a run's results into one NetCDF file, with time layers along an unlimited dimension and
 * end-of-run layers on (y, x). Without checkpoints, writeDepths creates the file at the first
 * output and adds slices to it directly. With them, slices go as raw doubles to a spool that a
 * resumed run continues, and close copies them into the file. close then adds the end layers,
 * renames the temporary file into place, removes the spool and writes the budget. slices and
 * lastTime tie these steps together, and saveState and restoreState carry them over a restart.
 */
#include "io/netcdfwriter.h"
#include "simulation/outputlayers.h"

#include "io/localfile.h"
#include "io/rasterfile.h"
#include "io/resultfiles.h"
#include "simulation/flowmodel.h"
#include "simulation/simulationdriver.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "terrain/terraingrid.h"

#include <netcdf.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const resultsName = "results.nc";
const char* const spoolName = "checkpoint.slices";
const char* const budgetName = "budget.csv";
// One constant serves both as the value put into cells without data and as the fill value declared
// for each layer in create; the two must agree for readers to mask those cells.
const double fill = NC_FILL_DOUBLE;

// A layer on (y, x) written at the end of the run: its variable name, CF
// long name, units, and its values (fill where `missing` says so, beside
// the cells without data). Adding a layer to results.nc is one row here.
struct EndLayer {
    const char* name;
    const char* longName;
    const char* units;
    bool velocitiesOnly; // only for a model that keeps its largest velocities
    // Gets missing zeroed, with one entry per cell, and may set entries to have those cells
    // filled. The result must have one value per cell: close skips a layer of another size.
    std::function<std::vector<double>(const TerrainGrid&, const SimulationDriver&,
                                      const FlowModel&, std::vector<std::uint8_t>& missing)>
        values;
};

std::vector<double> maxVelocity(const FlowModel& model, bool east)
{
    // The model gives both components in one call and one is dropped here. They may come back
    // empty, which create tests before it defines the velocity layers.
    std::vector<double> e, n;
    model.maxVelocities(e, n);
    return east ? e : n;
}

// A row's position is its index in File::ends as well: create fills that vector in this order and
// close reads it back in the same order.
const EndLayer endLayers[] = {
    {"altitude", "ground altitude", "m", false,
     [](const TerrainGrid& g, const SimulationDriver&, const FlowModel&, std::vector<std::uint8_t>&) {
         return g.altitude;
     }},
    {"max_depth", "largest water depth", "m", false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel&, std::vector<std::uint8_t>&) {
         return d.maxDepth;
     }},
    {"max_speed", "largest speed", "m s-1", false,
     [](const TerrainGrid&, const SimulationDriver&, const FlowModel& m, std::vector<std::uint8_t>&) {
         return m.maxSpeeds();
     }},
    {"max_time", "time of the largest depth since the start", "s", false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel&, std::vector<std::uint8_t>&) {
         return d.maxTime;
     }},
    {"arrival", "time the water first came deeper than the arrival depth", "s", false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel&, std::vector<std::uint8_t>& missing) {
         // A negative arrival time marks a cell the water never reached; it becomes a fill value
         // in the file instead of a time.
         for (std::size_t i = 0; i < missing.size(); ++i)
             missing[i] = missing[i] || d.arrivalTime[i] < 0.0;
         return d.arrivalTime;
     }},
    {"hazard", "largest hazard rating d (v + 0.5) + DF", "1", false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel& m, std::vector<std::uint8_t>&) {
         return hazardLayer(m, d);
     }},
    {"hazard_class", "hazard class: 0 never wet, 1 low, 2 moderate, 3 significant, 4 extreme", "1",
     false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel& m, std::vector<std::uint8_t>&) {
         return hazardClassLayer(m, d);
     }},
    {"wet_duration", "time spent deeper than the arrival depth", "s", false,
     [](const TerrainGrid&, const SimulationDriver& d, const FlowModel&, std::vector<std::uint8_t>&) {
         return d.wetDurations();
     }},
    {"max_velocity_x", "eastward velocity at the largest speed", "m s-1", true,
     [](const TerrainGrid&, const SimulationDriver&, const FlowModel& m, std::vector<std::uint8_t>&) {
         return maxVelocity(m, true);
     }},
    {"max_velocity_y", "northward velocity at the largest speed", "m s-1", true,
     [](const TerrainGrid&, const SimulationDriver&, const FlowModel& m, std::vector<std::uint8_t>&) {
         return maxVelocity(m, false);
     }},
};

// A time layer on (time, y, x): name, long name, units.
struct TimeLayer {
    const char* name;
    const char* longName;
    const char* units;
};
// The first two are in every file; the others with the plan's snapshots,
// as the per-time rasters level-T, velocity-x-T and velocity-y-T.
const TimeLayer timeLayers[] = {
    {"depth", "water depth", "m"},
    {"speed", "water speed", "m s-1"},
    {"level", "water surface level (ground altitude + depth)", "m"},
    {"velocity_x", "eastward water velocity", "m s-1"},
    {"velocity_y", "northward water velocity", "m s-1"},
};
// Must match the rows of timeLayers and the initialiser of File::layers. The number and order of
// layers also fix the layout of a spool record, so changing them changes what an existing spool
// means.
const int timeLayerCount = 5;
const int plainTimeLayers = 2;

std::string ncProblem(int code)
{
    return std::string("NetCDF : ") + nc_strerror(code);
}

std::string number(double v)
{
    return exactNumber(v);
}

// CF's name of the grid mapping and its parameters, for the systems GDAL
// and CF name alike; other systems keep their WKT alone.
struct GridMapping {
    std::string name;
    std::vector<std::pair<const char*, double>> parameters;
};

// An empty name in the result means that only the WKT is written. For a UTM zone 31 system the
// result is transverse_mercator with central meridian 3, scale factor 0.9996 and false easting
// 500000.
GridMapping gridMapping(const std::string& wkt)
{
    GridMapping m;
    if (wkt.empty())
        return m;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    if (OSRSetFromUserInput(srs, wkt.c_str()) == OGRERR_NONE) {
        OGRErr e = OGRERR_NONE;
        m.parameters.push_back({"semi_major_axis", OSRGetSemiMajor(srs, &e)});
        m.parameters.push_back({"inverse_flattening", OSRGetInvFlattening(srs, &e)});
        m.parameters.push_back({"longitude_of_prime_meridian", OSRGetPrimeMeridian(srs, nullptr)});
        // Null for a system without a projection, hence the tests before strcmp. The string
        // belongs to srs and must not be used once that is destroyed.
        const char* projection = OSRGetAttrValue(srs, "PROJECTION", 0);
        if (OSRIsGeographic(srs)) {
            m.name = "latitude_longitude";
        } else if (projection && std::strcmp(projection, SRS_PT_TRANSVERSE_MERCATOR) == 0) {
            m.name = "transverse_mercator";
            m.parameters.push_back({"longitude_of_central_meridian", OSRGetProjParm(srs, SRS_PP_CENTRAL_MERIDIAN, 0.0, nullptr)});
            m.parameters.push_back({"latitude_of_projection_origin", OSRGetProjParm(srs, SRS_PP_LATITUDE_OF_ORIGIN, 0.0, nullptr)});
            m.parameters.push_back({"scale_factor_at_central_meridian", OSRGetProjParm(srs, SRS_PP_SCALE_FACTOR, 1.0, nullptr)});
            m.parameters.push_back({"false_easting", OSRGetProjParm(srs, SRS_PP_FALSE_EASTING, 0.0, nullptr)});
            m.parameters.push_back({"false_northing", OSRGetProjParm(srs, SRS_PP_FALSE_NORTHING, 0.0, nullptr)});
        } else if (projection && std::strcmp(projection, SRS_PT_LAMBERT_CONFORMAL_CONIC_2SP) == 0) {
            m.name = "lambert_conformal_conic";
            m.parameters.push_back({"longitude_of_central_meridian", OSRGetProjParm(srs, SRS_PP_CENTRAL_MERIDIAN, 0.0, nullptr)});
            m.parameters.push_back({"latitude_of_projection_origin", OSRGetProjParm(srs, SRS_PP_LATITUDE_OF_ORIGIN, 0.0, nullptr)});
            m.parameters.push_back({"false_easting", OSRGetProjParm(srs, SRS_PP_FALSE_EASTING, 0.0, nullptr)});
            m.parameters.push_back({"false_northing", OSRGetProjParm(srs, SRS_PP_FALSE_NORTHING, 0.0, nullptr)});
        }
        // Without a mapping name the ellipsoid's parameters would stand alone on the crs variable,
        // so they are dropped too.
        if (m.name.empty())
            m.parameters.clear();
    }
    OSRDestroySpatialReference(srs);
    return m;
}

// Cells to the fill value where they have no data or missing says so.
std::vector<double> filled(const TerrainGrid& grid, std::vector<double> values,
                           const std::vector<std::uint8_t>* missing = nullptr)
{
    // values is the function's own copy, so filling it leaves the simulation's arrays, such as
    // grid.water, untouched.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (grid.isNoData(i) || (missing && (*missing)[i]))
            values[i] = fill;
    return values;
}

std::vector<double> speedOf(const TerrainGrid& grid, const FlowModel& model)
{
    std::vector<double> east, north;
    model.velocities(grid, east, north);
    std::vector<double> speed(grid.water.size(), 0.0);
    // A model that gives no velocities for these cells leaves the speed at 0 everywhere. Otherwise
    // components of 3 and 4 give a speed of 5.
    if (east.size() == speed.size())
        for (std::size_t i = 0; i < speed.size(); ++i)
            speed[i] = std::sqrt(east[i] * east[i] + north[i] * north[i]);
    return speed;
}

// Time layer k (timeLayers' order) of the water now, filled where there is no data.
std::vector<double> timeLayer(int k, const TerrainGrid& grid, const FlowModel& model)
{
    static const SnapshotLayer snapshots[] = {SnapshotLayer::Level, SnapshotLayer::VelocityX,
                                              SnapshotLayer::VelocityY};
    if (k == 0)
        return filled(grid, grid.water);
    if (k == 1)
        return filled(grid, speedOf(grid, model));
    // Layers 2, 3 and 4 become entries 0, 1 and 2 of snapshots, which must therefore follow the
    // order of timeLayers.
    return filled(grid, snapshotLayer(grid, model, snapshots[k - plainTimeLayers]));
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size, off_t at)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so reading slices
        // back does not move the place where spool appends. Reaching the end of the file early
        // counts as a failure.
        const ssize_t n = pread(fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

// The open NetCDF file and its variables.
struct NetCdfWriter::File {
    int id = -1;
    int time = -1;
    // Variable numbers in timeLayers' order; entries from timeLayersUsed() on stay -1.
    int layers[timeLayerCount] = {-1, -1, -1, -1, -1};
    std::vector<int> ends; // per endLayers row, -1 when not written
};

std::unique_ptr<ResultWriter> makeNetCdfWriter()
{
    return std::make_unique<NetCdfWriter>();
}

NetCdfWriter::NetCdfWriter() = default;

// A writer destroyed before a successful close removes its temporary file here. After one, file is
// null and temporary is empty, so nothing is left to undo.
NetCdfWriter::~NetCdfWriter()
{
    discard();
}

// An unfinished file goes; the spool stays, for a resumed run.
void NetCdfWriter::discard()
{
    // Each handle is reset once released, so a second call, such as the destructor's after a
    // failed close, finds nothing to do.
    if (file) {
        nc_close(file->id);
        delete file;
        file = nullptr;
    }
    if (!temporary.empty())
        unlink(temporary.c_str());
    temporary.clear();
    if (spoolFd >= 0)
        ::close(spoolFd);
    spoolFd = -1;
}

std::string NetCdfWriter::path(const char* name) const
{
    return (fs::path(folder) / name).string();
}

std::vector<std::string> NetCdfWriter::plannedFiles() const
{
    // The spool is not listed: it is a working file that close removes.
    std::vector<std::string> files = {path(resultsName), path(budgetName)};
    if (plan.gauges)
        files.push_back(path(gaugesFileName));
    for (const std::string& extra : plan.extraFiles)
        files.push_back((fs::path(folder) / extra).string());
    return files;
}

Status NetCdfWriter::writeSnapshot(const TerrainGrid& grid, const FlowModel& model, double time)
{
    // A snapshot is one more time slice; writeDepths makes no use of the iteration, so 0 will do.
    return writeDepths(grid, model, 0, time);
}

Status NetCdfWriter::writeGauges(const GaugeSet& gauges)
{
    return writeGaugesInto(folder, gauges);
}

Status NetCdfWriter::open(const std::string& where, const ResultPlan& what, bool overwrite)
{
    // Stored first, because nameUse, handed to prepareOutputFolder below, reads the plan.
    // results.nc itself is not created until the first slice or close.
    plan = what;
    const Status made = makeOutputFolder(where, &folder);
    if (!made)
        return made;
    return prepareOutputFolder(folder, overwrite,
                               [this](const std::string& name) { return nameUse(name); });
}

OutputName NetCdfWriter::nameUse(const std::string& name) const
{
    if (name == resultsName || name == budgetName)
        return OutputName::Planned;
    if (name == gaugesFileName)
        return plan.gauges ? OutputName::Planned : OutputName::Stale;
    if (std::find(plan.extraFiles.begin(), plan.extraFiles.end(), name) != plan.extraFiles.end())
        return OutputName::Planned;
    // A temporary file is judged by the file it was meant to become: if temporaryOf gives
    // results.nc, the name is a leftover, while a temporary of a name unknown to this writer stays
    // Other.
    if (const std::string original = temporaryOf(name); !original.empty())
        return nameUse(original) == OutputName::Other ? OutputName::Other : OutputName::Leftover;
    // GDAL's side files would be read with results.nc; none is written.
    const std::vector<std::string> sides = sideFileNames(resultsName);
    return std::find(sides.begin(), sides.end(), name) != sides.end() ? OutputName::Stale
                                                                      : OutputName::Other;
}

// Defines the file: dimensions, coordinates, the grid mapping and every
// variable, then writes the coordinates.
Status NetCdfWriter::create(const TerrainGrid& grid, const FlowModel& model)
{
    if (!writesFile()) {
        // The layers this process hands over, those the file would have.
        file = new File;
        std::vector<double> east, north;
        model.maxVelocities(east, north);
        // Here 0 only marks a layer as used; it is not a variable number. The condition must be
        // the one used below for the real file, so that close walks the same layers in either
        // case.
        for (const EndLayer& layer : endLayers)
            file->ends.push_back(!layer.velocitiesOnly || !east.empty() ? 0 : -1);
        // Each way out of create calls agreeOn exactly once, whether this process writes the file
        // or not. A new return needs the same call, or the processes would no longer make matching
        // ones.
        return agreeOn(Status::ok());
    }
    std::string problem;
    temporary = makeTemporaryBeside(path(resultsName), problem);
    if (temporary.empty())
        return agreeOn(Status::error(Status::Code::WriteFailed, path(resultsName), problem));
    file = new File;
    int& id = file->id;
    int status = nc_create(temporary.c_str(), NC_CLOBBER | NC_NETCDF4, &id);
    // Keeps the first error. Later calls still run after a failure but cannot hide its cause, so
    // one test of status at the end covers the whole definition.
    const auto check = [&](int code) {
        if (status == NC_NOERR)
            status = code;
    };
    const auto text = [&](int var, const char* name, const std::string& value) {
        check(nc_put_att_text(id, var, name, value.size(), value.c_str()));
    };
    const int rows = layerRows(grid);
    const std::size_t w = std::size_t(grid.width), h = std::size_t(rows);
    int timeDim = -1, yDim = -1, xDim = -1, xVar = -1, yVar = -1, crs = -1;
    // The unlimited dimension lets slices be added without knowing their number in advance.
    check(nc_def_dim(id, "time", NC_UNLIMITED, &timeDim));
    check(nc_def_dim(id, "y", h, &yDim));
    check(nc_def_dim(id, "x", w, &xDim));
    text(NC_GLOBAL, "Conventions", "CF-1.8");
    text(NC_GLOBAL, "title", "Morvadan flood simulation results");
    text(NC_GLOBAL, "source", "Morvadan");

    check(nc_def_var(id, "time", NC_DOUBLE, 1, &timeDim, &file->time));
    text(file->time, "standard_name", "time");
    text(file->time, "long_name", "simulated time since the start of the run");
    // The date is nominal: simulated second 0 falls on it, so an output at 3600 s shows as 01:00
    // on that day.
    text(file->time, "units", "seconds since 1970-01-01 00:00:00");
    text(file->time, "calendar", "standard");
    text(file->time, "axis", "T");

    const bool geographic = grid.geo.geographic;
    // "1" means that the grid has no georeference. The empty string of the geographic case is
    // never written: degrees_east and degrees_north replace it below.
    const std::string units = !grid.geo.present ? "1" : geographic ? "" : "m";
    check(nc_def_var(id, "x", NC_DOUBLE, 1, &xDim, &xVar));
    check(nc_def_var(id, "y", NC_DOUBLE, 1, &yDim, &yVar));
    text(xVar, "standard_name", geographic ? "longitude" : "projection_x_coordinate");
    text(yVar, "standard_name", geographic ? "latitude" : "projection_y_coordinate");
    text(xVar, "long_name", geographic ? "longitude of the cell centre" : "x of the cell centre");
    text(yVar, "long_name", geographic ? "latitude of the cell centre" : "y of the cell centre");
    text(xVar, "units", geographic ? "degrees_east" : units);
    text(yVar, "units", geographic ? "degrees_north" : units);
    text(xVar, "axis", "X");
    text(yVar, "axis", "Y");

    // A scalar whose value is never set. It exists to carry the attributes that the layers point
    // to by name through grid_mapping.
    check(nc_def_var(id, "crs", NC_INT, 0, nullptr, &crs));
    const GridMapping mapping = gridMapping(grid.geo.wkt);
    if (!mapping.name.empty())
        text(crs, "grid_mapping_name", mapping.name);
    for (const auto& p : mapping.parameters)
        check(nc_put_att_double(id, crs, p.first, NC_DOUBLE, 1, &p.second));
    if (!grid.geo.wkt.empty()) {
        // The same WKT under two names: crs_wkt is the CF attribute, spatial_ref the one GDAL
        // looks for.
        text(crs, "crs_wkt", grid.geo.wkt);
        text(crs, "spatial_ref", grid.geo.wkt);
    }
    const std::array<double, 6> t = grid.geo.mapTransform(rows);
    std::string transform;
    for (double v : t)
        transform += number(v) + ' ';
    if (grid.geo.present)
        text(crs, "GeoTransform", transform);

    // One time per chunk, so that writing a slice never reopens compressed chunks of an earlier
    // one. netCDF refuses chunks longer than a fixed dimension, hence the minima: a grid 2000 wide
    // and 300 high gets chunks of 1 x 300 x 512. Layers without time use the last two numbers.
    const std::size_t chunk[3] = {1, std::size_t(chunkRows(rows)), std::min<std::size_t>(w, 512)};
    const auto layer = [&](const char* name, const char* longName, const char* unit, int rank,
                           const int* dims, int* var) {
        check(nc_def_var(id, name, NC_DOUBLE, rank, dims, var));
        check(nc_def_var_chunking(id, *var, NC_CHUNKED, rank == 3 ? chunk : chunk + 1));
        check(nc_def_var_deflate(id, *var, 1, 1, 1));
        check(nc_def_var_fill(id, *var, 0, &fill));
        text(*var, "long_name", longName);
        text(*var, "units", unit);
        text(*var, "grid_mapping", "crs");
    };
    const int timeDims[3] = {timeDim, yDim, xDim};
    for (int k = 0; k < timeLayersUsed(); ++k)
        layer(timeLayers[k].name, timeLayers[k].longName, timeLayers[k].units, 3, timeDims,
              &file->layers[k]);
    std::vector<double> east, north;
    model.maxVelocities(east, north);
    const bool velocities = !east.empty();
    // Rows left at -1 have no variable in the file, and close passes over them.
    file->ends.assign(std::size(endLayers), -1);
    for (std::size_t k = 0; k < std::size(endLayers); ++k)
        if (!endLayers[k].velocitiesOnly || velocities)
            layer(endLayers[k].name, endLayers[k].longName, endLayers[k].units, 2, timeDims + 1,
                  &file->ends[k]);
    check(nc_enddef(id));

    std::vector<double> xs(w), ys(h);
    for (std::size_t x = 0; x < w; ++x)
        xs[x] = t[0] + (double(x) + 0.5) * t[1];
    // The transform gives cell corners, so half a cell leads to the centre: with t[3] = 6600000
    // and t[5] = -5, file row 99 lies at 6599502.5. The y values follow the grid's own row order,
    // because putLayer writes the layers in that order, without turning them over.
    for (std::size_t y = 0; y < h; ++y)
        ys[y] = t[3] + (double(GeoReference::fileRow(int(y), rows)) + 0.5) * t[5];
    check(nc_put_var_double(id, xVar, xs.data()));
    check(nc_put_var_double(id, yVar, ys.data()));
    if (status != NC_NOERR) {
        discard();
        return agreeOn(Status::error(Status::Code::WriteFailed, path(resultsName), ncProblem(status)));
    }
    return agreeOn(Status::ok());
}

int NetCdfWriter::chunkRows(int height)
{
    return std::min(height, 512);
}

int NetCdfWriter::layerRows(const TerrainGrid& grid) const
{
    // create takes the y dimension, the chunks, the transform and the y coordinates from this
    // count, so it must be the number of rows of the whole file.
    return grid.height;
}

Status NetCdfWriter::putLayer(int var, long long slice, const TerrainGrid& grid,
                              const std::vector<double>& values)
{
    int code = NC_NOERR;
    // A negative slice means a variable without time, which is written whole: values must then
    // hold as many numbers as the variable has. Otherwise one time step is written, and an index
    // past the last one lengthens the time dimension.
    if (slice < 0) {
        code = nc_put_var_double(file->id, var, values.data());
    } else {
        const std::size_t start[3] = {std::size_t(slice), 0, 0};
        const std::size_t count[3] = {1, std::size_t(grid.height), std::size_t(grid.width)};
        code = nc_put_vara_double(file->id, var, start, count, values.data());
    }
    if (code != NC_NOERR)
        return Status::error(Status::Code::WriteFailed, path(resultsName), ncProblem(code));
    return Status::ok();
}

Status NetCdfWriter::putRows(int var, long long slice, int y0, int rows, int width, const double* values)
{
    const std::size_t time[3] = {std::size_t(slice), std::size_t(y0), 0};
    const std::size_t timeCount[3] = {1, std::size_t(rows), std::size_t(width)};
    // For a layer without time the pointers skip the first entry: slice -1 with y0 = 40 leaves the
    // start {40, 0}. The converted -1 in time[0] is then never read.
    const std::size_t* start = slice < 0 ? time + 1 : time;
    const std::size_t* count = slice < 0 ? timeCount + 1 : timeCount;
    const int code = nc_put_vara_double(file->id, var, start, count, values);
    if (code != NC_NOERR)
        return Status::error(Status::Code::WriteFailed, path(resultsName), ncProblem(code));
    return Status::ok();
}

int NetCdfWriter::timeLayersUsed() const
{
    // Sets which variables exist, the size of a spool record and the number stored in a
    // checkpoint, so plan.snapshots must not change once output has begun.
    return plan.snapshots ? timeLayerCount : plainTimeLayers;
}

Status NetCdfWriter::addSlice(const TerrainGrid& grid, double time, const LayerSource& layerAt)
{
    // Writes at index slices but does not advance it: writeDepths and copySpool do so once the
    // whole slice has succeeded, so a failed slice is never counted. layerAt supplies the values
    // of layer k, from the live model or from the spool.
    const std::size_t start[1] = {std::size_t(slices)};
    const int code = writesFile() ? nc_put_var1_double(file->id, file->time, start, &time) : NC_NOERR;
    const Status timed = agreeOn(code == NC_NOERR ? Status::ok()
                                 : Status::error(Status::Code::WriteFailed, path(resultsName), ncProblem(code)));
    if (!timed)
        return timed;
    std::vector<double> values;
    for (int k = 0; k < timeLayersUsed(); ++k) {
        const Status got = layerAt(k, values);
        if (!got)
            return got;
        const Status put = putLayer(file->layers[k], slices, grid, values);
        if (!put)
            return put;
    }
    return Status::ok();
}

// A slice in the spool: its second, then each time layer in turn.
Status NetCdfWriter::spool(double time, const TerrainGrid& grid, const FlowModel& model)
{
    // The first slice of a fresh run empties any spool already there. A run resumed with slices
    // has its descriptor from restoreState and does not come here, which is what keeps its earlier
    // slices. Opened for reading too, as copySpool uses the same descriptor.
    if (spoolFd < 0)
        spoolFd = ::open(path(spoolName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = spoolFd >= 0 && writeAll(spoolFd, &time, sizeof time);
    for (int k = 0; ok && k < timeLayersUsed(); ++k) {
        const std::vector<double> values = timeLayer(k, grid, model);
        ok = writeAll(spoolFd, values.data(), values.size() * sizeof(double));
    }
    if (!ok)
        return Status::error(Status::Code::WriteFailed, path(spoolName), std::strerror(errno));
    return Status::ok();
}

Status NetCdfWriter::writeDepths(const TerrainGrid& grid, const FlowModel& model, int iteration,
                                 double time)
{
    (void)iteration;
    Status status;
    if (plan.checkpoints) {
        status = spool(time, grid, model);
    } else {
        // The file is created at the first output rather than in open, because its dimensions and
        // layers depend on the grid and the model.
        if (!file)
            status = create(grid, model);
        if (status)
            status = addSlice(grid, time, [&](int k, std::vector<double>& values) {
                values = timeLayer(k, grid, model);
                return Status::ok();
            });
    }
    if (!status)
        return status;
    // Reached only after a complete slice. lastTime tells close whether the final state has
    // already been written.
    ++slices;
    lastTime = time;
    return Status::ok();
}

// The spooled slices into the file, one layer at a time.
Status NetCdfWriter::copySpool(const TerrainGrid& grid)
{
    const std::size_t n = grid.water.size();
    const off_t record = spoolRecord(n);
    const long long count = slices;
    // addSlice writes at index slices, so the count starts again from 0 and climbs back to its old
    // value as the records are copied.
    slices = 0;
    for (long long k = 0; k < count; ++k) {
        double time = 0.0;
        const off_t at = off_t(k) * record;
        const Status unread =
            Status::error(Status::Code::WriteFailed, path(spoolName), "lecture impossible");
        if (!readAll(spoolFd, &time, sizeof time, at))
            return unread;
        const Status status = addSlice(grid, time, [&](int layer, std::vector<double>& values) {
            values.resize(n);
            const off_t from = at + off_t(sizeof time) + off_t(layer) * off_t(n * sizeof(double));
            return readAll(spoolFd, values.data(), n * sizeof(double), from) ? Status::ok() : unread;
        });
        if (!status)
            return status;
        ++slices;
    }
    return Status::ok();
}

off_t NetCdfWriter::spoolRecord(std::size_t cells) const
{
    // One double for the time, then the layers one after another. With 1000 cells and 2 layers a
    // record takes 8 x 2001 = 16008 bytes, so slice 3 starts at byte 48024 and its layer 1 at
    // 48024 + 8 + 8000 = 56032.
    return off_t(sizeof(double) * (1 + std::size_t(timeLayersUsed()) * cells));
}

Status NetCdfWriter::close(const TerrainGrid& grid, const SimulationDriver& driver,
                           const FlowModel& model)
{
    // The end of the run is a time slice too, unless the last output was it.
    if (lastTime != driver.time) {
        const Status status = writeDepths(grid, model, driver.iterations, driver.time);
        if (!status)
            return status;
    }
    Status status;
    // With checkpoints the outputs went to the spool, so the file is first created here, after the
    // final slice has been spooled and before the copy.
    if (!file)
        status = create(grid, model);
    if (status && plan.checkpoints)
        status = copySpool(grid);
    for (std::size_t k = 0; status && k < std::size(endLayers); ++k) {
        if (file->ends[k] < 0)
            continue;
        std::vector<std::uint8_t> missing(grid.water.size(), 0);
        const std::vector<double> values = endLayers[k].values(grid, driver, model, missing);
        // A layer of the wrong size is left out without an error; its variable stays defined and
        // reads as fill values.
        if (values.size() != missing.size())
            continue;
        status = putLayer(file->ends[k], -1, grid, filled(grid, values, &missing));
    }
    // A process without the file only drops its placeholder. It must return before the steps
    // below, which close, rename and remove files.
    if (!writesFile()) {
        delete file;
        file = nullptr;
        return status;
    }
    if (status) {
        // nc_close comes first, since the library may still write data then and can fail doing so.
        // Flushing before the rename keeps results.nc from naming a file whose contents never
        // reached the disk. temporary is cleared only on success, so that discard removes the file
        // otherwise.
        const int code = nc_close(file->id);
        delete file;
        file = nullptr;
        std::string problem;
        if (code != NC_NOERR)
            status = Status::error(Status::Code::WriteFailed, path(resultsName), ncProblem(code));
        else if (!flushFile(temporary, problem) || !renameIntoPlace(temporary, path(resultsName), problem))
            status = Status::error(Status::Code::WriteFailed, path(resultsName), problem);
        else
            temporary.clear();
    }
    if (!status) {
        discard();
        return status;
    }
    // The spool goes only once results.nc is in place; until then a failure or a crash leaves the
    // slices for a resumed run.
    if (spoolFd >= 0) {
        ::close(spoolFd);
        spoolFd = -1;
        unlink(path(spoolName).c_str());
    }
    // Written last, so a failure here is reported although results.nc is already complete. The
    // area of a cell is the product of its sides: 5 by 5 gives 25.
    return writeBudgetFile(path(budgetName), budgetStream, driver.history,
                           grid.cellSizeX * grid.cellSizeY, plan.timed);
}

Status NetCdfWriter::streamBudget(double cellArea)
{
    return budgetStream.open(path(budgetName), cellArea, plan.timed);
}

BudgetSink* NetCdfWriter::budgetRows()
{
    // Null until streamBudget has opened the stream, so callers must test the result.
    return budgetStream.isOpen() ? &budgetStream : nullptr;
}

void NetCdfWriter::saveState(StateWriter& state) const
{
    // The spool's slices reach the disk before the checkpoint that counts them.
    if (spoolFd >= 0)
        fsync(spoolFd);
    // restoreState reads these three in the same order. The layer count must stay last, as its
    // absence is how an older state is recognised.
    state.putI64(slices);
    state.putDouble(lastTime);
    state.putU64(std::uint64_t(timeLayersUsed()));
}

Status NetCdfWriter::restoreState(StateReader& state, const TerrainGrid& grid)
{
    const std::int64_t count = state.getI64();
    const double last = state.getDouble();
    // A checkpoint from before the level and velocities were in the file
    // ends here: its spool holds the depth and speed alone.
    const std::uint64_t layers = state.done() ? std::uint64_t(plainTimeLayers) : state.getU64();
    if (!state.ok() || count < 0 || count > 1000000)
        return Status::error(Status::Code::Invalid, {}, "état des sorties illisible");
    // A count that is neither this plan's nor the plain one is unreadable. The plain count under a
    // plan with snapshots gets the message below instead: with 5 layers expected, a state with 2
    // is named as older, while one with 3 is refused here.
    if (layers != std::uint64_t(timeLayersUsed()) && layers != std::uint64_t(plainTimeLayers))
        return Status::error(Status::Code::Invalid, {}, "état des sorties illisible");
    if (layers != std::uint64_t(timeLayersUsed()))
        return Status::error(Status::Code::Invalid, {},
                             "état d'une version antérieure, dont les tranches de results.nc "
                             "n'ont ni le niveau ni les vitesses : il faut reprendre le calcul "
                             "depuis le début");
    // No slice was saved, so no spool is required; the next spooled slice starts a new one.
    if (count == 0)
        return Status::ok();
    const std::string spoolPath = path(spoolName);
    const int fd = ::open(spoolPath.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    const off_t record = spoolRecord(grid.water.size());
    // The spool may be longer than this but not shorter: 40 slices of 16008 bytes need 640320.
    const off_t needed = off_t(count) * record;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < needed) {
        if (fd >= 0)
            ::close(fd);
        return Status::error(Status::Code::Invalid, spoolPath,
                             "tranches de temps manquantes ou incomplètes");
    }
    // Slices written after the checkpoint are written again by the resumed run.
    if (ftruncate(fd, needed) != 0 || lseek(fd, needed, SEEK_SET) != needed) {
        ::close(fd);
        return Status::error(Status::Code::WriteFailed, spoolPath, std::strerror(errno));
    }
    // The members change only after the checks have passed. The descriptor now stands just after
    // the last counted slice, where spool's plain writes go on.
    spoolFd = fd;
    slices = count;
    lastTime = last;
    return Status::ok();
}
