#ifndef WATERSURFACE_H
#define WATERSURFACE_H

#include "view/striparrays.h"

#include <vector>

class HeightMesh;
class SurfaceMesh;
class TerrainGrid;

// Brings everything the view draws of the water up to date with the grid's
// current depths: the heights and normals of mesh, the depths that the
// water colours of arrays follow and the bounds of mesh's strip pieces, into boxes. The results are
// those of refreshWaterHeights, computeNormals, StripArrays::refreshWater
// and StripArrays::boundPieces called in turn, bit for bit, but the rows
// are walked once, in bands shared among the threads, and every row is
// finished while its neighbours are still in cache. mesh and arrays must have the grid's size.
void refreshWaterSurface(const TerrainGrid& grid, float minAltitude, SurfaceMesh& mesh,
                         StripArrays& arrays, std::vector<StripArrays::Box>& boxes);

// The same for a mesh of heights, which keeps no normals and reads its
// heights from the grid: the depths it and the water colours follow and the
// bounds of its strip pieces, bit for bit those of the SurfaceMesh version.
void refreshWaterSurface(const TerrainGrid& grid, float minAltitude, HeightMesh& mesh,
                         StripArrays& arrays, std::vector<StripArrays::Box>& boxes);

// The same with another layer of depths over the grid's ground, which must
// outlive the mesh's use.
void refreshWaterSurface(const TerrainGrid& grid, const std::vector<double>& depths,
                         float minAltitude, HeightMesh& mesh, StripArrays& arrays,
                         std::vector<StripArrays::Box>& boxes);

#endif
