#ifndef SURFACEMESH_H
#define SURFACEMESH_H

#include "view/vector3.h"

#include <vector>

// A regular grid of vertex positions with one smooth normal per vertex. The
// element of column i, row j is at index i + j * width in both arrays, the
// same index as cell (i, j) of a TerrainGrid.
class SurfaceMesh
{
public:
    // A flat plane of unit spacing centred on the origin (x from
    // -(width / 2), y from -(height / 2), z 0), with its normals.
    SurfaceMesh(int width, int height);

    // The same without the normals array when keepNormals is false: the
    // normals are then only computed into arrays the caller provides
    // (computeNormalsInto), and computeNormals does nothing.
    SurfaceMesh(int width, int height, bool keepNormals);

    SurfaceMesh(const SurfaceMesh&) = delete;
    SurfaceMesh& operator=(const SurfaceMesh&) = delete;

    // Recomputes every normal from the positions: the sum of the unit normals
    // of the up to four quadrants around each vertex (not normalised, so 4 on
    // a flat interior vertex, 2 on an edge, 1 in a corner, 0 on a mesh one
    // vertex wide or high). Runs on several threads for large meshes; every
    // normal is bit for bit normalAt's, whatever the thread count.
    void computeNormals();

    // Recomputes the normals of rows firstRow ... endRow - 1 only, on the
    // calling thread, as computeNormals does; reads the positions of rows
    // firstRow - 1 to endRow.
    void computeNormals(int firstRow, int endRow);

    // The normals computeNormals would give, of rows firstRow ... endRow - 1,
    // into out (row firstRow's first normal at out[0]); several threads for
    // large meshes. The whole mesh when firstRow is 0 and endRow height.
    void computeNormalsInto(int firstRow, int endRow, Vector3* out) const;

    // The normals of one row of `width` vertices, `here`, into out, as
    // computeNormals gives them: below and above are the rows before and
    // after it, or null where the mesh has none. For meshes that keep their
    // positions some other way.
    static void rowNormals(const Vector3* below, const Vector3* here, const Vector3* above,
                           int width, Vector3* out);

    // The general rule for a vertex p whose neighbours to the left and right
    // (columns i - 1, i + 1) and below and above (rows j - 1, j + 1) are
    // given, null where there is none.
    static Vector3 normalFromNeighbours(const Vector3& p, const Vector3* left, const Vector3* right,
                                        const Vector3* below, const Vector3* above);

    // The normal of vertex (i, j) by the general rule, term after term; the
    // reference that computeNormals matches.
    Vector3 normalAt(int i, int j) const;

    int width;
    int height;
    std::vector<Vector3> vertices;
    std::vector<Vector3> normals;

private:
    void rowNormals(int j, bool avx2, Vector3* out) const;
};

#endif
