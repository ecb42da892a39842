// Fuzz target: a rain-grid list (CSV time_s,file) read for a small terrain,
// the list written into a scratch folder beside a few small ASCII grids it
// may name (a.asc, b.asc on one grid, c.asc on another, d.asc with cells
// without data, e.asc not a raster). The first byte chooses the terrain;
// the rest is the list's text. Any crash, sanitizer report or broken
// invariant is a fault.

#include "fuzzsupport.h"

#include "io/raingridfile.h"
#include "simulation/raingrids.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <string>

using fuzz::require;

namespace {

void writeText(const std::string& name, const std::string& text)
{
    fuzz::writeScratch(fuzz::scratchFolder() + "/" + name,
                       reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A terrain of 4 x 3 cells of 1 m: without georeferencing, on the rasters'
// own origin, or shifted half a cell.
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

void checkRead(const RainGrids& grids, const TerrainGrid& terrain)
{
    require(!grids.times.empty() && grids.times.size() == grids.rates.size());
    for (std::size_t k = 0; k < grids.times.size(); ++k) {
        require(std::isfinite(grids.times[k]));
        require(k == 0 || grids.times[k] > grids.times[k - 1]);
        require(!grids.rates[k].empty() && grids.rates[k].size() == grids.rates[0].size());
    }
    require(grids.rainCell.size() == terrain.altitude.size());
    for (std::int32_t cell : grids.rainCell)
        require(cell >= -1 && (cell < 0 || std::size_t(cell) < grids.rates[0].size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    writeText("a.asc", header + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    writeText("b.asc", header + "0 0 0 0\n0.5 0.5 0.5 0.5\n1e3 1e3 1e3 1e3\n");
    writeText("c.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 2\n1 2\n3 4\n");
    writeText("d.asc", header + "NODATA_value -9999\n-9999 1 1 1\n1 -9999 1 1\n1 1 1 -9999\n");
    writeText("e.asc", "not a raster\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TerrainGrid terrain(4, 3, 0.0);
    placeTerrain(terrain, size > 0 ? data[0] : 0);
    const std::string list = fuzz::scratchFolder() + "/list.csv";
    fuzz::writeScratch(list, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    RainGrids grids;
    grids.times = {-1.0};
    const Status status = readRainGrids(list, std::string(), terrain, grids);
    if (!status) {
        // Refused with a reason on one line, the grids as they were.
        require(!status.reason().empty() && status.reason().find('\n') == std::string::npos);
        require(grids.times.size() == 1 && grids.times[0] == -1.0 && grids.rates.empty());
        return 0;
    }
    checkRead(grids, terrain);
    return 0;
}
