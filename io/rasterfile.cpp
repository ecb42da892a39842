/*
 * Reads rasters through GDAL into grids whose rows run north, and writes layers as GeoTIFF or
 * ASCII grid files. A read opens the file with a fixed set of drivers, classes it as elevations or
 * a picture, checks its orientation, decodes it in blocks, and then marks the cells without data
 * and scales the others; one variant does this for a range of rows, and another stops at the
 * header. A write goes to a temporary file beside the target, which is checked, flushed to disk
 * and then renamed over it. ASCII grids are pulled row by row from a callback, while GeoTIFFs come
 * from a whole layer or from a row writer used in the order open, write, finish. An error capture
 * stands around the GDAL work so that its messages can reach the caller's error text.
 */
#include "io/rasterfile.h"

#include "io/asciigridcheck.h"
#include "io/gdalsetup.h"
#include "io/rasterrowwriter.h"
#include "io/localfile.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ErrorCapture = GdalErrorCapture;

void registerDrivers()
{
    registerGdalDrivers();
}

// Closes the handle on every return path. The readers declare it after their error capture, so it
// is destroyed first and whatever GDAL reports while closing is still captured. Copying is
// disabled to prevent a second close.
struct Dataset {
    explicit Dataset(GDALDatasetH handle) : handle(handle) {}
    ~Dataset()
    {
        if (handle)
            GDALClose(handle);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;
    GDALDatasetH handle;
};

// What GDAL writes beside an ASCII grid: its coordinate system.
std::string sideFile(const std::string& path)
{
    // "depth.asc" gives "depth.prj". GDAL returns a pointer to a buffer that it reuses, so the
    // result is copied into a string at once.
    return std::string(CPLResetExtension(path.c_str(), "prj"));
}

std::string absolutePath(const std::string& path)
{
    // An absolute path keeps GDAL from reading a name such as
    // "GTIFF_DIR:1:file" as one of its own syntaxes.
    if (!path.empty() && path[0] == '/')
        return path;
    // With a null buffer getcwd allocates the result, hence the free below. If it fails, the
    // relative path is returned unchanged.
    char* cwd = getcwd(nullptr, 0);
    const std::string result = cwd ? std::string(cwd) + "/" + path : path;
    std::free(cwd);
    return result;
}

} // namespace

std::vector<std::string> sideFileNames(const std::string& name)
{
    // Side files follow two patterns. Some add to the full name, as depth.tif.aux.xml does, and
    // others replace the extension, as depth.tfw does. A name without a dot is its own base.
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::vector<std::string> names = {name + ".msk", name + ".MSK", name + ".aux.xml"};
    for (const char* extension : {"prj", "PRJ", "wld", "WLD", "tfw", "TFW", "tifw", "pgw", "PGW",
                                  "pngw", "jgw", "JGW", "jpgw", "gfw", "gifw", "bpw", "bmpw"})
        names.push_back(base + "." + extension);
    return names;
}

namespace {

// The side files GDAL may read beside a raster that exist, by name (the
// file itself first). Handing GDAL this list keeps it from listing the
// whole folder, which grows slow as results pile up there.
std::vector<std::string> sideFilesOf(const std::string& path)
{
    // "/data/depth.tif" splits into "/data/" and "depth.tif". The folder keeps its slash so that
    // names can simply be appended; without a slash it is empty and the names are relative to the
    // current directory.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    std::vector<std::string> candidates = {name};
    for (std::string& side : sideFileNames(name))
        candidates.push_back(std::move(side));
    std::vector<std::string> existing;
    struct stat info;
    // One stat per candidate, so the cost is fixed by the number of names tried and not by the
    // size of the folder.
    for (const std::string& candidate : candidates)
        if (stat((folder + candidate).c_str(), &info) == 0)
            existing.push_back(candidate);
    return existing;
}

// The file's size when it opens with a UTF-8 byte order mark, which some
// editors put at the head of text (an ASCII grid); -1 otherwise.
long long sizeAfterByteOrderMark(const std::string& path)
{
    // A marked file of 103 bytes gives 100. Failure is -1 and not 0, because a file holding
    // nothing but the mark gives 0.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    unsigned char head[3] = {0, 0, 0};
    const bool marked = std::fread(head, 1, 3, file) == 3 && head[0] == 0xEF && head[1] == 0xBB
        && head[2] == 0xBF;
    struct stat info;
    const bool sized = fstat(fileno(file), &info) == 0;
    std::fclose(file);
    return marked && sized ? static_cast<long long>(info.st_size) - 3 : -1;
}

// Opens path with the allowed drivers. A text raster behind a byte order
// mark is opened past it (GDAL would not recognise its header); its side
// files are then left to readSideProjection, since GDAL would read them at
// the same offset.
GDALDatasetH openRaster(const std::string& path)
{
    // Returns null when the path has a problem or no driver accepts the file; otherwise the caller
    // owns the handle. Callers that need a precise reason ask localFileProblem themselves
    // beforehand, since null does not say why.
    registerDrivers();
    if (!localFileProblem(path).empty())
        return nullptr;
    std::string absolute = absolutePath(path);
    // Holds bare pointers into the strings of allowedRasterDrivers, which live as long as the
    // program. GDAL expects the list to end with a null pointer.
    std::vector<const char*> drivers;
    for (const std::string& name : allowedRasterDrivers())
        drivers.push_back(name.c_str());
    drivers.push_back(nullptr);
    std::vector<std::string> siblings = sideFilesOf(absolute);
    if (const long long rest = sizeAfterByteOrderMark(absolute); rest >= 0) {
        // Makes GDAL see the file from byte 3 on: for a file of 103 bytes the name starts with
        // "/vsisubfile/3_100," and the path follows.
        absolute = "/vsisubfile/3_" + std::to_string(rest) + "," + absolute;
        siblings.clear();
    }
    // Filled after the byte order mark case may have cleared siblings, because these pointers
    // refer to its strings and must stay valid during the open.
    std::vector<const char*> siblingList;
    for (const std::string& sibling : siblings)
        siblingList.push_back(sibling.c_str());
    siblingList.push_back(nullptr);
    return GDALOpenEx(absolute.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers.data(), nullptr,
                      siblingList.data());
}

bool isOneOf(const std::string& driver, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (driver == name)
            return true;
    return false;
}

// Sorts a dataset into elevations or a picture from its metadata, without decoding cells. The
// dataset must be open. The cell sizes are left at their defaults when there is no geotransform.
RasterProbe describe(GDALDatasetH dataset)
{
    RasterProbe probe;
    probe.opened = true;
    probe.width = GDALGetRasterXSize(dataset);
    probe.height = GDALGetRasterYSize(dataset);
    probe.driver = GDALGetDriverShortName(GDALGetDatasetDriver(dataset));
    const int bands = GDALGetRasterCount(dataset);
    double transform[6];
    const bool georeferenced = GDALGetGeoTransform(dataset, transform) == CE_None;
    if (georeferenced) {
        // The row step is negative in a north-up file, so the sizes are taken without their sign.
        probe.cellSizeX = std::abs(transform[1]);
        probe.cellSizeY = std::abs(transform[5]);
    }
    bool noData = false;
    bool allBytes = bands > 0;
    GDALDataType type = GDT_Unknown;
    // One band with a nodata value is enough to make the file elevations, whereas an 8-bit picture
    // needs bytes in all of its bands.
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b);
        int has = 0;
        GDALGetRasterNoDataValue(band, &has);
        noData = noData || has;
        if (b == 1)
            type = GDALGetRasterDataType(band);
        allBytes = allBytes && GDALGetRasterDataType(band) == GDT_Byte;
    }
    const bool elevationFormat = isOneOf(probe.driver, {"AAIGrid", "SRTMHGT"});
    // The order of the tests decides: a plain 8-bit PNG is a picture, but the same PNG with a
    // world file beside it is georeferenced and counts as elevations. What fits no picture rule,
    // such as a raster with two 16-bit bands, falls through to elevations.
    if (bands == 0 || georeferenced || noData || elevationFormat)
        probe.kind = RasterKind::Elevation;
    else if (allBytes)
        probe.kind = RasterKind::Image8;
    else if (bands == 1 && type == GDT_UInt16)
        probe.kind = RasterKind::Image16;
    else
        probe.kind = RasterKind::Elevation;
    return probe;
}

