#include "view/surfacemesh.h"

#include <cstddef>

namespace {

// Below this many vertices, starting threads costs more than it saves.
constexpr int parallelVertexCount = 16384;

Vector3 unitNormal(const Vector3& a, const Vector3& b)
{
    Vector3 n = a.cross(b);
    n.normalize();
    return n;
}

} // namespace

SurfaceMesh::SurfaceMesh(int width, int height)
    : width(width),
      height(height),
      vertices(std::size_t(width) * std::size_t(height)),
      normals(std::size_t(width) * std::size_t(height))
{
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    for (int i = 0; i < width; ++i)
        for (int j = 0; j < height; ++j)
            vertices[i + j * width] = Vector3(float(i - halfWidth), float(j - halfHeight), 0.0f);
    computeNormals();
}

// Rows are handed out to the threads and walked along x, the order of the
// arrays in memory; each normal reads positions only, so the order of the
// vertices cannot change a result.
void SurfaceMesh::computeNormals()
{
    const int count = width * height;
#pragma omp parallel for schedule(static) if (count >= parallelVertexCount)
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            normals[i + j * width] = normalAt(i, j);
}

// The four terms are taken in a fixed order with signs that make each the
// upward normal of its quadrant; every term is of unit length so each quadrant
// weighs the same whatever its slope. Float addition is not associative, so
// the order of the sum is kept.
Vector3 SurfaceMesh::normalAt(int i, int j) const
{
    const Vector3 p = vertices[i + j * width];
    Vector3 sum;
    if (i > 0 && j > 0) {
        sum.add(unitNormal(p.vectorTo(vertices[(i - 1) + j * width]),
                           p.vectorTo(vertices[i + (j - 1) * width])));
    }
    if (i > 0 && j < height - 1) {
        sum.add(unitNormal(p.vectorTo(vertices[(i - 1) + j * width]),
                           vertices[i + (j + 1) * width].vectorTo(p)));
    }
    if (i < width - 1 && j > 0) {
        sum.add(unitNormal(vertices[(i + 1) + j * width].vectorTo(p),
                           p.vectorTo(vertices[i + (j - 1) * width])));
    }
    if (i < width - 1 && j < height - 1) {
        sum.add(unitNormal(vertices[(i + 1) + j * width].vectorTo(p),
                           vertices[i + (j + 1) * width].vectorTo(p)));
    }
    return sum;
}
