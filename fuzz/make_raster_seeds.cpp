// Writes the seeds of fuzz_raster into the folder given: valid rasters of
// the layouts a user may bring, made with GDAL, each behind the byte that
// tells the target which name to give it (see fuzz_raster.cpp). Run once;
// the output is committed. The draws are seeded, so a rerun gives the same
// files.
//   make_raster_seeds fuzz/corpus/fuzz_raster

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes rasters of several formats and writes each behind a first byte that selects how
// fuzz_raster treats it. For most of them surface computes heights, memoryRaster puts them in a
// GDAL dataset in memory, copyAs has a driver encode that into /vsimem, and save writes the bytes
// to disk. The SRTM tile, one ASCII grid and the parameter seeds are built as bytes directly. The
// values here are the target's: 0 to 4 pick a file name for readRaster, and adding AsTerrainFile
// sends the same name to loadTerrainFile, so 6 is an .asc read that way.
enum Name : std::uint8_t { Tif = 0, Asc = 1, Hgt = 2, Png = 3, Pgm = 4, AsTerrainFile = 5 };

// All draws share this one engine, so a draw added, removed or moved changes the seeds drawn after
// it. The standard fixes the engine's sequence but not how uniform_int_distribution maps it, so
// another standard library may give other files.
std::mt19937 random(20261222u);

// Both ends are included: draw(0, 9) can give 9.
int draw(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool save(const std::string& folder, const std::string& name, std::uint8_t first,
          const std::vector<std::uint8_t>& bytes)
{
    const std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fputc(first, file) != EOF
        && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs first whatever ok holds, and its result counts because buffered bytes may only
    // reach the disk there.
    return std::fclose(file) == 0 && ok;
}

// The file must exist in /vsimem. FALSE leaves the buffer with GDAL, so the bytes are copied
// before VSIUnlink frees them.
std::vector<std::uint8_t> takeMemoryFile(const std::string& path)
{
    vsi_l_offset length = 0;
    GByte* data = VSIGetMemFileBuffer(path.c_str(), &length, FALSE);
    std::vector<std::uint8_t> bytes(data, data + length);
    VSIUnlink(path.c_str());
    return bytes;
}

// A hill with some noise, in the range the data type holds.
std::vector<double> surface(int width, int height, GDALDataType type)
{
    std::vector<double> values(std::size_t(width) * std::size_t(height));
    const double top = type == GDT_Byte ? 250.0 : type == GDT_UInt16 ? 60000.0 : 3000.0;
    const double bottom = type == GDT_Byte || type == GDT_UInt16 ? 0.0 : -400.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / (width + 1.0);
            const double dy = (y - height / 2.0) / (height + 1.0);
            // The centre reaches top and the edges fall away. For a 64 x 64 Int16 raster the
            // corner at x = y = 0 has dx = dy = -0.492, and exp(-1.94) = 0.144 gives about 89.
            double v = bottom + (top - bottom) * std::exp(-4.0 * (dx * dx + dy * dy));
            v += draw(0, 9);
            // Integer types get whole numbers, so GDAL has nothing to round when it stores them.
            if (type != GDT_Float32 && type != GDT_Float64)
                v = std::floor(v);
            else
                v += draw(0, 999) / 1000.0;
            // The cap undoes noise above the peak: a Byte cell at 250 + 9 = 259 would not fit in
            // the type. No lower cap is needed, as the noise is never negative.
            values[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::min(v, top);
        }
    }
    return values;
}

// The caller owns the dataset returned and must close it with GDALClose.
GDALDatasetH memoryRaster(int width, int height, GDALDataType type,
                          const std::vector<double>& values, bool georeferenced, bool hasNoData,
                          double noData)
{
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 1, type,
                                     nullptr);
    if (georeferenced) {
        // Cells of 5 by 5 with the north-west corner at (640000, 6860000). The negative row step
        // makes the first row the northern one: column 2, row 1 starts at (640010, 6859995).
        double transform[6] = {640000.0, 5.0, 0.0, 6860000.0, 0.0, -5.0};
        GDALSetGeoTransform(memory, transform);
        GDALSetProjection(memory, "EPSG:2154");
    }
    GDALRasterBandH band = GDALGetRasterBand(memory, 1);
    if (hasNoData)
        GDALSetRasterNoDataValue(band, noData);
    // The buffer is always double and GDAL converts it to the band's type. The cast only meets the
    // signature, since a write reads from the buffer.
    if (GDALRasterIO(band, GF_Write, 0, 0, width, height, const_cast<double*>(values.data()), width,
                     height, GDT_Float64, 0, 0) != CE_None)
        std::fprintf(stderr, "cannot fill a raster in memory\n");
    return memory;
}