// Formats for messages with one decimal: 1610612736 bytes give "1.5".
std::string gib(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " × " + std::to_string(height);
}

// The unreadable flag separates a file that could not be opened from one that opened but whose
// content cannot be used.
RasterRead failure(std::string error, bool unreadable = false)
{
    RasterRead read;
    read.unreadable = unreadable;
    read.error = std::move(error);
    return read;
}

// Grey of an 8-bit picture's pixel by the toolkit's rule.
int greyOf(int red, int green, int blue)
{
    // The weights add up to 32, so an already grey pixel keeps its level and white stays 255. The
    // division truncates: pure red gives 255 * 11 / 32 = 87.
    return (red * 11 + green * 16 + blue * 5) / 32;
}

// Reads rows r0 ... r0 + rows - 1 of an 8-bit picture as grey levels.
bool readGreyRows(GDALDatasetH dataset, int r0, int rows, std::vector<double>& out,
                  std::vector<double>& scratch)
{
    // The buffer out must already hold at least width x rows values, as it is not resized here;
    // scratch grows when colour needs it.
    const int width = GDALGetRasterXSize(dataset);
    const std::size_t n = std::size_t(width) * std::size_t(rows);
    const int bands = GDALGetRasterCount(dataset);
    GDALRasterBandH first = GDALGetRasterBand(dataset, 1);
    if (GDALRasterIO(first, GF_Read, 0, r0, width, rows, out.data(), width, rows, GDT_Float64, 0,
                     0) != CE_None)
        return false;
    // With a palette the band holds indexes and not levels, so they are looked up before anything
    // else; an index without an entry becomes black.
    if (GDALColorTableH table = GDALGetRasterColorTable(first)) {
        for (std::size_t i = 0; i < n; ++i) {
            const GDALColorEntry* entry = GDALGetColorEntry(table, int(out[i]));
            out[i] = entry ? greyOf(entry->c1, entry->c2, entry->c3) : 0;
        }
        return true;
    }
    if (bands < 3)
        return true; // grey, or grey and alpha
    // Holds two planes one after the other, green in the first n values and blue in the next n,
    // while out still holds red.
    scratch.resize(2 * n);
    for (int b = 2; b <= 3; ++b) {
        if (GDALRasterIO(GDALGetRasterBand(dataset, b), GF_Read, 0, r0, width, rows,
                         scratch.data() + (b - 2) * n, width, rows, GDT_Float64, 0, 0) != CE_None)
            return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = greyOf(int(out[i]), int(scratch[i]), int(scratch[n + i]));
    return true;
}

// How the file's rows lie on the grid, whose rows run north. Most files are
// north-up (first row last); a south-up one is read turned back.
struct Orientation {
    // Stays false for a file without a geotransform, which is then read with its first row as the
    // northernmost.
    bool southUp = false;

    // In a raster 10 rows high, file row 0 is grid row 9 when north-up and grid row 0 when
    // south-up. The height must be that of the whole file, even when just some of its rows are
    // read.
    std::size_t gridRow(int fileRow, int height) const
    {
        return std::size_t(southUp ? fileRow : GeoReference::gridRow(fileRow, height));
    }
};

// Copies rows r0 ... r0 + rows - 1 of the file, read into block, onto the grid's layer.
template <typename T>
void placeRows(const std::vector<double>& block, int r0, int rows, int width, int height,
               const Orientation& turn, std::vector<T>& layer)
{
    // r counts within the block and r0 + r within the file. Turning the file row, not the block
    // row, is what keeps blocks from landing on top of each other.
    for (int r = 0; r < rows; ++r) {
        const double* source = block.data() + std::size_t(r) * std::size_t(width);
        std::copy(source, source + width,
                  layer.begin() + std::ptrdiff_t(turn.gridRow(r0 + r, height) * std::size_t(width)));
    }
}

int rowsPerBlock(int width, int height)
{
    // Aims at 2^20 cells per block, about 8 MiB of doubles: 1048 rows for a width of 1000. The
    // result is at least 1, even for a row wider than that, so loops that step by it advance.
    return std::max(1, std::min(height, (1 << 20) / std::max(width, 1)));
}

// The file's values into the grid's altitudes, turned north-up.
bool readValues(GDALDatasetH dataset, RasterKind kind, const Orientation& turn, TerrainGrid& grid,
                const RasterProgress& progress, bool& cancelled)
{
    const int width = grid.width;
    const int height = grid.height;
    const int blockRows = rowsPerBlock(width, height);
    std::vector<double> block(std::size_t(width) * std::size_t(blockRows));
    std::vector<double> scratch;
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    for (int r0 = 0; r0 < height; r0 += blockRows) {
        // The last block is usually shorter; asking for a full one would read past the end of the
        // file.
        const int rows = std::min(blockRows, height - r0);
        // An 8-bit picture may combine several bands into a grey level, while the other kinds take
        // band 1 as it is stored.
        const bool ok = kind == RasterKind::Image8
            ? readGreyRows(dataset, r0, rows, block, scratch)
            : GDALRasterIO(band, GF_Read, 0, r0, width, rows, block.data(), width, rows,
                           GDT_Float64, 0, 0) == CE_None;
        if (!ok)
            return false;
        placeRows(block, r0, rows, width, height, turn, grid.altitude);
        // Called after each block with the fraction done, which reaches 1 at the end. A cancelled
        // read and a damaged file both return false, and the cancelled flag is what tells them
        // apart.
        if (progress && !progress(double(r0 + rows) / height)) {
            cancelled = true;
            return false;
        }
    }
    return true;
}

// Cells that the file's mask band (an alpha band, an internal or external
// mask) marks as invalid become NaN, which finishValues marks as without
// data. A mask that only restates the nodata value is already applied.
bool applyMaskBand(GDALDatasetH dataset, const Orientation& turn, TerrainGrid& grid)
{
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    const int flags = GDALGetMaskFlags(band);
    // Nothing to do when no cell is masked, or when the mask comes from the nodata value, which
    // finishValues compares itself.
    if ((flags & GMF_ALL_VALID) || (flags & GMF_NODATA))
        return true;
    GDALRasterBandH mask = GDALGetMaskBand(band);
    if (!mask)
        return false;
    const int width = grid.width;
    const int height = grid.height;
    const int blockRows = rowsPerBlock(width, height);
    std::vector<double> block(std::size_t(width) * std::size_t(blockRows));
    std::vector<double> valid(grid.altitude.size());
    for (int r0 = 0; r0 < height; r0 += blockRows) {
        const int rows = std::min(blockRows, height - r0);
        if (GDALRasterIO(mask, GF_Read, 0, r0, width, rows, block.data(), width, rows, GDT_Float64,
                         0, 0) != CE_None)
            return false;
        placeRows(block, r0, rows, width, height, turn, valid);
    }
    // Has to run after readValues, which would overwrite the NaN, and before finishValues, which
    // turns it into the no-data mask. Just a mask value of exactly 0 counts as invalid, so partly
    // transparent cells keep their value.
    for (std::size_t i = 0; i < valid.size(); ++i)
        if (valid[i] == 0.0)
            grid.altitude[i] = std::numeric_limits<double>::quiet_NaN();
    return true;
}

// How a file's stored numbers become altitudes.
struct ValueRule {
    // The fields describe stored numbers: noDataValue is in the file's own units and has to be
    // compared before altitude() is applied.
    RasterKind kind = RasterKind::Elevation;
    double z = 1.0;
    bool hasNoData = false;
    double noDataValue = 0.0;
    // The band's own scale and offset (value = stored * scale + offset), for elevations.
    bool scaled = false;
    double scale = 1.0;
    double offset = 0.0;
    // A 16-bit picture's grey levels per 8-bit level: 257 for a full range.
    double greyDivisor = 257.0;

    // The vertical factor z comes last. A stored 120 with scale 0.1, offset 5 and z 2 gives (12 +
    // 5) * 2 = 34; a 16-bit level of 65535 with divisor 257 gives 255 * z. Levels of an 8-bit
    // picture are simply multiplied by z.
    double altitude(double stored) const
    {
        if (kind == RasterKind::Image16)
            return (stored / greyDivisor) * z;
        return (scaled ? stored * scale + offset : stored) * z;
    }
};

// Marks the cells without data, scales the others and checks what the view
// can draw. Returns an error message, or an empty string.
std::string finishValues(TerrainGrid& grid, const ValueRule& rule)
{
    std::vector<std::uint8_t> mask(grid.altitude.size(), 0);
    std::size_t valid = 0;
    // Starting from the two infinities, the first valid cell sets both ends of the range.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (std::size_t i = 0; i < grid.altitude.size(); ++i) {
        double& a = grid.altitude[i];
        // Tested on the stored number, before it is scaled in place; afterwards it would no longer
        // equal the nodata value. Masked cells are not scaled.
        if (std::isnan(a) || (rule.hasNoData && a == rule.noDataValue)) {
            mask[i] = 1;
            continue;
        }
        a = rule.altitude(a);
        // Also catches a finite stored number that overflows when scaled.
        if (std::isinf(a))
            return "le fichier contient des altitudes infinies";
        ++valid;
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    if (valid == 0)
        return "le fichier ne contient aucune cellule avec des données (toutes sans valeur)";
    // The view draws heights above the lowest ground as floats.
    if (!(std::max(std::abs(lowest), std::abs(highest)) <= FLT_MAX) || !(highest - lowest <= FLT_MAX))
        return "les altitudes sont trop grandes pour être affichées";
    // A raster without gaps gets no mask at all, rather than one full of zeros.
    if (valid < grid.altitude.size())
        grid.markNoData(std::move(mask));
    return {};
}

// The largest grey level a binary PGM declares in its header (0 when the
// header cannot be read): GDAL reads the levels as stored and drops it.
double pnmMaxValue(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0.0;
    // One byte is held back for the terminator, which strtol needs in order to stop inside the
    // buffer. A header whose numbers lie beyond these bytes is not understood.
    char header[512];
    const std::size_t n = std::fread(header, 1, sizeof header - 1, file);
    std::fclose(file);
    header[n] = '\0';
    // P5 and P6 are the binary grey and colour forms; the text forms give 0, and the caller then
    // keeps its default divisor.
    if (n < 2 || header[0] != 'P' || (header[1] != '5' && header[1] != '6'))
        return 0.0;
    long fields[3] = {0, 0, 0};
    std::size_t i = 2;
    // The fields are width, height and the largest level, in that order. "P5", a comment line,
    // "640 480" and "4095" give 4095.
    for (long& field : fields) {
        // A comment runs to the end of its line, and the newline itself is then skipped as white
        // space by the next turn of the loop.
        while (i < n && (std::isspace(static_cast<unsigned char>(header[i])) || header[i] == '#')) {
            if (header[i] == '#')
                while (i < n && header[i] != '\n')
                    ++i;
            else
                ++i;
        }
        char* end = nullptr;
        field = std::strtol(header + i, &end, 10);
        // strtol consumed nothing, so what stands here is not a number and the header is given up.
        if (end == header + i)
            return 0.0;
        i = std::size_t(end - header);
    }
    return fields[2] > 0 && fields[2] <= 65535 ? double(fields[2]) : 0.0;
}

// What the file's geotransform allows: its rows turned back to north-up
// order, or the reason it cannot be read as a grid.
std::string readOrientation(GDALDatasetH dataset, Orientation& turn)
{
    double t[6];
    // A file without a geotransform is accepted and keeps the north-up default; an empty string
    // means there is no objection.
    if (GDALGetGeoTransform(dataset, t) != CE_None)
        return {};
    for (double v : t)
        if (!std::isfinite(v))
            return "le géoréférencement du raster contient des valeurs non finies";
    // The grid has no place for rotation terms: its cells are aligned with the axes, so such a
    // raster cannot be fixed by reordering rows.
    if (t[2] != 0.0 || t[4] != 0.0)
        return "le raster est tourné (géoréférencement avec rotation) : rééchantillonnez-le "
               "nord en haut avant de l'ouvrir";
    // The column step has to be positive, but the row step may have either sign, since the sign is
    // how the two row orders are told apart. Just a zero step is refused.
    if (!(t[1] > 0.0) || t[5] == 0.0)
        return "la taille des cellules du raster est nulle ou négative";
    turn.southUp = t[5] > 0.0;
    return {};
}

// The georeferencing of a file read turned back: its origin moves to the
// north-west corner and its rows step south.
void turnGeoReference(const Orientation& turn, TerrainGrid& grid)
{
    // With an origin at 0, a row step of 10 and 5 rows, the origin moves to 50 and the step
    // becomes -10. This relies on grid.height being the height of the whole raster. A second call
    // would change nothing useful: southUp would still be set and the transform would be turned
    // back.
    double* t = grid.geo.transform;
    if (turn.southUp) {
        t[3] += t[5] * grid.height;
        t[5] = -t[5];
    }
}

// Fills in the georeferencing as the file states it, so for a south-up file it must be followed by
// the turn. The nodata value kept here is band 1's.
void readGeoReference(GDALDatasetH dataset, TerrainGrid& grid)
{
    GeoReference& geo = grid.geo;
    geo.present = GDALGetGeoTransform(dataset, geo.transform) == CE_None;
    const char* wkt = GDALGetProjectionRef(dataset);
    geo.wkt = wkt ? wkt : "";
    if (!geo.wkt.empty()) {
        // Parsed merely to learn whether coordinates are degrees or lengths. A text that GDAL
        // cannot parse gives a null handle and counts as not geographic, but the text itself is
        // kept.
        OGRSpatialReferenceH srs = OSRNewSpatialReference(geo.wkt.c_str());
        geo.geographic = srs && OSRIsGeographic(srs);
        if (srs)
            OSRDestroySpatialReference(srs);
    }
    int has = 0;
    const double value = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &has);
    geo.hasNoDataValue = has != 0;
    // Stored even when the band declares none, so hasNoDataValue has to be tested before this
    // number is used.
    geo.noDataValue = value;
}

