#ifndef HEIGHTMAP_H
#define HEIGHTMAP_H

#include "terrain/terraingrid.h"

#include <memory>

class QImage;
class QString;

// A grid of the image's size whose altitudes are the pixels' grey levels
// (qGray, 0 ... 255) times zResolution metres. The image's top row becomes
// the grid's last row. The image must hold at least one pixel.
std::unique_ptr<TerrainGrid> gridFromHeightmap(const QImage& image, float zResolution);

// Metres per grey level as the user typed it: a decimal comma reads as the
// point; text that is not a finite number, or a value so large that 255 grey
// levels overflow a float, gives 0.0.
float parseVerticalResolution(const QString& text);

#endif