// Gives an empty vector when the driver refuses, which the callers count as a failure. The source
// and the options stay the caller's to free.
std::vector<std::uint8_t> copyAs(const char* driver, const char* extension, GDALDatasetH source,
                                 char** options)
{
    const std::string path = std::string("/vsimem/seed") + extension;
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), source, FALSE,
                                       options, nullptr, nullptr);
    if (!copy) {
        std::fprintf(stderr, "%s refused a seed\n", driver);
        return {};
    }
    // Closing comes before the bytes are taken, because a driver may write the last of the file
    // only then.
    GDALClose(copy);
    // A driver may leave a coordinate system file beside it: not part of the seed.
    VSIUnlink((std::string("/vsimem/seed") + ".prj").c_str());
    return takeMemoryFile(path);
}

bool geoTiffs(const std::string& folder)
{
    const GDALDataType types[6] = {GDT_Byte, GDT_Int16, GDT_UInt16, GDT_Int32, GDT_Float32,
                                   GDT_Float64};
    const char* compressions[4] = {"NONE", "DEFLATE", "LZW", "PACKBITS"};
    bool ok = true;
    // Type changes at each step and compression every six, while tiling and georeferencing follow
    // 5 and 7 so that they fall on different types. For i = 16 that gives Float32, LZW, tiled and
    // georeferenced.
    for (int i = 0; i < 36; ++i) {
        const int width = draw(1, 64);
        const int height = draw(1, 64);
        const GDALDataType type = types[i % 6];
        const char* compression = compressions[(i / 6) % 4];
        const bool tiled = i % 5 == 1;
        const bool georeferenced = i % 7 != 3;
        std::vector<double> values = surface(width, height, type);
        // 0 leaves the raster without a no-data value. 1 and 2 declare one, and differ only for
        // floating types, where 2 makes it NaN.
        const int holes = draw(0, 2);
        const bool floating = type == GDT_Float32 || type == GDT_Float64;
        const double noData = holes == 2 && floating ? std::nan("")
            : type == GDT_Byte || type == GDT_UInt16 ? 0.0 : -9999.0;
        // The bound is drawn again at each test, so there are 1 to 8 turns, more often few than
        // many. Two turns may hit the same cell.
        for (int k = 0; holes > 0 && k < draw(1, 8); ++k)
            values[std::size_t(draw(0, width * height - 1))] = noData;
        GDALDatasetH memory = memoryRaster(width, height, type, values, georeferenced, holes > 0,
                                           noData);
        char** options = CSLSetNameValue(nullptr, "COMPRESS", compression);
        if (tiled) {
            options = CSLSetNameValue(options, "TILED", "YES");
            options = CSLSetNameValue(options, "BLOCKXSIZE", "16");
            options = CSLSetNameValue(options, "BLOCKYSIZE", "16");
        }
        const std::vector<std::uint8_t> bytes = copyAs("GTiff", ".tif", memory, options);
        CSLDestroy(options);
        GDALClose(memory);
        char name[64];
        std::snprintf(name, sizeof name, "tif-%02d-%s-%s%s", i, GDALGetDataTypeName(type),
                      compression, tiled ? "-tiled" : "");
        // Every fourth seed goes to loadTerrainFile. save stands before ok, so one failure does
        // not keep later seeds from being written.
        ok = !bytes.empty() && save(folder, name, i % 4 == 0 ? Tif + AsTerrainFile : Tif, bytes)
            && ok;
    }
    return ok;
}

bool asciiGrids(const std::string& folder)
{
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        const int width = draw(1, 40);
        const int height = draw(1, 40);
        const GDALDataType type = i % 2 ? GDT_Float64 : GDT_Int32;
        std::vector<double> values = surface(width, height, type);
        const bool hasNoData = i < 4;
        if (hasNoData)
            values[std::size_t(draw(0, width * height - 1))] = -9999.0;
        // Georeferenced in every case, as the format's header has to state an origin and a cell
        // size.
        GDALDatasetH memory = memoryRaster(width, height, type, values, true, hasNoData, -9999.0);
        // Seventeen significant digits are enough for a double to come back exactly from text.
        char** options = CSLSetNameValue(nullptr, "SIGNIFICANT_DIGITS", "17");
        const std::vector<std::uint8_t> bytes = copyAs("AAIGrid", ".asc", memory, options);
        CSLDestroy(options);
        GDALClose(memory);
        ok = !bytes.empty()
            && save(folder, "asc-" + std::to_string(i) + (hasNoData ? "-nodata" : ""),
                    i == 0 ? Asc + AsTerrainFile : Asc, bytes)
            && ok;
    }
    // Corner and centre origins, as other programs write them.
    const std::string written = "ncols 3\nnrows 2\nxllcenter 0.5\nyllcenter 0.5\ncellsize 1\n"
                                "NODATA_value -1\n1 2 3\n-1 5.25 6e1\n";
    // With a cell size of 1, a lower-left centre at (0.5, 0.5) puts the grid's corner at (0, 0).
    // The values also bring a no-data cell, a decimal and an exponent (6e1 is 60).
    return save(folder, "asc-centre", Asc,
                std::vector<std::uint8_t>(written.begin(), written.end())) && ok;
}