// The coordinate system in an ESRI .prj beside a file that GDAL opened past
// its byte order mark, and so without its side files.
void readSideProjection(const std::string& path, GeoReference& geo)
{
    // For a file without the mark GDAL was given the side files itself, so there is nothing to
    // add.
    if (sizeAfterByteOrderMark(path) < 0)
        return;
    const std::string prj = sideFile(path);
    // The limits of 1000 lines and 10000 characters per line keep a large file with this name from
    // being loaded whole. A missing file gives null.
    char** lines = CSLLoad2(prj.c_str(), 1000, 10000, nullptr);
    if (!lines)
        return;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    // Both steps must succeed before geo is touched, so a .prj that cannot be understood leaves
    // the raster without a coordinate system instead of failing the read.
    if (OSRImportFromESRI(srs, lines) == OGRERR_NONE && OSRExportToWkt(srs, &wkt) == OGRERR_NONE) {
        geo.wkt = wkt;
        geo.geographic = OSRIsGeographic(srs);
    }
    // The exported text is allocated by GDAL and owned by this function; it is still null when the
    // import failed, which CPLFree accepts.
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    CSLDestroy(lines);
}

} // namespace

const std::vector<std::string>& allowedRasterDrivers()
{
    // Built once and kept for the life of the program: openRaster passes pointers into these
    // strings to GDAL. A format left out of the list is not opened by the readers here, even if
    // GDAL supports it.
    static const std::vector<std::string> drivers = {"GTiff", "AAIGrid", "SRTMHGT", "PNG",
                                                     "PNM",   "BMP",     "JPEG",    "GIF"};
    return drivers;
}

