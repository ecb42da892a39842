/*
 * These tests check how rasters become terrain grids and how grids are written back to files. A
 * typical test builds a small file in one shared temporary folder, with GDAL, QImage or plain
 * text, reads it through readRaster, readValueRaster or loadTerrainFile, and compares the grid
 * cell by cell with the values put in. Files hold their north row first while a grid holds its
 * south row first, so comparisons of single cells go through cellOf or an order flipped by hand.
 * The later tests write grids with writeRaster or writeAsciiGridRows, read them back and look for
 * files left in the folder. Tests with a _data partner run once for each row of its table, and the
 * rows often refer to files that the _data function has already created.
 */
#include "app/terrainfile.h"
#include "io/localfile.h"
#include "io/rasterfile.h"
#include "io/rasterrowwriter.h"
#include "terrain/terraingrid.h"

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Serves both as a cell value written to files and as the mark for "without data" in tables of
// expected values. NaN is unequal to itself, so an expected cell has to be tested with std::isnan
// and not with a comparison.
const double noValue = std::numeric_limits<double>::quiet_NaN();
// 10 m cells, west edge at 500000, north edge at 4650000 (a UTM zone).
const double utmTransform[6] = {500000.0, 10.0, 0.0, 4650000.0, 0.0, -10.0};
// Despite the name this is a short user input string, not WKT. It has to pass through
// OSRSetFromUserInput and OSRExportToWkt before it can serve as a projection or as geo.wkt.
const char* utmWkt = "EPSG:32631";

// Describes one single-band raster for writeFixture. The defaults give a georeferenced 3 x 2 Int16
// GeoTIFF, so a test sets only what it is about. values must hold width * height entries, since
// writeFixture hands its buffer to GDAL without checking the length.
struct Fixture {
    const char* driver = "GTiff";
    GDALDataType type = GDT_Int16;
    int width = 3;
    int height = 2;
    std::vector<double> values; // file order: first row (north) first
    bool georeferenced = true;
    bool hasNoData = false;
    double noData = 0.0;
    // Creation options of the form NAME=VALUE. The pointers are borrowed, so the strings must live
    // until writeFixture returns; the null that ends a GDAL list is added there and must not be
    // included here.
    std::vector<const char*> options;
};

// Writes a fixture with GDAL through an in-memory copy, as any driver can.
bool writeFixture(const QString& path, const Fixture& f)
{
    // Drivers can be looked up by name only once they are registered. Calling this again is
    // harmless, so each fixture can do it without relying on an earlier test.
    GDALAllRegister();
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", f.width, f.height, 1, f.type,
                                     nullptr);
    if (!memory)
        return false;
    if (f.georeferenced) {
        // GDAL's C interface takes a non-const pointer here, though it only reads the six numbers.
        GDALSetGeoTransform(memory, const_cast<double*>(utmTransform));
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetFromUserInput(srs, utmWkt);
        char* wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(memory, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
    }
    GDALRasterBandH band = GDALGetRasterBand(memory, 1);
    if (f.hasNoData)
        GDALSetRasterNoDataValue(band, f.noData);
    // A copy, because GDALRasterIO takes a non-const buffer for reading and writing alike. The
    // buffer is Float64 whatever the band's type, and GDAL converts: 100.0 lands in an Int16 band
    // as 100.
    std::vector<double> values = f.values;
    bool ok = GDALRasterIO(band, GF_Write, 0, 0, f.width, f.height, values.data(), f.width,
                           f.height, GDT_Float64, 0, 0) == CE_None;
    std::vector<const char*> options = f.options;
    // GDAL reads an option list up to a null pointer, so an empty list still needs this one entry.
    options.push_back(nullptr);
    // FALSE asks for a copy that is not strict: the driver may adapt what its format cannot hold
    // instead of refusing. The nodata value, transform and projection had to be set on the memory
    // dataset before this point to be carried over.
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName(f.driver),
                                       path.toUtf8().constData(), memory, FALSE,
                                       const_cast<char**>(options.data()), nullptr, nullptr);
    ok = ok && copy;
    // Closing the copy is what flushes it to disk. A test that read the file before this could
    // find it incomplete.
    if (copy)
        GDALClose(copy);
    GDALClose(memory);
    return ok;
}

// Writes the bytes as they are, replacing a file of that name, and gives false when the file
// cannot be opened or takes fewer bytes than asked. QFile closes the file when it goes out of
// scope, so the text can be read back as soon as this returns.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Grid cell (x, y) of a file of this width and height, for file column c and row r.
std::size_t cellOf(int c, int r, int width, int height)
{
    // Flips the rows: grid row 0 is the south one. In a 3 x 2 file, column 1 of the first row is 1
    // + (2 - 1 - 0) * 3 = cell 4, and column 1 of the last row is cell 1.
    return std::size_t(c) + std::size_t(height - 1 - r) * std::size_t(width);
}

// A 3 x 2 relief whose first row is north: 100, 200, 300 / 400, -500, 600.
std::vector<double> relief()
{
    return {100.0, 200.0, 300.0, 400.0, -500.0, 600.0};
}

} // namespace

// The test tables use these as column types, which Qt's meta-type system must know before
// addColumn and QFETCH name them. The macro has to stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(GDALDataType)
Q_DECLARE_METATYPE(std::vector<double>)

class TestRasterFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, then runs the tests in the order declared here. A
    // slot ending in _data is not a test itself: it is called once, before the test it is named
    // after, to fill the table.
    void initTestCase();
    void elevationTypes_data();
    void elevationTypes();
    void noDataCellsMarked_data();
    void noDataCellsMarked();
    void asciiGridAtDoublePrecision();
    void srtmTile();
    void sixteenBitImageKeepsEveryLevel();
    void sixteenBitTwinOfEightBitImage();
    void eightBitTiffReadByGreyRule();
    void probeTellsImagesFromElevations_data();
    void probeTellsImagesFromElevations();
    void badInput_data();
    void badInput();
    void fileConventionsApplied_data();
    void fileConventionsApplied();
    void valuesNeverGreyLevels();
    void asciiGridBehindByteOrderMark();
    void layerMustLieOnTheTerrain_data();
    void layerMustLieOnTheTerrain();
    void cancelKeepsNothing();
    void exportRoundTrip_data();
    void exportRoundTrip();
    void exportNoDataOnlyWhereInputHadIt();
    void writeErrorLeavesNoFile();
    void replacedGridTakesItsCoordinateSystem();
    void asciiGridFromRowsInFileOrder();

