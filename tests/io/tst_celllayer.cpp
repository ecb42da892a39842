#include "io/celllayer.h"
#include "io/rasterfile.h"
#include "terrain/terraingrid.h"

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const double nothing = std::numeric_limits<double>::quiet_NaN();

// The WKT of a coordinate system given as GDAL reads user input.
std::string wktOf(const char* definition)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, definition);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    const std::string text = wkt ? wkt : "";
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return text;
}

// UTM zone 31 north on WGS 84, and the same transverse Mercator with a
// false easting 1000 m larger: a point's x there is its x in the first plus 1000.
const char* utm = "EPSG:32631";
const char* shiftedUtm = "+proj=tmerc +lat_0=0 +lon_0=3 +k=0.9996 +x_0=501000 +y_0=0 +datum=WGS84 +units=m +no_defs";

// A north-up grid of `cell` m cells whose north-west corner is at (west, north).
void place(TerrainGrid& grid, double west, double north, double cell, const std::string& wkt)
{
    grid.geo.present = true;
    const double t[6] = {west, cell, 0.0, north, 0.0, -cell};
    std::copy(t, t + 6, grid.geo.transform);
    grid.geo.wkt = wkt;
}

// Writes a raster of `values` given in file order (north row first), NaN
// for nodata, with the grid's georeferencing.
bool writeLayer(const QString& path, TerrainGrid& grid, const std::vector<double>& fileOrder)
{
    std::vector<double> values(fileOrder.size());
    std::vector<std::uint8_t> mask(fileOrder.size(), 0);
    for (int r = 0; r < grid.height; ++r)
        for (int c = 0; c < grid.width; ++c) {
            const std::size_t i = std::size_t(c) + std::size_t(GeoReference::gridRow(r, grid.height)) * std::size_t(grid.width);
            const double v = fileOrder[std::size_t(c + r * grid.width)];
            values[i] = std::isnan(v) ? 0.0 : v;
            mask[i] = std::isnan(v) ? 1 : 0;
        }
    std::string error;
    return writeRaster(path.toStdString(), grid, values, RasterFormat::GeoTiff, error, &mask);
}

} // namespace

class TestCellLayer : public QObject
{
    Q_OBJECT

private slots:
    void nearestCentre_data();
    void nearestCentre();
    void rowsOfTerrain_data();
    void rowsOfTerrain();
    void withoutGeoreference();
    void badInput();

private:
    QTemporaryDir dir;
};

// A terrain of 6 x 4 cells of 10 m at (500000, 4650000) under a raster of
// 20 m cells: each terrain cell takes the raster cell holding its centre,
// file column x / 2 and file row (3 - y) / 2. The raster covers the terrain
// or is shifted a cell east (the west column then lies outside), in the
// terrain's system or in one whose x is 1000 m larger (the raster's
// corner moved by as much, so it covers the same ground). Raster cells are
// numbered 1 to 6 from the north-west, 5 is nodata.
void TestCellLayer::nearestCentre_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<double>("rasterWest");
    QTest::addColumn<int>("shiftColumns"); // terrain cells the raster lies east of the terrain's corner
    QTest::newRow("same system") << QString(utm) << 500000.0 << 0;
    QTest::newRow("shifted east") << QString(utm) << 500010.0 << 1;
    QTest::newRow("other system") << QString(shiftedUtm) << 501000.0 << 0;
}

