/*
 * Brings the values of a raster file onto the cells of a terrain, as one value and one missing
 * flag per cell. When either side lacks a georeference, the two must have the same size and are
 * matched by index; otherwise cells are matched by their place on the map, and each takes the
 * value of a single raster cell, without interpolation. One entry point reads the raster whole,
 * the other fills only some rows of the terrain and reads just a range of raster rows for them.
 * Both build their result aside and move it to the caller's layer at the end, so a failure leaves
 * that layer as it was.
 */
#include "io/celllayer.h"

#include "io/rasterfile.h"
#include "io/rasterplacement.h"
#include "terrain/terraingrid.h"

#include <ogr_srs_api.h>

#include <cmath>
#include <memory>

namespace {

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " × " + std::to_string(height);
}

// Spatial references and the transformation between two of them, released
// with the object.
struct Reprojection {
    // The handles start null, so a setup that stopped halfway releases just what it had made. Pass
    // this by reference: a copy would release the same handles a second time.
    OGRSpatialReferenceH from = nullptr;
    OGRSpatialReferenceH to = nullptr;
    OGRCoordinateTransformationH transform = nullptr;
    ~Reprojection()
    {
        if (transform)
            OCTDestroyCoordinateTransformation(transform);
        if (from)
            OSRDestroySpatialReference(from);
        if (to)
            OSRDestroySpatialReference(to);
    }
};

// The caller owns the result and must destroy it; null means that the text could not be read as a
// system.
OGRSpatialReferenceH referenceOf(const std::string& wkt)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    if (srs && OSRSetFromUserInput(srs, wkt.c_str()) != OGRERR_NONE) {
        OSRDestroySpatialReference(srs);
        return nullptr;
    }
    // x east (or longitude) first, as the transforms of both grids have it.
    if (srs)
        OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// Sets up the reprojection from the terrain's system to the raster's, or
// none when they are the same or either names none. False with a reason if
// the systems cannot be read or related.
bool prepareReprojection(const std::string& terrainWkt, const std::string& rasterWkt, Reprojection& r,
                         std::string& reason)
{
    if (terrainWkt.empty() || rasterWkt.empty() || terrainWkt == rasterWkt)
        return true;
    r.from = referenceOf(terrainWkt);
    r.to = referenceOf(rasterWkt);
    // One of the two may have been read: it stays in r and is released with it.
    if (!r.from || !r.to) {
        reason = "le système de coordonnées du raster ou du terrain est illisible";
        return false;
    }
    // Two different texts can describe the same system. The transform then stays null, which tells
    // sampleRow to use the terrain's coordinates as they are.
    if (OSRIsSame(r.from, r.to))
        return true;
    r.transform = OCTNewCoordinateTransformation(r.from, r.to);
    if (!r.transform) {
        reason = "aucune transformation entre le système de coordonnées du terrain et celui du raster";
        return false;
    }
    return true;
}

// The raster cell (grid layout) under each cell of terrain row y, or -1.
void sampleRow(const TerrainGrid& terrain, const TerrainGrid& raster, const Reprojection& r, int y,
               std::vector<double>& xs, std::vector<double>& ys, std::vector<int>& ok,
               std::vector<long long>& cells)
{
    // The four vectors must each hold terrain.width items; they belong to the caller so that one
    // allocation serves all the rows.
    const int w = terrain.width;
    for (int x = 0; x < w; ++x)
        terrain.geo.cellCentre(x, y, terrain.height, &xs[std::size_t(x)], &ys[std::size_t(x)]);
    // The vector still holds the previous row's flags, and without a transform nothing else would
    // set them.
    std::fill(ok.begin(), ok.end(), 1);
    // The whole row goes through in one call and in place: xs and ys hold the terrain's
    // coordinates before it and the raster's after it. A point that cannot be transformed gets a 0
    // in ok.
    if (r.transform)
        OCTTransformEx(r.transform, w, xs.data(), ys.data(), nullptr, ok.data());
    for (int x = 0; x < w; ++x) {
        double column = 0.0, row = 0.0;
        // The flag is tested first, so that the coordinates of a point that failed to transform
        // are not looked up.
        const bool inside = ok[std::size_t(x)]
            && raster.geo.mapToPixel(xs[std::size_t(x)], ys[std::size_t(x)], raster.width, raster.height, &column,
                                     &row);
        cells[std::size_t(x)] =
            inside ? (long long)GeoReference::cellAtPixel(column, row, raster.width, raster.height) : -1;
    }
}

} // namespace

