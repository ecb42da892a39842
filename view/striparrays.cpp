#include "view/striparrays.h"

#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/surfacemesh.h"

#include <cstddef>

namespace {

constexpr int parallelCellCount = 16384;

} // namespace

void StripArrays::build(const TerrainGrid& grid, const SurfaceMesh& ground, float k)
{
    const int width = grid.width;
    const int height = grid.height;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    buildIndices(width, height);

    groundColours.resize(3 * count);
    textureCoordinates.resize(2 * count);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const std::size_t c = i + std::size_t(j) * width;
            groundColours[3 * c] = 0.5f;
            groundColours[3 * c + 1] = groundGreen(k, ground.vertices[c].z);
            groundColours[3 * c + 2] = 0.5f;
            // The quotients are taken in double and rounded once, as OpenGL
            // rounds the doubles that the immediate-mode path hands it.
            textureCoordinates[2 * c] = float(double(i) / width);
            textureCoordinates[2 * c + 1] = float(double(j) / height);
        }
    }

    waterColours.assign(4 * count, 0.0f);
    for (std::size_t c = 0; c < count; ++c)
        waterColours[4 * c + 2] = 1.0f;
    refreshWater(grid);
}

void StripArrays::refreshWater(const TerrainGrid& grid)
{
    const int count = grid.width * grid.height;
#pragma omp parallel for schedule(static) if (count >= parallelCellCount)
    for (int c = 0; c < count; ++c)
        waterColours[4 * std::size_t(c) + 3] = float(grid.water[c]);
}

void StripArrays::buildIndices(int width, int height)
{
    stripCount = width - 1;
    stripLength = 2 * height;
    indices.resize(std::size_t(stripCount) * std::size_t(stripLength));
    std::size_t n = 0;
    for (int i = 0; i < stripCount; ++i) {
        for (int j = 0; j < height; ++j) {
            indices[n++] = std::uint32_t(i + j * width);
            indices[n++] = std::uint32_t(i + 1 + j * width);
        }
    }
}