// Returns a default probe when the file cannot be opened, without a reason; describe is what sets
// opened.
RasterProbe probeRaster(const std::string& path)
{
    ErrorCapture quiet;
    Dataset dataset(openRaster(path));
    if (!dataset.handle)
        return {};
    return describe(dataset.handle);
}

namespace {

// The whole-raster read behind readRaster and readValueRaster. The cheap refusals (path, driver,
// size, orientation, memory) come before the grid is allocated and cells are decoded. A result
// holds a grid, an error, or the cancelled flag.
RasterRead readAny(const std::string& path, float z, bool valuesOnly, double bytesPerCell,
                   const RasterProgress& progress)
{
    const std::string problem = localFileProblem(path);
    if (!problem.empty())
        return failure(problem, true);
    ErrorCapture errors;
    Dataset dataset(openRaster(path));
    if (!dataset.handle)
        return failure("aucun lecteur de raster ne reconnaît ce fichier", true);
    RasterProbe probe = describe(dataset.handle);
    // Forces the elevation rules on files that look like pictures, so an 8-bit raster of plain
    // values is read as numbers, with its nodata, mask, scale and offset, and not turned into grey
    // levels.
    if (valuesOnly)
        probe.kind = RasterKind::Elevation;
    if (probe.width <= 0 || probe.height <= 0 || GDALGetRasterCount(dataset.handle) < 1)
        return failure("le raster est vide (" + sizeText(probe.width, probe.height) + ")");
    Orientation turn;
    const std::string badTransform = readOrientation(dataset.handle, turn);
    if (!badTransform.empty())
        return failure(badTransform);
    // The text of an ASCII grid gets its own check before GDAL decodes it, so that the user is
    // told what is wrong with it.
    if (probe.driver == "AAIGrid") {
        const std::string unreadable = asciiGridProblem(path);
        if (!unreadable.empty())
            return failure(unreadable);
    }

    const double cells = double(probe.width) * double(probe.height);
    // A raster of 10000 x 10000 cells at 8 bytes asks for 800 million bytes, shown as 0.7 Gio. The
    // product is computed in double because it could overflow an int.
    const double needed = cells * bytesPerCell;
    const double available = double(availableMemoryBytes());
    // An available size of 0 means that it is not known, and the check is then skipped.
    if (available > 0.0 && needed > available)
        return failure("mémoire insuffisante : un terrain de " + sizeText(probe.width, probe.height)
                       + " cellules demande environ " + gib(needed) + " Gio, ce processus dispose de "
                       + gib(available));

    RasterRead read;
    auto grid = std::make_unique<TerrainGrid>(probe.width, probe.height, 3.0);
    const bool elevation = probe.kind == RasterKind::Elevation;
    // The mask is applied after the values, as it writes NaN over them, and just for elevations:
    // the alpha of a picture does not remove cells.
    if (!readValues(dataset.handle, probe.kind, turn, *grid, progress, read.cancelled)
        || (elevation && !applyMaskBand(dataset.handle, turn, *grid))) {
        // A cancelled read returns neither grid nor error, so callers have to look at the flag
        // before treating a null grid as a failure.
        if (read.cancelled)
            return read;
        return failure("le fichier est endommagé et ne peut pas être décodé"
                       + (errors.message.empty() ? std::string() : " (" + errors.message + ")"));
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset.handle, 1);
    ValueRule rule;
    rule.kind = probe.kind;
    rule.z = z;
    int has = 0;
    rule.noDataValue = GDALGetRasterNoDataValue(band, &has);
    rule.hasNoData = elevation && has;
    int hasScale = 0, hasOffset = 0;
    rule.scale = GDALGetRasterScale(band, &hasScale);
    rule.offset = GDALGetRasterOffset(band, &hasOffset);
    rule.scaled = elevation && ((hasScale && rule.scale != 1.0) || (hasOffset && rule.offset != 0.0));
    // Refused up front: a scale of NaN would turn valid cells into NaN after the no-data test had
    // already let them pass.
    if (rule.scaled && !(std::isfinite(rule.scale) && std::isfinite(rule.offset)))
        return failure("l'échelle ou le décalage des valeurs du raster n'est pas un nombre fini");
    // GDAL hands over PNM levels as stored. With a declared maximum of 4095 the divisor becomes
    // 4095 / 255, about 16.06, so the brightest level maps to 255 as it does for a full 16-bit
    // range.
    if (probe.kind == RasterKind::Image16 && probe.driver == "PNM") {
        const double maxValue = pnmMaxValue(path);
        if (maxValue > 0.0 && maxValue != 65535.0)
            rule.greyDivisor = maxValue / 255.0;
    }
    const std::string invalid = finishValues(*grid, rule);
    if (!invalid.empty())
        return failure(invalid);
    // Pictures have none to read, since describe files a raster with a geotransform under
    // elevations. The turn has to follow the read, as it changes the transform in place.
    if (elevation) {
        readGeoReference(dataset.handle, *grid);
        turnGeoReference(turn, *grid);
        if (grid->geo.wkt.empty())
            readSideProjection(path, grid->geo);
    }
    read.grid = std::move(grid);
    return read;
}

} // namespace