Status readCellLayer(const std::string& path, const TerrainGrid& terrain, CellLayer& layer)
{
    RasterRead read = readValueRaster(path, 16.0);
    if (!read.grid)
        return Status::error(read.unreadable ? Status::Code::Unreadable : Status::Code::Invalid, path, read.error);
    const TerrainGrid& raster = *read.grid;
    std::string reason;
    const std::size_t w = std::size_t(terrain.width), n = w * std::size_t(terrain.height);
    CellLayer result;
    // Each cell starts at 0.0 and missing, and take() changes only those that get a value. Cells
    // off the raster or over its no-data therefore need no step of their own.
    result.values.assign(n, 0.0);
    result.missing.assign(n, 1);
    const auto take = [&](std::size_t cell, std::size_t from) {
        if (raster.isNoData(from))
            return;
        result.values[cell] = raster.altitude[from];
        result.missing[cell] = 0;
    };
    if (!raster.geo.present || !terrain.geo.present) {
        // Without a common map only the index links the two grids, so both sides must agree, not
        // just the number of cells: a 100 × 50 raster is refused on a 50 × 100 terrain.
        if (raster.width != terrain.width || raster.height != terrain.height)
            return Status::error(Status::Code::Invalid, path,
                                 "le raster (" + sizeText(raster.width, raster.height)
                                     + ") n'a pas la taille du terrain (" + sizeText(terrain.width, terrain.height)
                                     + ") et l'un des deux n'est pas géoréférencé");
        for (std::size_t i = 0; i < n; ++i)
            take(i, i);
        layer = std::move(result);
        return Status::ok();
    }
    if (!raster.geo.invertible(raster.height) || !terrain.geo.invertible(terrain.height))
        return Status::error(Status::Code::Invalid, path, "le géoréférencement du raster ne peut pas être inversé");
    Reprojection reprojection;
    // The transformation runs from the terrain to the raster because each terrain cell looks for
    // its value. Going the other way would leave holes wherever the raster is the coarser of the
    // two.
    if (!prepareReprojection(terrain.geo.wkt, raster.geo.wkt, reprojection, reason))
        return Status::error(Status::Code::Invalid, path, reason);
    std::vector<double> xs(w), ys(w);
    std::vector<int> ok(w);
    std::vector<long long> cells(w);
    for (int y = 0; y < terrain.height; ++y) {
        sampleRow(terrain, raster, reprojection, y, xs, ys, ok, cells);
        // Cells are stored row after row: with a width of 100, column 5 of row 2 is cell 205.
        for (std::size_t x = 0; x < w; ++x)
            if (cells[x] >= 0)
                take(std::size_t(y) * w + x, std::size_t(cells[x]));
    }
    layer = std::move(result);
    return Status::ok();
}

std::string unreadRows(int begin, int end, int height, const std::string& why)
{
    // The range is half-open and the message counts rows from the opposite edge, last row
    // included: with a height of 100, rows 0 to 10 excluded become "lignes 90 à 99".
    return "lignes " + std::to_string(height - end) + " à " + std::to_string(height - begin - 1)
        + " illisibles : " + why;
}

Status readCellLayerRows(const std::string& path, const TerrainGrid& grid, const TerrainRows& rows,
                         CellLayer& layer)
{
    // The header comes first, so that sizes and placement are settled before any range of values
    // is asked for.
    const RasterHeader header = readRasterHeader(path);
    if (!header.opened)
        return Status::error(header.unreadable ? Status::Code::Unreadable : Status::Code::Invalid, path,
                             header.error);
    // The checks and words of readCellLayer, on the whole terrain's size.
    if (!header.geo.present || !grid.geo.present) {
        if (header.width != grid.width || header.height != rows.height)
            return Status::error(Status::Code::Invalid, path,
                                 "le raster (" + sizeText(header.width, header.height)
                                     + ") n'a pas la taille du terrain (" + sizeText(grid.width, rows.height)
                                     + ") et l'un des deux n'est pas géoréférencé");
    } else if (!header.geo.invertible(header.height) || !grid.geo.invertible(rows.height)) {
        return Status::error(Status::Code::Invalid, path, "le géoréférencement du raster ne peut pas être inversé");
    }
    std::vector<std::int32_t> cellOf;
    const Status placed = placeOnTerrainRows(header.geo, header.width, header.height, grid, rows, cellOf);
    if (!placed)
        return Status::error(Status::Code::Invalid, path, placed.reason());
    int begin = 0, end = 0;
    // The numbers in cellOf serve below as indexes into the grid that readValueRows returns, so
    // they must agree with the range from begin to end, and this call must come before the loop.
    keepRasterRows(cellOf, header.width, begin, end);
    CellLayer result;
    result.values.assign(cellOf.size(), 0.0);
    result.missing.assign(cellOf.size(), 1);
    // An empty range is no error: nothing is read, and the layer comes back with all its cells
    // missing.
    if (begin < end) {
        const RasterRows read = readValueRows(path, begin, end);
        if (!read.grid)
            return Status::error(Status::Code::Unreadable, path, unreadRows(begin, end, header.height, read.error));
        const TerrainGrid& raster = *read.grid;
        for (std::size_t i = 0; i < cellOf.size(); ++i) {
            const std::int32_t c = cellOf[i];
            // The sign is tested before the cast, which would turn -1 into a huge index.
            if (c < 0 || raster.isNoData(std::size_t(c)))
                continue;
            result.values[i] = raster.altitude[std::size_t(c)];
            result.missing[i] = 0;
        }
    }
    layer = std::move(result);
    return Status::ok();
}
