// Fuzz target: the path from the bytes of a terrain image to a simulated,
// drawable grid. Any crash, sanitizer report or broken invariant is a fault.

#include "simulation/waterpropagator.h"
#include "terrain/heightmap.h"
#include "terrain/terraingrid.h"
#include "view/meshplacement.h"
#include "view/surfacemesh.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Larger images are fine for the program but slow the fuzzer down.
const long long maxCells = 1 << 14;

// The vertical resolutions a user might type, picked by the input's size.
const char* const resolutions[] = {"0.1", "0,25", "-3", "1e38", "nan", "abc", "255", ""};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireFinite(const SurfaceMesh& mesh)
{
    for (int i = 0; i < mesh.width * mesh.height; ++i) {
        require(std::isfinite(mesh.vertices[i].z));
        require(std::isfinite(mesh.normals[i].x) && std::isfinite(mesh.normals[i].y)
                && std::isfinite(mesh.normals[i].z));
    }
}

} // namespace

// The image readers warn about every damaged file; at thousands of inputs a
// second that output is most of the work.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QImage image;
    if (!image.loadFromData(data, int(size)))
        return 0;
    if (image.width() < 1 || image.height() < 1
        || (long long)image.width() * image.height() > maxCells)
        return 0;

    const float z = parseVerticalResolution(QString::fromLatin1(resolutions[size % 8]));
    auto grid = gridFromHeightmap(image, z);
    require(grid->width == image.width() && grid->height == image.height());
    double minimum = 0.0, maximum = 0.0;
    grid->altitudeRange(minimum, maximum);
    require(std::isfinite(minimum) && std::isfinite(maximum) && minimum <= maximum);

    // Wet the terrain from the image itself, then let it flow once.
    for (std::size_t i = 0; i < grid->water.size(); ++i)
        grid->water[i] = data[i % size] / 64.0;
    SurfaceMesh ground(grid->width, grid->height);
    SurfaceMesh water(grid->width, grid->height);
    placeGround(ground, *grid, float(minimum));
    placeWater(water, *grid, float(minimum));
    ground.computeNormals();
    water.computeNormals();
    requireFinite(ground);
    requireFinite(water);

    WaterPropagator propagator(0.25 + (size % 4) * 0.25);
    propagator.step(grid.get());
    for (double w : grid->water)
        require(std::isfinite(w) && w >= 0.0);
    return 0;
}