void TestCellLayer::nearestCentre()
{
    QFETCH(QString, system);
    QFETCH(double, rasterWest);
    QFETCH(int, shiftColumns);
    TerrainGrid raster(3, 2, 0.0);
    place(raster, rasterWest, 4650000.0, 20.0, wktOf(system.toUtf8().constData()));
    const QString path = dir.filePath(QString("layer-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeLayer(path, raster, {1.0, 2.0, 3.0, 4.0, nothing, 6.0}));
    TerrainGrid terrain(6, 4, 0.0);
    place(terrain, 500000.0, 4650000.0, 10.0, wktOf(utm));
    CellLayer layer;
    const Status read = readCellLayer(path.toStdString(), terrain, layer);
    QVERIFY2(read, read.reason().c_str());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::size_t i = std::size_t(x + 6 * y);
            const int column = (x - shiftColumns) >= 0 ? (x - shiftColumns) / 2 : -1;
            const int row = (3 - y) / 2;
            const double expected = column < 0 ? nothing : double(1 + column + 3 * row);
            const bool missing = column < 0 || expected == 5.0;
            QVERIFY2(layer.missing[i] == (missing ? 1 : 0), qPrintable(QString("cell (%1, %2)").arg(x).arg(y)));
            if (!missing)
                QCOMPARE(layer.values[i], expected);
        }
}

void TestCellLayer::rowsOfTerrain_data()
{
    nearestCentre_data();
    QTest::newRow("no georeferencing") << QString() << 0.0 << 0;
}

// Rows of the terrain held as a grid of their own, as a band of a shared
// run holds them (the whole terrain's georeferencing, its own height): each
// of their cells takes what the same cell takes in the whole terrain, for
// every band of one, two and three rows.
void TestCellLayer::rowsOfTerrain()
{
    QFETCH(QString, system);
    QFETCH(double, rasterWest);
    const bool placed = !system.isEmpty();
    // Without georeferencing the raster has the terrain's 6 x 4 cells.
    TerrainGrid raster(placed ? 3 : 6, placed ? 2 : 4, 0.0);
    if (placed)
        place(raster, rasterWest, 4650000.0, 20.0, wktOf(system.toUtf8().constData()));
    std::vector<double> values;
    for (int k = 0; k < raster.width * raster.height; ++k)
        values.push_back(k % 5 == 4 ? nothing : 1.0 + k);
    const QString path = dir.filePath(QString("rows-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeLayer(path, raster, values));
    TerrainGrid terrain(6, 4, 0.0);
    if (placed)
        place(terrain, 500000.0, 4650000.0, 10.0, wktOf(utm));
    CellLayer whole;
    QVERIFY(readCellLayer(path.toStdString(), terrain, whole));
    for (int rows = 1; rows <= 3; ++rows)
        for (int first = 0; first + rows <= terrain.height; ++first) {
            TerrainGrid band(6, rows, 0.0);
            band.geo = terrain.geo;
            CellLayer layer;
            const Status read = readCellLayerRows(path.toStdString(), band, {first, terrain.height}, layer);
            QVERIFY2(read, read.reason().c_str());
            const auto from = std::ptrdiff_t(first * 6), to = std::ptrdiff_t((first + rows) * 6);
            QCOMPARE(layer.missing, std::vector<std::uint8_t>(whole.missing.begin() + from, whole.missing.begin() + to));
            QCOMPARE(layer.values, std::vector<double>(whole.values.begin() + from, whole.values.begin() + to));
        }
}

// Without georeferencing on either side the raster must have the terrain's
// size, and cells match one for one.
void TestCellLayer::withoutGeoreference()
{
    TerrainGrid raster(3, 2, 0.0);
    const QString path = dir.filePath("plain.tif");
    QVERIFY(writeLayer(path, raster, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
    TerrainGrid same(3, 2, 0.0);
    CellLayer layer;
    QVERIFY(readCellLayer(path.toStdString(), same, layer));
    // Grid row 0 is the file's last row.
    QCOMPARE(layer.values, (std::vector<double>{4.0, 5.0, 6.0, 1.0, 2.0, 3.0}));
    QCOMPARE(layer.missing, (std::vector<std::uint8_t>(6, 0)));

    TerrainGrid other(4, 2, 0.0);
    place(other, 0.0, 2.0, 1.0, std::string());
    CellLayer untouched;
    untouched.values = {7.0};
    const Status refused = readCellLayer(path.toStdString(), other, untouched);
    QCOMPARE(refused.code(), Status::Code::Invalid);
    QVERIFY2(refused.reason().find("3 × 2") != std::string::npos
                 && refused.reason().find("4 × 2") != std::string::npos,
             refused.reason().c_str());
    QCOMPARE(untouched.values, std::vector<double>{7.0});
}

void TestCellLayer::badInput()
{
    TerrainGrid terrain(3, 2, 0.0);
    CellLayer layer;
    QCOMPARE(readCellLayer(dir.filePath("none.tif").toStdString(), terrain, layer).code(), Status::Code::Unreadable);
    QFile text(dir.filePath("text.tif"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a raster\n");
    text.close();
    QCOMPARE(readCellLayer(text.fileName().toStdString(), terrain, layer).code(), Status::Code::Unreadable);
}

QTEST_GUILESS_MAIN(TestCellLayer)
#include "tst_celllayer.moc"
