/*
 * Loads time-varying rain rasters onto a terrain from one of two sources, told apart by the first
 * bytes of the file: a NetCDF variable over time, or a CSV list naming one raster per time. A read
 * covers the whole terrain or just some of its rows; the NetCDF reader serves both cases, while
 * the CSV side has two readers that share one list parser. The readers fill a local RainGrids with
 * the times, a layer of rates per time and the cell map set by the placement functions, and move
 * it to the caller's object at the very end, so a failed read leaves that object as it was. When
 * rows are read, placement has to come first, since the cell map decides which raster rows are
 * needed.
 */
#include "io/raingridfile.h"

#include "io/celllayer.h"
#include "io/gdalsetup.h"
#include "io/localfile.h"
#include "io/rasterfile.h"
#include "io/rasterplacement.h"
#include "simulation/boundaryconditions.h"
#include "simulation/csvfields.h"
#include "simulation/csvrows.h"
#include "terrain/terraingrid.h"

#include <cpl_string.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
using namespace csvfields;

namespace {

// Marks a cell without a rate. NaN is unequal to itself, so a test for it needs std::isnan and not
// ==.
const double none = std::numeric_limits<double>::quiet_NaN();

Status invalid(const std::string& path, const std::string& why)
{
    return Status::error(Status::Code::Invalid, path, why);
}

Status lineError(const std::string& path, int line, const std::string& why)
{
    return invalid(path, "ligne " + std::to_string(line) + " : " + why);
}

// NetCDF's classic and HDF5-based formats, by their first bytes.
bool isNetCdf(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened counts as not NetCDF, which sends the callers down the CSV
    // branch.
    if (!f)
        return false;
    char head[8] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The classic signature is three letters and a version byte, hence the four bytes asked for;
    // the HDF5 one needs all eight. A shorter file fails both tests and is treated as a list.
    return (n >= 4 && std::memcmp(head, "CDF", 3) == 0)
        || (n == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0);
}

// Compares exactly, with no tolerance: origins that differ in the last bit of a double, or two
// spellings of one coordinate system, make two grids. This strictness is what lets one cell map,
// computed from the first raster, serve the whole list.
bool sameGrid(const TerrainGrid& a, const TerrainGrid& b)
{
    if (a.width != b.width || a.height != b.height || a.geo.present != b.geo.present
        || a.geo.wkt != b.geo.wkt)
        return false;
    for (int k = 0; k < 6; ++k)
        if (a.geo.transform[k] != b.geo.transform[k])
            return false;
    return true;
}

// A raster's values with NaN on its cells without data, grid layout.
std::vector<double> ratesOf(const TerrainGrid& raster)
{
    std::vector<double> rates = raster.altitude;
    for (std::size_t i = 0; i < rates.size(); ++i)
        if (raster.isNoData(i))
            rates[i] = none;
    return rates;
}

// Reads a CSV list's rows, handing each raster's file name to take (with
// its line, for the reasons) once its time is checked.
template <typename Take>
Status readList(const std::string& path, RainGrids& read, Take take)
{
    // The whole list is read into memory at once, so its size is capped here; the length of a line
    // is capped separately, by the row reader.
    std::string text, problem;
    if (!readLocalFile(path, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Unreadable, path, problem);
    const fs::path folder = fs::path(path).parent_path();
    CsvRows rows(text, BoundaryConditions::maxLineLength);
    while (rows.next()) {
        const int line = rows.line();
        if (rows.tooLong())
            return lineError(path, line, "plus de " + std::to_string(BoundaryConditions::maxLineLength) + " caractères");
        std::string fields[2];
        int found = 0;
        if (!splitQuoted(rows.row(), fields, 2, &found) || found != 2)
            return lineError(path, line, "deux champs attendus, time_s et file");
        // The header is checked and skipped here, before the checks below, which would refuse the
        // word time_s as a number.
        if (rows.atHeader()) {
            if (!sameWord(fields[0], "time_s") || !sameWord(fields[1], "file"))
                return lineError(path, line, "l'en-tête doit être time_s,file");
            continue;
        }
        double time = 0.0;
        if (!parseNumber(fields[0], &time))
            return lineError(path, line, "time_s n'est pas un nombre fini : " + fields[0]);
        // Equal times are refused as well as falling ones: 0, 600, 600 fails on its third row.
        if (!read.times.empty() && !(time > read.times.back()))
            return lineError(path, line, "les temps doivent croître");
        if (fields[1].empty())
            return lineError(path, line, "aucun fichier nommé");
        // Checked before take runs, so a list that is too long is refused without opening the
        // raster of the surplus row.
        if (read.times.size() >= BoundaryConditions::maxPoints)
            return lineError(path, line, "more than " + std::to_string(BoundaryConditions::maxPoints) + " lignes");
        const fs::path named(fields[1]);
        const std::string file = (named.is_absolute() ? named : folder / named).string();
        const Status taken = take(file, line);
        if (!taken)
            return taken;
        // Stored after take has accepted the raster, so that on success there is one time for each
        // raster taken, in the same order.
        read.times.push_back(time);
    }
    if (!rows.headerSeen())
        return invalid(path, "pas de ligne d'en-tête (time_s,file)");
    // Beyond the clearer message, this guarantees the callers that take ran at least once, so the
    // first raster they go on to place exists.
    if (read.times.empty())
        return invalid(path, "aucune ligne après l'en-tête");
    return Status::ok();
}

// Reads the rasters whole while the list is being parsed, then places them once, from the
// georeferencing of the first. Its memory use grows with the number of rows in the list, as a
// layer of doubles is kept per time.
Status readCsvList(const std::string& path, const TerrainGrid& terrain, RainGrids& grids)
{
    RainGrids read;
    std::unique_ptr<TerrainGrid> first;
    const Status listed = readList(path, read, [&](const std::string& file, int line) {
        // The 8 bytes per cell are what readValueRaster holds against the available memory: a
        // raster of 1000 x 1000 cells asks for 8 million bytes. Each raster is weighed by itself,
        // not the sum of the list.
        RasterRead raster = readValueRaster(file, 8.0);
        if (!raster.grid)
            return lineError(path, line, file + " : " + raster.error);
        if (!first) {
            // Kept until the list is read: the later rasters are compared with it, and its size
            // and georeferencing drive the placement.
            first = std::move(raster.grid);
            read.rates.push_back(ratesOf(*first));
        } else {
            if (!sameGrid(*first, *raster.grid))
                return lineError(path, line, file + " n'est pas sur la grille du premier raster");
            read.rates.push_back(ratesOf(*raster.grid));
        }
        return Status::ok();
    });
    if (!listed)
        return listed;
    const Status placed = placeOnTerrain(first->geo, first->width, first->height, terrain, read.rainCell);
    if (!placed)
        return invalid(path, placed.reason());
    grids = std::move(read);
    return Status::ok();
}

// Whether a raster's header puts it on the grid of the first, as sameGrid
// finds it of the rasters read whole.
bool sameHeader(const RasterHeader& a, const RasterHeader& b)
{
    // The two grids are built with one cell and then given the headers' sizes, without values to
    // match. That works because sameGrid looks at sizes and georeferencing alone; a comparison
    // that touched the altitudes would read out of bounds.
    TerrainGrid one(1, 1, 0.0), other(1, 1, 0.0);
    one.width = a.width;
    one.height = a.height;
    one.geo = a.geo;
    other.width = b.width;
    other.height = b.height;
    other.geo = b.geo;
    return sameGrid(one, other);
}

// Works in two passes, unlike readCsvList: the headers of the listed rasters are read and compared
// first, then the terrain rows are placed on that common grid, and then the needed raster rows are
// read. No cell values are decoded until the list has proved valid.
Status readCsvRows(const std::string& path, const TerrainGrid& grid, const TerrainRows& rows,
                   RainGrids& grids)
{
    RainGrids read;
    RasterHeader first;
    std::vector<std::pair<std::string, int>> files;
    const Status listed = readList(path, read, [&](const std::string& file, int line) {
        const RasterHeader header = readRasterHeader(file);
        if (!header.opened)
            return lineError(path, line, file + " : " + header.error);
        if (files.empty())
            first = header;
        else if (!sameHeader(first, header))
            return lineError(path, line, file + " n'est pas sur la grille du premier raster");
        // The line number is kept with the name so that a failure in the second pass can still
        // point at the CSV row.
        files.emplace_back(file, line);
        return Status::ok();
    });
    if (!listed)
        return listed;
    const Status placed = placeOnTerrainRows(first.geo, first.width, first.height, grid, rows, read.rainCell);
    if (!placed)
        return invalid(path, placed.reason());
    // Receives the range [begin, end) of raster rows that the terrain cells fall in, which is then
    // the same for the whole list.
    int begin = 0, end = 0;
    keepRasterRows(read.rainCell, first.width, begin, end);
    for (const auto& [file, line] : files) {
        // No cell of these terrain rows falls in the raster. An empty layer is still added per
        // time, so that rates and times stay the same length, and readValueRows is not called
        // because it refuses an empty range.
        if (begin == end) {
            read.rates.emplace_back();
            continue;
        }
        const RasterRows raster = readValueRows(file, begin, end);
        // Built by hand and not with lineError, which would give Invalid: the header was already
        // accepted, so a failure here is one of reading.
        if (!raster.grid)
            return Status::error(Status::Code::Unreadable, path,
                                 "ligne " + std::to_string(line) + " : " + file + " : "
                                     + unreadRows(begin, end, first.height, raster.error));
        read.rates.push_back(ratesOf(*raster.grid));
    }
    grids = std::move(read);
    return Status::ok();
}

// Owns a GDAL handle and closes it when it goes out of scope. Copying is disabled because two
// owners would close the same handle twice. The handle may be null after a failed open, and users
// test it before going on.
struct Dataset {
    explicit Dataset(GDALDatasetH handle) : handle(handle) {}
    ~Dataset()
    {
        if (handle)
            GDALClose(handle);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH handle;
};

// The driver list, ended by a null pointer, restricts the open to GDAL's netCDF driver, so a file
// with the right first bytes is not handed to another reader. The result is null on failure and
// belongs to the caller.
GDALDatasetH openNetCdf(const std::string& name)
{
    const char* const drivers[] = {"netCDF", nullptr};
    return GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
}

// GDAL gives a null pointer for a missing item, which becomes an empty string here, so callers
// cannot tell a missing item from an empty one.
std::string metadata(GDALMajorObjectH object, const std::string& key)
{
    const char* value = GDALGetMetadataItem(object, key.c_str(), nullptr);
    return value ? value : "";
}

// The variable names of a file's subdatasets, and those on three dimensions.
void listVariables(GDALDatasetH file, std::vector<std::string>& all, std::vector<std::string>& cubes)
{
    // The list belongs to the dataset and is not freed here. A file without subdatasets gives
    // none; the first lookup then finds nothing and both vectors stay empty.
    char** list = GDALGetMetadata(file, "SUBDATASETS");
    for (int k = 1;; ++k) {
        const char* name = CSLFetchNameValue(list, ("SUBDATASET_" + std::to_string(k) + "_NAME").c_str());
        const char* desc = CSLFetchNameValue(list, ("SUBDATASET_" + std::to_string(k) + "_DESC").c_str());
        if (!name)
            break;
        const std::string n(name);
        // The subdataset name has the form NETCDF:"/data/rain.nc":rain, which yields "rain". The
        // search is for the last colon because the prefix, and possibly the path, hold others.
        const std::size_t colon = n.rfind(':');
        const std::string variable = colon == std::string::npos ? n : n.substr(colon + 1);
        all.push_back(variable);
        // The description starts with the sizes: "[24x10x12] rain ...".
        const std::string d = desc ? desc : "";
        // Two "x" between the brackets mean three dimensions: [24x10x12] is a cube and [10x12] is
        // not. Counting stops at the bracket so that an "x" in the variable's name does not count.
        const std::size_t close = d.find(']');
        if (!d.empty() && d[0] == '[' && close != std::string::npos
            && std::count(d.begin(), d.begin() + std::ptrdiff_t(close), 'x') == 2)
            cubes.push_back(variable);
    }
}

// Seconds per unit of a CF time ("hours since 2020-01-01"); 0 if not one.
double secondsPerUnit(const std::string& units)
{
    // Just the word before " since " matters. The date is ignored, because the run counts its
    // seconds from the first time in the file.
    const std::size_t since = units.find(" since ");
    if (since == std::string::npos)
        return 0.0;
    // Case is folded for the comparison, so "Hours since ..." gives 3600 too.
    std::string unit = std::string(trim(units.substr(0, since)));
    for (char& c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (unit == "seconds" || unit == "second" || unit == "s" || unit == "sec" || unit == "secs")
        return 1.0;
    if (unit == "minutes" || unit == "minute" || unit == "min" || unit == "mins")
        return 60.0;
    if (unit == "hours" || unit == "hour" || unit == "h" || unit == "hr" || unit == "hrs")
        return 3600.0;
    // Days, months and other units end up here, and the caller turns the 0 into a refusal that
    // quotes the units.
    return 0.0;
}

// The rates of grid rows [begin, end) of one band, grid layout from row
// begin, NaN where there is none.
bool readBand(GDALRasterBandH band, int width, int height, int begin, int end, std::vector<double>& rates)
{
    const int count = end - begin;
    std::vector<double> rows(std::size_t(width) * std::size_t(count));
    // File rows run south while grid rows run north, so grid rows [2, 5) of a raster 10 rows high
    // are file rows 5 to 7, starting at 10 - 5. An empty range skips the read and gives an empty
    // layer.
    if (count > 0
        && GDALRasterIO(band, GF_Read, 0, height - end, width, count, rows.data(), width, count,
                        GDT_Float64, 0, 0) != CE_None)
        return false;
    int hasNoData = 0, hasScale = 0, hasOffset = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    const double scale = GDALGetRasterScale(band, &hasScale);
    const double offset = GDALGetRasterOffset(band, &hasOffset);
    // A scale of 1 with an offset of 0 changes nothing, so such bands keep their stored values
    // without arithmetic.
    const bool packed = (hasScale && scale != 1.0) || (hasOffset && offset != 0.0);
    rates.resize(rows.size());
    for (int r = 0; r < count; ++r) {
        const double* source = rows.data() + std::size_t(r) * std::size_t(width);
        // The flip is made within the rows read: of three rows, the first one read, the
        // northernmost, goes to target row 2.
        double* target = rates.data() + std::size_t(GeoReference::gridRow(r, count)) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const double v = source[x];
            // The nodata value is given in stored units, so it is compared before scale and offset
            // are applied. The finite test also catches a nodata value that is NaN, which == would
            // miss.
            target[x] = (hasNoData && v == noData) || !std::isfinite(v) ? none
                      : packed ? v * scale + offset : v;
        }
    }
    return true;
}

// With rows, terrain holds those rows of the terrain, and only the file's
// rows that its cells fall in are read.
Status readNetCdf(const std::string& path, const std::string& wanted, const TerrainGrid& terrain,
                  const TerrainRows* rows, RainGrids& grids)
{
    registerGdalDrivers();
    // Has to exist before the file is opened, as the messages below take their detail from what it
    // captured.
    GdalErrorCapture errors;
    std::string absolute = fs::absolute(path).string();
    // The path is put between double quotes in the subdataset name further down, where a quote of
    // its own would end it early.
    if (absolute.find('"') != std::string::npos)
        return Status::error(Status::Code::Unreadable, path, "un chemin NetCDF ne peut pas contenir de guillemet droit");
    Dataset file(openNetCdf(absolute));
    if (!file.handle)
        return Status::error(Status::Code::Unreadable, path,
                             "le fichier NetCDF ne peut pas être lu" + (errors.message.empty() ? std::string() : " (" + errors.message + ")"));
    std::vector<std::string> all, cubes;
    listVariables(file.handle, all, cubes);
    std::unique_ptr<Dataset> chosen;
    std::string variable = wanted;
    if (all.empty()) {
        // A file of one variable opens as that variable.
        const std::string own = GDALGetRasterCount(file.handle) > 0
            ? metadata(GDALGetRasterBand(file.handle, 1), "NETCDF_VARNAME") : std::string();
        if (own.empty() || (!variable.empty() && variable != own))
            return Status::error(Status::Code::Usage, path,
                                 variable.empty() ? "aucune variable sur time × y × x"
                                                  : "aucune variable nommée " + variable);
        variable = own;
    } else {
        // Without a wanted name there must be exactly one variable on three dimensions; with
        // several, the reason lists them so that the user can pick. A name that is given just has
        // to exist, and the checks on dimensions below decide whether it can be used.
        if (variable.empty()) {
            if (cubes.size() != 1) {
                std::string names;
                for (const std::string& c : cubes)
                    names += (names.empty() ? "" : ", ") + c;
                return Status::error(Status::Code::Usage, path,
                                     cubes.empty() ? "aucune variable sur time × y × x"
                                                   : "plusieurs variables sur time × y × x (" + names + ") : nommez-en une");
            }
            variable = cubes[0];
        } else if (std::find(all.begin(), all.end(), variable) == all.end()) {
            return Status::error(Status::Code::Usage, path, "aucune variable nommée " + variable);
        }
        // A second handle beside file's own; both stay open until the function returns.
        chosen = std::make_unique<Dataset>(openNetCdf("NETCDF:\"" + absolute + "\":" + variable));
        if (!chosen->handle)
            return Status::error(Status::Code::Unreadable, path, "la variable " + variable + " ne peut pas être lue");
    }
    GDALDatasetH data = chosen ? chosen->handle : file.handle;
    // The one dimension beyond y and x must be a CF time.
    std::string extra = metadata(data, "NETCDF_DIM_EXTRA");
    // GDAL writes the list of extra dimensions in braces: "{time}" becomes "time", while
    // "{time,level}" keeps its comma and is refused below.
    if (extra.size() >= 2 && extra.front() == '{' && extra.back() == '}')
        extra = extra.substr(1, extra.size() - 2);
    if (extra.empty())
        return invalid(path, variable + " n'a pas de dimension de temps");
    if (extra.find(',') != std::string::npos)
        return invalid(path, variable + " a d'autres dimensions que time, y et x : " + extra);
    const std::string units = metadata(data, extra + "#units");
    const double unit = secondsPerUnit(units);
    if (!(unit > 0.0))
        return invalid(path, "la dimension " + extra + " n'est pas un temps en secondes, minutes ou heures depuis une date"
                                 + (units.empty() ? std::string() : " (units \"" + units + "\")"));
    const int width = GDALGetRasterXSize(data), height = GDALGetRasterYSize(data);
    const int bands = GDALGetRasterCount(data);
    if (width <= 0 || height <= 0 || bands <= 0)
        return invalid(path, variable + " est vide");
    // Each band is one time, so this is the same cap that a CSV list has on its rows.
    if (std::size_t(bands) > BoundaryConditions::maxPoints)
        return invalid(path, "plus de " + std::to_string(BoundaryConditions::maxPoints) + " temps");
    RainGrids read;
    GeoReference geo;
    geo.present = GDALGetGeoTransform(data, geo.transform) == CE_None;
    const char* wkt = GDALGetProjectionRef(data);
    geo.wkt = wkt ? wkt : "";
    int begin = 0, end = height;
    if (rows) {
        // Placed before a band is read, because the cell map gives the range of rows that readBand
        // is to fetch.
        const Status placed = placeOnTerrainRows(geo, width, height, terrain, *rows, read.rainCell);
        if (!placed)
            return invalid(path, placed.reason());
        keepRasterRows(read.rainCell, width, begin, end);
    }
    // The first band's time becomes second 0: hours 5, 6 and 8 give 0, 3600 and 10800 seconds.
    double origin = 0.0;
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(data, b);
        const std::string at = metadata(band, "NETCDF_DIM_" + extra);
        double value = 0.0;
        if (!parseNumber(at, &value))
            return invalid(path, "le temps " + std::to_string(b) + " n'est pas un nombre fini : " + at);
        if (b == 1)
            origin = value;
        const double time = (value - origin) * unit;
        if (!read.times.empty() && !(time > read.times.back()))
            return invalid(path, "les temps doivent croître (temps " + std::to_string(b) + " : " + at + ")");
        std::vector<double> rates;
        // A refused read of rows is Unreadable and names those rows, whereas the whole-raster
        // branch below reports Invalid.
        if (rows && !readBand(band, width, height, begin, end, rates))
            return Status::error(Status::Code::Unreadable, path,
                                 "le temps " + std::to_string(b) + " : "
                                     + unreadRows(begin, end, height, errors.message.empty() ? "lecture refusée" : errors.message));
        if (!rows && !readBand(band, width, height, 0, height, rates))
            return invalid(path, "le temps " + std::to_string(b) + " ne peut pas être lu"
                                     + (errors.message.empty() ? std::string() : " (" + errors.message + ")"));
        read.times.push_back(time);
        read.rates.push_back(std::move(rates));
    }
    // The whole-terrain case is placed last, once its bands have been read and checked.
    if (!rows) {
        const Status placed = placeOnTerrain(geo, width, height, terrain, read.rainCell);
        if (!placed)
            return invalid(path, placed.reason());
    }
    grids = std::move(read);
    return Status::ok();
}

} // namespace

Status readRainGrids(const std::string& path, const std::string& variable,
                     const TerrainGrid& terrain, RainGrids& grids)
{
    const std::string problem = localFileProblem(path);
    if (!problem.empty())
        return Status::error(Status::Code::Unreadable, path, problem);
    // The null rows argument selects the whole-terrain mode of readNetCdf.
    if (isNetCdf(path))
        return readNetCdf(path, variable, terrain, nullptr, grids);
    // A variable name has no meaning for a list, so it is refused instead of being silently
    // ignored.
    if (!variable.empty())
        return Status::error(Status::Code::Usage, path, "--rain-variable nomme une variable NetCDF, et ce fichier est une liste CSV");
    return readCsvList(path, terrain, grids);
}

// Goes through the same checks in the same order as readRainGrids, but hands the rows on, so that
// the readers place before they read.
Status readRainGridRows(const std::string& path, const std::string& variable,
                        const TerrainGrid& grid, const TerrainRows& rows, RainGrids& grids)
{
    const std::string problem = localFileProblem(path);
    if (!problem.empty())
        return Status::error(Status::Code::Unreadable, path, problem);
    if (isNetCdf(path))
        return readNetCdf(path, variable, grid, &rows, grids);
    if (!variable.empty())
        return Status::error(Status::Code::Usage, path, "--rain-variable nomme une variable NetCDF, et ce fichier est une liste CSV");
    return readCsvRows(path, grid, rows, grids);
}
