// Fuzz target: rain grids in a NetCDF file, read for a small terrain
// through GDAL's netCDF driver. The first byte chooses the terrain (its
// value modulo 3: without georeferencing, on the grid's origin, shifted
// half a cell) and the variable asked for (its value divided by 3, modulo
// 3: none, "rain", "snow"); the rest is the file. Any crash, sanitizer
// report or broken invariant is a fault.

#include "fuzzsupport.h"

#include "io/raingridfile.h"
#include "simulation/raingrids.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <string>

using fuzz::require;

namespace {

// A terrain of 4 x 3 cells of 1 m.
void placeTerrain(TerrainGrid& terrain, unsigned choice)
{
    if (choice % 3 != 0) {
        const double shift = choice % 3 == 2 ? 0.5 : 0.0;
        const double t[6] = {shift, 1.0, 0.0, 3.0 + shift, 0.0, -1.0};
        terrain.geo.present = true;
        for (int k = 0; k < 6; ++k)
            terrain.geo.transform[k] = t[k];
    }
}

const char* variableOf(unsigned choice)
{
    switch (choice / 3 % 3) {
    case 1: return "rain";
    case 2: return "snow";
    default: return "";
    }
}

void checkRead(const RainGrids& grids, const TerrainGrid& terrain)
{
    require(!grids.times.empty() && grids.times.size() == grids.rates.size());
    require(grids.times[0] == 0.0);
    for (std::size_t k = 0; k < grids.times.size(); ++k) {
        require(std::isfinite(grids.times[k]));
        require(k == 0 || grids.times[k] > grids.times[k - 1]);
        require(!grids.rates[k].empty() && grids.rates[k].size() == grids.rates[0].size());
        for (double r : grids.rates[k])
            require(std::isnan(r) || std::isfinite(r));
    }
    require(grids.rainCell.size() == terrain.altitude.size());
    for (std::int32_t cell : grids.rainCell)
        require(cell >= -1 && (cell < 0 || std::size_t(cell) < grids.rates[0].size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const unsigned choice = size > 0 ? data[0] : 0;
    TerrainGrid terrain(4, 3, 0.0);
    placeTerrain(terrain, choice);
    const std::string file = fuzz::scratchFolder() + "/grids.nc";
    fuzz::writeScratch(file, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    RainGrids grids;
    grids.times = {-1.0};
    const Status status = readRainGrids(file, variableOf(choice), terrain, grids);
    if (!status) {
        // Refused with a reason on one line, the grids as they were.
        require(!status.reason().empty() && status.reason().find('\n') == std::string::npos);
        require(grids.times.size() == 1 && grids.times[0] == -1.0 && grids.rates.empty());
        return 0;
    }
    checkRead(grids, terrain);
    return 0;
}
