#include "terrain/syntheticterrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

const int minimumSize = 20;
const int margin = 10;
const double borderTarget = 5.0;
const double borderStep = 0.5;
const double featureStep = 0.25;

void raiseBorders(TerrainGrid& grid)
{
    const int w = grid.width;
    const int h = grid.height;
    for (int x = 0; x < w; ++x) {
        grid.limitSlope(x, 0, borderTarget, borderStep);
        grid.limitSlope(x, h - 1, borderTarget, borderStep);
    }
    for (int y = 0; y < h; ++y) {
        grid.limitSlope(0, y, borderTarget, borderStep);
        grid.limitSlope(w - 1, y, borderTarget, borderStep);
    }
}

// Start and end of a feature along one axis; 64-bit products keep
// draw * (size - 20) exact before the division rounds down.
int featureStart(int draw, int size)
{
    return margin + int(std::int64_t(draw) * (size - 2 * margin) / 32768);
}

int featureExtent(int draw)
{
    return int(std::int64_t(10) * draw / 32768);
}

// One mountain (step +1) or lake (step -1). Each cell is brushed towards the
// level and then set to it; brushing a later cell can pull earlier cells of
// the block off the level again, so only the last cell is sure to hold it.
void placeFeature(TerrainGrid& grid, const DrawSource& draw, double step)
{
    const int r1 = draw(), r2 = draw(), r3 = draw(), r4 = draw(), r5 = draw();
    const int x0 = featureStart(r1, grid.width);
    const int x1 = x0 + featureExtent(r2);
    const int y0 = featureStart(r3, grid.height);
    const int y1 = y0 + featureExtent(r4);
    const double offset = step * 5.0 * r5 / 32768;
    const int centre = (x0 + x1) / 2 + (y0 + y1) / 2 * grid.width;
    const double level = grid.altitude[centre] + offset + step;
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y < y1; ++y) {
            grid.limitSlope(x, y, level, featureStep);
            grid.altitude[x + y * grid.width] = level;
        }
    }
}

std::unique_ptr<TerrainGrid> makeRandomTerrain(int width, int height, int mountains, int lakes,
                                               const std::function<void()>& seed,
                                               const DrawSource& draw)
{
    auto grid = std::make_unique<TerrainGrid>(std::max(width, minimumSize),
                                              std::max(height, minimumSize), 3.0);
    raiseBorders(*grid);
    seed();
    for (int k = 0; k < mountains + lakes; ++k)
        placeFeature(*grid, draw, k < mountains ? 1.0 : -1.0);
    return grid;
}

} // namespace

int cLibraryDraw()
{
    // glibc's rand() gives 31 bits; the formulas need 15.
    return std::rand() >> 16;
}

std::unique_ptr<TerrainGrid> makeSineTerrain(int width, int height)
{
    return makeSineTerrain(width, height, cLibraryDraw);
}

std::unique_ptr<TerrainGrid> makeSineTerrain(int width, int height, const DrawSource& draw)
{
    auto grid = std::make_unique<TerrainGrid>(width, height, 3.0);
    const int cx = width / 2;
    const int cy = height / 2;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const float u = float(x - cx) * 0.25f;
            const float v = float(y - cy) * 0.25f;
            // sin(v) is rounded to float on purpose: the surface is not quite
            // symmetric in x and y, and reference values depend on it.
            const double a = std::sin(double(u)) + double(float(std::sin(double(v)))) + 3.0;
            grid->altitude[x + y * width] = a + draw() / 131072.0;
        }
    }
    return grid;
}

std::unique_ptr<TerrainGrid> makeRandomTerrain(int width, int height, int mountains, int lakes)
{
    return makeRandomTerrain(width, height, mountains, lakes,
                             [] { std::srand(unsigned(std::time(nullptr))); }, cLibraryDraw);
}

std::unique_ptr<TerrainGrid> makeRandomTerrain(int width, int height, int mountains, int lakes,
                                               const DrawSource& draw)
{
    return makeRandomTerrain(width, height, mountains, lakes, [] {}, draw);
}
