#ifndef GEOREFERENCE_H
#define GEOREFERENCE_H

#include <string>

// Where a raster's grid lies on the Earth, as its file said, so that results
// can be written back in the same place. Images carry none (present false).
struct GeoReference {
    // Whether the file gave an affine transform at all.
    bool present = false;
    // The file's affine transform, in the usual raster order: map x of the
    // west edge, pixel width, row rotation, map y of the north edge, column
    // rotation, pixel height (negative for a north-up raster).
    double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    // Coordinate system as WKT; empty when the file named none.
    std::string wkt;
    // Whether that system is geographic (degrees) rather than projected.
    bool geographic = false;
    // The file's nodata value, kept to write results back with the same one.
    bool hasNoDataValue = false;
    double noDataValue = 0.0;
};

#endif
