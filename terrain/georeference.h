#ifndef GEOREFERENCE_H
#define GEOREFERENCE_H

#include <array>
#include <cstddef>
#include <string>

// Where a raster's grid lies on the Earth, as its file said, so that results
// can be written back in the same place. Images carry none (present false).
//
// Grid row 0 is the south edge, while a file's first row is its north edge,
// so map positions go through pixel positions: column from the west edge and
// row from the north edge, both continuous, in pixels. A grid without
// georeferencing is placed by {0, 1, 0, height, 0, -1}: cell (x, y) spans
// map x [x, x + 1) and map y (y, y + 1], so map coordinates are cell
// coordinates.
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

    // The file row (0 the northern one) of grid row y (0 the southern one) of
    // a grid `height` rows high, and back.
    static int fileRow(int y, int height) { return height - 1 - y; }
    static int gridRow(int row, int height) { return height - 1 - row; }

    // The transform that places a grid `height` rows high: the file's if
    // present, else the one of a grid without georeferencing.
    std::array<double, 6> mapTransform(int height) const;
    // Whether mapTransform(height) is finite and has an inverse.
    bool invertible(int height) const;

    // The map point of a pixel position (column, row).
    void pixelToMap(double column, double row, int height, double* x, double* y) const;
    // The map point of the centre of cell (x, y).
    void cellCentre(int x, int y, int height, double* mapX, double* mapY) const;

    // The pixel position of map point (x, y), the inverse of pixelToMap.
    // False if it is not finite or lies outside a width x height grid.
    // Requires invertible(height).
    bool mapToPixel(double x, double y, int width, int height, double* column, double* row) const;
    // The cell (x + y * width) holding a pixel position inside the grid; as
    // raster pixels do, a cell takes its west and north edges.
    static std::size_t cellAtPixel(double column, double row, int width, int height);
};

#endif
