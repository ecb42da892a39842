#include "io/landcoverfile.h"

#include "io/rasterfile.h"
#include "io/rasterplacement.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <cstdio>

Status readLandCover(const std::string& path, const TerrainGrid& terrain,
                     std::vector<std::int64_t>& classes)
{
    RasterRead raster = readValueRaster(path, 8.0);
    if (!raster.grid)
        return Status::error(Status::Code::Unreadable, path, raster.error);
    const TerrainGrid& cover = *raster.grid;
    for (std::size_t i = 0; i < cover.altitude.size(); ++i) {
        const double v = cover.altitude[i];
        if (!cover.isNoData(i) && (v != std::floor(v) || std::fabs(v) > 9e15)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v);
            return Status::error(Status::Code::Invalid, path,
                                 std::string("la classe ") + text + " n'est pas un entier");
        }
    }
    std::vector<std::int32_t> cellOf;
    const Status placed = placeOnTerrain(cover.geo, cover.width, cover.height, terrain, cellOf);
    if (!placed)
        return Status::error(Status::Code::Invalid, path, placed.reason());
    classes.assign(cellOf.size(), noLandCover);
    for (std::size_t i = 0; i < cellOf.size(); ++i) {
        const std::int32_t c = cellOf[i];
        if (c >= 0 && !cover.isNoData(std::size_t(c)))
            classes[i] = std::int64_t(cover.altitude[std::size_t(c)]);
    }
    return Status::ok();
}
