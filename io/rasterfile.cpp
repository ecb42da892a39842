#include "io/rasterfile.h"

#include "io/gdalsetup.h"
#include "io/localfile.h"

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ErrorCapture = GdalErrorCapture;

void registerDrivers()
{
    registerGdalDrivers();
}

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

std::string absolutePath(const std::string& path)
{
    // An absolute path keeps GDAL from reading a name such as
    // "GTIFF_DIR:1:file" as one of its own syntaxes.
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = getcwd(nullptr, 0);
    const std::string result = cwd ? std::string(cwd) + "/" + path : path;
    std::free(cwd);
    return result;
}

GDALDatasetH openRaster(const std::string& path)
{
    registerDrivers();
    if (!localFileProblem(path).empty())
        return nullptr;
    std::vector<const char*> drivers;
    for (const std::string& name : allowedRasterDrivers())
        drivers.push_back(name.c_str());
    drivers.push_back(nullptr);
    return GDALOpenEx(absolutePath(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                      drivers.data(), nullptr, nullptr);
}

bool isOneOf(const std::string& driver, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (driver == name)
            return true;
    return false;
}

RasterProbe describe(GDALDatasetH dataset)
{
    RasterProbe probe;
    probe.opened = true;
    probe.width = GDALGetRasterXSize(dataset);
    probe.height = GDALGetRasterYSize(dataset);
    probe.driver = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
    const int bands = GDALGetRasterCount(dataset);
    double transform[6];
    const bool georeferenced = GDALGetGeoTransform(dataset, transform) == CE_None;
    if (georeferenced) {
        probe.cellSizeX = transform[1];
        probe.cellSizeY = -transform[5];
    }
    bool noData = false;
    bool allBytes = bands > 0;
    GDALDataType type = GDT_Unknown;
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b);
        int has = 0;
        GDALGetRasterNoDataValue(band, &has);
        noData = noData || has;
        if (b == 1)
            type = GDALGetRasterDataType(band);
        allBytes = allBytes && GDALGetRasterDataType(band) == GDT_Byte;
    }
    const bool elevationFormat = isOneOf(probe.driver, {"AAIGrid", "SRTMHGT"});
    if (bands == 0 || georeferenced || noData || elevationFormat)
        probe.kind = RasterKind::Elevation;
    else if (allBytes)
        probe.kind = RasterKind::Image8;
    else if (bands == 1 && type == GDT_UInt16)
        probe.kind = RasterKind::Image16;
    else
        probe.kind = RasterKind::Elevation;
    return probe;
}

std::string gib(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " × " + std::to_string(height);
}

RasterRead failure(std::string error, bool unreadable = false)
{
    RasterRead read;
    read.unreadable = unreadable;
    read.error = std::move(error);
    return read;
}

// Grey of an 8-bit picture's pixel by the toolkit's rule.
int greyOf(int red, int green, int blue)
{
    return (red * 11 + green * 16 + blue * 5) / 32;
}

