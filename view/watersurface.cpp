#include "view/watersurface.h"

#include "terrain/terraingrid.h"
#include "view/heightmesh.h"
#include "view/meshplacement.h"
#include "view/surfacemesh.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr int parallelCellCount = 16384;

// Rows first to last - 1 of a grid (first < last), walked by one thread.
// Bands start on the first row of a strip piece, so every piece but the
// band's last lies wholly inside it.
class Band
{
public:
    Band(const TerrainGrid& grid, float minAltitude, SurfaceMesh& mesh, StripArrays& arrays,
         std::vector<StripArrays::Box>& boxes, int first, int last)
        : grid(grid), minAltitude(minAltitude), mesh(mesh), arrays(arrays), boxes(boxes),
          first(first), last(last)
    {
    }

    // Everything that needs no row of another band: the heights of each row,
    // then the normals of the row before it (where the mesh keeps them) and
    // the bounds of any piece that row completes.
    void walk()
    {
        for (int j = first; j < last; ++j) {
            const int c0 = j * grid.width;
            refreshWaterHeights(mesh, grid, minAltitude, c0, c0 + grid.width);
            if (j > first && ownNeighbours(j - 1))
                mesh.computeNormals(j - 1, j);
            if (j > first && j % StripArrays::pieceRows == 0)
                boundPiece(j / StripArrays::pieceRows - 1);
        }
        if (ownNeighbours(last - 1))
            mesh.computeNormals(last - 1, last);
    }

    // What needs the neighbouring bands' heights, once they are written: the
    // normals of the band's edge rows and the bounds of its last piece.
    void finish()
    {
        if (!ownNeighbours(first))
            mesh.computeNormals(first, first + 1);
        if (last - 1 != first && !ownNeighbours(last - 1))
            mesh.computeNormals(last - 1, last);
        // The piece that holds the band's last row ends on it or beyond it,
        // so walk() never bounds it.
        boundPiece((last - 1) / StripArrays::pieceRows);
    }

private:
    // Whether the rows around row j that its normals read are all this band's.
    bool ownNeighbours(int j) const
    {
        return (j > first || first == 0) && (j < last - 1 || last == grid.height);
    }

    void boundPiece(int k)
    {
        if (k < arrays.piecesPerStrip)
            arrays.boundPiece(mesh, k, boxes);
    }

    const TerrainGrid& grid;
    const float minAltitude;
    SurfaceMesh& mesh;
    StripArrays& arrays;
    std::vector<StripArrays::Box>& boxes;
    const int first;
    const int last;
};

} // namespace

void refreshWaterSurface(const TerrainGrid& grid, float minAltitude, SurfaceMesh& mesh,
                         StripArrays& arrays, std::vector<StripArrays::Box>& boxes)
{
    boxes.resize(std::size_t(std::max(arrays.stripCount * arrays.piecesPerStrip, 0)));
    arrays.refreshWater(grid);
    if (grid.width <= 0 || grid.height <= 0)
        return;
    // Bands of whole pieces, several per thread, go to whichever thread is
    // free, so that one slowed down by other work does not hold up the rest.
    const int rows = StripArrays::pieceRows;
    const int pieces = (grid.height + rows - 1) / rows;
    const bool parallel = grid.width * grid.height >= parallelCellCount;
    const int threads = parallel ? omp_get_max_threads() : 1;
    const int bandPieces = threads > 1 ? std::max(1, pieces / (2 * threads)) : pieces;
    const int bands = (pieces + bandPieces - 1) / bandPieces;
    const auto band = [&](int b) {
        return Band(grid, minAltitude, mesh, arrays, boxes, b * bandPieces * rows,
                    std::min((b + 1) * bandPieces * rows, grid.height));
    };
#pragma omp parallel if (parallel)
    {
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b)
            band(b).walk();
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < bands; ++b)
            band(b).finish();
    }
}

// Without normals to compute and with the heights read from the layers,
// only the bounds need a pass over the rows.
void refreshWaterSurface(const TerrainGrid& grid, float minAltitude, HeightMesh& mesh,
                         StripArrays& arrays, std::vector<StripArrays::Box>& boxes)
{
    refreshWaterSurface(grid, grid.water, minAltitude, mesh, arrays, boxes);
}

void refreshWaterSurface(const TerrainGrid& grid, const std::vector<double>& depths,
                         float minAltitude, HeightMesh& mesh, StripArrays& arrays,
                         std::vector<StripArrays::Box>& boxes)
{
    arrays.refreshWater(depths);
    placeWater(mesh, grid, depths, minAltitude);
    arrays.boundPieces(mesh, boxes);
}
