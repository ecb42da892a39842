#ifndef HEIGHTMESH_H
#define HEIGHTMESH_H

#include "view/vector3.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// The vertices of a regular grid as one height per vertex, an x per column
// and a y per row, and no normals, which are computed into the caller's
// array when needed. The heights are read from a grid's layers of doubles
// whenever a vertex is, so a large terrain holds no second copy of them. Vertex (i, j) is at index
// i + j * width, as cell (i, j) of a TerrainGrid, and every vertex and
// normal is bit for bit the one a SurfaceMesh placed the same way holds.
class HeightMesh
{
public:
    // Column i at x = (i - width / 2) * spacing, row j at y = (j - height / 2)
    // * spacing (formed in double, stored as floats); every height 0 until
    // the heights are read from layers.
    HeightMesh(int width, int height, double spacing);

    HeightMesh(const HeightMesh&) = delete;
    HeightMesh& operator=(const HeightMesh&) = delete;

    // The positions as an array of vertices, made on reading.
    class Vertices
    {
    public:
        explicit Vertices(const HeightMesh& mesh) : mesh(mesh) {}
        Vector3 operator[](std::size_t c) const { return mesh.vertex(c); }
        std::size_t size() const { return mesh.vertexCount(); }

    private:
        const HeightMesh& mesh;
    };

    // From now on the height of vertex c is float(layer[c] - base), or with
    // added, float(added[c] + layer[c] - base), the sum formed first: the
    // layers are read, not copied, so they must hold width * height values
    // for as long as the mesh is read.
    void readHeightsFrom(const double* layer, const double* added, double base);

    float heightAt(std::size_t c) const
    {
        if (!layer)
            return 0.0f;
        return added ? float(added[c] + layer[c] - base) : float(layer[c] - base);
    }

    Vector3 vertex(std::size_t c) const
    {
        const std::size_t w = std::size_t(width);
        return Vector3(xs[c % w], ys[c / w], heightAt(c));
    }

    Vector3 vertex(int i, int j) const
    {
        return Vector3(xs[std::size_t(i)], ys[std::size_t(j)],
                       heightAt(std::size_t(i) + std::size_t(j) * std::size_t(width)));
    }

    // Vertices c0 ... c1 - 1, packed, from out on.
    void fillVertices(std::size_t c0, std::size_t c1, Vector3* out) const;

    // Every vertex, packed, on several threads for large meshes.
    void fillAllVertices(Vector3* out) const;

    // The vertices of rows firstRow ... endRow - 1, packed, from out on;
    // several threads for large meshes.
    void fillRows(int firstRow, int endRow, Vector3* out) const;

    // Vertices s0 ... s0 + n - 1 of row j, packed, into out.
    void fillRow(int j, int s0, int n, Vector3* out) const;

    // The normals of rows firstRow ... endRow - 1 (SurfaceMesh's rule), into
    // out from row firstRow's first on; several threads for large meshes.
    void computeNormalsInto(int firstRow, int endRow, Vector3* out) const;

    // The normal of vertex (i, j), by the general rule.
    Vector3 normalAt(int i, int j) const;

    std::size_t vertexCount() const
    {
        return std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    }

    int width;
    int height;
    std::vector<float> xs;
    std::vector<float> ys;
    Vertices vertices{*this};

private:
    const double* layer = nullptr;
    const double* added = nullptr;
    double base = 0.0;
};

#endif