// Reads rows r0 ... r0 + rows - 1 of an 8-bit picture as grey levels.
bool readGreyRows(GDALDatasetH dataset, int r0, int rows, std::vector<double>& out,
                  std::vector<double>& scratch)
{
    const int width = GDALGetRasterXSize(dataset);
    const std::size_t n = std::size_t(width) * std::size_t(rows);
    const int bands = GDALGetRasterCount(dataset);
    GDALRasterBandH first = GDALGetRasterBand(dataset, 1);
    if (GDALRasterIO(first, GF_Read, 0, r0, width, rows, out.data(), width, rows, GDT_Float64, 0,
                     0) != CE_None)
        return false;
    if (GDALColorTableH table = GDALGetRasterColorTable(first)) {
        for (std::size_t i = 0; i < n; ++i) {
            const GDALColorEntry* entry = GDALGetColorEntry(table, int(out[i]));
            out[i] = entry ? greyOf(entry->c1, entry->c2, entry->c3) : 0;
        }
        return true;
    }
    if (bands < 3)
        return true; // grey, or grey and alpha
    scratch.resize(2 * n);
    for (int b = 2; b <= 3; ++b) {
        if (GDALRasterIO(GDALGetRasterBand(dataset, b), GF_Read, 0, r0, width, rows,
                         scratch.data() + (b - 2) * n, width, rows, GDT_Float64, 0, 0) != CE_None)
            return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = greyOf(int(out[i]), int(scratch[i]), int(scratch[n + i]));
    return true;
}

// The file's values, first row last, into the grid's altitudes.
bool readValues(GDALDatasetH dataset, RasterKind kind, TerrainGrid& grid,
                const RasterProgress& progress, bool& cancelled)
{
    const int width = grid.width;
    const int height = grid.height;
    const int rowsPerBlock = std::max(1, std::min(height, (1 << 20) / std::max(width, 1)));
    std::vector<double> block(std::size_t(width) * std::size_t(rowsPerBlock));
    std::vector<double> scratch;
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    for (int r0 = 0; r0 < height; r0 += rowsPerBlock) {
        const int rows = std::min(rowsPerBlock, height - r0);
        const bool ok = kind == RasterKind::Image8
            ? readGreyRows(dataset, r0, rows, block, scratch)
            : GDALRasterIO(band, GF_Read, 0, r0, width, rows, block.data(), width, rows,
                           GDT_Float64, 0, 0) == CE_None;
        if (!ok)
            return false;
        for (int r = 0; r < rows; ++r) {
            const double* source = block.data() + std::size_t(r) * std::size_t(width);
            const std::size_t y = std::size_t(GeoReference::gridRow(r0 + r, height));
            std::copy(source, source + width, grid.altitude.begin() + std::ptrdiff_t(y * std::size_t(width)));
        }
        if (progress && !progress(double(r0 + rows) / height)) {
            cancelled = true;
            return false;
        }
    }
    return true;
}

// Marks the cells without data, scales the others and checks what the view
// can draw. Returns an error message, or an empty string.
std::string finishValues(TerrainGrid& grid, RasterKind kind, float z, bool hasNoData,
                         double noDataValue)
{
    std::vector<std::uint8_t> mask(grid.altitude.size(), 0);
    std::size_t valid = 0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    const double scale = z;
    for (std::size_t i = 0; i < grid.altitude.size(); ++i) {
        double& a = grid.altitude[i];
        if (std::isnan(a) || (hasNoData && a == noDataValue)) {
            mask[i] = 1;
            continue;
        }
        if (std::isinf(a))
            return "le fichier contient des altitudes infinies";
        a = kind == RasterKind::Image16 ? (a / 257.0) * scale : a * scale;
        ++valid;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    if (valid == 0)
        return "le fichier ne contient aucune cellule avec des données (toutes sans valeur)";
    // The view draws heights above the lowest ground as floats.
    if (!(std::max(std::abs(lowest), std::abs(highest)) <= FLT_MAX) || !(highest - lowest <= FLT_MAX))
        return "les altitudes sont trop grandes pour être affichées";
    if (valid < grid.altitude.size())
        grid.markNoData(std::move(mask));
    return {};
}

void readGeoReference(GDALDatasetH dataset, TerrainGrid& grid)
{
    GeoReference& geo = grid.geo;
    geo.present = GDALGetGeoTransform(dataset, geo.transform) == CE_None;
    const char* wkt = GDALGetProjectionRef(dataset);
    geo.wkt = wkt ? wkt : "";
    if (!geo.wkt.empty()) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(geo.wkt.c_str());
        geo.geographic = srs && OSRIsGeographic(srs);
        if (srs)
            OSRDestroySpatialReference(srs);
    }
    int has = 0;
    const double value = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &has);
    geo.hasNoDataValue = has != 0;
    geo.noDataValue = value;
}

} // namespace

const std::vector<std::string>& allowedRasterDrivers()
{
    static const std::vector<std::string> drivers = {"GTiff", "AAIGrid", "SRTMHGT", "PNG",
                                                     "PNM",   "BMP",     "JPEG",    "GIF"};
    return drivers;
}

RasterProbe probeRaster(const std::string& path)
{
    ErrorCapture quiet;
    Dataset dataset(openRaster(path));
    if (!dataset.handle)
        return {};
    return describe(dataset.handle);
}

