// Fuzz target: elevation rasters through GDAL, from a file to a grid that
// water runs over. The first byte chooses what the rest is:
//   0-4    a file read by readRaster, named .tif, .asc, N45E006.hgt, .png, .pgm
//   5-9    the same names read by loadTerrainFile, as the window and batch do
//   10-255 parameters of a raster that GDAL writes and readRaster reads back,
//          which must give the written values (GDAL is not instrumented, so
//          mutating the file's bytes alone rarely reaches its other layouts)
// Any crash, sanitizer report or broken invariant is a fault.

#include "fuzzsupport.h"

#include "app/terrainfile.h"
#include "io/rasterfile.h"
#include "simulation/forcing.h"
#include "simulation/propagationflow.h"
#include "simulation/simulationdriver.h"
#include "simulation/waterpropagator.h"
#include "terrain/terraingrid.h"

#include <QString>
#include <QtGlobal>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using fuzz::require;

namespace {

// Larger rasters are fine for the program but slow the fuzzer down. An SRTM
// tile has one size only, so it is let through whole.
const long long maxCells = 1 << 16;
const int srtmSide = 1201;

const char* const fileNames[5] = {"input.tif", "input.asc", "N45E006.hgt", "input.png",
                                  "input.pgm"};
const float verticalResolutions[6] = {1.0f, 0.1f, 0.5f, -2.0f, 1e-3f, 3.25f};

bool withinCap(const RasterProbe& probe)
{
    const long long cells = (long long)probe.width * probe.height;
    if (probe.driver == "SRTMHGT")
        return probe.width == srtmSide && probe.height == srtmSide;
    return cells <= maxCells;
}

// What every grid read from a file must be, and stay once water runs on it.
void checkGrid(TerrainGrid& grid, int width, int height)
{
    const std::size_t cells = std::size_t(width) * std::size_t(height);
    require(grid.width == width && grid.height == height);
    require(grid.altitude.size() == cells && grid.water.size() == cells);
    require(grid.noData.empty() || grid.noData.size() == cells);
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < cells; ++i) {
        require(std::isfinite(grid.altitude[i]) && grid.water[i] == 0.0);
        if (!grid.isNoData(i))
            lowest = std::min(lowest, grid.altitude[i]);
    }
    require(std::isfinite(lowest));
    for (std::size_t i = 0; i < cells; ++i)
        require(!grid.isNoData(i) || grid.altitude[i] == lowest);

    // Kept between inputs, as the window keeps it: its scratch rows are
    // most of what a step would otherwise allocate.
    static WaterPropagator propagator(0.5);
    SimulationDriver driver;
    driver.restart(grid);
    PropagationFlow flow(propagator);
    flow.configure(ModelSettings());
    driver.step(grid, flow, Forcing::uniform(100), 0.0);
    for (std::size_t i = 0; i < cells; ++i) {
        require(std::isfinite(grid.water[i]) && grid.water[i] >= 0.0);
        require(!grid.isNoData(i) || grid.water[i] == 0.0);
    }
}

void readFile(const std::uint8_t* data, std::size_t size, bool asTerrainFile)
{
    const std::string path = fuzz::scratchFolder() + "/" + fileNames[data[0] % 5];
    fuzz::writeScratch(path, data + 1, size - 1);
    const RasterProbe probe = probeRaster(path);
    if (probe.opened && !withinCap(probe))
        return;
    const float z = verticalResolutions[size % 6];
    if (asTerrainFile) {
        // Files GDAL cannot open, and 8-bit pictures, go to the toolkit's
        // image readers, which fuzz_heightmap covers. Those readers and GDAL
        // may read a damaged header to different sizes (regressions/
        // fuzz_raster/pgm-header-read-two-ways), which loadTerrainFile lets
        // through; that path is left out here.
        if (!probe.opened || probe.kind == RasterKind::Image8)
            return;
        TerrainLoad load = loadTerrainFile(QString::fromStdString(path), z, batchBytesPerCell);
        require(load.grid || !load.message.isEmpty());
        if (load.grid)
            checkGrid(*load.grid, probe.width, probe.height);
        return;
    }
    RasterRead read = readRaster(path, z, batchBytesPerCell);
    require(read.grid || !read.error.empty());
    require(read.grid || !read.cancelled);
    if (read.grid) {
        require(probe.opened);
        checkGrid(*read.grid, probe.width, probe.height);
    }
}

// ---- Rasters made by GDAL from the input's parameters ----------------------

const GDALDataType dataTypes[6] = {GDT_Byte, GDT_Int16, GDT_UInt16, GDT_Int32, GDT_Float32,
                                   GDT_Float64};