namespace {

// File rows [first, first + rows) of band 1 (or of its mask band) into grid
// rows of part, which starts at grid row begin of a terrain height rows high.
bool readRowsInto(GDALRasterBandH band, const Orientation& turn, int first, int rows, int begin,
                  int height, std::vector<double>& layer, int width)
{
    // The same block size rule as for a whole raster, applied to the rows asked for. The range
    // first to first + rows must match the grid rows of layer; readRows computes both together.
    const int blockRows = rowsPerBlock(width, rows);
    std::vector<double> block(std::size_t(width) * std::size_t(blockRows));
    for (int r0 = first; r0 < first + rows; r0 += blockRows) {
        const int n = std::min(blockRows, first + rows - r0);
        if (GDALRasterIO(band, GF_Read, 0, r0, width, n, block.data(), width, n, GDT_Float64, 0, 0)
            != CE_None)
            return false;
        for (int r = 0; r < n; ++r) {
            const double* source = block.data() + std::size_t(r) * std::size_t(width);
            // With 10 rows in the file and begin 2, file row 5 of a north-up raster is grid row 4
            // and row 2 of the part. The subtraction is unsigned, so a file row south of begin
            // would wrap around to a huge index.
            const std::size_t y = turn.gridRow(r0 + r, height) - std::size_t(begin);
            std::copy(source, source + width, layer.begin() + std::ptrdiff_t(y * std::size_t(width)));
        }
    }
    return true;
}

// Marks and scales the rows' values as finishValues does, without placing
// the cells without data, which takes the lowest altitude of every band.
std::string finishRows(TerrainGrid& grid, const ValueRule& rule)
{
    std::vector<std::uint8_t> mask(grid.altitude.size(), 0);
    for (std::size_t i = 0; i < grid.altitude.size(); ++i) {
        double& a = grid.altitude[i];
        // As in finishValues, the stored number is compared before it is scaled.
        if (std::isnan(a) || (rule.hasNoData && a == rule.noDataValue)) {
            mask[i] = 1;
            continue;
        }
        a = rule.altitude(a);
        if (std::isinf(a))
            return "le fichier contient des altitudes infinies";
    }
    // The mask is set even when no cell is without data, so for a part of a raster it has one
    // entry per cell. A range made up entirely of such cells is no error here, because the rest of
    // the raster may hold data.
    grid.noData = std::move(mask);
    return {};
}

// readRasterRows, or readValueRows with values.
RasterRows readRows(const std::string& path, float z, int begin, int end, bool values)
{
    // Shares the steps of readAny for the rows [begin, end), without progress or a memory check.
    // On failure the grid stays null and error says why.
    RasterRows rows;
    const std::string problem = localFileProblem(path);
    if (!problem.empty()) {
        rows.error = problem;
        return rows;
    }
    ErrorCapture errors;
    Dataset dataset(openRaster(path));
    if (!dataset.handle) {
        rows.error = "aucun lecteur de raster ne reconnaît ce fichier";
        return rows;
    }
    const RasterProbe probe = describe(dataset.handle);
    Orientation turn;
    std::string bad = readOrientation(dataset.handle, turn);
    if (probe.kind != RasterKind::Elevation && !values)
        bad = "seuls les rasters d'altitudes se lisent par bandes";
    else if (begin < 0 || end > probe.height || begin >= end)
        bad = "lignes hors du raster";
    else if (probe.driver == "AAIGrid")
        bad = asciiGridProblem(path);
    if (!bad.empty()) {
        rows.error = bad;
        return rows;
    }
    // These are the dimensions of the whole raster, while the grid allocated next has end - begin
    // rows.
    rows.width = probe.width;
    rows.height = probe.height;
    auto grid = std::make_unique<TerrainGrid>(probe.width, end - begin, 3.0);
    // Grid rows [begin, end) are file rows [height - end, height - begin) north-up.
    const int first = turn.southUp ? begin : probe.height - end;
    GDALRasterBandH band = GDALGetRasterBand(dataset.handle, 1);
    bool read = readRowsInto(band, turn, first, end - begin, begin, probe.height, grid->altitude, probe.width);
    const int flags = GDALGetMaskFlags(band);
    // The same mask rule as applyMaskBand, over these rows alone. A mask that cannot be fetched
    // counts as a failed read, and the loop then leaves the altitudes as they are.
    if (read && !(flags & GMF_ALL_VALID) && !(flags & GMF_NODATA)) {
        GDALRasterBandH mask = GDALGetMaskBand(band);
        std::vector<double> valid(grid->altitude.size());
        read = mask && readRowsInto(mask, turn, first, end - begin, begin, probe.height, valid, probe.width);
        for (std::size_t i = 0; read && i < valid.size(); ++i)
            if (valid[i] == 0.0)
                grid->altitude[i] = std::numeric_limits<double>::quiet_NaN();
    }
    // Errors that GDAL reported count even when its calls returned success, so a partly decoded
    // block is not taken for data.
    if (!read || errors.failed) {
        rows.error = "le fichier est endommagé et ne peut pas être décodé"
            + (errors.message.empty() ? std::string() : " (" + errors.message + ")");
        return rows;
    }
    ValueRule rule;
    // The rule's kind keeps its default, elevations, which is right for both callers: one accepts
    // nothing else and the other wants plain numbers.
    rule.z = z;
    int has = 0;
    rule.noDataValue = GDALGetRasterNoDataValue(band, &has);
    rule.hasNoData = has;
    int hasScale = 0, hasOffset = 0;
    rule.scale = GDALGetRasterScale(band, &hasScale);
    rule.offset = GDALGetRasterOffset(band, &hasOffset);
    rule.scaled = (hasScale && rule.scale != 1.0) || (hasOffset && rule.offset != 0.0);
    if (rule.scaled && !(std::isfinite(rule.scale) && std::isfinite(rule.offset))) {
        rows.error = "l'échelle ou le décalage des valeurs du raster n'est pas un nombre fini";
        return rows;
    }
    rows.error = finishRows(*grid, rule);
    if (!rows.error.empty())
        return rows;
    // The georeferencing of the whole raster, turned north-up over its full height.
    readGeoReference(dataset.handle, *grid);
    // Not done with turnGeoReference, which uses the height of the grid: for 10 rows out of 1000
    // the origin must move by 1000 row steps, not 10.
    if (turn.southUp) {
        grid->geo.transform[3] += grid->geo.transform[5] * probe.height;
        grid->geo.transform[5] = -grid->geo.transform[5];
    }
    if (grid->geo.wkt.empty())
        readSideProjection(path, grid->geo);
    // Handed over last, so that a non-null grid means that the read succeeded.
    rows.grid = std::move(grid);
    return rows;
}

} // namespace

// Accepts elevation rasters alone, because the grey levels of pictures are not worked out by the
// row reader.
RasterRows readRasterRows(const std::string& path, float z, int begin, int end)
{
    return readRows(path, z, begin, end, false);
}

// Takes a raster of whatever kind, as plain numbers from band 1 with a vertical factor of 1.
RasterRows readValueRows(const std::string& path, int begin, int end)
{
    return readRows(path, 1.0f, begin, end, true);
}

// Gives size and georeferencing, turned north-up, without decoding a cell. The transform is turned
// by the same function as in readAny, so headers can be compared with each other as whole rasters
// are.
RasterHeader readRasterHeader(const std::string& path)
{
    RasterHeader header;
    const std::string problem = localFileProblem(path);
    if (!problem.empty()) {
        header.unreadable = true;
        header.error = problem;
        return header;
    }
    ErrorCapture errors;
    Dataset dataset(openRaster(path));
    if (!dataset.handle) {
        header.unreadable = true;
        header.error = "aucun lecteur de raster ne reconnaît ce fichier";
        return header;
    }
    const RasterProbe probe = describe(dataset.handle);
    if (probe.width <= 0 || probe.height <= 0 || GDALGetRasterCount(dataset.handle) < 1) {
        header.error = "le raster est vide (" + sizeText(probe.width, probe.height) + ")";
        return header;
    }
    Orientation turn;
    header.error = readOrientation(dataset.handle, turn);
    if (!header.error.empty())
        return header;
    // A grid of one cell serves as a holder for the georeferencing functions. Its height is then
    // set to the raster's because turnGeoReference multiplies by it; its width and values are not
    // used.
    TerrainGrid place(1, 1, 0.0);
    place.height = probe.height;
    readGeoReference(dataset.handle, place);
    turnGeoReference(turn, place);
    if (place.geo.wkt.empty())
        readSideProjection(path, place.geo);
    // Set once nothing more can fail, so opened being false goes with an error text.
    header.opened = true;
    header.width = probe.width;
    header.height = probe.height;
    header.geo = place.geo;
    return header;
}

RasterRead readRaster(const std::string& path, float z, double bytesPerCell,
                      const RasterProgress& progress)
{
    return readAny(path, z, false, bytesPerCell, progress);
}

// Like readRaster but with a vertical factor of 1 and the picture rules turned off, for rasters
// whose numbers are not heights.
RasterRead readValueRaster(const std::string& path, double bytesPerCell,
                           const RasterProgress& progress)
{
    return readAny(path, 1.0f, true, bytesPerCell, progress);
}