RasterRead readRaster(const std::string& path, float z, double bytesPerCell,
                      const RasterProgress& progress)
{
    const std::string problem = localFileProblem(path);
    if (!problem.empty())
        return failure(problem, true);
    ErrorCapture errors;
    Dataset dataset(openRaster(path));
    if (!dataset.handle)
        return failure("aucun lecteur de raster ne reconnaît ce fichier", true);
    const RasterProbe probe = describe(dataset.handle);
    if (probe.width <= 0 || probe.height <= 0 || GDALGetRasterCount(dataset.handle) < 1)
        return failure("le raster est vide (" + sizeText(probe.width, probe.height) + ")");
    double transform[6];
    if (GDALGetGeoTransform(dataset.handle, transform) == CE_None
        && !(transform[1] > 0.0 && transform[5] < 0.0 && std::isfinite(transform[1])
             && std::isfinite(transform[5])))
        return failure("la taille des cellules du raster est nulle ou négative");

    const double cells = double(probe.width) * double(probe.height);
    const double needed = cells * bytesPerCell;
    const double available = double(physicalMemoryBytes());
    if (available > 0.0 && needed > available)
        return failure("mémoire insuffisante : un terrain de " + sizeText(probe.width, probe.height)
                       + " cellules demande environ " + gib(needed) + " Gio, cette machine en a "
                       + gib(available));

    RasterRead read;
    auto grid = std::make_unique<TerrainGrid>(probe.width, probe.height, 3.0);
    if (!readValues(dataset.handle, probe.kind, *grid, progress, read.cancelled)) {
        if (read.cancelled)
            return read;
        return failure("le fichier est endommagé et ne peut pas être décodé"
                       + (errors.message.empty() ? std::string() : " (" + errors.message + ")"));
    }
    int has = 0;
    const double noDataValue = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset.handle, 1), &has);
    const bool elevation = probe.kind == RasterKind::Elevation;
    const std::string invalid = finishValues(*grid, probe.kind, z, elevation && has, noDataValue);
    if (!invalid.empty())
        return failure(invalid);
    if (elevation)
        readGeoReference(dataset.handle, *grid);
    read.grid = std::move(grid);
    return read;
}

namespace {

// Which cells a layer marks as without data: the grid's own, or another mask.
struct Mask {
    const std::vector<std::uint8_t>& cells;
    bool empty() const { return cells.empty(); }
    bool operator[](std::size_t i) const { return !cells.empty() && cells[i] != 0; }
};

bool occursAmongValid(const Mask& mask, const std::vector<double>& values, double v)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!mask[i] && (values[i] == v || (std::isnan(v) && std::isnan(values[i]))))
            return true;
    return false;
}

// A nodata value that no valid cell of this layer holds, so the cells
// without data read back as such and no other does. The input's own value
// comes first.
bool chooseNoData(const TerrainGrid& grid, const Mask& mask, const std::vector<double>& values,
                  RasterFormat format, double& chosen)
{
    std::vector<double> candidates;
    if (grid.geo.hasNoDataValue)
        candidates.push_back(grid.geo.noDataValue);
    if (mask.empty())
        candidates.resize(std::min<std::size_t>(candidates.size(), 1));
    else if (format == RasterFormat::GeoTiff)
        candidates.push_back(std::numeric_limits<double>::quiet_NaN());
    if (!mask.empty()) {
        double lowest = 0.0;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!mask[i] && std::isfinite(values[i]))
                lowest = std::min(lowest, values[i]);
        for (double v : {-9999.0, -99999.0, -32768.0})
            candidates.push_back(v);
        candidates.push_back(std::floor(lowest) - 1.0);
    }
    for (double v : candidates) {
        if (!occursAmongValid(mask, values, v)) {
            chosen = v;
            return true;
        }
    }
    return false;
}

bool fillRows(GDALRasterBandH band, const TerrainGrid& grid, const Mask& mask,
              const std::vector<double>& values, bool useNoData, double noDataValue)
{
    const int width = grid.width;
    const int height = grid.height;
    std::vector<double> row(static_cast<std::size_t>(width));
    for (int r = 0; r < height; ++r) {
        const std::size_t first = std::size_t(GeoReference::gridRow(r, height)) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = useNoData && mask[first + std::size_t(x)]
                ? noDataValue : values[first + std::size_t(x)];
        if (GDALRasterIO(band, GF_Write, 0, r, width, 1, row.data(), width, 1, GDT_Float64, 0, 0)
            != CE_None)
            return false;
    }
    return true;
}

