// Fuzz target: rain grids in a NetCDF file, read for a small terrain
// through GDAL's netCDF driver. The first byte chooses the terrain (its
// value modulo 3: without georeferencing, on the grid's origin, shifted
// half a cell) and the variable asked for (its value divided by 3, modulo
// 3: none, "rain", "snow"); the rest is the file. Any crash, sanitizer
// report or broken invariant is a fault.
//
// Only the classic formats are fuzzed: a netCDF-4 file is HDF5, whose
// library loops for minutes or leaks on damaged files, faults this program
// cannot mend; past the open, the reader does the same for both formats.
// The reader takes any cube that fits the process's memory, which here is
// the machine's: a file that declares more than a million values is left
// out, as libFuzzer's memory limit would stop on it, and so is one with a
// dimension longer than 4096, for which GDAL makes as many bands, slowly.
// Run with ASAN_OPTIONS=allocator_may_return_null=1 (scripts/fuzz does), so that
// the netCDF library's own allocations for a header's absurd counts fail
// as they would without the sanitizer, and the library says so.

#include "fuzzsupport.h"

#include "io/netcdfheader.h"
#include "io/raingridfile.h"
#include "simulation/raingrids.h"
#include "terrain/terraingrid.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>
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

// Whether the file declares no dimension longer than 4096 and no variable
// of more than 2^20 values (or is no file the library opens). A header the
// reader refuses before the library sees it is not given to the library.
bool modest(const std::string& path)
{
    if (!netCdfHeaderProblem(path).empty())
        return true;
    int id = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR)
        return true;
    bool small = true;
    int dims = 0, vars = 0;
    if (nc_inq_ndims(id, &dims) != NC_NOERR || nc_inq_nvars(id, &vars) != NC_NOERR)
        small = false;
    for (int d = 0; small && d < dims; ++d) {
        std::size_t length = 0;
        small = nc_inq_dimlen(id, d, &length) == NC_NOERR && length <= 4096;
    }
    for (int v = 0; small && v < vars; ++v) {
        int count = 0;
        int ids[NC_MAX_VAR_DIMS];
        small = nc_inq_varndims(id, v, &count) == NC_NOERR && count <= NC_MAX_VAR_DIMS
            && nc_inq_vardimid(id, v, ids) == NC_NOERR;
        double values = 1.0;
        for (int k = 0; small && k < count; ++k) {
            std::size_t length = 0;
            small = nc_inq_dimlen(id, ids[k], &length) == NC_NOERR;
            values *= double(length);
        }
        small = small && values <= double(1u << 20);
    }
    nc_close(id);
    return small;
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
    const bool hdf5 = size >= 9 && std::memcmp(data + 1, "\x89HDF", 4) == 0;
    if (hdf5 || !modest(file))
        return 0;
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
