/*
 * Turns a grid's altitudes and water depths into vertex heights above a given lowest altitude, by
 * two routes. A SurfaceMesh gets its vertices written out, so after the depths change its water
 * heights must be refreshed, which relies on an earlier placement for x and y. A HeightMesh only
 * receives pointers to the layers and computes each height on reading.
 */
#include "view/meshplacement.h"

#include "terrain/terraingrid.h"
#include "view/heightmesh.h"
#include "view/surfacemesh.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int parallelCellCount = 16384;

void placeSurface(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude, bool withWater)
{
    const double s = grid.spacing;
    // Integer halves: width 5 puts columns at -2 ... 2 spacings, width 4 at -2 ... 1.
    const int halfWidth = grid.width / 2;
    const int halfHeight = grid.height / 2;
    for (int j = 0; j < grid.height; ++j) {
        for (int i = 0; i < grid.width; ++i) {
            const int c = i + j * grid.width;
            const double depth = withWater ? grid.water[c] : 0.0;
            // depth + altitude first: the water surface is summed as the
            // grid defines it, then measured from the lowest ground.
            const double z = withWater ? depth + grid.altitude[c] - double(minAltitude)
                                       : grid.altitude[c] - double(minAltitude);
            mesh.vertices[c] = Vector3(float((i - halfWidth) * s), float((j - halfHeight) * s),
                                       float(z));
        }
    }
}

} // namespace

void placeGround(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude)
{
    placeSurface(mesh, grid, minAltitude, false);
}

void placeWater(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude)
{
    placeSurface(mesh, grid, minAltitude, true);
}

void refreshWaterHeights(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude)
{
    const int count = grid.width * grid.height;
    const int chunk = 4096;
#pragma omp parallel for schedule(static) if (count >= parallelCellCount)
    // Chunks cover disjoint vertices, so threads never write the same one; with 10000 cells they
    // start at 0, 4096 and 8192, and the last is cut to end at 10000.
    for (int c = 0; c < count; c += chunk)
        refreshWaterHeights(mesh, grid, minAltitude, c, std::min(c + chunk, count));
}

void refreshWaterHeights(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude, int c0,
                         int c1)
{
    const double base = minAltitude;
    // Summed in the same order as in placeSurface, so a refreshed height equals a newly placed one
    // to the bit.
    for (int c = c0; c < c1; ++c)
        mesh.vertices[c].z = float(grid.water[c] + grid.altitude[c] - base);
}

// A mesh of heights reads them from the grid's layers as it is drawn: the
// water's follow the depths without a pass over them.
void placeGround(HeightMesh& mesh, const TerrainGrid& grid, float minAltitude)
{
    mesh.readHeightsFrom(grid.altitude.data(), nullptr, double(minAltitude));
}

void placeWater(HeightMesh& mesh, const TerrainGrid& grid, float minAltitude)
{
    placeWater(mesh, grid, grid.water, minAltitude);
}

// The mesh keeps a pointer into depths, so resizing or destroying that vector while the mesh is
// read leaves it dangling.
void placeWater(HeightMesh& mesh, const TerrainGrid& grid, const std::vector<double>& depths,
                float minAltitude)
{
    mesh.readHeightsFrom(grid.altitude.data(), depths.data(), double(minAltitude));
}

float rampFactor(float minAltitude, float maxAltitude)
{
    // Written as a negation so that a NaN altitude also gives 0. Altitudes 0 to 70 give 0.01,
    // taking groundGreen from 0.3 to 1.
    if (!(maxAltitude > minAltitude))
        return 0.0f;
    return float(0.7 / (maxAltitude - minAltitude));
}