private:
    // Only builds the name inside the shared folder; it neither creates nor checks a file.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // One folder for the whole run, deleted together with the test object. Files of one test are
    // still there in the next, so a name used twice overwrites the earlier file, as elevation.tif
    // does for each row of elevationTypes.
    QTemporaryDir dir;
};

void TestRasterFile::initTestCase()
{
    // When this fails, Qt Test runs none of the tests, which could not write their files anyway.
    QVERIFY(dir.isValid());
}

// Each set of values fits its type and would show a reading through a narrower one. 65535 is lost
// if UInt16 is taken as signed, -500 if Int16 is taken as unsigned, and 1e-300 turns to zero if a
// Float64 passes through a float.
void TestRasterFile::elevationTypes_data()
{
    QTest::addColumn<GDALDataType>("type");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<std::vector<double>>("values");

    const std::vector<double> integers = relief();
    const std::vector<double> positive = {100.0, 200.0, 300.0, 400.0, 500.0, 65535.0};
    // Each of these has an exact Float32 form. Near a million, floats lie 0.0625 apart, so 1e6 +
    // 0.125 is still held without rounding.
    const std::vector<double> fractions = {0.5, 1.25, -2.75, 1e6 + 0.125, 3.0, 4.0};
    const std::vector<double> fine = {0.1, 1.0 / 3.0, 123.456, 8848.86, -430.5, 1e-300};
    QTest::newRow("Int16 striped") << GDT_Int16 << QStringList() << integers;
    QTest::newRow("Int16 deflate") << GDT_Int16 << QStringList{"COMPRESS=DEFLATE"} << integers;
    QTest::newRow("UInt16 georeferenced") << GDT_UInt16 << QStringList() << positive;
    // TIFF tile sides must be multiples of 16, so this 3 x 2 raster fills only a corner of a
    // single tile. The padding must not reach the grid.
    QTest::newRow("Int32 tiled lzw") << GDT_Int32
                                     << QStringList{"TILED=YES", "BLOCKXSIZE=16",
                                                    "BLOCKYSIZE=16", "COMPRESS=LZW"}
                                     << integers;
    QTest::newRow("Float32") << GDT_Float32 << QStringList() << fractions;
    QTest::newRow("Float64 packbits") << GDT_Float64 << QStringList{"COMPRESS=PACKBITS"} << fine;
}

