#ifndef HEIGHTMESH_H
#define HEIGHTMESH_H

#include "view/vector3.h"

#include <cstddef>
#include <vector>

// The vertices of a regular grid kept as one height per vertex, an x per
// column and a y per row: a third of a SurfaceMesh's positions, and no
// normals, which are computed into the caller's array when needed. Vertex
// (i, j) is at index i + j * width, as cell (i, j) of a TerrainGrid, and
// every vertex and normal is bit for bit the one a SurfaceMesh placed the
// same way holds.
class HeightMesh
{
public:
    // Column i at x = (i - width / 2) * spacing, row j at y = (j - height / 2)
    // * spacing (formed in double, stored as floats); every height 0.
    HeightMesh(int width, int height, double spacing);

    HeightMesh(const HeightMesh&) = delete;
    HeightMesh& operator=(const HeightMesh&) = delete;

    // The positions as an array of vertices, made on reading.
    class Vertices
    {
    public:
        explicit Vertices(const HeightMesh& mesh) : mesh(mesh) {}
        Vector3 operator[](std::size_t c) const { return mesh.vertex(c); }
        std::size_t size() const { return mesh.heights.size(); }

    private:
        const HeightMesh& mesh;
    };

    Vector3 vertex(std::size_t c) const
    {
        const std::size_t w = std::size_t(width);
        return Vector3(xs[c % w], ys[c / w], heights[c]);
    }

    Vector3 vertex(int i, int j) const
    {
        return Vector3(xs[std::size_t(i)], ys[std::size_t(j)],
                       heights[std::size_t(i) + std::size_t(j) * std::size_t(width)]);
    }

    // Vertices c0 ... c1 - 1, packed, from out on.
    void fillVertices(std::size_t c0, std::size_t c1, Vector3* out) const;

    // Every vertex, packed, on several threads for large meshes.
    void fillAllVertices(Vector3* out) const;

    // Vertices s0 ... s0 + n - 1 of row j, packed, into out.
    void fillRow(int j, int s0, int n, Vector3* out) const;

    // The normals of rows firstRow ... endRow - 1 (SurfaceMesh's rule), into
    // out from row firstRow's first on; several threads for large meshes.
    void computeNormalsInto(int firstRow, int endRow, Vector3* out) const;

    // The normal of vertex (i, j), by the general rule.
    Vector3 normalAt(int i, int j) const;

    int width;
    int height;
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<float> heights;
    Vertices vertices{*this};
};

#endif
