/*
 * Loads a terrain from a picture or an elevation raster, and checks the resolutions typed for it.
 * loadTerrainFile opens and probes the file, tries the image toolkit on pictures and on files the
 * probe could not open, and otherwise goes to the raster reader. Failures come back as a message
 * and a detail in the result.
 */
#include "app/terrainfile.h"

#include "io/localfile.h"
#include "terrain/cellsize.h"
#include "terrain/heightmap.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <unistd.h>

namespace {

const char* unreadableMessage = "Erreur ouverture image MNT";

QImage readImage(int fd, const QString& path)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // A failed open leaves the descriptor with us; after a successful one, QFile closes it.
        // Either way readImage uses it up, so callers must not close it again.
        close(fd);
        return {};
    }
    // The suffix is the hint that a reader given the name would have used.
    QImageReader reader(&file, QFileInfo(path).suffix().toLower().toLatin1());
    return reader.read();
}

TerrainLoad failed(const QString& message, const std::string& detail)
{
    TerrainLoad load;
    load.message = message;
    load.detail = QString::fromStdString(detail);
    return load;
}

} // namespace

QImage loadImageFile(const QString& path)
{
    std::string problem;
    const int fd = openLocalFile(path.toStdString(), problem);
    return fd < 0 ? QImage() : readImage(fd, path);
}

TerrainLoad loadTerrainFile(const QString& path, float z, double bytesPerCell,
                            const RasterProgress& progress)
{
    const std::string name = path.toStdString();
    std::string problem;
    const int fd = openLocalFile(name, problem);
    if (fd < 0)
        return failed(QString::fromLatin1(unreadableMessage), problem);
    const RasterProbe probe = probeRaster(name);
    // A file the probe could not open may still be a picture format that only the toolkit knows.
    const bool image = !probe.opened || probe.kind == RasterKind::Image8;
    if (image) {
        const QImage picture = readImage(fd, path);
        if (!picture.isNull()) {
            TerrainLoad load;
            load.grid = gridFromHeightmap(picture, z);
            return load;
        }
        if (!probe.opened)
            return failed(QString::fromLatin1(unreadableMessage),
                          "ni image ni raster reconnu");
    } else {
        // The raster reader below works from the name, so the descriptor is not needed.
        close(fd);
    }
    // 8-bit pictures the toolkit cannot read (TIFF, or larger than its
    // limit) come here too, read by the same grey rule.
    RasterRead read = readRaster(name, z, bytesPerCell, progress);
    TerrainLoad load;
    load.cancelled = read.cancelled;
    load.grid = std::move(read.grid);
    // A cancelled load has neither grid nor message, so callers must look at cancelled before
    // taking a missing grid for an error.
    if (!load.grid && !load.cancelled) {
        const bool generic = read.unreadable || probe.kind == RasterKind::Image8;
        load.message = generic ? QString::fromLatin1(unreadableMessage)
                               : QStringLiteral("Erreur de lecture du terrain : ")
                + QString::fromStdString(read.error);
        if (generic)
            load.detail = QString::fromStdString(read.error);
    }
    return load;
}

bool elevationCellSize(const QString& path, double& cellSizeX, double& cellSizeY)
{
    const RasterProbe probe = probeRaster(path.toStdString());
    if (!probe.opened || probe.kind != RasterKind::Elevation)
        return false;
    // The sizes are written on success only; otherwise the caller's values stay.
    cellSizeX = probe.cellSizeX;
    cellSizeY = probe.cellSizeY;
    return true;
}

// parseVerticalResolution reads everything, as 0 when it must; a number it
// kept as typed is the only sign that the text was read.
bool readsAsResolution(const QString& zText)
{
    QString normalized = zText;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool number = false;
    const float typed = normalized.toFloat(&number);
    // The text "1,5" is read as 1.5 and passes if the parser gives the same; "abc" is no number
    // and fails, and so does a number the parser replaced by 0.
    return number && parseVerticalResolution(zText) == typed;
}

QString resolutionWarning(const QString& zText, const QString& xyText, bool xyUsed)
{
    QStringList parts;
    if (!readsAsResolution(zText))
        parts << QStringLiteral("Résolution Z « %1 » illisible : terrain plat.").arg(zText);
    double x = 1.0, y = 1.0;
    // The cell size is checked only when it is used, so an ignored field raises no warning.
    if (xyUsed && !parseCellSize(xyText.toStdString(), x, y))
        parts << QStringLiteral("Résolution (X, Y) « %1 » illisible : cellules de 1 m.").arg(xyText);
    return parts.join(QLatin1Char(' '));
}