void TestRasterFile::elevationTypes()
{
    QFETCH(GDALDataType, type);
    QFETCH(QStringList, options);
    QFETCH(std::vector<double>, values);

    Fixture f;
    f.type = type;
    f.values = values;
    // Owns the bytes that f.options points into, so it has to stay alive until writeFixture has
    // returned.
    std::vector<QByteArray> kept;
    for (const QString& o : options)
        kept.push_back(o.toLatin1());
    for (const QByteArray& o : kept)
        f.options.push_back(o.constData());
    const QString file = path("elevation.tif");
    QVERIFY(writeFixture(file, f));

    const RasterRead read = readRaster(file.toStdString(), 1.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const TerrainGrid& grid = *read.grid;
    QCOMPARE(grid.width, 3);
    QCOMPARE(grid.height, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // Float32 holds each value's nearest float, exactly.
            const double expected = type == GDT_Float32 ? double(float(values[std::size_t(c + 3 * r)]))
                                                        : values[std::size_t(c + 3 * r)];
            QCOMPARE(grid.altitude[cellOf(c, r, 3, 2)], expected);
        }
    // With no cell missing, noData is left empty and not filled with zeros. noDataCellsMarked
    // checks the other case, where it has one entry per cell.
    QVERIFY(grid.noData.empty());
    QVERIFY(grid.geo.present);
    // QCOMPARE accepts doubles that differ by about one part in 10^12, so memcmp is used where the
    // six numbers must be the same to the bit.
    QCOMPARE(std::memcmp(grid.geo.transform, utmTransform, sizeof utmTransform), 0);
    QVERIFY(grid.geo.wkt.find("UTM zone 31N") != std::string::npos);
    QVERIFY(!grid.geo.geographic);
    for (double w : grid.water)
        QCOMPARE(w, 0.0);
}

// The missing cell may be told by a declared value, by NaN with nothing declared, by a declared
// NaN, by the lowest float kept in a Float64 band, or by an ordinary looking 0. In each row
// exactly one cell is missing, and the others must stay valid.
void TestRasterFile::noDataCellsMarked_data()
{
    QTest::addColumn<GDALDataType>("type");
    QTest::addColumn<bool>("hasNoData");
    QTest::addColumn<double>("noData");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<int>("missing"); // file index of the cell without data

    QTest::newRow("Int16 nodata -9999") << GDT_Int16 << true << -9999.0
                                        << std::vector<double>{100, 200, 300, 400, -9999, 600} << 4;
    QTest::newRow("Float32 NaN, no nodata value")
        << GDT_Float32 << false << 0.0 << std::vector<double>{100, noValue, 300, 400, 50, 600} << 1;
    QTest::newRow("Float32 NaN nodata value")
        << GDT_Float32 << true << noValue << std::vector<double>{100, 200, 300, 400, 50, noValue} << 5;
    QTest::newRow("Float64 nodata at the lowest float")
        << GDT_Float64 << true << -3.4028234663852886e38
        << std::vector<double>{-3.4028234663852886e38, 200, 300, 400, 50, 600} << 0;
    QTest::newRow("UInt16 nodata 0") << GDT_UInt16 << true << 0.0
                                     << std::vector<double>{100, 200, 0, 400, 50, 600} << 2;
}

void TestRasterFile::noDataCellsMarked()
{
    QFETCH(GDALDataType, type);
    QFETCH(bool, hasNoData);
    QFETCH(double, noData);
    QFETCH(std::vector<double>, values);
    QFETCH(int, missing);

    Fixture f;
    f.type = type;
    f.values = values;
    f.hasNoData = hasNoData;
    f.noData = noData;
    const QString file = path("holes.tif");
    QVERIFY(writeFixture(file, f));
    // The scale of 2 shows that nodata is recognised on the file's own values, before scaling:
    // -9999 must be found as such and not looked for as -19998.
    const RasterRead read = readRaster(file.toStdString(), 2.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const TerrainGrid& grid = *read.grid;
    QCOMPARE(grid.noData.size(), std::size_t(6));
    // The lowest altitude is sought among the valid cells only and after scaling. In the first row
    // it is 100 * 2 = 200, although the file also holds -9999.
    double lowest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 6; ++i)
        if (i != missing)
            lowest = std::min(lowest, values[std::size_t(i)] * 2.0);
    for (int i = 0; i < 6; ++i) {
        const std::size_t cell = cellOf(i % 3, i / 3, 3, 2);
        QCOMPARE(grid.isNoData(cell), i == missing);
        // A cell without data lies at the lowest valid altitude, so water
        // runs towards it and leaves there.
        QCOMPARE(grid.altitude[cell], i == missing ? lowest : values[std::size_t(i)] * 2.0);
    }
    // Tells whether the file declares a nodata value, not whether cells are missing. The row with
    // NaN and no declared value has a marked cell and still expects false here.
    QCOMPARE(grid.geo.hasNoDataValue, hasNoData);
}

void TestRasterFile::asciiGridAtDoublePrecision()
{
    const QString file = path("grid.asc");
    QVERIFY(writeText(file, "ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 5\n"
                            "NODATA_value -9999\n"
                            "123.456 0.1 -9999\n"
                            "1e3 7 8.875\n"));
    // The probe tells kind and cell size without handing back a grid. A text grid counts as
    // elevations, and its cell size is that of the header.
    const RasterProbe probe = probeRaster(file.toStdString());
    QCOMPARE(probe.kind, RasterKind::Elevation);
    QCOMPARE(probe.cellSizeX, 5.0);
    const RasterRead read = readRaster(file.toStdString(), 1.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const TerrainGrid& grid = *read.grid;
    // The nearest doubles, not floats widened: 123.456f would be 123.45600128...
    QCOMPARE(grid.altitude[cellOf(0, 0, 3, 2)], 123.456);
    QCOMPARE(grid.altitude[cellOf(1, 0, 3, 2)], 0.1);
    QVERIFY(grid.isNoData(cellOf(2, 0, 3, 2)));
    // The missing cell takes 0.1, the least of the five valid values, and not -9999, which would
    // be a deep pit.
    QCOMPARE(grid.altitude[cellOf(2, 0, 3, 2)], 0.1); // the lowest valid altitude
    QCOMPARE(grid.altitude[cellOf(0, 1, 3, 2)], 1000.0);
    QCOMPARE(grid.altitude[cellOf(2, 1, 3, 2)], 8.875);
    // The west edge at 1000, the north edge 2 rows of 5 m above 2000.
    QCOMPARE(grid.geo.transform[0], 1000.0);
    QCOMPARE(grid.geo.transform[3], 2010.0);
    QCOMPARE(grid.geo.transform[5], -5.0);
}

void TestRasterFile::srtmTile()
{
    // A 3-arc-second tile is 1201 x 1201 big-endian Int16; voids are -32768.
    const int n = 1201;
    // The 1201 x 1201 values rise by one per row southwards and fall by one per column eastwards,
    // so that rows and columns exchanged by mistake give a different altitude.
    Fixture f;
    f.driver = "MEM";
    std::vector<double> values(std::size_t(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            values[std::size_t(c) + std::size_t(r) * n] = 1000 + r - c;
    // Index 5 is column 5 of the first, northern row. It is the void that must come back as the
    // grid's only checked cell without data.
    values[5] = -32768.0;
    GDALAllRegister();
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", n, n, 1, GDT_Int16, nullptr);
    // Samples of such a tile lie on whole degrees at its borders, so the edges stand half a cell
    // further out: 6 - 0.5/1200 = 5.99958333 in the west and 46 + 0.5/1200 = 46.00041667 in the
    // north.
    const double transform[6] = {5.99958333333, 1.0 / 1200, 0, 46.00041666667, 0, -1.0 / 1200};
    GDALSetGeoTransform(memory, const_cast<double*>(transform));
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, "EPSG:4326");
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(memory, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    QCOMPARE(GDALRasterIO(GDALGetRasterBand(memory, 1), GF_Write, 0, 0, n, n, values.data(), n, n,
                          GDT_Float64, 0, 0),
             CE_None);
    // The name carries the tile's south-west corner, 45 north and 6 east, which is where the
    // SRTMHGT driver takes the position from. It has to agree with the transform above.
    const QString file = path("N45E006.hgt");
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("SRTMHGT"), file.toUtf8().constData(),
                                       memory, FALSE, nullptr, nullptr, nullptr);
    QVERIFY(copy);
    GDALClose(copy);
    GDALClose(memory);

    const RasterRead read = readRaster(file.toStdString(), 1.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const TerrainGrid& grid = *read.grid;
    QCOMPARE(grid.width, n);
    QVERIFY(grid.isNoData(cellOf(5, 0, n, n)));
    QCOMPARE(grid.altitude[cellOf(0, 0, n, n)], 1000.0);
    // Column 7 of row 100 holds 1000 + 100 - 7 = 1093. With row and column exchanged it would be
    // 907.
    QCOMPARE(grid.altitude[cellOf(7, 100, n, n)], 1093.0);
    QVERIFY(grid.geo.geographic);
    QVERIFY(grid.geo.present);
}

void TestRasterFile::sixteenBitImageKeepsEveryLevel()
{
    // A ramp of 1024 distinct 16-bit levels: an 8-bit reader would keep 256.
    QImage ramp(1024, 2, QImage::Format_Grayscale16);
    // Both lines get the same ramp, so it does not matter which of them becomes the grid's first
    // row. The last level is 1023 * 64 = 65472, just inside 16 bits.
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<quint16*>(ramp.scanLine(y));
        for (int x = 0; x < 1024; ++x)
            row[x] = quint16(x * 64);
    }
    const QString file = path("ramp16.png");
    QVERIFY(ramp.save(file));
    const TerrainLoad load = loadTerrainFile(file, 0.1f, 1.0);
    QVERIFY2(load.grid, qPrintable(load.message));
    // A copy of the grid's first row, since the count of distinct levels needs it sorted:
    // std::unique drops only neighbours that are equal.
    std::vector<double> distinct(load.grid->altitude.begin(), load.grid->altitude.begin() + 1024);
    std::sort(distinct.begin(), distinct.end());
    QCOMPARE(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 1024);
    // 65535 / 257 = 255, so a 16-bit level is brought to the 8-bit range without rounding to whole
    // greys: 65472 becomes about 254.755. The scale is passed as a float, and the expected value
    // must widen 0.1f likewise, because 0.1 as a double differs from it by more than QCOMPARE
    // allows.
    QCOMPARE(load.grid->altitude[1023], (1023.0 * 64.0 / 257.0) * double(0.1f));
    QVERIFY(load.grid->noData.empty());
    QVERIFY(!load.grid->geo.present);
}

void TestRasterFile::sixteenBitTwinOfEightBitImage()
{
    // v / 257 of the 16-bit copy (v = 257 g) is g exactly, so the twins agree.
    QImage eight(5, 3, QImage::Format_Grayscale8);
    QImage sixteen(5, 3, QImage::Format_Grayscale16);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Spreads the greys over the 8-bit range and lets them wrap: x = 4, y = 2 gives 244 +
            // 34 = 278, so 22. The 16-bit twin then holds 22 * 257 = 5654.
            const int g = (x * 61 + y * 17) % 256;
            eight.scanLine(y)[x] = uchar(g);
            reinterpret_cast<quint16*>(sixteen.scanLine(y))[x] = quint16(g * 257);
        }
    for (const char* format : {"png", "pgm"}) {
        const QString a = path("twin8.") + format;
        const QString b = path("twin16.") + format;
        QVERIFY(eight.save(a));
        QVERIFY(sixteen.save(b));
        const TerrainLoad from8 = loadTerrainFile(a, 0.3f, 1.0);
        const TerrainLoad from16 = loadTerrainFile(b, 0.3f, 1.0);
        QVERIFY2(from8.grid && from16.grid, format);
        // Compares the two vectors as a whole with their own ==, so the altitudes must be equal
        // exactly and not just nearly.
        QCOMPARE(from16.grid->altitude, from8.grid->altitude);
    }
}

void TestRasterFile::eightBitTiffReadByGreyRule()
{
    // No TIFF reader in the toolkit here: GDAL reads it, by the same grey rule.
    Fixture f;
    f.type = GDT_Byte;
    // Needed for the grey rule: the same Byte raster with a georeference counts as elevations, as
    // the table of probeTellsImagesFromElevations shows.
    f.georeferenced = false;
    f.values = {0, 10, 20, 30, 40, 250};
    const QString file = path("grey8.tif");
    QVERIFY(writeFixture(file, f));
    QCOMPARE(probeRaster(file.toStdString()).kind, RasterKind::Image8);
    const TerrainLoad load = loadTerrainFile(file, 0.1f, 1.0);
    QVERIFY2(load.grid, qPrintable(load.message));
    const int greys[6] = {30, 40, 250, 0, 10, 20}; // the first row becomes the last
    for (int i = 0; i < 6; ++i)
        QCOMPARE(load.grid->altitude[std::size_t(i)], greys[i] * double(0.1f));
}

// Pins down the rule of the probe. Byte and UInt16 count as image levels only while the file has
// neither a georeference nor a nodata value; either one, or a signed or floating type, makes it a
// raster of elevations. The kind travels as an int because RasterKind is not declared as a
// meta-type here.
void TestRasterFile::probeTellsImagesFromElevations_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<GDALDataType>("type");
    QTest::addColumn<bool>("georeferenced");
    QTest::addColumn<bool>("hasNoData");
    QTest::addColumn<int>("kind");

    QTest::newRow("8-bit plain") << "p8.tif" << GDT_Byte << false << false << int(RasterKind::Image8);
    QTest::newRow("16-bit plain") << "p16.tif" << GDT_UInt16 << false << false
                                  << int(RasterKind::Image16);
    QTest::newRow("8-bit georeferenced") << "g8.tif" << GDT_Byte << true << false
                                         << int(RasterKind::Elevation);
    QTest::newRow("16-bit with nodata") << "n16.tif" << GDT_UInt16 << false << true
                                        << int(RasterKind::Elevation);
    QTest::newRow("signed 16-bit") << "s16.tif" << GDT_Int16 << false << false
                                   << int(RasterKind::Elevation);
    QTest::newRow("float") << "f32.tif" << GDT_Float32 << false << false
                           << int(RasterKind::Elevation);
}

void TestRasterFile::probeTellsImagesFromElevations()
{
    QFETCH(QString, name);
    QFETCH(GDALDataType, type);
    QFETCH(bool, georeferenced);
    QFETCH(bool, hasNoData);
    QFETCH(int, kind);
    Fixture f;
    f.type = type;
    f.values = {1, 2, 3, 4, 5, 6};
    f.georeferenced = georeferenced;
    f.hasNoData = hasNoData;
    f.noData = 6;
    const QString file = dir.filePath(name);
    QVERIFY(writeFixture(file, f));
    const RasterProbe probe = probeRaster(file.toStdString());
    QVERIFY(probe.opened);
    QCOMPARE(int(probe.kind), kind);
    // Without a georeference the cells count as 1 x 1; with one, the size is the 10 m of
    // utmTransform.
    QCOMPARE(probe.cellSizeX, georeferenced ? 10.0 : 1.0);
}

// Creates the bad files as it fills the table, so each row holds a path that is ready to load. The
// reasons are pieces of the French text shown to the user, and a change of wording there has to be
// followed here.
void TestRasterFile::badInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("generic"); // the design's "cannot be read" message
    QTest::addColumn<QString>("reason"); // a part of what the user is told

    // Writes a one-band 3 x 2 GeoTIFF and returns its path, so that a file can be made in the
    // middle of a table row. It needs six values.
    const auto elevation = [this](const char* name, std::vector<double> values,
                                  GDALDataType type = GDT_Float32, bool hasNoData = false,
                                  double noData = 0.0) {
        Fixture f;
        f.type = type;
        f.values = std::move(values);
        f.hasNoData = hasNoData;
        f.noData = noData;
        writeFixture(path(name), f);
        return path(name);
    };
    QTest::newRow("every cell nodata")
        << elevation("allnodata.tif", std::vector<double>(6, -1.0), GDT_Int16, true, -1.0) << false
        << "aucune cellule";
    QTest::newRow("every cell NaN")
        << elevation("allnan.tif", std::vector<double>(6, noValue)) << false << "aucune cellule";
    QTest::newRow("infinity") << elevation("inf.tif", {1, 2, std::numeric_limits<double>::infinity(), 4, 5, 6})
                              << false << "infinies";
    // 1e300 is finite in Float64 but far beyond the range of a float, so this row is a different
    // case from the infinity above.
    QTest::newRow("too high for the view")
        << elevation("high.tif", {1, 2, 1e300, 4, 5, 6}, GDT_Float64) << false << "trop grandes";

    writeText(path("zerocell.asc"), "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\n1 2\n3 4\n");
    writeText(path("negcell.asc"), "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize -5\n1 2\n3 4\n");
    writeText(path("empty.asc"), "ncols 0\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n");
    writeText(path("word.asc"), "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 abc\n4 5 6\n");
    writeText(path("wordfirst.asc"), "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nabc 2\n3 4\n");
    writeText(path("twopoints.asc"), "NCOLS 2\nNROWS 2\nXLLCENTER 0\nYLLCENTER 0\nCELLSIZE 1\n"
                                     "NODATA_VALUE -9999\n1 2\n3 1.2.3\n");
    QTest::newRow("ASC value that is a word") << path("word.asc") << false << "ligne 6 : la valeur « abc »";
    QTest::newRow("ASC word opening the values") << path("wordfirst.asc") << false << "« abc »";
    QTest::newRow("ASC value with two points") << path("twopoints.asc") << false << "ligne 8";
    {
        Fixture f;
        f.values = relief();
        writeFixture(path("rotated.tif"), f);
        GDALDatasetH d = GDALOpen(path("rotated.tif").toUtf8().constData(), GA_Update);
        // A turn by 45 degrees: 10 m * cos 45 = 7.0710678. The third and fifth numbers are the
        // rotation terms, zero in a raster whose rows run due east, and the grid has no place for
        // them.
        double turned[6] = {500000.0, 7.0710678, 7.0710678, 4650000.0, 7.0710678, -7.0710678};
        GDALSetGeoTransform(d, turned);
        GDALClose(d);
    }
    QTest::newRow("rotated geotransform") << path("rotated.tif") << false << "tourné";
    QTest::newRow("zero cell size") << path("zerocell.asc") << false << "";
    QTest::newRow("negative cell size") << path("negcell.asc") << false << "";
    QTest::newRow("0 x N raster") << path("empty.asc") << true << "";

    // A tile that GDAL identifies but cannot decode: the strips are cut off.
    Fixture big;
    // 64 x 64 Float64 cells take 32768 bytes, nearly all of the file, so keeping half of it is
    // bound to lose some of them. A 3 x 2 fixture would be mostly header.
    big.width = 64;
    big.height = 64;
    big.values.assign(64 * 64, 12.5);
    big.type = GDT_Float64;
    writeFixture(path("whole.tif"), big);
    QFile whole(path("whole.tif"));
    whole.open(QIODevice::ReadOnly);
    const QByteArray bytes = whole.readAll();
    writeText(path("truncated.tif"), bytes.left(bytes.size() / 2));
    QTest::newRow("truncated strips") << path("truncated.tif") << false << "endommagé";

    // A header that asks for far more memory than any machine has.
    writeText(path("vast.asc"), "ncols 3000000\nnrows 3000000\nxllcorner 0\nyllcorner 0\n"
                                "cellsize 1\n1 2 3\n");
    // 3000000 x 3000000 is 9e12 cells, or 72 terabytes at 8 bytes per altitude. The file itself
    // holds three numbers, so the refusal has to come from the size in the header.
    QTest::newRow("larger than memory") << path("vast.asc") << false << "mémoire insuffisante";

    QDir(dir.path()).mkdir("folder.tif");
    QTest::newRow("directory") << path("folder.tif") << true << "dossier";
    // An ordinary open of a pipe for reading waits for a writer, and none comes here. A loader
    // that opened the path before looking at what it is would hang the test.
    mkfifo(path("pipe.tif").toLocal8Bit().constData(), 0600);
    QTest::newRow("named pipe") << path("pipe.tif") << true << "tube";
    // Reading /dev/zero gives bytes without end, so it too has to be told by its kind and not by
    // its content.
    QTest::newRow("device") << "/dev/zero" << true << "périphérique";
    // The link exists and its target does not. The user is to be told of a link, unlike the plain
    // missing file further down, which is reported as not found.
    symlink(path("nowhere.tif").toLocal8Bit().constData(), path("dangling.tif").toLocal8Bit().constData());
    QTest::newRow("dangling link") << path("dangling.tif") << true << "lien";
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = path("socket.tif").toLocal8Bit();
    // A socket's path has to fit the fixed sun_path array with its closing zero, hence the strict
    // comparison before strcpy. Where the temporary folder's path is too long, the row is left out
    // of the table and the test still runs.
    if (socketPath.size() < int(sizeof address.sun_path)) {
        std::strcpy(address.sun_path, socketPath.constData());
        // bind creates the socket's entry in the folder; nothing has to listen on it for the row
        // to work.
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        QTest::newRow("socket") << path("socket.tif") << true << "socket";
    }
    writeText(path("one-byte.tif"), "I");
    QTest::newRow("one byte") << path("one-byte.tif") << true << "";
    QTest::newRow("missing") << path("missing.tif") << true << "introuvable";
    // GDAL takes names beginning with /vsi as its own virtual file systems, this one reading over
    // the network. Such a name is refused with a word about local files.
    QTest::newRow("virtual file system") << "/vsicurl/http://example.com/dem.tif" << true << "locaux";
}