namespace {

// Which cells a layer marks as without data: the grid's own, or another mask.
struct Mask {
    // A reference and not a copy, so the vector has to outlive the Mask. An empty vector means
    // that every cell is valid; otherwise it needs one entry per cell of the layer.
    const std::vector<std::uint8_t>& cells;
    bool empty() const { return cells.empty(); }
    bool operator[](std::size_t i) const { return !cells.empty() && cells[i] != 0; }
};

bool occursAmongValid(const Mask& mask, const std::vector<double>& values, double v)
{
    // NaN needs its own test, since NaN == NaN is false and a valid NaN cell would otherwise go
    // unnoticed. Masked cells are passed over: what they hold gets replaced when the layer is
    // written.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!mask[i] && (values[i] == v || (std::isnan(v) && std::isnan(values[i]))))
            return true;
    return false;
}

// A nodata value that no valid cell of this layer holds, so the cells
// without data read back as such and no other does. The input's own value
// comes first.
bool chooseNoData(const TerrainGrid& grid, const Mask& mask, const std::vector<double>& values,
                  RasterFormat format, double& chosen)
{
    // Starts at 0, so a layer of positive values gives a last candidate of -1, and one that goes
    // down to -12.5 gives -14. Without a mask the scan is skipped, because the candidate built
    // from it is not offered then.
    double lowest = 0.0;
    if (!mask.empty())
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!mask[i] && std::isfinite(values[i]))
                lowest = std::min(lowest, values[i]);
    for (double v : noDataCandidates(grid.geo, !mask.empty(), format, lowest)) {
        if (!occursAmongValid(mask, values, v)) {
            chosen = v;
            return true;
        }
    }
    // Not necessarily an error: a layer without masked cells may do without a nodata value, and
    // writeTyped decides.
    return false;
}

bool fillRows(GDALRasterBandH band, const TerrainGrid& grid, const Mask& mask,
              const std::vector<double>& values, bool useNoData, double noDataValue)
{
    const int width = grid.width;
    const int height = grid.height;
    std::vector<double> row(static_cast<std::size_t>(width));
    for (int r = 0; r < height; ++r) {
        // File row 0 is the northernmost and so the last grid row. Layers are written north-up
        // whatever the orientation of the raster the grid came from.
        const std::size_t first = std::size_t(GeoReference::gridRow(r, height)) * std::size_t(width);
        // Masked cells get the nodata value in place of whatever the layer holds there.
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = useNoData && mask[first + std::size_t(x)]
                ? noDataValue : values[first + std::size_t(x)];
        if (GDALRasterIO(band, GF_Write, 0, r, width, 1, row.data(), width, 1, GDT_Float64, 0, 0)
            != CE_None)
            return false;
    }
    return true;
}

// The layer as a dataset of the given driver, written straight to path.
GDALDatasetH createLayer(const char* driverName, const std::string& path, const TerrainGrid& grid,
                         const Mask& mask, const std::vector<double>& values, bool useNoData,
                         double noDataValue, GDALDataType type)
{
    char** options = nullptr;
    // The option belongs to the GeoTIFF driver: it switches to BigTIFF when the file might outgrow
    // the 4 GB that the classic format can address.
    if (std::string(driverName) == "GTiff")
        options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName(driverName), path.c_str(), grid.width,
                                      grid.height, 1, type, options);
    CSLDestroy(options);
    if (!dataset)
        return nullptr;
    // The cast is needed because the C function takes a non-const pointer; it does not write
    // through it.
    if (grid.geo.present)
        GDALSetGeoTransform(dataset, const_cast<double*>(grid.geo.transform));
    if (!grid.geo.wkt.empty())
        GDALSetProjection(dataset, grid.geo.wkt.c_str());
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    // Declared before the rows are written, so that the value is known to the driver while it lays
    // out the file.
    if (useNoData)
        GDALSetRasterNoDataValue(band, noDataValue);
    if (!fillRows(band, grid, mask, values, useNoData, noDataValue)) {
        // The unfinished file stays on disk; placeWritten removes it when it learns that the write
        // failed.
        GDALClose(dataset);
        return nullptr;
    }
    return dataset;
}

