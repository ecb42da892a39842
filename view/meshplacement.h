#ifndef MESHPLACEMENT_H
#define MESHPLACEMENT_H

#include <vector>

class HeightMesh;
class SurfaceMesh;
class TerrainGrid;

// Where the terrain view puts the vertices of its two surfaces, and how it
// colours the ground. Column i, row j lies at x = (i - width / 2) * spacing,
// y = (j - height / 2) * spacing; heights are measured from minAltitude so
// the lowest ground sits at 0. Products and sums are formed in double and
// stored as floats. Meshes must have the grid's size.

// Ground vertex (i, j) = (x, y, altitude - minAltitude).
void placeGround(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude);

// Water vertex (i, j) = (x, y, water + altitude - minAltitude).
void placeWater(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude);

// Rewrites only the heights of the water vertices from the grid's current
// depths; x and y stay. Runs on several threads for large grids.
void refreshWaterHeights(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude);

// The same for the vertices c0 ... c1 - 1 only, on the calling thread.
void refreshWaterHeights(SurfaceMesh& mesh, const TerrainGrid& grid, float minAltitude, int c0,
                         int c1);

// The same for meshes of heights (whose x and y the mesh sets from the
// grid's spacing), which read their heights from the grid's layers from now
// on, so that they need no refresh: the heights placeGround and placeWater
// give a SurfaceMesh, to the bit. The grid must outlive the mesh's use.
void placeGround(HeightMesh& mesh, const TerrainGrid& grid, float minAltitude);
void placeWater(HeightMesh& mesh, const TerrainGrid& grid, float minAltitude);

// Water vertex (i, j) = (x, y, depths[c] + altitude - minAltitude): another
// layer of depths over the same ground (the deepest water seen, say).
void placeWater(HeightMesh& mesh, const TerrainGrid& grid, const std::vector<double>& depths,
                float minAltitude);

// Slope of the ground's green ramp, 0.7 / (maxAltitude - minAltitude) per
// metre; 0 for a flat terrain, which is then drawn at the ramp's foot.
float rampFactor(float minAltitude, float maxAltitude);

// Green component of the ground at height z above the lowest altitude.
inline float groundGreen(float k, float z)
{
    return float(0.3 + k * z);
}

#endif