void TestRasterFile::badInput()
{
    QFETCH(QString, file);
    QFETCH(bool, generic);
    QFETCH(QString, reason);

    const TerrainLoad load = loadTerrainFile(file, 1.0f, windowBytesPerCell);
    // A failure must not pass for a cancellation: the caller gets no grid, and cancelled stays
    // false.
    QVERIFY(!load.grid);
    QVERIFY(!load.cancelled);
    if (generic)
        QCOMPARE(load.message, QStringLiteral("Erreur ouverture image MNT"));
    else
        QVERIFY2(load.message.startsWith("Erreur de lecture du terrain : "), qPrintable(load.message));
    // The reason may stand in the message or in the detail, so both are searched together. The
    // generic message is fixed and leaves the cause to the detail.
    const QString told = load.message + " " + load.detail;
    QVERIFY2(told.contains(reason), qPrintable(told));
}

// Conventions of the files themselves that change the values: a south-up
// row order, a band's scale and offset, a mask band, a PGM's own largest
// grey level. Expected grid values are given north row first.
void TestRasterFile::fileConventionsApplied_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::vector<double>>("expected"); // NaN: without data
    QTest::addColumn<bool>("northUpTransform");

    {
        // The same relief stored south row first with a positive row step.
        Fixture f;
        f.values = {400.0, -500.0, 600.0, 100.0, 200.0, 300.0};
        writeFixture(path("southup.tif"), f);
        GDALDatasetH d = GDALOpen(path("southup.tif").toUtf8().constData(), GA_Update);
        // With a positive step the rows climb: row 0 runs from 4649980 to 4649990 and row 1 up to
        // 4650000. The north edge is therefore that of utmTransform, which the reader is expected
        // to restore along with the order of rows.
        double up[6] = {500000.0, 10.0, 0.0, 4650000.0 - 20.0, 0.0, 10.0};
        GDALSetGeoTransform(d, up);
        GDALClose(d);
    }
    QTest::newRow("south-up GeoTIFF") << path("southup.tif") << relief() << true;
    {
        Fixture f;
        f.values = {0.0, 100.0, -100.0, 250.0, 1.0, 2.0};
        writeFixture(path("scaled.tif"), f);
        GDALDatasetH d = GDALOpen(path("scaled.tif").toUtf8().constData(), GA_Update);
        // An altitude is stored value * 0.5 + 1000, so 100 reads as 1050, -100 as 950 and 250 as
        // 1125.
        GDALSetRasterScale(GDALGetRasterBand(d, 1), 0.5);
        GDALSetRasterOffset(GDALGetRasterBand(d, 1), 1000.0);
        GDALClose(d);
    }
    QTest::newRow("scale and offset") << path("scaled.tif")
                                      << std::vector<double>{1000.0, 1050.0, 950.0, 1125.0, 1000.5, 1001.0}
                                      << true;
    {
        Fixture f;
        f.values = relief();
        writeFixture(path("masked.tif"), f);
        GDALDatasetH d = GDALOpen(path("masked.tif").toUtf8().constData(), GA_Update);
        GDALCreateDatasetMaskBand(d, GMF_PER_DATASET);
        GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(d, 1));
        // In a GDAL mask 0 means missing and 255 valid, so cells 1 and 5 are without data though
        // the band holds 200 and 600 there and declares no nodata value.
        unsigned char valid[6] = {255, 0, 255, 255, 255, 0};
        QCOMPARE(GDALRasterIO(mask, GF_Write, 0, 0, 3, 2, valid, 3, 2, GDT_Byte, 0, 0), CE_None);
        GDALClose(d);
    }
    QTest::newRow("mask band") << path("masked.tif")
                               << std::vector<double>{100.0, noValue, 300.0, 400.0, -500.0, noValue}
                               << true;
    // A 10-bit PGM: 1023 is its white, as 65535 is a full 16-bit one's.
    QByteArray pgm("P5\n# ten bits\n3 2\n1023\n");
    for (quint16 v : {quint16(0), quint16(1023), quint16(341), quint16(682), quint16(1), quint16(0)}) {
        // Samples wider than 8 bits are stored high byte first in a PGM: 1023 becomes the bytes 3
        // and 255.
        pgm.append(char(v >> 8));
        pgm.append(char(v & 0xff));
    }
    writeText(path("tenbits.pgm"), pgm);
    // Number of stored levels per 8-bit grey when the file's own white maps to 255: 341 / level =
    // 85 and 682 / level = 170. Dividing by 257, as for a full 16-bit image, would make white
    // about 4. The row passes false at its end since the image has no transform to compare.
    const double level = 1023.0 / 255.0;
    QTest::newRow("16-bit PGM below 65535")
        << path("tenbits.pgm")
        << std::vector<double>{0.0, 1023.0 / level, 341.0 / level, 682.0 / level, 1.0 / level, 0.0}
        << false;
}

