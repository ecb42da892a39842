#ifndef TERRAINFILE_H
#define TERRAINFILE_H

#include "io/rasterfile.h"
#include "terrain/terraingrid.h"

#include <QImage>
#include <QString>

#include <memory>

// The outcome of reading a terrain file.
struct TerrainLoad {
    std::unique_ptr<TerrainGrid> grid; // null on failure or cancel
    bool cancelled = false;
    // On failure: the message to show (the generic "Erreur ouverture image
    // MNT" for a file that cannot be read at all or an image that fails)
    // and what is known of the cause, in French; detail may be empty.
    QString message;
    QString detail;
};

// Bytes per cell that a terrain costs in the window (the grid, the meshes,
// the draw arrays and the driver's copies) and in a batch run.
constexpr double windowBytesPerCell = 125.0;
constexpr double batchBytesPerCell = 48.0;
// The same for the physical models' batch runs, which keep discharges,
// speeds, hazard ratings and wet times per cell besides (measured peaks
// about 89 and 121 bytes a cell before the hazard and wet layers).
constexpr double inertialBatchBytesPerCell = 112.0;
constexpr double shallowWaterBatchBytesPerCell = 144.0;

// Reads a terrain file: an image (grey level times z, the image's top row
// last) or an elevation raster (value times z, nodata cells marked).
// 8-bit images are read by the toolkit exactly as they always were; 16-bit
// images and elevation rasters through GDAL.
TerrainLoad loadTerrainFile(const QString& path, float z, double bytesPerCell,
                            const RasterProgress& progress = {});

// Reads an image without ever blocking on a file that is not an ordinary
// one (a pipe, a device); a null image if it cannot be read.
QImage loadImageFile(const QString& path);

// Whether path is an elevation raster, and then its cell size in its own
// units (X; Y where the cells are not square).
bool elevationCellSize(const QString& path, double& cellSizeX, double& cellSizeY);

// What the window tells of resolutions typed as something it cannot read, in
// French: a vertical one reads as 0 (a flat terrain), a horizontal one, when
// the grid takes its cell size from it (xyUsed), as 1 m. Empty when both read.
QString resolutionWarning(const QString& zText, const QString& xyText, bool xyUsed);

// Whether a typed Z reads as the number it shows (not text, not a value
// the view cannot draw).
bool readsAsResolution(const QString& zText);

#endif