// Pushes the contents to the disk before the rename that follows. Otherwise a power cut could
// leave the final name on a file whose data never arrived. fsync works on a descriptor opened for
// reading.
bool flushToDisk(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// A GeoTIFF layer at temporary.
bool writeGeoTiff(const std::string& temporary, const TerrainGrid& grid, const Mask& mask,
                  const std::vector<double>& values, bool useNoData, double noDataValue,
                  GDALDataType type)
{
    const double bytes = type == GDT_Byte ? 1.0 : 8.0;
    GDALDatasetH dataset = createLayer("GTiff", temporary, grid, mask, values, useNoData,
                                       noDataValue, type);
    if (!dataset)
        return false;
    // GDAL writes out its cached blocks on closing, so the size on disk means something just after
    // this call.
    GDALClose(dataset);
    struct stat info;
    // Uncompressed: a file shorter than its cells was cut short.
    return stat(temporary.c_str(), &info) == 0
        && double(info.st_size) >= bytes * double(grid.width) * double(grid.height);
}

// A one-band layer whose rows come from a feed, one at a time and in file
// order, as the ASCII grid driver copies them: nothing holds the layer,
// and the driver sees what a memory dataset of the same rows would show it
// (size, type, nodata, georeferencing), so it writes the same text.
class FedBand : public GDALRasterBand
{
public:
    // Keeps references to the layout and the feed, which must outlive the band. The assignments
    // fill in the base class members through which GDAL learns the size and type.
    FedBand(GDALDataset* owner, const RasterLayout& layout, const RasterRowFeed& feed)
        : layout(layout), feed(feed), row(std::size_t(layout.width)), bytes(std::size_t(layout.width))
    {
        poDS = owner;
        nBand = 1;
        nRasterXSize = layout.width;
        nRasterYSize = layout.height;
        eDataType = layout.bytes ? GDT_Byte : GDT_Float64;
        // One block is one row, so a block request turns into a single call of the feed.
        nBlockXSize = layout.width;
        nBlockYSize = 1;
    }

    double GetNoDataValue(int* success) override
    {
        // GDAL lets callers pass a null pointer when they do not want to know whether the value is
        // set.
        if (success)
            *success = layout.useNoData;
        return layout.useNoData ? layout.noDataValue : 0.0;
    }

protected:
    // Reached when a request does not cover whole rows at full size: the base class then reads
    // through the block cache.
    CPLErr IReadBlock(int, int blockRow, void* into) override
    {
        return fetch(blockRow, into, eDataType, GDALGetDataTypeSizeBytes(eDataType));
    }

    CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int columns, int rows, void* data, int bufferColumns,
                     int bufferRows, GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override
    {
        // Whole rows at full size straight from the feed, past the block
        // cache, which would otherwise keep them all.
        if (flag != GF_Read || x != 0 || columns != nRasterXSize || bufferColumns != columns
            || bufferRows != rows)
            return GDALRasterBand::IRasterIO(flag, x, y, columns, rows, data, bufferColumns, bufferRows,
                                             type, pixelSpace, lineSpace, extra);
        // The spacing arguments are in bytes: lineSpace separates the rows of the caller's buffer
        // and pixelSpace the values within a row.
        for (int r = 0; r < rows; ++r)
            if (fetch(y + r, static_cast<GByte*>(data) + r * lineSpace, type, int(pixelSpace)) != CE_None)
                return CE_Failure;
        return CE_None;
    }

private:
    // A Byte layer's values pass through bytes, as a memory band stores them.
    CPLErr fetch(int fileRow, void* into, GDALDataType type, int pixelSpace)
    {
        // A feed that returns false turns into a GDAL failure, which makes the copy, and so the
        // whole write, fail.
        if (!feed(fileRow, row.data()))
            return CE_Failure;
        if (!layout.bytes) {
            GDALCopyWords(row.data(), GDT_Float64, 8, into, type, pixelSpace, layout.width);
            return CE_None;
        }
        // Going through GByte rounds and clamps to 0 to 255, so 3.6 becomes 4 and 300 becomes 255,
        // before the values are converted to the type the caller asked for.
        GDALCopyWords(row.data(), GDT_Float64, 8, bytes.data(), GDT_Byte, 1, layout.width);
        GDALCopyWords(bytes.data(), GDT_Byte, 1, into, type, pixelSpace, layout.width);
        return CE_None;
    }

    const RasterLayout& layout;
    const RasterRowFeed& feed;
    std::vector<double> row;
    std::vector<GByte> bytes;
};

// The dataset around one FedBand, made to be passed to GDALCreateCopy. It shares the band's
// references to the layout and the feed, so it must not outlive the call that created them.
class FedDataset : public GDALDataset
{
public:
    FedDataset(const RasterLayout& layout, const RasterRowFeed& feed) : layout(layout)
    {
        nRasterXSize = layout.width;
        nRasterYSize = layout.height;
        // The dataset takes ownership of the band and deletes it in its destructor.
        SetBand(1, new FedBand(this, layout, feed));
        // As GDALDataset::SetProjection reads a memory dataset's.
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // A text that GDAL cannot parse counts as no coordinate system, and GetSpatialRef then
        // returns null.
        hasSrs = !layout.geo.wkt.empty() && srs.SetFromUserInput(layout.geo.wkt.c_str()) == OGRERR_NONE;
    }

    CPLErr GetGeoTransform(double* transform) override
    {
        // A memory dataset's own transform when none was set.
        if (!layout.geo.present) {
            const double unit[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
            std::copy(unit, unit + 6, transform);
            return CE_Failure;
        }
        std::copy(layout.geo.transform, layout.geo.transform + 6, transform);
        return CE_None;
    }

    const OGRSpatialReference* GetSpatialRef() const override { return hasSrs ? &srs : nullptr; }

private:
    const RasterLayout& layout;
    OGRSpatialReference srs;
    bool hasSrs = false;
};

// The ASCII grid at temporary, from the feed's rows, with every value
// printed so that it reads back to the same double.
bool copyAsciiGrid(const std::string& temporary, const RasterLayout& layout, const RasterRowFeed& feed)
{
    // Lives on the stack and is destroyed by scope, so it must not be passed to GDALClose.
    FedDataset fed(layout, feed);
    // Seventeen significant digits are enough to tell two doubles apart: 0.1 + 0.2 is printed as
    // 0.30000000000000004, where 15 digits would give 0.3 and read back as another number.
    char** options = CSLSetNameValue(nullptr, "SIGNIFICANT_DIGITS", "17");
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("AAIGrid"), temporary.c_str(),
                                       GDALDataset::ToHandle(&fed), FALSE, options, nullptr, nullptr);
    CSLDestroy(options);
    if (!copy)
        return false;
    // Closing completes the file, which has to happen before placeWritten flushes it to disk.
    GDALClose(copy);
    return true;
}

// Puts a layer written at temporary in place at path, with the coordinate
// system GDAL wrote beside it; removes what was written on failure.
bool placeWritten(const std::string& temporary, const std::string& path, RasterFormat format,
                  bool written, const GdalErrorCapture& errors, std::string& error)
{
    // The driver writes this file when there is a coordinate system, under the temporary's name,
    // so it has to be moved along with the grid.
    const std::string prj = sideFile(temporary);
    const bool hasPrj = access(prj.c_str(), F_OK) == 0;
    // Any one of these makes the write a failure, including an error that GDAL reported while its
    // calls returned success.
    if (!written || errors.failed || !flushToDisk(temporary) || (hasPrj && !flushToDisk(prj))) {
        error = "écriture impossible"
            + (errors.message.empty() ? std::string() : " (" + errors.message + ")");
        unlink(temporary.c_str());
        if (hasPrj)
            unlink(prj.c_str());
        return false;
    }
    // The .prj goes first, so that the new grid does not appear beside the old coordinate system.
    // If it cannot be moved, the grid is given up too.
    if (hasPrj && !renameIntoPlace(prj, sideFile(path), error)) {
        unlink(temporary.c_str());
        return false;
    }
    // A grid without a coordinate system replacing one with: the old .prj
    // would give the new file the other's. It goes first, so that no moment
    // shows the new grid beside it.
    if (!hasPrj && format == RasterFormat::AsciiGrid && unlink(sideFile(path).c_str()) != 0
        && errno != ENOENT) {
        // A .prj that did not exist is the usual case and no failure, hence the ENOENT test;
        // another reason stops the write with the old grid still in place.
        error = "l'ancien " + sideFile(path) + " ne peut pas être supprimé";
        unlink(temporary.c_str());
        return false;
    }
    // The last step: up to here the file at path has not been touched.
    return renameIntoPlace(temporary, path, error);
}

} // namespace

namespace {

bool writeTyped(const std::string& path, const TerrainGrid& grid, const std::vector<double>& values,
                RasterFormat format, std::string& error, const Mask& mask, GDALDataType type)
{
    registerDrivers();
    // The values are indexed by the grid's size from here on, so a layer of another length, or an
    // empty one, is refused first.
    if (values.size() != std::size_t(grid.width) * std::size_t(grid.height) || values.empty()) {
        error = "couche de taille incorrecte";
        return false;
    }
    double noDataValue = 255.0;
    // A byte layer has 255 as its one candidate and declares it just when there are masked cells.
    // A layer of doubles looks through the candidates of chooseNoData.
    const bool useNoData = type == GDT_Byte
        ? !mask.empty() && !occursAmongValid(mask, values, noDataValue)
        : chooseNoData(grid, mask, values, format, noDataValue);
    // Masked cells that could not be told from valid ones would read back as data, so the layer is
    // refused. For bytes this happens when a valid cell holds 255.
    if (!mask.empty() && !useNoData) {
        error = "aucune valeur ne peut marquer les cellules sans données";
        return false;
    }
    if (format == RasterFormat::AsciiGrid) {
        RasterLayout layout;
        layout.width = grid.width;
        layout.height = grid.height;
        layout.geo = grid.geo;
        layout.useNoData = useNoData;
        layout.noDataValue = noDataValue;
        layout.bytes = type == GDT_Byte;
        const std::size_t w = std::size_t(grid.width);
        // The lambda refers to locals of this function, which is fine because the rows are pulled
        // before writeAsciiGridRows returns.
        return writeAsciiGridRows(path, layout, [&](int fileRow, double* row) {
            const std::size_t first = std::size_t(GeoReference::gridRow(fileRow, grid.height)) * w;
            for (std::size_t x = 0; x < w; ++x)
                row[x] = useNoData && mask[first + x] ? noDataValue : values[first + x];
            return true;
        }, error);
    }
    // Made in the target's folder so that the final rename stays within one file system.
    const std::string temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    ErrorCapture errors;
    const bool written = writeGeoTiff(temporary, grid, mask, values, useNoData, noDataValue, type);
    return placeWritten(temporary, path, format, written, errors, error);
}

} // namespace

// Calls the feed with file rows, row 0 being the northernmost, and expects layout.width values
// from each call. Layout and feed are used by reference and need to last just for the call.
bool writeAsciiGridRows(const std::string& path, const RasterLayout& layout, const RasterRowFeed& feed,
                        std::string& error)
{
    registerDrivers();
    const std::string temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    ErrorCapture errors;
    const bool written = copyAsciiGrid(temporary, layout, feed);
    return placeWritten(temporary, path, RasterFormat::AsciiGrid, written, errors, error);
}

bool writeRaster(const std::string& path, const TerrainGrid& grid,
                 const std::vector<double>& values, RasterFormat format, std::string& error,
                 const std::vector<std::uint8_t>* noData)
{
    // A given mask replaces the grid's own, it is not merged with it; an empty one means that no
    // cell is without data.
    return writeTyped(path, grid, values, format, error, Mask{noData ? *noData : grid.noData},
                      GDT_Float64);
}