void TestRasterFile::fileConventionsApplied()
{
    QFETCH(QString, file);
    QFETCH(std::vector<double>, expected);
    QFETCH(bool, northUpTransform);

    const RasterRead read = readRaster(file.toStdString(), 1.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const TerrainGrid& grid = *read.grid;
    QCOMPARE(grid.width, 3);
    QCOMPARE(grid.height, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const std::size_t cell = cellOf(c, r, 3, 2);
            const double want = expected[std::size_t(c + 3 * r)];
            if (std::isnan(want)) {
                QVERIFY2(grid.isNoData(cell), qPrintable(QString("cell %1 %2").arg(c).arg(r)));
                continue;
            }
            QVERIFY(!grid.isNoData(cell));
            QCOMPARE(grid.altitude[cell], want);
        }
    if (northUpTransform)
        QCOMPARE(std::memcmp(grid.geo.transform, utmTransform, sizeof utmTransform), 0);
}

// A raster of depths or rates holds values: a 16-bit one is not read as grey.
void TestRasterFile::valuesNeverGreyLevels()
{
    QImage depths(3, 2, QImage::Format_Grayscale16);
    for (int y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<quint16*>(depths.scanLine(y));
        for (int x = 0; x < 3; ++x)
            row[x] = quint16(1000 * x + 7 * y);
    }
    const QString file = path("depths16.png");
    QVERIFY(depths.save(file));
    // The probe still calls this file an image. It is the choice of readValueRaster over
    // readRaster that keeps the stored numbers.
    QCOMPARE(probeRaster(file.toStdString()).kind, RasterKind::Image16);
    const RasterRead read = readValueRaster(file.toStdString(), 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    // The last column of the south row holds 1000 * 2 + 7 * 1 = 2007. Read as a 16-bit grey it
    // would be about 7.8.
    QCOMPARE(read.grid->altitude[cellOf(2, 1, 3, 2)], 2007.0);
    QCOMPARE(read.grid->altitude[cellOf(1, 0, 3, 2)], 1000.0);
}

// Some editors save text with a UTF-8 byte order mark: the grid and the
// coordinate system of its .prj read as without it.
void TestRasterFile::asciiGridBehindByteOrderMark()
{
    // Two rows of 10 m above 4649980 give a north edge of 4650000, so the header describes the
    // same place as utmTransform.
    const QByteArray grid = "ncols 3\nnrows 2\nxllcorner 500000\nyllcorner 4649980\ncellsize 10\n"
                            "100 200 300\n400 -500 600\n";
    QVERIFY(writeText(path("marked.asc"), "\xEF\xBB\xBF" + grid));
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, utmWkt);
    // Turns the definition into the ESRI dialect of WKT that .prj files use. Names may be spelt
    // differently in it, which is why the check at the end looks for "UTM" alone.
    OSRMorphToESRI(srs);
    char* esri = nullptr;
    OSRExportToWkt(srs, &esri);
    QVERIFY(writeText(path("marked.prj"), esri));
    CPLFree(esri);
    OSRDestroySpatialReference(srs);

    const RasterRead read = readRaster(path("marked.asc").toStdString(), 1.0f, 1.0);
    QVERIFY2(read.grid, read.error.c_str());
    const std::vector<double> expected = relief();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(read.grid->altitude[cellOf(c, r, 3, 2)], expected[std::size_t(c + 3 * r)]);
    QCOMPARE(std::memcmp(read.grid->geo.transform, utmTransform, sizeof utmTransform), 0);
    QVERIFY2(read.grid->geo.wkt.find("UTM") != std::string::npos, read.grid->geo.wkt.c_str());
}

void TestRasterFile::layerMustLieOnTheTerrain_data()
{
    QTest::addColumn<QVector<double>>("transform");
    QTest::addColumn<QString>("crs");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("reason"); // empty: it lies on the terrain

    const QVector<double> same(utmTransform, utmTransform + 6);
    QVector<double> shifted = same;
    // The transforms differ from the terrain's in a single number each: the west edge moved by one
    // 10 m cell here, the cell width halved below. That way each row can be tied to one reason.
    shifted[0] += 10.0;
    QVector<double> finer = same;
    finer[1] = 5.0;
    QTest::newRow("the same grid") << same << utmWkt << 3 << "";
    QTest::newRow("the same grid, no coordinate system") << same << "" << 3 << "";
    QTest::newRow("a cell to the east") << shifted << utmWkt << 3 << "origine";
    QTest::newRow("finer cells") << finer << utmWkt << 3 << "taille de ses cellules";
    QTest::newRow("another zone") << same << "EPSG:32632" << 3 << "système de coordonnées";
    // The reason is the terrain's own size, 3 × 2, against a layer that is 4 cells wide.
    QTest::newRow("another size") << same << utmWkt << 4 << "3 × 2";
}

void TestRasterFile::layerMustLieOnTheTerrain()
{
    QFETCH(QVector<double>, transform);
    QFETCH(QString, crs);
    QFETCH(int, width);
    QFETCH(QString, reason);

    // Expands a short name such as EPSG:32632 into the WKT that geo.wkt holds. The text is copied
    // into a std::string before CPLFree releases GDAL's buffer.
    const auto wktOf = [](const char* user) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetFromUserInput(srs, user);
        char* wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        const std::string text = wkt;
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
        return text;
    };
    // Both grids are made in memory, with no file read, so only gridMismatch is tested. It takes
    // the layer first and the terrain it must lie on second, and returns the reason, or an empty
    // string where they agree.
    TerrainGrid terrain(3, 2, 0.0);
    terrain.geo.present = true;
    std::copy(utmTransform, utmTransform + 6, terrain.geo.transform);
    terrain.geo.wkt = wktOf(utmWkt);
    TerrainGrid layer(width, 2, 0.0);
    layer.geo.present = true;
    std::copy(transform.begin(), transform.end(), layer.geo.transform);
    if (!crs.isEmpty())
        layer.geo.wkt = wktOf(crs.toLatin1().constData());
    const QString told = QString::fromStdString(gridMismatch(layer, terrain));
    if (reason.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told));
    else
        QVERIFY2(told.contains(reason), qPrintable(told));
}

