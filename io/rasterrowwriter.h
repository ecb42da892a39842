#ifndef RASTERROWWRITER_H
#define RASTERROWWRITER_H

#include "terrain/georeference.h"

#include <functional>
#include <memory>
#include <string>

// What a raster written by rows is: its size, where it lies and its nodata value.
struct RasterLayout {
    int width = 0;
    int height = 0;
    GeoReference geo;
    bool useNoData = false;
    double noDataValue = 0.0;
    bool bytes = false; // a Byte band (whole numbers 0..255) rather than Float64
};

// Gives file row fileRow (0 the northern) of a layer being written:
// layout.width values, nodata already in place. False stops the write.
using RasterRowFeed = std::function<bool(int fileRow, double* row)>;

// Writes an ESRI ASCII grid and its .prj as writeRaster writes them, the
// rows asked of feed one at a time in file order, so that no one holds the
// whole layer; a temporary file renamed into place. Returns false with a
// French message.
bool writeAsciiGridRows(const std::string& path, const RasterLayout& layout, const RasterRowFeed& feed,
                        std::string& error);

// A GeoTIFF (Float64, or Byte) written a few rows at a time, in any order, so that no
// one ever holds the whole layer: the rows go into a temporary file beside
// path, which finish() puts in place; a writer destroyed before that leaves
// nothing behind. The same file as writeRaster writes for the same values.
class RasterRowWriter
{
public:
    RasterRowWriter();
    ~RasterRowWriter();
    RasterRowWriter(const RasterRowWriter&) = delete;
    RasterRowWriter& operator=(const RasterRowWriter&) = delete;

    // Returns false with a French message.
    bool open(const std::string& path, const RasterLayout& layout, std::string& error);
    // rows whole rows of values (nodata already in place) from file row fileRow (0 the northern one).
    bool write(int fileRow, int rows, const double* values);
    bool finish(std::string& error);

private:
    struct File;
    std::unique_ptr<File> file;
    std::string path;
    std::string temporary;
    RasterLayout shape;
};

#endif