// One SRTM tile of 1201 x 1201 big-endian Int16 with a few voids: the
// driver reads no other layout and no compression.
bool srtmTile(const std::string& folder)
{
    // The side must equal srtmSide in fuzz_raster, whose size cap lets only this tile through. The
    // file is 1201 * 1201 * 2 = 2884802 bytes with no header; its position comes from the name the
    // target gives it.
    const int side = 1201;
    std::vector<std::uint8_t> bytes(std::size_t(side) * side * 2);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Heights stay between 200 and 1400, well inside Int16, so none is mistaken for the
            // void value -32768.
            int v = int(800.0 + 600.0 * std::sin(x / 97.0) * std::cos(y / 131.0));
            if ((x * 7 + y * 13) % 4099 == 0)
                v = -32768;
            const std::size_t i = 2 * (std::size_t(y) * side + std::size_t(x));
            // High byte first: 800 is 0x0320 and is stored as 0x03, 0x20. Going through uint16_t
            // makes the shift work on the bit pattern of negative values.
            bytes[i] = std::uint8_t((std::uint16_t(std::int16_t(v)) >> 8) & 0xff);
            bytes[i + 1] = std::uint8_t(std::uint16_t(std::int16_t(v)) & 0xff);
        }
    }
    return save(folder, "hgt-N45E006", Hgt, bytes);
}

bool pictures(const std::string& folder)
{
    bool ok = true;
    struct Picture {
        const char* driver;
        const char* extension;
        std::uint8_t name;
        GDALDataType type;
    };
    const Picture kinds[4] = {{"PNG", ".png", Png, GDT_UInt16},
                              {"PNG", ".png", Png, GDT_Byte},
                              {"PNM", ".pgm", Pgm, GDT_UInt16},
                              {"PNM", ".pgm", Pgm, GDT_Byte}};
    // Two rounds over the four kinds, the first for readRaster and the second for loadTerrainFile.
    // For i = 6 the picture is a 16-bit .pgm and its first byte is 4 + 5 = 9.
    for (int i = 0; i < 8; ++i) {
        const Picture& kind = kinds[i % 4];
        const int width = draw(1, 64);
        const int height = draw(1, 64);
        GDALDatasetH memory = memoryRaster(width, height, kind.type,
                                           surface(width, height, kind.type), false, false, 0.0);
        const std::vector<std::uint8_t> bytes = copyAs(kind.driver, kind.extension, memory, nullptr);
        GDALClose(memory);
        // Adding 1 skips the extension's dot, giving names such as png-UInt16-0.
        const std::string name = std::string(kind.extension + 1) + "-"
            + GDALGetDataTypeName(kind.type) + "-" + std::to_string(i);
        ok = !bytes.empty()
            && save(folder, name, i >= 4 ? std::uint8_t(kind.name + AsTerrainFile) : kind.name, bytes)
            && ok;
    }
    return ok;
}

// Parameters for the target's own rasters: the first byte only picks that mode.
bool parameters(const std::string& folder)
{
    bool ok = true;
    for (int i = 0; i < 12; ++i) {
        // Up to 300 bytes can describe fewer cells than a 64 x 64 raster has; describeRaster fills
        // the rest with a fixed pattern once the bytes run out.
        std::vector<std::uint8_t> bytes(std::size_t(draw(8, 300)));
        for (std::uint8_t& b : bytes)
            b = std::uint8_t(draw(0, 255));
        // First bytes 10 to 21 all lead to roundTrip, which reads its parameters from the second
        // byte on.
        ok = save(folder, "made-" + std::to_string(i), std::uint8_t(10 + i), bytes) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_raster_seeds FOLDER\n");
        return 2;
    }
    // Keeps GDAL from writing .aux.xml files beside the rasters.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALAllRegister();
    const std::string folder = argv[1];
    // & instead of && runs every group even when one has failed, so a single refusal still leaves
    // the other seeds written.
    const bool ok = geoTiffs(folder) & asciiGrids(folder) & srtmTile(folder) & pictures(folder)
        & parameters(folder);
    return ok ? 0 : 1;
}