void TestRasterFile::cancelKeepsNothing()
{
    Fixture f;
    f.width = 50;
    f.height = 40;
    f.values.assign(2000, 7.0);
    const QString file = path("cancel.tif");
    QVERIFY(writeFixture(file, f));
    int calls = 0;
    // The callback answers false at its first call, which asks the reader to stop. Exactly one
    // call is expected: none would mean that progress is not reported, a second that the answer
    // was ignored.
    const RasterRead read = readRaster(file.toStdString(), 1.0f, 1.0, [&](double) {
        ++calls;
        return false;
    });
    QVERIFY(read.cancelled);
    QVERIFY(!read.grid);
    QCOMPARE(calls, 1);
}

void TestRasterFile::exportRoundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("GeoTIFF") << int(RasterFormat::GeoTiff) << "export.tif";
    QTest::newRow("ASCII grid") << int(RasterFormat::AsciiGrid) << "export.asc";
}

// An imported DEM's altitudes written and read back give the same grid, to
// the bit, in the same place and with the same cells without data.
void TestRasterFile::exportRoundTrip()
{
    QFETCH(int, format);
    QFETCH(QString, name);
    Fixture f;
    f.type = GDT_Float64;
    f.width = 4;
    f.height = 3;
    // Values that only a full-precision writer keeps: std::nextafter(2.0, 3.0) is 2 + 2^-51 and
    // needs 17 significant digits in text, 1e-300 needs its exponent, and 1e15 + 0.5 has 16 digits
    // before the fraction.
    f.values = {0.1, 1.0 / 3.0, -9999, 123.456, 1e-300, 8848.86, std::nextafter(2.0, 3.0), 7,
                -430.5, 5, 6, 1e15 + 0.5};
    f.hasNoData = true;
    f.noData = -9999;
    QVERIFY(writeFixture(path("source.tif"), f));
    const RasterRead source = readRaster(path("source.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(source.grid);
    std::string error;
    const QString file = dir.filePath(name);
    // The grid supplies size, position and missing cells, while the layer written is a separate
    // argument. Depths or speeds can thus be written on the same grid, as other tests here do with
    // depth and water.
    QVERIFY2(writeRaster(file.toStdString(), *source.grid, source.grid->altitude,
                         RasterFormat(format), error),
             error.c_str());
    const RasterRead back = readRaster(file.toStdString(), 1.0f, 1.0);
    QVERIFY2(back.grid, back.error.c_str());
    QCOMPARE(back.grid->width, 4);
    QCOMPARE(back.grid->height, 3);
    // memcmp and not QCOMPARE per cell, which would let 2 + 2^-51 pass for 2. The missing cell is
    // compared too: both readings give it the lowest valid altitude, -430.5.
    QCOMPARE(std::memcmp(back.grid->altitude.data(), source.grid->altitude.data(),
                         12 * sizeof(double)),
             0);
    QCOMPARE(back.grid->noData, source.grid->noData);
    for (int k = 0; k < 6; ++k)
        QCOMPARE(back.grid->geo.transform[k], source.grid->geo.transform[k]);
    QVERIFY(back.grid->geo.wkt.find("UTM zone 31N") != std::string::npos);
    // Nothing but the file itself (and the ASCII grid's coordinate system).
    QStringList leftovers = QDir(dir.path()).entryList({".*-*"}, QDir::Files | QDir::Hidden);
    // The pattern fits hidden names with a dash, the form temporary files would have, and such
    // names are listed only with QDir::Hidden. As the folder is shared, a file left by an earlier
    // test would fail here as well.
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// An ASCII grid written over one with a coordinate system: a georeferenced
// one replaces the .prj, one without takes it away, so the file never reads
// back in the other's system. A GeoTIFF leaves a .prj beside it alone.
void TestRasterFile::replacedGridTakesItsCoordinateSystem()
{
    Fixture f;
    f.type = GDT_Float64;
    f.width = 3;
    f.height = 2;
    f.values = relief();
    QVERIFY(writeFixture(path("utm.tif"), f));
    const RasterRead utm = readRaster(path("utm.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(utm.grid && !utm.grid->geo.wkt.empty());
    // Has no georeference, so writing it must leave no coordinate system beside the file.
    TerrainGrid plain(3, 2, 0.0);
    const std::string file = path("replaced.asc").toStdString();
    std::string error;
    QVERIFY2(writeRaster(file, *utm.grid, utm.grid->altitude, RasterFormat::AsciiGrid, error),
             error.c_str());
    // Checked before the second write, so that the absence of the .prj afterwards shows that it
    // was removed and not that it was missing all along.
    QVERIFY(QFileInfo::exists(path("replaced.prj")));
    QVERIFY2(writeRaster(file, plain, plain.altitude, RasterFormat::AsciiGrid, error), error.c_str());
    QVERIFY(!QFileInfo::exists(path("replaced.prj")));
    const RasterRead back = readRaster(file, 1.0f, 1.0);
    QVERIFY2(back.grid, back.error.c_str());
    QVERIFY(back.grid->geo.wkt.empty());

    // The text stands for a file of the user's with the same base name. A GeoTIFF keeps its
    // coordinate system inside itself, so the .prj is not the writer's to touch.
    QVERIFY(writeText(path("beside.prj"), "a user's file\n"));
    QVERIFY2(writeRaster(path("beside.tif").toStdString(), plain, plain.altitude,
                         RasterFormat::GeoTiff, error), error.c_str());
    QVERIFY(QFileInfo::exists(path("beside.prj")));
}

void TestRasterFile::exportNoDataOnlyWhereInputHadIt()
{
    // The depth layer holds 0 where the input's nodata value is 0: those
    // cells must not read back as cells without data.
    Fixture f;
    f.type = GDT_UInt16;
    f.values = {0, 5, 6, 7, 8, 9};
    f.hasNoData = true;
    f.noData = 0;
    QVERIFY(writeFixture(path("zero-nodata.tif"), f));
    const RasterRead source = readRaster(path("zero-nodata.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(source.grid);
    // Zero in all six cells, while only the first cell of the file is without data. Were 0 kept as
    // the nodata value of the output, all six would read back as missing, so the writer has to
    // mark the missing cell by another value.
    const std::vector<double> depth(6, 0.0);
    for (RasterFormat format : {RasterFormat::GeoTiff, RasterFormat::AsciiGrid}) {
        const QString file = path(format == RasterFormat::GeoTiff ? "depth.tif" : "depth.asc");
        std::string error;
        QVERIFY2(writeRaster(file.toStdString(), *source.grid, depth, format, error), error.c_str());
        const RasterRead back = readRaster(file.toStdString(), 1.0f, 1.0);
        QVERIFY2(back.grid, back.error.c_str());
        QCOMPARE(back.grid->noData, source.grid->noData);
        // Only valid cells are compared; what a missing cell holds after reading is the reader's
        // choice.
        for (std::size_t i = 0; i < 6; ++i)
            if (!back.grid->isNoData(i))
                QCOMPARE(back.grid->altitude[i], 0.0);
    }
}

void TestRasterFile::writeErrorLeavesNoFile()
{
    TerrainGrid grid(3, 2, 1.0);
    std::string error;
    // The parent folder does not exist. Both writers must report failure with a reason, and
    // neither may create the folder to get its way.
    QVERIFY(!writeRaster(path("no-such-folder/depth.tif").toStdString(), grid, grid.water,
                         RasterFormat::GeoTiff, error));
    QVERIFY(!error.empty());
    QVERIFY(!writeFileAtomically(path("no-such-folder/budget.csv").toStdString(), "a,b\n", error));
    QVERIFY(!QFileInfo::exists(path("no-such-folder")));
}

// An ASCII grid fed row by row asks each file row once, north first, and
// is the file writeRaster writes for the same layer, .prj included; a feed
// that stops part way leaves neither the grid, nor its .prj, nor a
// temporary file behind.
void TestRasterFile::asciiGridFromRowsInFileOrder()
{
    Fixture f;
    f.type = GDT_Float64;
    f.width = 3;
    f.height = 2;
    f.values = relief();
    QVERIFY(writeFixture(path("fed.tif"), f));
    const RasterRead read = readRaster(path("fed.tif").toStdString(), 1.0f, 1.0);
    QVERIFY(read.grid && !read.grid->geo.wkt.empty());
    const TerrainGrid& grid = *read.grid;
    std::vector<double> values = grid.altitude;
    // Makes the layer differ from the grid's own altitudes, so a writer that took the values from
    // the grid would be noticed. One third also needs all its digits in the text.
    values[1] = 1.0 / 3.0;
    std::string error;
    QVERIFY2(writeRaster(path("whole.asc").toStdString(), grid, values, RasterFormat::AsciiGrid, error),
             error.c_str());

    // Carries size and georeference but no values; those come only from the feed.
    RasterLayout layout;
    layout.width = grid.width;
    layout.height = grid.height;
    layout.geo = grid.geo;
    std::vector<int> asked;
    // Fills one file row of three values and notes which row was asked for. File row 0 of 2 is
    // grid row 1, so its values start at index 1 * 3 = 3.
    const auto feed = [&](int fileRow, double* row) {
        asked.push_back(fileRow);
        const std::size_t first = std::size_t(GeoReference::gridRow(fileRow, grid.height)) * 3;
        std::copy(values.begin() + long(first), values.begin() + long(first) + 3, row);
        return true;
    };
    QVERIFY2(writeAsciiGridRows(path("fed.asc").toStdString(), layout, feed, error), error.c_str());
    // Each row once and in file order, so a caller can produce rows as they are needed without
    // keeping the whole layer.
    QCOMPARE(asked, std::vector<int>({0, 1}));
    std::string whole, fed, wholePrj, fedPrj;
    QVERIFY(readLocalFile(path("whole.asc").toStdString(), 1 << 20, whole, error));
    QVERIFY(readLocalFile(path("fed.asc").toStdString(), 1 << 20, fed, error));
    QVERIFY(readLocalFile(path("whole.prj").toStdString(), 1 << 20, wholePrj, error));
    QVERIFY(readLocalFile(path("fed.prj").toStdString(), 1 << 20, fedPrj, error));
    // Text against text: number format, header and line ends must agree, not just the values read
    // back.
    QCOMPARE(fed, whole);
    QCOMPARE(fedPrj, wholePrj);

    // Gives row 0 and refuses row 1, so the writer fails when it already has output in hand. That
    // is the case in which something could stay behind.
    const auto stops = [&](int fileRow, double* row) { return fileRow == 0 && feed(fileRow, row); };
    QVERIFY(!writeAsciiGridRows(path("stopped.asc").toStdString(), layout, stops, error));
    QVERIFY(!error.empty());
    QVERIFY(!QFileInfo::exists(path("stopped.asc")));
    QVERIFY(!QFileInfo::exists(path("stopped.prj")));
    QStringList leftovers = QDir(dir.path()).entryList({".*-*"}, QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// Runs the tests with a QCoreApplication and needs no display, which is enough for QImage. The
// .moc file has to be included after the class, because Q_OBJECT is used in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestRasterFile)
#include "tst_rasterfile.moc"