bool writeByteRaster(const std::string& path, const TerrainGrid& grid,
                     const std::vector<double>& values, RasterFormat format, std::string& error)
{
    // Values are rounded and clamped to 0 to 255 by GDAL, and 255 is taken for the grid's cells
    // without data.
    return writeTyped(path, grid, values, format, error, Mask{grid.noData}, GDT_Byte);
}

std::vector<double> noDataCandidates(const GeoReference& geo, bool masked, RasterFormat format,
                                     double lowestValid)
{
    std::vector<double> candidates;
    // Offered even without masked cells, so that a file written from a raster keeps the nodata
    // value of that raster when no valid cell holds it.
    if (geo.hasNoDataValue)
        candidates.push_back(geo.noDataValue);
    if (!masked)
        return candidates;
    // NaN is offered for GeoTIFF alone; an ASCII grid goes straight to the numbers.
    if (format == RasterFormat::GeoTiff)
        candidates.push_back(std::numeric_limits<double>::quiet_NaN());
    for (double v : {-9999.0, -99999.0, -32768.0})
        candidates.push_back(v);
    // Lies below the lowest valid value: -12.5 gives floor(-12.5) - 1 = -14. It is the way out
    // when valid cells hold all the usual values.
    candidates.push_back(std::floor(lowestValid) - 1.0);
    return candidates;
}

// Keeps the GDAL handles out of the class definition. The band belongs to the dataset and is not
// closed on its own.
struct RasterRowWriter::File {
    GDALDatasetH dataset = nullptr;
    GDALRasterBandH band = nullptr;
};

RasterRowWriter::RasterRowWriter() : file(std::make_unique<File>())
{
}

// Cleans up after a writer that was not finished or that failed: the dataset is closed first, then
// its temporary is deleted. After a successful finish both members are cleared and nothing
// happens.
RasterRowWriter::~RasterRowWriter()
{
    if (file->dataset)
        GDALClose(file->dataset);
    if (!temporary.empty())
        unlink(temporary.c_str());
}

bool RasterRowWriter::open(const std::string& where, const RasterLayout& layout, std::string& error)
{
    registerDrivers();
    path = where;
    // The layout is kept because write needs the width, and finish needs the size and type to
    // judge whether the file is whole.
    shape = layout;
    temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    ErrorCapture errors;
    char** options = CSLSetNameValue(nullptr, "BIGTIFF", "IF_SAFER");
    file->dataset = GDALCreate(GDALGetDriverByName("GTiff"), temporary.c_str(), layout.width,
                               layout.height, 1, layout.bytes ? GDT_Byte : GDT_Float64, options);
    CSLDestroy(options);
    // The temporary's name stays set, which leaves the removal of the file to the destructor.
    if (!file->dataset) {
        error = "écriture impossible" + (errors.message.empty() ? std::string() : " (" + errors.message + ")");
        return false;
    }
    if (layout.geo.present)
        GDALSetGeoTransform(file->dataset, const_cast<double*>(layout.geo.transform));
    if (!layout.geo.wkt.empty())
        GDALSetProjection(file->dataset, layout.geo.wkt.c_str());
    file->band = GDALGetRasterBand(file->dataset, 1);
    if (layout.useNoData)
        GDALSetRasterNoDataValue(file->band, layout.noDataValue);
    return !errors.failed;
}

// Takes rows in file order, the northernmost first, each shape.width doubles long and packed
// without gaps. It may be called again and again for successive ranges, after a successful open
// and before finish.
bool RasterRowWriter::write(int fileRow, int rows, const double* values)
{
    ErrorCapture errors;
    for (int r = 0; r < rows; ++r)
        if (GDALRasterIO(file->band, GF_Write, 0, fileRow + r, shape.width, 1,
                         const_cast<double*>(values) + std::size_t(r) * std::size_t(shape.width),
                         shape.width, 1, GDT_Float64, 0, 0) != CE_None)
            return false;
    // The rows leave GDAL's block cache as they are written (in row order,
    // as the cache would write them at the end), so the writer holds no layer.
    GDALFlushRasterCache(file->band);
    return !errors.failed;
}

bool RasterRowWriter::finish(std::string& error)
{
    ErrorCapture errors;
    // Closing writes what is left, so it comes before the size check. The handle is cleared so
    // that the destructor does not close it again.
    GDALClose(file->dataset);
    file->dataset = nullptr;
    struct stat info;
    // Uncompressed: a file shorter than its cells was cut short.
    const bool whole = stat(temporary.c_str(), &info) == 0
        && double(info.st_size) >= (shape.bytes ? 1.0 : 8.0) * double(shape.width) * double(shape.height);
    // On failure the temporary keeps its name here, and the destructor deletes it.
    if (!whole || errors.failed || !flushToDisk(temporary)) {
        error = "écriture impossible" + (errors.message.empty() ? std::string() : " (" + errors.message + ")");
        return false;
    }
    if (!renameIntoPlace(temporary, path, error))
        return false;
    // The file now lives under its final name; clearing this one tells the destructor that there
    // is nothing to delete.
    temporary.clear();
    return true;
}

bool sameCoordinateSystem(const std::string& wktA, const std::string& wktB)
{
    // Settles identical texts without parsing, and makes two empty texts equal. Otherwise both
    // must parse, so an unreadable text is different from anything but itself.
    if (wktA == wktB)
        return true;
    OGRSpatialReferenceH a = OSRNewSpatialReference(wktA.c_str());
    OGRSpatialReferenceH b = OSRNewSpatialReference(wktB.c_str());
    const bool same = a && b && OSRIsSame(a, b);
    if (a)
        OSRDestroySpatialReference(a);
    if (b)
        OSRDestroySpatialReference(b);
    return same;
}

// Returns the first difference found as a reason, or an empty string when the layer can be laid
// over the terrain cell by cell. The size is compared first because it needs no georeferencing.
std::string gridMismatch(const TerrainGrid& layer, const TerrainGrid& terrain)
{
    if (layer.width != terrain.width || layer.height != terrain.height)
        return "sa grille (" + sizeText(layer.width, layer.height) + ") n'est pas celle du terrain ("
            + sizeText(terrain.width, terrain.height) + ")";
    // With georeferencing missing on either side, equal sizes are enough.
    if (!layer.geo.present || !terrain.geo.present)
        return {};
    const double* a = layer.geo.transform;
    // The smaller side of a cell sets the tolerance: for cells of 10 by 10 metres the origins may
    // differ by 1 centimetre.
    const double* b = terrain.geo.transform;
    // A thousandth of a cell: what separates a copy of the grid from a shifted one.
    const double cell = std::min(std::abs(b[1]), std::abs(b[5]));
    // The test is negated so that a NaN in either transform counts as a mismatch.
    for (int k : {0, 3})
        if (!(std::abs(a[k] - b[k]) <= 1e-3 * cell))
            return "son origine n'est pas celle du terrain";
    // Far tighter than the origin, as a difference in cell size adds up over the columns: at 1e-9
    // it reaches a ten-thousandth of a cell after 100000 of them. The rotation terms 2 and 4 are
    // usually 0, so they are measured against the cell width instead of against themselves.
    for (int k : {1, 2, 4, 5})
        if (!(std::abs(a[k] - b[k]) <= 1e-9 * std::abs(b[k == 2 || k == 4 ? 1 : k])))
            return "la taille de ses cellules n'est pas celle du terrain";
    // Compared when both sides state a coordinate system; a layer that names none is accepted on
    // its origin and cell size.
    if (!layer.geo.wkt.empty() && !terrain.geo.wkt.empty()
        && !sameCoordinateSystem(layer.geo.wkt, terrain.geo.wkt))
        return "son système de coordonnées n'est pas celui du terrain";
    return {};
}
