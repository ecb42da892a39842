/*
 * Turns a raster of land-cover classes into one integer per terrain cell, looked up through
 * cellOf, where a negative index stands for no raster cell. The whole-raster reader checks the
 * values first and places them afterwards. The rows reader places from the header alone, so that
 * it knows which rows to read before it reads a value.
 */
#include "io/landcoverfile.h"

#include "io/celllayer.h"
#include "io/rasterfile.h"
#include "io/rasterplacement.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <cstdio>

namespace {

// A cell's class that is not a whole number, refused.
Status wholeClasses(const std::string& path, const TerrainGrid& cover)
{
    // A NaN differs from its own floor and an infinity exceeds the bound, so both are refused
    // unless they are nodata. 9e15 lies below 2^53 (about 9.007e15), under which a double holds
    // each integer exactly, so the later cast to 64 bits loses nothing.
    for (std::size_t i = 0; i < cover.altitude.size(); ++i) {
        const double v = cover.altitude[i];
        if (!cover.isNoData(i) && (v != std::floor(v) || std::fabs(v) > 9e15)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v);
            return Status::error(Status::Code::Invalid, path,
                                 std::string("la classe ") + text + " n'est pas un entier");
        }
    }
    return Status::ok();
}

} // namespace

Status readLandCover(const std::string& path, const TerrainGrid& terrain,
                     std::vector<std::int64_t>& classes)
{
    RasterRead raster = readValueRaster(path, 8.0);
    if (!raster.grid)
        return Status::error(Status::Code::Unreadable, path, raster.error);
    const TerrainGrid& cover = *raster.grid;
    const Status whole = wholeClasses(path, cover);
    if (!whole)
        return whole;
    std::vector<std::int32_t> cellOf;
    const Status placed = placeOnTerrain(cover.geo, cover.width, cover.height, terrain, cellOf);
    if (!placed)
        return Status::error(Status::Code::Invalid, path, placed.reason());
    // The caller's vector is first touched here, so a refused raster leaves it as it was.
    classes.assign(cellOf.size(), noLandCover);
    for (std::size_t i = 0; i < cellOf.size(); ++i) {
        const std::int32_t c = cellOf[i];
        if (c >= 0 && !cover.isNoData(std::size_t(c)))
            classes[i] = std::int64_t(cover.altitude[std::size_t(c)]);
    }
    return Status::ok();
}

Status readLandCoverRows(const std::string& path, const TerrainGrid& grid, const TerrainRows& rows,
                         std::vector<std::int64_t>& classes)
{
    const RasterHeader header = readRasterHeader(path);
    if (!header.opened)
        return Status::error(Status::Code::Unreadable, path, header.error);
    std::vector<std::int32_t> cellOf;
    const Status placed = placeOnTerrainRows(header.geo, header.width, header.height, grid, rows, cellOf);
    if (!placed)
        return Status::error(Status::Code::Invalid, path, placed.reason());
    int begin = 0, end = 0;
    // From here cellOf indexes the partial grid read below, so its numbers must count from row
    // begin. An empty range means that no cell falls on the raster: nothing is read and the result
    // is noLandCover throughout.
    keepRasterRows(cellOf, header.width, begin, end);
    std::vector<std::int64_t> found(cellOf.size(), noLandCover);
    if (begin < end) {
        const RasterRows read = readValueRows(path, begin, end);
        if (!read.grid)
            return Status::error(Status::Code::Unreadable, path, unreadRows(begin, end, header.height, read.error));
        const TerrainGrid& cover = *read.grid;
        const Status whole = wholeClasses(path, cover);
        if (!whole)
            return whole;
        for (std::size_t i = 0; i < cellOf.size(); ++i) {
            const std::int32_t c = cellOf[i];
            if (c >= 0 && !cover.isNoData(std::size_t(c)))
                found[i] = std::int64_t(cover.altitude[std::size_t(c)]);
        }
    }
    classes = std::move(found);
    return Status::ok();
}