const char* const compressions[4] = {"NONE", "DEFLATE", "LZW", "PACKBITS"};

struct Generated {
    int width = 1;
    int height = 1;
    GDALDataType type = GDT_Byte;
    bool asciiGrid = false;
    bool georeferenced = false;
    double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    bool hasNoData = false;
    double noData = 0.0;
    float z = 1.0f;
    std::vector<double> values; // file order, first row first, as the type holds them
};

// A value the data type holds exactly, drawn from the input.
double typedValue(fuzz::Bytes& bytes, GDALDataType type, bool finiteOnly)
{
    switch (type) {
    case GDT_Byte: return double(bytes.next());
    case GDT_Int16: return double(std::int16_t(bytes.bits(2)));
    case GDT_UInt16: return double(std::uint16_t(bytes.bits(2)));
    case GDT_Int32: return double(std::int32_t(bytes.bits(4)));
    default: break;
    }
    const unsigned how = bytes.pick(4);
    double v = 0.0;
    if (how == 0) {
        v = double(std::int8_t(bytes.next())) * 0.25;
    } else if (how == 1) {
        v = double(std::int16_t(bytes.bits(2))) / 7.0;
    } else if (type == GDT_Float32) {
        const std::uint32_t raw = std::uint32_t(bytes.bits(4));
        float f = 0.0f;
        std::memcpy(&f, &raw, sizeof f);
        v = double(f);
    } else {
        const std::uint64_t raw = bytes.bits(8);
        std::memcpy(&v, &raw, sizeof v);
    }
    if (type == GDT_Float32)
        v = double(float(v));
    if (finiteOnly && !std::isfinite(v))
        v = 0.5;
    return v;
}

void chooseTransform(fuzz::Bytes& bytes, Generated& g)
{
    const unsigned kind = bytes.pick(g.asciiGrid ? 2 : 4);
    g.georeferenced = g.asciiGrid || kind != 0;
    const double origin[2] = {double(std::int16_t(bytes.bits(2))) * 10.0,
                              double(std::int16_t(bytes.bits(2))) * 10.0};
    const double size = 0.5 + bytes.pick(8);
    g.transform[0] = origin[0];
    g.transform[3] = origin[1];
    g.transform[1] = size;
    g.transform[5] = kind == 2 ? -2.0 * size : -size;
    if (kind == 3) {
        // Columns running west are refused; a south-up raster is read turned back.
        if (bytes.next() & 1)
            g.transform[1] = -size;
        else
            g.transform[5] = size;
    }
}

Generated describeRaster(fuzz::Bytes& bytes, char**& options)
{
    Generated g;
    g.width = 1 + int(bytes.pick(64));
    g.height = 1 + int(bytes.pick(64));
    g.type = dataTypes[bytes.pick(6)];
    g.asciiGrid = bytes.pick(4) == 3;
    g.z = verticalResolutions[bytes.pick(6)];
    chooseTransform(bytes, g);
    if (!g.asciiGrid) {
        options = CSLSetNameValue(options, "COMPRESS", compressions[bytes.pick(4)]);
        const unsigned tiles = bytes.pick(3);
        if (tiles > 0) {
            const char* side = tiles == 1 ? "16" : "32";
            options = CSLSetNameValue(options, "TILED", "YES");
            options = CSLSetNameValue(options, "BLOCKXSIZE", side);
            options = CSLSetNameValue(options, "BLOCKYSIZE", side);
        }
    }
    const unsigned noData = bytes.pick(4);
    const std::size_t cells = std::size_t(g.width) * std::size_t(g.height);
    g.values.resize(cells);
    for (std::size_t i = 0; i < cells; ++i)
        g.values[i] = bytes.exhausted() ? double((i * 37) % 200) : typedValue(bytes, g.type, g.asciiGrid);
    // Mostly a value the raster holds, so that some cells are without data.
    g.hasNoData = noData != 0;
    if (noData == 1)
        g.noData = g.values[bytes.bits(2) % cells];
    else if (noData == 2)
        g.noData = typedValue(bytes, g.type, true);
    else if (noData == 3)
        g.noData = g.type == GDT_Float32 || g.type == GDT_Float64 ? std::nan("") : 0.0;
    if (g.asciiGrid && std::isnan(g.noData))
        g.noData = 0.0;
    return g;
}