// The layer as a dataset of the given driver: GeoTIFF is written straight
// to path, the ASCII grid goes through memory (its driver only copies).
GDALDatasetH createLayer(const char* driverName, const std::string& path, const TerrainGrid& grid,
                         const Mask& mask, const std::vector<double>& values, bool useNoData,
                         double noDataValue)
{
    char** options = nullptr;
    if (std::string(driverName) == "GTiff")
        options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName(driverName), path.c_str(), grid.width,
                                      grid.height, 1, GDT_Float64, options);
    CSLDestroy(options);
    if (!dataset)
        return nullptr;
    if (grid.geo.present)
        GDALSetGeoTransform(dataset, const_cast<double*>(grid.geo.transform));
    if (!grid.geo.wkt.empty())
        GDALSetProjection(dataset, grid.geo.wkt.c_str());
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    if (useNoData)
        GDALSetRasterNoDataValue(band, noDataValue);
    if (!fillRows(band, grid, mask, values, useNoData, noDataValue)) {
        GDALClose(dataset);
        return nullptr;
    }
    return dataset;
}

// What GDAL writes beside an ASCII grid: its coordinate system.
std::string sideFile(const std::string& path)
{
    return std::string(CPLResetExtension(path.c_str(), "prj"));
}

bool flushToDisk(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool writeTemporary(const std::string& temporary, const TerrainGrid& grid, const Mask& mask,
                    const std::vector<double>& values, RasterFormat format, bool useNoData,
                    double noDataValue)
{
    if (format == RasterFormat::GeoTiff) {
        GDALDatasetH dataset = createLayer("GTiff", temporary, grid, mask, values, useNoData, noDataValue);
        if (!dataset)
            return false;
        GDALClose(dataset);
        struct stat info;
        // Uncompressed: a file shorter than its cells was cut short.
        return stat(temporary.c_str(), &info) == 0
            && double(info.st_size) >= 8.0 * double(grid.width) * double(grid.height);
    }
    GDALDatasetH memory = createLayer("MEM", "", grid, mask, values, useNoData, noDataValue);
    if (!memory)
        return false;
    char** options = CSLSetNameValue(nullptr, "SIGNIFICANT_DIGITS", "17");
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("AAIGrid"), temporary.c_str(), memory,
                                       FALSE, options, nullptr, nullptr);
    CSLDestroy(options);
    GDALClose(memory);
    if (!copy)
        return false;
    GDALClose(copy);
    return true;
}

} // namespace

bool writeRaster(const std::string& path, const TerrainGrid& grid,
                 const std::vector<double>& values, RasterFormat format, std::string& error,
                 const std::vector<std::uint8_t>* noData)
{
    const Mask mask{noData ? *noData : grid.noData};
    registerDrivers();
    if (values.size() != std::size_t(grid.width) * std::size_t(grid.height) || values.empty()) {
        error = "couche de taille incorrecte";
        return false;
    }
    double noDataValue = 0.0;
    const bool useNoData = chooseNoData(grid, mask, values, format, noDataValue);
    if (!mask.empty() && !useNoData) {
        error = "aucune valeur ne peut marquer les cellules sans données";
        return false;
    }
    const std::string temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    ErrorCapture errors;
    const bool written = writeTemporary(temporary, grid, mask, values, format, useNoData, noDataValue);
    const std::string prj = sideFile(temporary);
    const bool hasPrj = access(prj.c_str(), F_OK) == 0;
    if (!written || errors.failed || !flushToDisk(temporary) || (hasPrj && !flushToDisk(prj))) {
        error = "écriture impossible"
            + (errors.message.empty() ? std::string() : " (" + errors.message + ")");
        unlink(temporary.c_str());
        if (hasPrj)
            unlink(prj.c_str());
        return false;
    }
    if (hasPrj && !renameIntoPlace(prj, sideFile(path), error)) {
        unlink(temporary.c_str());
        return false;
    }
    return renameIntoPlace(temporary, path, error);
}
