#ifndef RASTERFILE_H
#define RASTERFILE_H

#include "terrain/terraingrid.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Raster files through GDAL: a file to a grid with its georeferencing, and a
// grid's layer back to a file in the same place. Only local files are read,
// with a short list of drivers (allowedRasterDrivers), none of which opens
// further files named inside the file it reads.

// What a raster file holds, for choosing how to import it.
enum class RasterKind {
    Image8,    // an 8-bit grey or colour picture without georeferencing or nodata
    Image16,   // one band of 16-bit unsigned grey, without georeferencing or nodata
    Elevation, // any other raster: georeferenced, with nodata, signed, float, ASC, HGT
};

struct RasterProbe {
    bool opened = false; // one of the allowed drivers read the file's header
    RasterKind kind = RasterKind::Image8;
    int width = 0;
    int height = 0;
    // Cell size in the raster's own units (1 where it has no georeferencing).
    double cellSizeX = 1.0;
    double cellSizeY = 1.0;
    std::string driver;
};

// The outcome of reading a raster as a terrain.
struct RasterRead {
    std::unique_ptr<TerrainGrid> grid; // null on failure
    // On failure: true when the file could not be read at all (the caller
    // shows its generic message), false when error says precisely what is wrong.
    bool unreadable = false;
    bool cancelled = false;
    std::string error; // French, for the user
};

// Reports progress from 0 to 1; returning false cancels the read.
using RasterProgress = std::function<bool(double)>;

// The drivers that may open a file, by GDAL's short names.
const std::vector<std::string>& allowedRasterDrivers();

// Reads a file's header only. Not opened for a file that is not local and
// ordinary, or that no allowed driver reads.
RasterProbe probeRaster(const std::string& path);

// Reads a raster as a terrain: altitude = value * z for an elevation raster,
// (value / 257) * z for a 16-bit image (a PGM's own largest level in place
// of 65535 when it declares another), the toolkit's grey rule (11 R + 16 G
// + 5 B) / 32 times z for an 8-bit one. The file's first row becomes the
// grid's last; a south-up file is turned back, a rotated one refused. An
// elevation raster's own scale and offset apply before z. Cells without
// data (the nodata value, NaN, the invalid cells of a mask or alpha band)
// are marked, dry and set to the lowest valid altitude. An ASCII grid with
// a value that is not a number is refused. bytesPerCell estimates what the
// caller will spend per cell: a raster that would need more than this
// process may allocate is refused before anything is allocated.
RasterRead readRaster(const std::string& path, float z, double bytesPerCell,
                      const RasterProgress& progress = {});

// The rows of an elevation raster that one process of a shared run keeps.
struct RasterRows {
    // Grid rows [begin, end) of the terrain as readRaster reads them, with
    // every cell's mark (1: without data) in noData, even where none is; the
    // cells without data keep their raw values, as their place is the
    // lowest altitude of the whole terrain. The georeferencing is the whole
    // raster's. Null on failure.
    std::unique_ptr<TerrainGrid> grid;
    std::string error; // French, for the user
    int width = 0;     // the whole raster's
    int height = 0;
};

// Reads grid rows [begin, end) (0 the south) of an elevation raster,
// value * z, and no other rows: a read that fails is an error, never
// cells without data.
RasterRows readRasterRows(const std::string& path, float z, int begin, int end);

// A value raster's size and georeferencing from its header alone, as
// readValueRaster would give them (north-up): what placing it on a terrain
// needs before any of its rows is read.
struct RasterHeader {
    bool opened = false; // false: error says why
    bool unreadable = false; // as RasterRead's
    std::string error; // French, for the user
    int width = 0;
    int height = 0;
    GeoReference geo;
};
RasterHeader readRasterHeader(const std::string& path);

// Reads grid rows [begin, end) of any raster's first band as values, as
// readValueRaster reads them, and no other rows; like readRasterRows, a
// read that fails is an error, never cells without data. The checks that
// concern the whole raster (some cell with data, a range the view draws)
// are the caller's.
RasterRows readValueRows(const std::string& path, int begin, int end);

// Reads any raster's first band as values (depths, rates, coefficients),
// never as grey levels: the band's scale and offset applied, its nodata and
// mask marked, its georeferencing kept.
RasterRead readValueRaster(const std::string& path, double bytesPerCell,
                           const RasterProgress& progress = {});

// Whether two coordinate systems (WKT) are the same one, however written.
bool sameCoordinateSystem(const std::string& wktA, const std::string& wktB);

// Why a layer read for a terrain does not lie on its cells, in French
// ("sa grille (3 × 2) n'est pas celle du terrain (4 × 2)"): another size,
// or, when both are georeferenced, another origin, cell size or coordinate
// system. Empty when it lies on them.
std::string gridMismatch(const TerrainGrid& layer, const TerrainGrid& terrain);

// The names of the side files GDAL may read or write beside a raster file
// named name (no folder): its mask, its auxiliary metadata, its coordinate
// system and world files ("depth.asc" gives "depth.asc.msk", ...,
// "depth.asc.aux.xml", "depth.prj", "depth.wld", ...).
std::vector<std::string> sideFileNames(const std::string& name);

enum class RasterFormat { GeoTiff, AsciiGrid };

// Writes one layer of grid (width * height values, grid layout) to path,
// north-up, with the grid's georeferencing and nodata on its nodata cells
// only: GeoTIFF as Float64, ESRI ASCII grid with every value printed so that
// it reads back to the same double. Written to a temporary file in the same
// folder and renamed into place. Returns false with a French message.
// noData, when given (the grid's size), marks the cells without data in
// place of the grid's own mask.
bool writeRaster(const std::string& path, const TerrainGrid& grid,
                 const std::vector<double>& values, RasterFormat format, std::string& error,
                 const std::vector<std::uint8_t>* noData = nullptr);

// The nodata values a layer may be written with, in the order they are
// tried (the first that no valid cell holds): the input's own, then, for a
// layer with cells without data (masked), NaN in a GeoTIFF, -9999, -99999,
// -32768 and one below the lowest valid value's floor (lowestValid, at
// most 0).
std::vector<double> noDataCandidates(const GeoReference& geo, bool masked, RasterFormat format,
                                     double lowestValid);
// The same for a layer of whole numbers from 0 to 254, as bytes (GeoTIFF
// Byte, an ASCII grid of integers); nodata 255 on the grid's cells without data.
bool writeByteRaster(const std::string& path, const TerrainGrid& grid,
                     const std::vector<double>& values, RasterFormat format, std::string& error);

#endif