bool fillDataset(GDALDatasetH dataset, const Generated& g)
{
    if (g.georeferenced)
        GDALSetGeoTransform(dataset, const_cast<double*>(g.transform));
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    if (g.hasNoData)
        GDALSetRasterNoDataValue(band, g.noData);
    return GDALRasterIO(band, GF_Write, 0, 0, g.width, g.height,
                        const_cast<double*>(g.values.data()), g.width, g.height, GDT_Float64, 0,
                        0) == CE_None;
}

bool writeGenerated(const std::string& path, const Generated& g, char** options)
{
    if (!g.asciiGrid) {
        GDALDatasetH file = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), g.width,
                                       g.height, 1, g.type, options);
        if (!file)
            return false;
        const bool ok = fillDataset(file, g);
        GDALClose(file);
        return ok;
    }
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", g.width, g.height, 1, g.type,
                                     nullptr);
    bool ok = memory && fillDataset(memory, g);
    char** copyOptions = CSLSetNameValue(nullptr, "SIGNIFICANT_DIGITS", "17");
    GDALDatasetH file = ok ? GDALCreateCopy(GDALGetDriverByName("AAIGrid"), path.c_str(), memory,
                                            FALSE, copyOptions, nullptr, nullptr)
                           : nullptr;
    CSLDestroy(copyOptions);
    ok = file != nullptr;
    if (file)
        GDALClose(file);
    if (memory)
        GDALClose(memory);
    return ok;
}

RasterKind expectedKind(const Generated& g)
{
    if (g.georeferenced || g.hasNoData || g.asciiGrid)
        return RasterKind::Elevation;
    if (g.type == GDT_Byte)
        return RasterKind::Image8;
    return g.type == GDT_UInt16 ? RasterKind::Image16 : RasterKind::Elevation;
}

bool isNoDataValue(const Generated& g, double v, RasterKind kind)
{
    return std::isnan(v) || (kind == RasterKind::Elevation && g.hasNoData && v == g.noData);
}

double expectedAltitude(double v, RasterKind kind, float z)
{
    return kind == RasterKind::Image16 ? (v / 257.0) * double(z) : v * double(z);
}

bool southUp(const Generated& g)
{
    return g.georeferenced && g.transform[5] > 0.0;
}

// Whether readRaster must refuse the raster: columns that run west, no cell
// with data, an infinite altitude, or heights the view cannot draw.
bool mustRefuse(const Generated& g, RasterKind kind)
{
    if (g.georeferenced && !(g.transform[1] > 0.0))
        return true;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (double v : g.values) {
        if (isNoDataValue(g, v, kind))
            continue;
        if (std::isinf(v))
            return true;
        const double a = expectedAltitude(v, kind, g.z);
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    if (!(lowest <= highest))
        return true;
    return !(std::max(std::abs(lowest), std::abs(highest)) <= FLT_MAX)
        || !(highest - lowest <= FLT_MAX);
}

void roundTrip(const std::uint8_t* data, std::size_t size)
{
    fuzz::Bytes bytes(data + 1, size - 1);
    char** options = nullptr;
    const Generated g = describeRaster(bytes, options);
    const std::string path = fuzz::scratchFolder() + (g.asciiGrid ? "/made.asc" : "/made.tif");
    const bool written = writeGenerated(path, g, options);
    CSLDestroy(options);
    require(written);

    const RasterKind kind = expectedKind(g);
    RasterRead read = readRaster(path, g.z, batchBytesPerCell);
    require(!mustRefuse(g, kind) == bool(read.grid));
    if (!read.grid) {
        require(!read.error.empty());
        return;
    }
    TerrainGrid& grid = *read.grid;
    require(grid.width == g.width && grid.height == g.height);
    require(grid.geo.hasNoDataValue == (kind == RasterKind::Elevation && g.hasNoData));
    for (int r = 0; r < g.height; ++r) {
        for (int x = 0; x < g.width; ++x) {
            const double v = g.values[std::size_t(r) * std::size_t(g.width) + std::size_t(x)];
            const int y = southUp(g) ? r : g.height - 1 - r;
            const std::size_t cell = std::size_t(y) * std::size_t(g.width) + std::size_t(x);
            require(grid.isNoData(cell) == isNoDataValue(g, v, kind));
            require(grid.isNoData(cell) || grid.altitude[cell] == expectedAltitude(v, kind, g.z));
        }
    }
    checkGrid(grid, g.width, g.height);
}

} // namespace

// The readers warn about every damaged file; at thousands of inputs a
// second that output is most of the work.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    CPLSetErrorHandler(CPLQuietErrorHandler);
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALAllRegister();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] < 10)
        readFile(data, size, data[0] >= 5);
    else
        roundTrip(data, size);
    return 0;
}
