/*
 * Maps the cells of a terrain, or of a band of its rows, to the cells of a second raster: each
 * cell's centre goes through the terrain's georeferencing, a reprojection when the two coordinate
 * systems differ, then the raster's inverse georeferencing. A whole terrain is handled as a band
 * that starts at row 0. The resulting indexes can then go to keepRasterRows, which finds the span
 * of raster rows in use and rebases the indexes on it, so that only those rows need reading.
 */
#include "io/rasterplacement.h"

#include "io/gdalsetup.h"
#include "terrain/terraingrid.h"

#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Owns its handle, which is null when the text cannot be read as a coordinate system; test it
// before use. Copying is deleted because two copies would destroy the same handle.
struct Srs {
    explicit Srs(const std::string& wkt) : handle(OSRNewSpatialReference(nullptr))
    {
        if (OSRSetFromUserInput(handle, wkt.c_str()) != OGRERR_NONE) {
            OSRDestroySpatialReference(handle);
            handle = nullptr;
            return;
        }
        // x east, y north, whatever order the system's definition gives.
        OSRSetAxisMappingStrategy(handle, OAMS_TRADITIONAL_GIS_ORDER);
    }
    ~Srs()
    {
        if (handle)
            OSRDestroySpatialReference(handle);
    }
    Srs(const Srs&) = delete;
    Srs& operator=(const Srs&) = delete;
    OGRSpatialReferenceH handle;
};

struct Transformation {
    explicit Transformation(OGRCoordinateTransformationH handle) : handle(handle) {}
    ~Transformation()
    {
        if (handle)
            OCTDestroyCoordinateTransformation(handle);
    }
    Transformation(const Transformation&) = delete;
    Transformation& operator=(const Transformation&) = delete;
    OGRCoordinateTransformationH handle;
};

Status invalid(const std::string& why)
{
    return Status::error(Status::Code::Invalid, {}, why);
}

} // namespace

Status placeOnTerrain(const GeoReference& geo, int width, int height, const TerrainGrid& terrain,
                      std::vector<std::int32_t>& cellOf)
{
    return placeOnTerrainRows(geo, width, height, terrain, {0, terrain.height}, cellOf);
}

Status placeOnTerrainRows(const GeoReference& geo, int width, int height, const TerrainGrid& terrain,
                          const TerrainRows& rows, std::vector<std::int32_t>& cellOf)
{
    // th is the height of the whole terrain, while terrain.height counts only the rows held here.
    // Sizes are compared and centres computed with th, and loops and cellOf use terrain.height.
    const int tw = terrain.width, th = rows.height;
    const std::size_t cells = std::size_t(tw) * std::size_t(terrain.height);
    // Indexes are stored as 32-bit integers. The product is taken in double so that the test
    // itself cannot overflow.
    if (double(width) * double(height) > double(std::numeric_limits<std::int32_t>::max()))
        return invalid("le raster a plus de 2^31 cellules");
    const bool sameSize = width == tw && height == th;
    if (sameSize && (!geo.present || !terrain.geo.present)) {
        // Cell for cell, a band starts at its first row's offset: with rows.first = 10 and a width
        // of 4, its cell 0 is raster cell 40.
        const std::size_t first = std::size_t(rows.first) * std::size_t(tw);
        cellOf.resize(cells);
        for (std::size_t i = 0; i < cells; ++i)
            cellOf[i] = std::int32_t(first + i);
        return Status::ok();
    }
    if (!geo.present || !terrain.geo.present)
        return invalid("le raster a " + std::to_string(width) + " × " + std::to_string(height)
                       + " cellules, le terrain " + std::to_string(tw) + " × " + std::to_string(th)
                       + ", et sans géoréférencement des deux côtés ils ne peuvent pas être superposés");
    if (!geo.invertible(height))
        return invalid("le géoréférencement du raster ne peut pas être inversé");

    registerGdalDrivers();
    GdalErrorCapture quiet;
    std::unique_ptr<Srs> from, to;
    std::unique_ptr<Transformation> reproject;
    if (!geo.wkt.empty() && !terrain.geo.wkt.empty()) {
        // The source is the terrain's system and the target the raster's, since it is terrain
        // centres that are looked up in the raster.
        from = std::make_unique<Srs>(terrain.geo.wkt);
        to = std::make_unique<Srs>(geo.wkt);
        if (!from->handle || !to->handle)
            return invalid("un système de coordonnées est illisible");
        if (!OSRIsSame(from->handle, to->handle)) {
            reproject = std::make_unique<Transformation>(
                OCTNewCoordinateTransformation(from->handle, to->handle));
            if (!reproject->handle)
                return invalid("aucune transformation entre les deux systèmes de coordonnées"
                               + (quiet.message.empty() ? std::string() : " (" + quiet.message + ")"));
        }
    }
    // Cells skipped below keep this -1, the mark for a centre outside the raster.
    cellOf.assign(cells, -1);
    const std::size_t n = std::size_t(tw);
    // Centres are gathered one row at a time, so that a row is reprojected in a single call and
    // the buffers stay one row long.
    std::vector<double> xs(n), ys(n);
    std::vector<int> fine(n, 1);
    for (int y = 0; y < terrain.height; ++y) {
        for (int x = 0; x < tw; ++x)
            terrain.geo.cellCentre(x, rows.first + y, th, &xs[std::size_t(x)], &ys[std::size_t(x)]);
        if (reproject) {
            // The transformation overwrites these flags for each point, so a failure in the
            // previous row must not carry over.
            std::fill(fine.begin(), fine.end(), 1);
            // Points that cannot be reprojected stay outside.
            OCTTransformEx(reproject->handle, tw, xs.data(), ys.data(), nullptr, fine.data());
        }
        for (int x = 0; x < tw; ++x) {
            double column = 0.0, row = 0.0;
            const std::size_t k = std::size_t(x);
            if (!fine[k] || !geo.mapToPixel(xs[k], ys[k], width, height, &column, &row))
                continue;
            cellOf[std::size_t(x) + std::size_t(y) * std::size_t(tw)] =
                std::int32_t(GeoReference::cellAtPixel(column, row, width, height));
        }
    }
    return Status::ok();
}

void keepRasterRows(std::vector<std::int32_t>& cellOf, int width, int& begin, int& end)
{
    // A width of 0 would otherwise divide by zero below.
    const std::int32_t w = std::max(width, 1);
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max(), highest = -1;
    for (std::int32_t c : cellOf)
        if (c >= 0) {
            lowest = std::min(lowest, c / w);
            highest = std::max(highest, c / w);
        }
    if (highest < 0) {
        begin = end = 0;
        return;
    }
    begin = lowest;
    end = highest + 1;
    // With width 4 and cells 9 and 14, the rows are 2 and 3: begin = 2, end = 4, the offset is 8
    // and the cells become 1 and 6. The -1 marks are left alone.
    const std::int32_t offset = lowest * w;
    for (std::int32_t& c : cellOf)
        if (c >= 0)
            c -= offset;
}
