/*
 * Checks how a water simulation takes rain given as grids, soil that absorbs water and land cover
 * given by class, against values worked out by hand or from closed formulas. Where a whole run is
 * needed, a test writes its inputs to a temporary folder, fills RunOptions through timedRun, calls
 * runSimulation, then reads grid->water and the last row of budget.csv. The refusal tests call the
 * readers directly and look at the answer, the message and the output that must stay as it was.
 * The checkpoint test steps a session itself through SoilRun, so that it can save and restore
 * partway. No files or grids pass from one test to another.
 */
#include "common/threadcount.h"
#include "io/raingridfile.h"
#include "io/rasterfile.h"
#include "run/forcingfiles.h"
#include "run/runcheckpoint.h"
#include "run/simulationrun.h"
#include "simulation/boundaryconditions.h"
#include "simulation/gaugeset.h"
#include "simulation/infiltrationmethod.h"
#include "simulation/landcovertable.h"
#include "simulation/rainseries.h"
#include "simulation/timeseries.h"
#include "simulation/simulationdriver.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

// Lets a FlowKind travel in a QVariant, which addColumn<FlowKind> and QFETCH need. The macro has
// to stand at global scope, before the first use of the type in a test.
Q_DECLARE_METATYPE(FlowKind)

namespace {

// Stands for nodata in the grids handed to the writers and for a missing column in budgetLast. NaN
// fails every <= comparison, so a budget column that is not there makes the tolerance checks fail
// instead of passing as 0.
const double noValue = std::numeric_limits<double>::quiet_NaN();

// Writes up to the first NUL of `text`, with no line-ending translation, so \n and \r\n reach the
// reader as spelled. The file is closed when `file` goes out of scope, before the caller reads it.
// A failed QVERIFY marks the test as failed but returns from this helper alone, not from the test
// that called it.
void writeText(const QString& path, const char* text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// For binary content: the QByteArray carries its own length, so NUL bytes inside the headers are
// written too, which writeText could not do.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A flat, walled terrain of cells `size` metres, placed by transform in wkt.
std::unique_ptr<TerrainGrid> flatTerrain(int width, int height, double size,
                                         const double* transform = nullptr, const char* wkt = "")
{
    // With no transform the grid's georeferencing stays as the constructor leaves it; the tests
    // use that to put rasters on the terrain by size alone.
    auto grid = std::make_unique<TerrainGrid>(width, height, 0.0);
    grid->cellSizeX = grid->cellSizeY = size;
    if (transform) {
        grid->geo.present = true;
        // The size comes from the destination, so the caller's array must hold as many doubles as
        // geo.transform; the tests pass the six of a GDAL geotransform.
        std::memcpy(grid->geo.transform, transform, sizeof grid->geo.transform);
        if (*wkt) {
            // Going through OSRSetFromUserInput lets a caller write a short name such as
            // "EPSG:32631", while the grid gets the full WKT exported from it.
            OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
            OSRSetFromUserInput(srs, wkt);
            char* text = nullptr;
            OSRExportToWkt(srs, &text);
            grid->geo.wkt = text;
            // The exported string belongs to the caller and must be released with CPLFree, GDAL's
            // own allocator, not with free or delete.
            CPLFree(text);
            OSRDestroySpatialReference(srs);
        }
    }
    return grid;
}

// A GeoTIFF of rates (file rows, north first; NaN: nodata).
void writeGrid(const QString& path, int width, int height, const double* transform, const char* wkt,
               const std::vector<double>& rows)
{
    // Registering the drivers again is harmless, so the writers can be called without counting on
    // initTestCase.
    GDALAllRegister();
    GDALDatasetH d = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), width,
                                height, 1, GDT_Float64, nullptr);
    QVERIFY(d);
    GDALSetGeoTransform(d, const_cast<double*>(transform));
    if (*wkt) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetFromUserInput(srs, wkt);
        char* text = nullptr;
        OSRExportToWkt(srs, &text);
        GDALSetProjection(d, text);
        CPLFree(text);
        OSRDestroySpatialReference(srs);
    }
    GDALRasterBandH band = GDALGetRasterBand(d, 1);
    // Declared before the values are written and equal to what replaces NaN below, so a reader
    // sees those cells as nodata, not as a rate of -9999.
    GDALSetRasterNoDataValue(band, -9999.0);
    // A copy, because the NaN cells are overwritten and the caller compares its own rows with the
    // result later.
    std::vector<double> values = rows;
    for (double& v : values)
        if (std::isnan(v))
            v = -9999.0;
    QCOMPARE(GDALRasterIO(band, GF_Write, 0, 0, width, height, values.data(), width, height,
                          GDT_Float64, 0, 0), CE_None);
    // Closing flushes the dataset: the file is complete on disk only after this, so nothing may
    // read it earlier.
    GDALClose(d);
}

// Attaches a scalar string attribute, hence 0 dimensions. Releasing the handles frees the wrappers
// and leaves the attribute in the file.
void textAttribute(GDALMDArrayH array, const char* name, const char* value)
{
    GDALExtendedDataTypeH text = GDALExtendedDataTypeCreateString(0);
    GDALAttributeH a = GDALMDArrayCreateAttribute(array, name, 0, nullptr, text, nullptr);
    GDALAttributeWriteString(a, value);
    GDALAttributeRelease(a);
    GDALExtendedDataTypeRelease(text);
}

// Creates a one-dimensional variable over `dim` and fills it whole. `values` must be as long as
// the dimension, since its size is the count written. The handle returned is the caller's to
// release; `units` may be null, which leaves that attribute out.
GDALMDArrayH coordinate(GDALGroupH group, GDALDimensionH dim, const char* name,
                        const std::vector<double>& values, const char* units)
{
    GDALExtendedDataTypeH type = GDALExtendedDataTypeCreate(GDT_Float64);
    GDALMDArrayH array = GDALGroupCreateMDArray(group, name, 1, &dim, type, nullptr);
    const GUInt64 start = 0;
    const size_t count = values.size();
    // The null step and stride mean consecutive elements, in the file and in memory.
    GDALMDArrayWrite(array, &start, &count, nullptr, nullptr, type, values.data(), nullptr, 0);
    if (units)
        textAttribute(array, "units", units);
    // CF's names for the axes of a projected grid.
    if (std::strcmp(name, "x") == 0 || std::strcmp(name, "y") == 0) {
        textAttribute(array, "standard_name", *name == 'x' ? "projection_x_coordinate" : "projection_y_coordinate");
        textAttribute(array, "axis", *name == 'x' ? "X" : "Y");
    }
    GDALExtendedDataTypeRelease(type);
    return array;
}

// The same grids as a NetCDF cube rain(time, y, x) through GDAL's
// multidimensional API: x and y the cell centres (y from north), times in
// `units`, and a second variable on y x x only if `decoy`.
void writeNetCdf(const QString& path, int width, int height, const double* transform,
                 const std::vector<double>& times, const char* units,
                 const std::vector<std::vector<double>>& frames, bool withTime = true,
                 const char* name = "rain")
{
    // Without `withTime` the variable gets the two dimensions y and x and the first frame alone,
    // and no time coordinate is written: this is the file the "no time dimension" rows read. The
    // time dimension is still declared, but the variable does not use it.
    GDALAllRegister();
    GDALDatasetH d = GDALCreateMultiDimensional(GDALGetDriverByName("netCDF"),
                                                path.toUtf8().constData(), nullptr, nullptr);
    QVERIFY(d);
    GDALGroupH root = GDALDatasetGetRootGroup(d);
    GDALDimensionH t = GDALGroupCreateDimension(root, "time", "TEMPORAL", nullptr, times.size(), nullptr);
    GDALDimensionH y = GDALGroupCreateDimension(root, "y", "HORIZONTAL_Y", nullptr, GUInt64(height), nullptr);
    GDALDimensionH x = GDALGroupCreateDimension(root, "x", "HORIZONTAL_X", nullptr, GUInt64(width), nullptr);
    std::vector<double> xs, ys;
    // A geotransform gives the corner of the grid while the coordinates are cell centres, hence
    // the half cell: an origin of 1000 with cells of 20 gives 1010, 1030 and 1050. For y the step
    // is negative, so the list goes down from the north: 2000 with -20 gives 1990, then 1970.
    for (int k = 0; k < width; ++k)
        xs.push_back(transform[0] + (k + 0.5) * transform[1]);
    for (int k = 0; k < height; ++k)
        ys.push_back(transform[3] + (k + 0.5) * transform[5]);
    GDALMDArrayRelease(coordinate(root, x, "x", xs, "m"));
    GDALMDArrayRelease(coordinate(root, y, "y", ys, "m"));
    if (withTime)
        GDALMDArrayRelease(coordinate(root, t, "time", times, units));
    GDALDimensionH cube[3] = {t, y, x};
    GDALDimensionH plane[2] = {y, x};
    GDALExtendedDataTypeH type = GDALExtendedDataTypeCreate(GDT_Float64);
    GDALMDArrayH rain = withTime ? GDALGroupCreateMDArray(root, name, 3, cube, type, nullptr)
                                 : GDALGroupCreateMDArray(root, name, 2, plane, type, nullptr);
    GDALMDArraySetNoDataValueAsDouble(rain, -9999.0);
    // Each frame is one slab of the cube: start {k, 0, 0} and count {1, height, width}. A frame
    // must hold width x height values, north row first, as in writeGrid, so the same vectors can
    // feed both writers.
    for (std::size_t k = 0; k < frames.size() && (withTime || k == 0); ++k) {
        std::vector<double> values = frames[k];
        for (double& v : values)
            if (std::isnan(v))
                v = -9999.0;
        const GUInt64 start3[3] = {k, 0, 0};
        const size_t count3[3] = {1, size_t(height), size_t(width)};
        const GUInt64 start2[2] = {0, 0};
        const size_t count2[2] = {size_t(height), size_t(width)};
        QVERIFY(GDALMDArrayWrite(rain, withTime ? start3 : start2, withTime ? count3 : count2,
                                 nullptr, nullptr, type, values.data(), nullptr, 0));
    }
    // The handles of the arrays, dimensions and group are given back before the dataset is closed,
    // and the closing completes the file.
    GDALMDArrayRelease(rain);
    GDALExtendedDataTypeRelease(type);
    GDALDimensionRelease(t);
    GDALDimensionRelease(y);
    GDALDimensionRelease(x);
    GDALGroupRelease(root);
    GDALClose(d);
}

// The duration is in seconds. The ASCII format matters to constantLossOnAPondedPlane, which opens
// infiltrated.asc by name in the output folder; everything not set here keeps the default of
// RunOptions.
RunOptions timedRun(FlowKind kind, const QString& folder, double duration)
{
    RunOptions o;
    o.model.kind = kind;
    o.output = folder.toStdString();
    o.format = RasterFormat::AsciiGrid;
    o.duration = duration;
    o.overwrite = true;
    return o;
}

// A text that does not parse gives a warning in the test log and a default-constructed method, so
// the run goes on without the soil asked for, and the figures the tests expect will then not come
// out.
InfiltrationMethod method(const char* text)
{
    InfiltrationMethod m;
    std::string why;
    if (!InfiltrationMethod::parse(text, m, &why))
        qWarning("%s", why.c_str());
    return m;
}

// An unreadable file and an empty one both give an empty array; callers find out from the content.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The last row of a budget.csv, by column name.
double budgetLast(const QString& folder, const QString& column)
{
    // trimmed() drops the final newline, without which the last row would be an empty string. A
    // missing file still splits into one empty row, in which no column is found, so it also ends
    // as noValue.
    const QList<QByteArray> rows = fileBytes(QDir(folder).filePath("budget.csv")).trimmed().split('\n');
    const int k = int(QString(rows.front()).split(',').indexOf(column));
    return k < 0 ? noValue : QString(rows.back()).split(',')[k].toDouble();
}

// Green-Ampt's cumulative infiltration under ponding, K t = F - M ln(1 + F / M)
// (Green and Ampt 1911; Chow, Maidment and Mays 1988, eq. 4.3.8), by Newton
// from F = K t + sqrt(2 M K t), above the root, where the function is convex.
double greenAmpt(double k, double m, double t)
{
    // k in m/s and m in metres give F in metres. For the loam at 7200 s, K t is 20 mm and M 33 mm,
    // so the start is 20 + sqrt(2 x 33 x 20) = 56.3 mm; one step leads to 50.8 mm and the root is
    // near 50.7 mm. t must be above 0: at 0 the division below would be 0 / 0.
    double f = k * t + std::sqrt(2.0 * m * k * t);
    for (int i = 0; i < 100; ++i) {
        // log1p keeps its precision when f is small next to m, as after a short time, where log(1
        // + f / m) would lose digits and spoil the difference of nearly equal terms.
        const double g = f - m * std::log1p(f / m) - k * t;
        // The derivative of F - M ln(1 + F / M) is 1 - M / (M + F) = F / (M + F).
        const double next = f - g / (f / (m + f));
        // 1e-16 is below the relative spacing of doubles, so in practice this stops when a step no
        // longer changes f; the limit of 100 ends the loop if the last digit keeps flipping.
        if (std::fabs(next - f) <= 1e-16 * f)
            break;
        f = next;
    }
    return f;
}

// The SCS runoff of P mm of rain on a curve number (USDA TR-55, eq. 2-1, 2-3).
double scsRunoff(double p, double cn)
{
    // S and P are in mm. CN 80 gives S = 317.5 - 254 = 63.5 mm and an initial abstraction of 12.7
    // mm, so 20 mm of rain leaves 7.3 x 7.3 / 70.8 = 0.753 mm. CN 100 gives S = 0 and all the rain
    // runs off; with no rain as well, the strict comparison returns 0 and avoids 0 / 0.
    const double s = 25400.0 / cn - 254.0;
    return p > 0.2 * s ? (p - 0.2 * s) * (p - 0.2 * s) / (p + 0.8 * s) : 0.0;
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs a test with its table by name:
// x_data fills the rows, then x runs once for each. A test added here needs its slot declared in
// this section, and its table must be called exactly like it with _data at the end. A slot with no
// table runs once.
class TestStudyForcing : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the tests that reach GDAL only through the
    // program's own readers and writers also find the drivers registered.
    void initTestCase() { GDALAllRegister(); }
    void rainGridsOnACoarserGrid_data();
    void rainGridsOnACoarserGrid();
    void rainGridInAnotherSystem();
    void rainGridsRefused_data();
    void rainGridsRefused();
    void constantLossOnAPondedPlane_data();
    void constantLossOnAPondedPlane();
    void greenAmptFollowsItsAnalyticInfiltration_data();
    void greenAmptFollowsItsAnalyticInfiltration();
    void curveNumberOnAClosedPlane_data();
    void curveNumberOnAClosedPlane();
    void methodsRefused_data();
    void methodsRefused();
    void landCoverTableRefused_data();
    void landCoverTableRefused();
    void landCoverSetsEachCell();
    void budgetBalancesOnAnyThreads_data();
    void budgetBalancesOnAnyThreads();
    void checkpointKeepsTheSoil_data();
    void checkpointKeepsTheSoil();
    void byteOrderMarkAccepted_data();
    void byteOrderMarkAccepted();
};

// The column's name and type must be those of the QFETCH in the test; a mismatch shows when the
// test runs, not when it is built.
void TestStudyForcing::rainGridsOnACoarserGrid_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("inertial") << FlowKind::Inertial;
    QTest::newRow("shallow water") << FlowKind::ShallowWater;
}

// A terrain of 14 x 8 cells of 5 m under a rain raster of 3 x 2 cells of
// 20 m on the same origin: each rain cell covers 4 x 4 terrain cells, the
// two eastern columns of the terrain lie outside, and one rain cell is
// nodata. Rates 1 to 5 mm/h for 300 s, then others for 300 s: at most
// 0.83 mm, under the inertial model's 1 mm below which a face moves
// nothing, so each of its cells keeps what fell on it; the full model
// moves water, but not its total. The same grids as a NetCDF cube in
// minutes give the same bits.
void TestStudyForcing::rainGridsOnACoarserGrid()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    // GDAL's order: west edge, cell width, 0, north edge, 0, minus the cell height. The terrain
    // runs from 1000 to 1070 in x and the rain from 1000 to 1060; both run from 2000 down to 1960
    // in y.
    const double terrainAt[6] = {1000.0, 5.0, 0.0, 2000.0, 0.0, -5.0};
    const double rainAt[6] = {1000.0, 20.0, 0.0, 2000.0, 0.0, -20.0};
    // File rows, north first.
    const std::vector<double> first = {1.0, 2.0, 3.0, 4.0, noValue, 5.0};
    // The cell that is nodata in the first frame has a rate here, so it must be dry for 300 s and
    // then take 7 mm/h: a hole belongs to its frame, not to the whole series.
    const std::vector<double> second = {5.0, 4.0, 0.0, 2.0, 7.0, 1.0};
    writeGrid(dir.filePath("a.tif"), 3, 2, rainAt, "", first);
    writeGrid(dir.filePath("b.tif"), 3, 2, rainAt, "", second);
    // The comment line and the quoted name are there for the list's parser. The names are
    // relative, and the rasters lie in the same folder as the list.
    writeText(dir.filePath("grids.csv"), "# two radar frames\ntime_s,file\n0,a.tif\n300,\"b.tif\"\n");
    // The NetCDF cube's rows run south to north when y grows; GDAL turns them back.
    writeNetCdf(dir.filePath("grids.nc"), 3, 2, rainAt, {60.0, 65.0}, "minutes since 2024-05-01 00:00:00",
                {first, second});

    std::vector<double> depths[2];
    QByteArray budgets[2];
    for (int file = 0; file < 2; ++file) {
        // A new terrain for each of the two files, since the run leaves its water in the grid.
        auto grid = flatTerrain(14, 8, 5.0, terrainAt);
        RunOptions o = timedRun(kind, dir.filePath(file ? "nc" : "csv"), 600.0);
        o.rainGrids = dir.filePath(file ? "grids.nc" : "grids.csv").toStdString();
        const RunReport report = runSimulation(o, *grid);
        QVERIFY2(report.status.isOk(), (o.rainGrids + ": " + report.status.reason()).c_str());
        depths[file] = grid->water;
        budgets[file] = fileBytes(dir.filePath(file ? "nc/budget.csv" : "csv/budget.csv"));
        double expectedTotal = 0.0;
        for (int r = 0; r < 6; ++r) {
            // A nodata rate counts as no rain; the NaN itself would spread into the sums.
            const double a = std::isnan(first[r]) ? 0.0 : first[r];
            const double b = std::isnan(second[r]) ? 0.0 : second[r];
            // mm/h times seconds over 3600 gives mm, then metres. Rain cell 0 gets (1 + 5) x 300 /
            // 3600 = 0.5 mm, which on its 16 terrain cells of 25 m2 is 0.2 m3.
            const double fallen = (a + b) * 300.0 / 3600.0 * 1e-3; // m
            expectedTotal += fallen * 16.0 * 25.0;
            if (kind != FlowKind::Inertial)
                continue;
            // Rain cell r: file row r / 3 (north first), column r % 3.
            const int x0 = (r % 3) * 4, y0 = (1 - r / 3) * 4;
            // The terrain's rows count from the south and the file's from the north, hence the 1 -
            // r / 3 above: rain cell 5, second file row and third column, starts at x0 = 8, y0 =
            // 0.
            double volume = 0.0;
            for (int y = y0; y < y0 + 4; ++y)
                for (int x = x0; x < x0 + 4; ++x)
                    volume += grid->water[std::size_t(x + 14 * y)] * 25.0;
            // 1e-15 m of depth over the 400 m2 of a rain cell: room for rounding and for nothing
            // else.
            QVERIFY2(std::fabs(volume - fallen * 16.0 * 25.0) <= 1e-15 * 400.0,
                     qPrintable(QString("rain cell %1: %2 m3, not %3").arg(r).arg(volume).arg(fallen * 400.0)));
        }
        // The centres of columns 12 and 13 are at 1062.5 and 1067.5, past the rain's edge at 1060.
        // The comparison is with exactly 0, as no rain is ever added there and the inertial model
        // moves none in.
        for (int y = 0; y < 8; ++y)
            for (int x = 12; x < 14; ++x)
                if (kind == FlowKind::Inertial)
                    QCOMPARE(grid->water[std::size_t(x + 14 * y)], 0.0);
        // The total holds for both models. The rates add up to 34 mm/h over the rain cells and the
        // two frames, which makes 34 x 300 / 3600 = 2.83 mm on 400 m2, or 1.133 m3.
        const double rain = budgetLast(dir.filePath(file ? "nc" : "csv"), "rain");
        QVERIFY2(std::fabs(rain - expectedTotal) <= 1e-12 * expectedTotal,
                 qPrintable(QString::number(rain - expectedTotal)));
        QVERIFY(std::fabs(budgetLast(dir.filePath(file ? "nc" : "csv"), "balance_error")) <= 1e-12 * expectedTotal);
    }
    // Exact equality, with no tolerance: the file format must not change a rate or a time by even
    // one rounding. The budgets are compared as text, byte for byte.
    QVERIFY(depths[0] == depths[1]);
    QCOMPARE(budgets[1], budgets[0]);
}

// A terrain in UTM 31 north and a rain grid in UTM 31 south, 20 m east of
// it: the two systems differ by the south's false northing of 10 000 km
// alone, so terrain cell x (centre 500005 + 10 x) takes rain column
// (10 x + 5 - 20) / 40, none for x < 2. Read without the reprojection,
// every centre would fall 10 000 km away, outside.
void TestStudyForcing::rainGridInAnotherSystem()
{
    QTemporaryDir dir;
    const double terrainAt[6] = {500000.0, 10.0, 0.0, 1000.0, 0.0, -10.0};
    // The north edge is the terrain's 1000 plus the 10 000 000 m of false northing, so both grids
    // start on the same line on the ground. The four cells of 40 m reach from 500020 to 500100,
    // past the terrain's eastern edge at 500080.
    const double rainAt[6] = {500020.0, 40.0, 0.0, 10001000.0, 0.0, -40.0};
    writeGrid(dir.filePath("r.tif"), 2, 2, rainAt, "EPSG:32731", {1.0, 2.0, 3.0, 4.0});
    writeText(dir.filePath("r.csv"), "time_s,file\n0,r.tif\n");
    auto grid = flatTerrain(8, 8, 10.0, terrainAt, "EPSG:32631");
    RainGrids grids;
    // Reads without running anything: rainCell maps each terrain cell to an index into a frame's
    // rates, and a negative index means no rain cell above it.
    const Status read = readRainGrids(dir.filePath("r.csv").toStdString(), {}, *grid, grids);
    QVERIFY2(read.isOk(), read.reason().c_str());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The test on x cannot be dropped: for x = 1 the numerator is -5, and integer division
            // rounds it towards zero, to column 0 instead of outside. x = 5 gives 35 / 40 = 0 and
            // x = 6 gives 45 / 40 = 1.
            const int column = x < 2 ? -1 : (10 * x + 5 - 20) / 40;
            // Row y counts from the south: y = 7 to 4 are under the first file row, y = 3 to 0
            // under the second. Column 1 of the second row then expects 1 + 1 + 2 = 4, the last
            // value written.
            const int fileRow = (7 - y) / 4;
            const double expected = column < 0 ? noValue : 1.0 + column + 2.0 * fileRow;
            const std::int32_t cell = grids.rainCell[std::size_t(x + 8 * y)];
            const double got = cell < 0 ? noValue : grids.rates[0][std::size_t(cell)];
            // NaN equals nothing, not even itself, so an expected hole is checked on the sign of
            // the index.
            QVERIFY2(std::isnan(expected) ? cell < 0 : got == expected,
                     qPrintable(QString("cell %1,%2: %3 not %4").arg(x).arg(y).arg(got).arg(expected)));
        }
    }
}

void TestStudyForcing::rainGridsRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mentions");
    // The codes go through the table as int, so Status::Code needs no metatype declaration of its
    // own.
    const int invalid = int(Status::Code::Invalid), unreadable = int(Status::Code::Unreadable),
              usage = int(Status::Code::Usage);
    QTest::newRow("times not increasing") << "back.csv" << "" << invalid << "ligne 3 : les temps doivent croître";
    QTest::newRow("time not a number") << "word.csv" << "" << invalid << "ligne 2 : time_s n'est pas un nombre fini : soon";
    QTest::newRow("raster missing") << "missing.csv" << "" << invalid << "ligne 2 : ";
    // Every string contains the empty one, so this row checks the code alone.
    QTest::newRow("no such file") << "nowhere.csv" << "" << unreadable << "";
    QTest::newRow("another grid") << "mixed.csv" << "" << invalid << "n'est pas sur la grille du premier";
    QTest::newRow("no time dimension") << "flat.nc" << "" << invalid << "rain n'a pas de dimension de temps";
    QTest::newRow("no time dimension, named") << "flat.nc" << "rain" << invalid << "pas de dimension de temps";
    // The cube itself is good; it is the name asked for that is wrong, hence the Usage code
    // instead of Invalid.
    QTest::newRow("variable not there") << "cube.nc" << "precip" << usage << "aucune variable nommée precip";
    QTest::newRow("time not CF") << "days.nc" << "" << invalid << "n'est pas un temps en secondes";
    QTest::newRow("other size, no georeferencing") << "plain.csv" << "" << invalid << "ne peuvent pas être superposés";
    // The netCDF library would make room for what such headers declare,
    // and crash when it cannot.
    QTest::newRow("header declares 2^31 dimensions") << "dims.nc" << "" << invalid
                                                     << "l'en-tête déclare plus d'éléments que le fichier n'en contient";
    QTest::newRow("variable declares 2^30 dimensions") << "vardims.nc" << "" << invalid
                                                       << "une variable déclare plus de dimensions";
    // The line break inside the units must come out as the four characters \x0a, since a reason
    // has to fit on one line; the last check of the test holds every message to that.
    QTest::newRow("units over two lines") << "units.nc" << "" << invalid << "(units \"fortnights\\x0asince 2000\")";
    QTest::newRow("variable of no type") << "typeless.nc" << "" << invalid << "type de variable inconnu";
    QTest::newRow("attribute declares 2^30 values") << "values.nc" << "" << invalid
                                                    << "un attribut déclare plus de valeurs";
}

void TestStudyForcing::rainGridsRefused()
{
    // All the files are written for every row and one of them is read, so a new case needs a file
    // here and a row in the table.
    QFETCH(QString, file);
    QFETCH(QString, variable);
    QFETCH(int, code);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const double at[6] = {0.0, 2.0, 0.0, 8.0, 0.0, -2.0};
    // The same corner as `at` but cells half as wide: two rasters of 2 x 2 that still do not lie
    // on the same grid, which a check of the sizes alone would miss.
    const double other[6] = {0.0, 1.0, 0.0, 8.0, 0.0, -1.0};
    writeGrid(dir.filePath("a.tif"), 2, 2, at, "", {1.0, 1.0, 1.0, 1.0});
    writeGrid(dir.filePath("b.tif"), 2, 2, other, "", {1.0, 1.0, 1.0, 1.0});
    writeText(dir.filePath("back.csv"), "time_s,file\n60,a.tif\n30,a.tif\n");
    writeText(dir.filePath("word.csv"), "time_s,file\nsoon,a.tif\n");
    writeText(dir.filePath("missing.csv"), "time_s,file\n0,gone.tif\n");
    writeText(dir.filePath("mixed.csv"), "time_s,file\n0,a.tif\n60,b.tif\n");
    writeNetCdf(dir.filePath("flat.nc"), 2, 2, at, {0.0}, "seconds since 2000-01-01", {{1, 1, 1, 1}}, false);
    writeNetCdf(dir.filePath("cube.nc"), 2, 2, at, {0.0, 1.0}, "hours since 2000-01-01", {{1, 1, 1, 1}, {2, 2, 2, 2}});
    writeNetCdf(dir.filePath("days.nc"), 2, 2, at, {0.0, 1.0}, "fortnights since 2000-01-01", {{1, 1, 1, 1}, {2, 2, 2, 2}});
    writeNetCdf(dir.filePath("units.nc"), 2, 2, at, {0.0, 1.0}, "fortnights\nsince 2000", {{1, 1, 1, 1}, {2, 2, 2, 2}});
    // Without georeferencing a 2 x 2 raster cannot go on a 4 x 4 terrain.
    auto plain = std::make_unique<TerrainGrid>(2, 2, 0.0);
    std::string error;
    QVERIFY(writeRaster(dir.filePath("p.asc").toStdString(), *plain, {1.0, 1.0, 1.0, 1.0},
                        RasterFormat::AsciiGrid, error));
    writeText(dir.filePath("plain.csv"), "time_s,file\n0,p.asc\n");
    // Classic headers: magic, no records, then the lists (big-endian).
    const QByteArray start("CDF\x01\0\0\0\0", 8);
    // The length is passed because the bytes contain NULs, at which a constructor taking a C
    // string would stop. A hex escape runs on as long as hex digits follow, so the one-letter
    // names after \x01 must not be letters from a to f.
    const QByteArray oneDimension("\0\0\0\x0a\0\0\0\x01\0\0\0\x01x\0\0\0\0\0\0\x02", 20);
    const QByteArray noList(8, '\0');
    writeBytes(dir.filePath("dims.nc"), start + QByteArray("\0\0\0\x0a\x7f\xff\xff\xff", 8));
    // Room for the lists' first element, not for what it declares.
    const QByteArray room(64, '\0');
    writeBytes(dir.filePath("vardims.nc"), start + oneDimension + noList
                   + QByteArray("\0\0\0\x0b\0\0\0\x01\0\0\0\x01r\0\0\0\x40\0\0\0", 20) + room);
    writeBytes(dir.filePath("values.nc"), start + oneDimension
                   + QByteArray("\0\0\0\x0c\0\0\0\x01\0\0\0\x01q\0\0\0\0\0\0\x05\x40\0\0\0", 24) + room);
    // A variable on x of type 0, which the library would divide by.
    writeBytes(dir.filePath("typeless.nc"), start + oneDimension + noList
                   + QByteArray("\0\0\0\x0b\0\0\0\x01\0\0\0\x01r\0\0\0\0\0\0\x01\0\0\0\0", 24)
                   + noList + QByteArray("\0\0\0\0\0\0\0\x08\0\0\0\x50", 12) + room);
    // For plain.csv the terrain has no transform either, so the sizes alone decide, 2 x 2 against
    // 4 x 4. For the other files it has the rasters' own origin and cell size, so placement cannot
    // be the reason for the refusal.
    auto grid = flatTerrain(4, 4, 2.0, file == "plain.csv" ? nullptr : at);
    RainGrids grids;
    const Status read = readRainGrids(dir.filePath(file).toStdString(), variable.toStdString(), *grid, grids);
    QCOMPARE(int(read.code()), code);
    QVERIFY2(QString::fromStdString(read.reason()).contains(mentions), read.reason().c_str());
    // A refusal must leave nothing half read: the times stay empty even where a first row or frame
    // was good, as in back.csv and mixed.csv.
    QVERIFY(grids.times.empty());
    QVERIFY(read.reason().find('\n') == std::string::npos);
}

// `start` and `left` are depths in metres, `rain` a rate in mm/h.
void TestStudyForcing::constantLossOnAPondedPlane_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("rain");
    QTest::addColumn<double>("left");
    // 36 mm/h for 1200 s takes 12 mm.
    QTest::newRow("inertial, ponded") << FlowKind::Inertial << 0.1 << 0.0 << 0.088;
    QTest::newRow("shallow water, ponded") << FlowKind::ShallowWater << 0.1 << 0.0 << 0.088;
    // With 18 mm/h of rain (6 mm) on it the soil takes the rain first.
    QTest::newRow("inertial, under rain") << FlowKind::Inertial << 0.1 << 18.0 << 0.094;
    // 5 mm of water: the soil takes no more than there is.
    QTest::newRow("inertial, dries") << FlowKind::Inertial << 0.005 << 0.0 << 0.0;
    QTest::newRow("shallow water, dries") << FlowKind::ShallowWater << 0.005 << 0.0 << 0.0;
}

// A closed flat plane of standing water losing a constant 36 mm/h: every
// cell's depth falls by the rate times the time, down to dry.
void TestStudyForcing::constantLossOnAPondedPlane()
{
    QFETCH(FlowKind, kind);
    QFETCH(double, start);
    QFETCH(double, rain);
    QFETCH(double, left);
    QTemporaryDir dir;
    // 60 cells of 16 m2, 960 m2 in all, the area by which the depths below become volumes.
    auto grid = flatTerrain(10, 6, 4.0);
    std::fill(grid->water.begin(), grid->water.end(), start);
    RunOptions o = timedRun(kind, dir.filePath("out"), 1200.0);
    o.rain = rain;
    // One method and no map of cells: it holds for the whole terrain.
    o.model.infiltration.methods = {method("constant:36")};
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    for (double h : grid->water)
        QVERIFY2(std::fabs(h - left) <= 1e-12, qPrintable(QString::number(h - left)));
    // What was there, plus the rain, minus what is left. The ponded rows give (0.1 - 0.088) x 960
    // = 11.52 m3, the row under rain the same from 0.106 - 0.094, and the rows that dry 0.005 x
    // 960 = 4.8 m3.
    const double soaked = (start + rain * 1200.0 / 3600.0 * 1e-3 - left) * 60.0 * 16.0;
    QVERIFY(std::fabs(budgetLast(dir.filePath("out"), "infiltration") - soaked) <= 1e-10);
    QVERIFY(std::fabs(budgetLast(dir.filePath("out"), "balance_error")) <= 1e-12);
    // The infiltration layer is read back as if it were a terrain, so its values arrive as
    // altitudes. A read that fails gives an empty vector, which the count after it catches;
    // without that count the loop would pass over nothing.
    const std::vector<double> layer = [&] {
        RasterRead r = readRaster(dir.filePath("out/infiltrated.asc").toStdString(), 1.0f, 8.0);
        return r.grid ? r.grid->altitude : std::vector<double>();
    }();
    QCOMPARE(int(layer.size()), 60);
    // The layer is a depth in metres, uniform on this plane: 11.52 / 960 = 0.012 m in the ponded
    // rows.
    for (double f : layer)
        QVERIFY(std::fabs(f - soaked / 960.0) <= 1e-12);
}

void TestStudyForcing::greenAmptFollowsItsAnalyticInfiltration_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<double>("seconds");
    // A loam: KS 10 mm/h, PSI 110 mm, DTHETA 0.3 (M = 33 mm).
    for (double t : {60.0, 600.0, 7200.0}) {
        // addRow builds the name printf-style, which gives the three durations distinct names
        // under each model.
        QTest::addRow("inertial, %g s", t) << FlowKind::Inertial << t;
        QTest::addRow("shallow water, %g s", t) << FlowKind::ShallowWater << t;
    }
}

// A closed flat plane under 0.5 m of standing water: the soil stays
// ponded, so each cell's infiltration is the analytic F(t).
void TestStudyForcing::greenAmptFollowsItsAnalyticInfiltration()
{
    QFETCH(FlowKind, kind);
    QFETCH(double, seconds);
    QTemporaryDir dir;
    auto grid = flatTerrain(6, 5, 5.0);
    // Far more than the soil can take: the longest run absorbs about 51 mm of these 500, so the
    // surface does not dry and the ponded formula holds to the end.
    std::fill(grid->water.begin(), grid->water.end(), 0.5);
    RunOptions o = timedRun(kind, dir.filePath("out"), seconds);
    o.model.infiltration.methods = {method("green-ampt:10,110,0.3")};
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    // 10 mm/h in m/s, and M = PSI x DTHETA = 0.110 x 0.3 m. The 0.5 m of standing water is not
    // added to the suction; a model that did so would infiltrate much more than the tolerance lets
    // through.
    const double expected = greenAmpt(10e-3 / 3600.0, 0.033, seconds);
    for (double h : grid->water) {
        // With no rain and closed edges, the fall of the level is the infiltration.
        const double f = 0.5 - h;
        // The stated goal is 1 %; the integration reaches far better.
        QVERIFY2(std::fabs(f - expected) <= 1e-5 * expected,
                 qPrintable(QString("F %1 m, analytic %2 m").arg(f, 0, 'g', 12).arg(expected, 0, 'g', 12)));
    }
    // Rounding over thousands of steps of 375 m3.
    QVERIFY(std::fabs(budgetLast(dir.filePath("out"), "balance_error")) <= 1e-12 * 375.0);
}

// The rain lasts one hour, so `rate` in mm/h is also P in mm. `standing` is the depth in metres
// before it starts.
void TestStudyForcing::curveNumberOnAClosedPlane_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<double>("cn");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("standing");
    // 20 mm over an hour.
    QTest::newRow("inertial, CN 80") << FlowKind::Inertial << 80.0 << 20.0 << 0.0;
    QTest::newRow("shallow water, CN 80") << FlowKind::ShallowWater << 80.0 << 20.0 << 0.0;
    QTest::newRow("inertial, CN 95") << FlowKind::Inertial << 95.0 << 20.0 << 0.0;
    // P below the initial abstraction 0.2 S = 12.7 mm: nothing runs off.
    QTest::newRow("inertial, below Ia") << FlowKind::Inertial << 80.0 << 10.0 << 0.0;
    // Standing water that came from elsewhere never infiltrates.
    QTest::newRow("inertial, run-on") << FlowKind::Inertial << 80.0 << 20.0 << 0.05;
    // Without rain P is 0 and the curve number has nothing to work on, so the 50 mm must still be
    // there after the hour.
    QTest::newRow("shallow water, run-on, no rain") << FlowKind::ShallowWater << 80.0 << 0.0 << 0.05;
}

// An hour of uniform rain on a closed flat plane: what stays is the
// curve number's runoff Q(P), plus any water standing there before.
void TestStudyForcing::curveNumberOnAClosedPlane()
{
    QFETCH(FlowKind, kind);
    QFETCH(double, cn);
    QFETCH(double, rate);
    QFETCH(double, standing);
    QTemporaryDir dir;
    auto grid = flatTerrain(7, 5, 3.0);
    std::fill(grid->water.begin(), grid->water.end(), standing);
    RunOptions o = timedRun(kind, dir.filePath("out"), 3600.0);
    o.rain = rate;
    // The temporaries live until the end of the whole statement, so the pointer is still valid
    // while method parses the text, here "scs:80" or "scs:95".
    o.model.infiltration.methods = {method(QString("scs:%1").arg(cn).toUtf8().constData())};
    const RunReport report = runSimulation(o, *grid);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    // scsRunoff works in mm, the depths in metres. For CN 80 and 20 mm this is 0.000753 m, or
    // about 0.237 m3 on the 315 m2 of the plane.
    const double q = scsRunoff(rate, cn) * 1e-3 + standing;
    double stored = 0.0;
    for (double h : grid->water)
        stored += h * 9.0;
    // The fixed part of the tolerance is for the row that expects no water at all, where a purely
    // relative one would demand an exact 0.
    QVERIFY2(std::fabs(stored - q * 35.0 * 9.0) <= 1e-12 + 1e-10 * stored,
             qPrintable(QString("%1 m3, not %2").arg(stored).arg(q * 315.0)));
    QVERIFY(std::fabs(budgetLast(dir.filePath("out"), "balance_error")) <= 1e-12);
}

void TestStudyForcing::methodsRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mentions");
    // An unknown method has no list of parameters to quote, so the message is expected to repeat
    // the text itself, as it is for "none:3".
    QTest::newRow("unknown") << "horton:1,2" << "horton:1,2";
    QTest::newRow("CN 0") << "scs:0" << "CN doit être entre 1 et 100";
    QTest::newRow("CN 101") << "scs:101" << "CN doit être entre 1 et 100";
    QTest::newRow("DTHETA 1.5") << "green-ampt:10,110,1.5" << "DTHETA doit être entre 0 et 1";
    QTest::newRow("negative KS") << "green-ampt:-1,110,0.3" << "KS doit être entre";
    QTest::newRow("two values") << "green-ampt:10,110" << "green-ampt:KS,PSI,DTHETA attendu";
    QTest::newRow("not a number") << "constant:lots" << "constant:RATE attendu";
    // C and C++ number parsers commonly accept "inf" as a value, so it has to be turned down
    // explicitly, with the same message as a word.
    QTest::newRow("infinite") << "constant:inf" << "constant:RATE attendu";
    QTest::newRow("none with a value") << "none:3" << "none:3";
}

void TestStudyForcing::methodsRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, mentions);
    InfiltrationMethod m;
    // A kind other than the default, so that the last check can tell a method left alone from one
    // that was reset before the refusal.
    m.kind = InfiltrationMethod::Kind::Constant;
    std::string why;
    QVERIFY(!InfiltrationMethod::parse(text.toStdString(), m, &why));
    QVERIFY2(QString::fromStdString(why).contains(mentions), why.c_str());
    QVERIFY(m.kind == InfiltrationMethod::Kind::Constant);
}

// `mentions` holds the line number where there is one, so that a message pointing at the wrong
// line fails too.
void TestStudyForcing::landCoverTableRefused_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("no header") << "1,0.03,none\n" << "ligne 1 : l'en-tête doit être class,manning,infiltration";
    QTest::newRow("manning 0") << "class,manning,infiltration\n1,0,none\n" << "ligne 2 : manning doit être un nombre au-dessus de 0";
    QTest::newRow("manning negative") << "class,manning,infiltration\n1,-0.1,none\n" << "ligne 2 : manning";
    QTest::newRow("bad method") << "class,manning,infiltration\n1,0.03,\"green-ampt:1,2,3\"\n" << "ligne 2 : DTHETA doit être entre 0 et 1";
    QTest::newRow("CN outside") << "class,manning,infiltration\n# forest\n1,0.1,scs:0\n" << "ligne 3 : CN doit être entre 1 et 100";
    // Without the quotes the method's own commas split the row into five fields: 1, 0.03,
    // green-ampt:1, 2 and 0.3.
    QTest::newRow("method unquoted") << "class,manning,infiltration\n1,0.03,green-ampt:1,2,0.3\n" << "ligne 2 : trois champs attendus";
    QTest::newRow("class twice") << "class,manning,infiltration\n1,0.03,none\n1,0.05,none\n" << "ligne 3 : la classe 1 est présente deux fois";
    QTest::newRow("class not an integer") << "class,manning,infiltration\n1.5,0.03,none\n" << "ligne 2 : la classe n'est pas un entier : 1.5";
    QTest::newRow("quote left open") << "class,manning,infiltration\n1,0.03,\"scs:70\n" << "ligne 2 : trois champs";
    QTest::newRow("empty") << "class,manning,infiltration\n" << "aucune ligne après l'en-tête";
}

void TestStudyForcing::landCoverTableRefused()
{
    QFETCH(QString, table);
    QFETCH(QString, mentions);
    // One entry beforehand, so that the count at the end shows whether a refused table left the
    // caller's classes in place.
    std::vector<LandCoverClass> classes(1);
    std::string why;
    QVERIFY(!readLandCoverTable(table.toStdString(), classes, &why));
    QVERIFY2(QString::fromStdString(why).startsWith(mentions) || QString::fromStdString(why).contains(mentions),
             why.c_str());
    QCOMPARE(int(classes.size()), 1);
}

// Two classes side by side on a 6 x 4 terrain, a nodata corner, and a
// class the table lacks named in the error; a raster of another size
// without georeferencing is refused.
void TestStudyForcing::landCoverSetsEachCell()
{
    QTemporaryDir dir;
    auto grid = flatTerrain(6, 4, 2.0);
    // Neither the cover nor the terrain has a transform here; they have the same 6 x 4 size, so
    // they go together cell on cell.
    TerrainGrid cover(6, 4, 0.0);
    std::vector<double> classes(24, 3.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 3; x < 6; ++x)
            classes[std::size_t(x + 6 * y)] = 12.0;
    std::vector<std::uint8_t> holes(24, 0);
    // Cell 0 is the south-west corner, as row 0 is the southernmost. It has to be marked before
    // writeRaster, so that the hole gets into the file.
    holes[0] = 1;
    cover.markNoData(holes);
    std::string error;
    QVERIFY(writeRaster(dir.filePath("cover.tif").toStdString(), cover, classes, RasterFormat::GeoTiff, error));
    writeText(dir.filePath("table.csv"),
              "class,manning,infiltration\n3,0.05,\"green-ampt:10,110,0.3\"\n12,0.1,scs:75\n");
    ModelSettings settings;
    // Differs from both values in the table, so the cell with no class shows that it kept the
    // setting of the whole model.
    settings.inertial.manning = 0.02;
    const Status applied = applyLandCover(dir.filePath("cover.tif").toStdString(),
                                          dir.filePath("table.csv").toStdString(), *grid, settings);
    QVERIFY2(applied.isOk(), applied.reason().c_str());
    // Both maps are dereferenced in the loop, so their presence is checked first.
    QVERIFY(settings.manningCells && settings.infiltration.methodCells);
    // Columns 0 to 2 hold class 3 and columns 3 to 5 class 12, hence i % 6 < 3. Cell 0 would be
    // class 3 too but is the hole, so it comes first: it keeps 0.02 and takes no infiltration.
    for (std::size_t i = 0; i < 24; ++i) {
        const double n = i == 0 ? 0.02 : i % 6 < 3 ? 0.05 : 0.1;
        QCOMPARE((*settings.manningCells)[i], n);
        // The map holds one small index per cell into the list of methods, not the method itself,
        // so the two have to be read together.
        const InfiltrationMethod& m = settings.infiltration.methods[(*settings.infiltration.methodCells)[i]];
        QVERIFY(m.kind == (i == 0 ? InfiltrationMethod::Kind::None
                           : i % 6 < 3 ? InfiltrationMethod::Kind::GreenAmpt
                                       : InfiltrationMethod::Kind::CurveNumber));
    }

    writeText(dir.filePath("short.csv"), "class,manning,infiltration\n3,0.05,none\n");
    // Fresh settings for the two refusals below; after the first they must still have no map, so
    // nothing may be set before all the classes of the raster are known to be in the table.
    ModelSettings untouched;
    const Status missing = applyLandCover(dir.filePath("cover.tif").toStdString(),
                                          dir.filePath("short.csv").toStdString(), *grid, untouched);
    QCOMPARE(missing.code(), Status::Code::Usage);
    QVERIFY2(QString::fromStdString(missing.reason()).contains("la classe 12 "), missing.reason().c_str());
    QVERIFY(!untouched.manningCells && !untouched.infiltration.methodCells);

    // 12 x 8 cells of 1 m cover the same 12 x 8 m as the first terrain. The refusal therefore
    // rests on the number of cells, as nothing says where the raster lies.
    auto larger = flatTerrain(12, 8, 1.0);
    const Status sized = applyLandCover(dir.filePath("cover.tif").toStdString(),
                                        dir.filePath("table.csv").toStdString(), *larger, untouched);
    QCOMPARE(sized.code(), Status::Code::Invalid);
    QVERIFY(QString::fromStdString(sized.reason()).contains("ne peuvent pas être superposés"));
}

void TestStudyForcing::budgetBalancesOnAnyThreads_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("inertial") << FlowKind::Inertial;
    QTest::newRow("shallow water") << FlowKind::ShallowWater;
}

// Rain grids, a land cover of Green-Ampt, curve-number and constant soils
// on a hilly terrain large enough to share its rows among threads, edges
// that let water out: the budget balances to the rounding, and 1, 2 and 7
// threads give the same bits.
void TestStudyForcing::budgetBalancesOnAnyThreads()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    const int size = 300;
    // 300 cells of 2 m make 600 m, from 0 to 600 both ways. The cover's 3 x 3 cells of 200 m lie
    // exactly on it, and the rain's 10 x 10 cells of 70 m go from -50 to 650, past it on every
    // side and out of step with both grids.
    const double terrainAt[6] = {0.0, 2.0, 0.0, 600.0, 0.0, -2.0};
    const double rainAt[6] = {-50.0, 70.0, 0.0, 650.0, 0.0, -70.0};
    std::vector<double> a(100), b(100);
    for (int k = 0; k < 100; ++k) {
        // One cell in seven is a hole in the first frame, k = 0, 7 and so on to 98; the others go
        // from 21 to 119 mm/h. The second frame has none, so these cells begin to get rain when it
        // takes over.
        a[std::size_t(k)] = k % 7 == 0 ? noValue : 20.0 + k;
        b[std::size_t(k)] = 150.0 - k;
    }
    writeGrid(dir.filePath("a.tif"), 10, 10, rainAt, "", a);
    writeGrid(dir.filePath("b.tif"), 10, 10, rainAt, "", b);
    // The change comes at 40 s in a run of 90 s, so both frames rain.
    writeText(dir.filePath("grids.csv"), "time_s,file\n0,a.tif\n40,b.tif\n");
    TerrainGrid cover(3, 3, 0.0);
    cover.geo.present = true;
    const double coverAt[6] = {0.0, 200.0, 0.0, 600.0, 0.0, -200.0};
    std::memcpy(cover.geo.transform, coverAt, sizeof coverAt);
    std::string error;
    QVERIFY(writeRaster(dir.filePath("cover.tif").toStdString(), cover,
                        {1, 2, 3, 3, 1, 2, 2, 3, 1}, RasterFormat::GeoTiff, error));
    writeText(dir.filePath("table.csv"), "class,manning,infiltration\n1,0.02,\"green-ampt:20,90,0.25\"\n"
                                         "2,0.06,scs:70\n3,0.04,constant:15\n");
    // The western edge lets water leave, while the level of 0.5 on the eastern one can also bring
    // water in, so the budget has flows through the edges to account for.
    writeText(dir.filePath("edges.csv"), "where,kind,time_s,value\nwest,free,,\neast,level,0,0.5\n");
    std::vector<double> water[3];
    const int threads[3] = {1, 2, 7};
    for (int k = 0; k < 3; ++k) {
        // A named object that lives to the end of the pass, so that the terrain and the run below
        // are both made while it exists; an unnamed temporary would be gone at the end of its
        // line.
        const ThreadCount count(threads[k]);
        // Seeded anew in each pass: the three runs must start from the same terrain, or the
        // comparison of their water would mean nothing.
        std::mt19937 random(5);
        std::uniform_int_distribution<int> draw(0, 32767);
        auto grid = makeRandomTerrain(size, size, 7, 8, [&] { return draw(random); });
        grid->cellSizeX = grid->cellSizeY = 2.0;
        grid->geo.present = true;
        std::memcpy(grid->geo.transform, terrainAt, sizeof terrainAt);
        // A folder for each thread count, so budgetLast cannot read the budget of an earlier pass.
        const QString out = dir.filePath(QString("t%1").arg(threads[k]));
        RunOptions o = timedRun(kind, out, 90.0);
        o.rainGrids = dir.filePath("grids.csv").toStdString();
        o.landcover = dir.filePath("cover.tif").toStdString();
        o.landcoverTable = dir.filePath("table.csv").toStdString();
        o.boundaries = dir.filePath("edges.csv").toStdString();
        const RunReport report = runSimulation(o, *grid);
        QVERIFY2(report.status.isOk(), report.status.reason().c_str());
        const double rain = budgetLast(out, "rain"), soaked = budgetLast(out, "infiltration");
        // Shows that the rain grids and the soils were really in play; a run without either would
        // balance and agree on any number of threads.
        QVERIFY(rain > 0.0 && soaked > 0.0 && soaked < rain);
        // The error is measured against what came in. The level edge can bring in water as well as
        // the rain, so its inflow belongs in the scale.
        QVERIFY2(std::fabs(budgetLast(out, "balance_error")) <= 1e-11 * (rain + budgetLast(out, "inflow")),
                 qPrintable(QString::number(budgetLast(out, "balance_error"))));
        water[k] = grid->water;
    }
    // Exact again: sharing the rows among threads must not change the order of any sum that
    // reaches a cell.
    QVERIFY(water[0] == water[1]);
    QVERIFY(water[0] == water[2]);
}

namespace {

// A session of the model on grid with one soil: `method` everywhere, or
// with `split` the west half on it and the east half on none.
struct SoilRun {
    // Declared before `session`, which is constructed from it: members are built in this order and
    // destroyed in reverse, so the propagator outlives the session.
    WaterPropagator propagator{0.25};
    SimulationSession session{propagator};
    SimulationDriver driver;

    // The settings and the forcing are complete before session.model(grid) is first called, and
    // the driver is restarted on the grid last. The result of parse is not looked at, so `method`
    // must be a valid text.
    SoilRun(TerrainGrid& grid, FlowKind kind, const std::string& method, bool split)
    {
        session.settings.kind = kind;
        InfiltrationMethod m;
        InfiltrationMethod::parse(method, m, nullptr);
        // Index 0 is the default method, which takes nothing in, and index 1 the one asked for;
        // the map of cells below holds these indices.
        session.settings.infiltration.methods = {InfiltrationMethod(), m};
        auto cells = std::make_shared<std::vector<std::uint16_t>>(grid.water.size(), 1);
        // Without `split` the loop does not run and every cell stays on 1. With it, on a terrain
        // 24 wide, columns 0 to 11 keep 1 and columns 12 to 23 get 0.
        for (std::size_t i = 0; split && i < cells->size(); ++i)
            (*cells)[i] = i % std::size_t(grid.width) < std::size_t(grid.width) / 2 ? 1 : 0;
        session.settings.infiltration.methodCells = cells;
        session.forcing = Forcing::uniform(60.0);
        session.model(grid);
        driver.restart(grid);
    }

    // Each step is given t as its limit, and the checkpoint test relies on landing on it exactly:
    // it compares driver.time with 60.0.
    void runTo(TerrainGrid& grid, double t)
    {
        // Nothing is done when the time is already t or later, so calls must go forward in time.
        while (driver.time < t)
            session.step(grid, driver, t);
    }
};

} // namespace

void TestStudyForcing::checkpointKeepsTheSoil_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::addColumn<QString>("saved");   // the method of the run that saved
    QTest::addColumn<QString>("resumed"); // and of the one that resumes
    QTest::addColumn<bool>("split");      // the resumed run's method on the west half only
    QTest::addColumn<bool>("older");      // without the driver's infiltration and the soil's sections
    QTest::addColumn<QString>("refusal"); // empty: goes on to the same bits
    const QString greenAmpt = "green-ampt:10,110,0.3";
    for (FlowKind kind : {FlowKind::Inertial, FlowKind::ShallowWater}) {
        // The model goes into the row's name, so the same case under the two models can be told
        // apart in the log.
        const QByteArray m = kind == FlowKind::Inertial ? "inertial: " : "shallow water: ";
        QTest::newRow(m + "Green-Ampt goes on") << kind << greenAmpt << greenAmpt << false << false << "";
        QTest::newRow(m + "curve number goes on") << kind << "scs:80" << "scs:80" << false << false << "";
        QTest::newRow(m + "another method") << kind << greenAmpt << "scs:80" << false << false
                                            << "autre infiltration";
        QTest::newRow(m + "infiltration where there was none") << kind << "none" << "constant:5"
                                                               << false << false << "autre infiltration";
        // The same method on both sides, but half of the cells are on none in the resumed run: the
        // map of cells has to match as well as the list of methods.
        QTest::newRow(m + "the method on other cells") << kind << greenAmpt << greenAmpt << true
                                                       << false << "autre occupation du sol";
        // With no infiltration there is nothing the older state could lack, so it must still be
        // accepted; the next row has a soil that absorbs and must be refused.
        QTest::newRow(m + "an older state, no infiltration") << kind << "none" << "none" << false
                                                             << true << "";
        QTest::newRow(m + "an older state, infiltration") << kind << greenAmpt << greenAmpt << false
                                                          << true << "version antérieure";
    }
}

// A simulation's state holds what the soil took in (each cell's F and, for
// the curve number, P; the budget's infiltration), so that a run resumed
// from it goes on to the bits of the run that never stopped; a state taken
// on another soil, or older than the soil's sections when the soil takes
// water in, is refused with a line saying so before anything changes: the
// water, the soil and the driver of the run on screen stay as they were.
void TestStudyForcing::checkpointKeepsTheSoil()
{
    QFETCH(FlowKind, kind);
    QFETCH(QString, saved);
    QFETCH(QString, resumed);
    QFETCH(bool, split);
    QFETCH(bool, older);
    QFETCH(QString, refusal);
    // The generator is seeded inside, so each call gives the same terrain and `whole` and `cut`
    // start equal.
    const auto terrain = [] {
        std::mt19937 random(9);
        std::uniform_int_distribution<int> draw(0, 32767);
        auto grid = makeRandomTerrain(24, 20, 3, 4, [&] { return draw(random); });
        grid->cellSizeX = grid->cellSizeY = 5.0;
        return grid;
    };
    auto whole = terrain();
    auto cut = terrain();
    SoilRun never(*whole, kind, saved.toStdString(), false);
    // The uninterrupted run also stops at 300 s, where the state is taken, so that the steps after
    // it are the ones the resumed run will take from the same point.
    never.runTo(*whole, 300.0);
    Checkpoint c;
    saveSimulation(c, *whole, never.driver, never.session.model(*whole), kind);
    never.runTo(*whole, 900.0);
    if (older) {
        // Makes an older state by copying the size and the sections in their order, leaving out
        // the two that hold the infiltration.
        Checkpoint before;
        before.width = c.width;
        before.height = c.height;
        for (const auto& [tag, bytes] : c.sections)
            if (tag != "DINF" && tag != "SOIL")
                before.sections.emplace_back(tag, bytes);
        c = before;
    }

    SoilRun again(*cut, kind, resumed.toStdString(), split);
    // The second run first goes its own way for 60 s, so it has water, soil and history that
    // differ from the state. Restoring must replace them all, and a refusal must leave them all.
    again.runTo(*cut, 60.0);
    // Copies taken just before the restore: the refused rows are compared with these.
    const std::vector<double> water = cut->water;
    const std::vector<double> soaked = again.session.model(*cut).infiltrated();
    const std::size_t records = again.driver.history.size();
    const Status status = restoreSimulation(c, *cut, again.driver, again.session.model(*cut));
    if (!refusal.isEmpty()) {
        QVERIFY(!status);
        QVERIFY2(QString::fromStdString(status.reason()).contains(refusal), status.reason().c_str());
        QVERIFY(cut->water == water);
        QVERIFY(again.session.model(*cut).infiltrated() == soaked);
        QCOMPARE(again.driver.history.size(), records);
        QCOMPARE(again.driver.time, 60.0);
        // The refused rows end here; what follows needs a state that was taken up.
        return;
    }
    QVERIFY2(status.isOk(), status.reason().c_str());
    again.runTo(*cut, 900.0);
    // Exact equality of the water at 900 s, then of what the soil took in. An infiltration total
    // lost or rounded in the state would change the rates after 300 s and show in both.
    QVERIFY(cut->water == whole->water);
    QVERIFY(again.session.model(*cut).infiltrated() == never.session.model(*whole).infiltrated());
    // Equal lengths mean that the restored history holds the records from before 300 s in place of
    // those the second run had made itself.
    QCOMPARE(again.driver.history.size(), never.driver.history.size());
    QCOMPARE(again.driver.history.back().infiltration, never.driver.history.back().infiltration);
    QCOMPARE(again.driver.history.back().balanceError, never.driver.history.back().balanceError);
    // Guards against a comparison of two zeros: with a soil that absorbs, something must have gone
    // in.
    if (saved != "none")
        QVERIFY(never.driver.history.back().infiltration > 0.0);
}

// The texts are given without the mark; the test adds it, so each row serves for both readings.
void TestStudyForcing::byteOrderMarkAccepted_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("text");
    // The \r\n line ends are on purpose, so that the mark is also tried in a file with Windows
    // line ends.
    QTest::newRow("rain series") << "rain series" << QByteArray("time_s,rain_mm_h\r\n0,10\r\n600,0\r\n");
    QTest::newRow("land-cover table")
        << "land cover" << QByteArray("class,manning,infiltration\n1,0.03,none\n2,0.05,constant:5\n");
    QTest::newRow("gauges") << "gauges" << QByteArray("name,where\namont,2.5 2.5\naval,0 1 8 1\n");
    QTest::newRow("boundaries")
        << "boundaries" << QByteArray("where,kind,time_s,value\nwest,level,0,1.5\neast,free,,\n");
    QTest::newRow("rain-grid list") << "rain grids" << QByteArray("time_s,file\n0,a.asc\n600,a.asc\n");
    // Here the mark comes before a comment and not the header: the # must still be seen as the
    // first character of its line, or the comment would be taken for the header.
    QTest::newRow("comment first") << "rain series" << QByteArray("# pluie\ntime_s,rain_mm_h\n0,1\n");
}

// Each CSV reader takes a UTF-8 byte order mark before the first line, as
// some editors write one, and reads from the same text what it reads
// without it: the mark is not part of the header's first word.
void TestStudyForcing::byteOrderMarkAccepted()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Used by the rain-grid list alone, whose two rows both name it; it has the size and the place
    // of the terrain, so nothing but the mark can make a difference.
    writeText(dir.filePath("a.asc"), "ncols 8\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                     "1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1\n"
                                     "1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1\n");
    // The terrain goes from 0 to 8 and from 0 to 6, which puts the gauge's point 2.5 2.5 and the
    // line from 0 1 to 8 1 of the table on it.
    const double transform[6] = {0.0, 1.0, 0.0, 6.0, 0.0, -1.0};
    const std::unique_ptr<TerrainGrid> grid = flatTerrain(8, 6, 1.0, transform);
    // What the reader made of the text: how many rows, or why it refused.
    const auto readBack = [&](const QByteArray& bytes) -> QString {
        // One answer for success and failure, a count or a reason, so that a single comparison of
        // strings shows a difference in either.
        const std::string t = bytes.toStdString();
        std::string why;
        if (reader == "rain series") {
            TimeSeries series;
            return readRainSeries(t, series, &why) ? QString::number(series.times.size()) : QString::fromStdString(why);
        }
        if (reader == "land cover") {
            std::vector<LandCoverClass> table;
            return readLandCoverTable(t, table, &why) ? QString::number(table.size()) : QString::fromStdString(why);
        }
        if (reader == "gauges") {
            GaugeSet gauges;
            GaugeSet::Error error;
            // The error here is not a text, so a fixed word stands for any refusal; it is not a
            // number, which is enough for the check below.
            return gauges.read(t, *grid, &error) ? QString::number(gauges.gauges.size()) : QStringLiteral("refusé");
        }
        if (reader == "boundaries") {
            BoundaryConditions conditions;
            // The count is that of the western edge alone, which has one time in the table: the
            // row after the header is the one lost if the mark upset the first line.
            return conditions.read(t, *grid, &why) ? QString::number(conditions.edges[BoundaryConditions::West].series.times.size())
                                                   : QString::fromStdString(why);
        }
        // This reader takes a path, not a text. The list is written beside a.asc so that the
        // relative name resolves, and overwritten on the second call.
        const QString list = dir.filePath("list.csv");
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QStringLiteral("non écrit");
        // Closed by hand, as the reader opens the same path next and QFile may still hold the
        // bytes in its buffer.
        file.close();
        RainGrids grids;
        const Status status = readRainGrids(list.toStdString(), std::string(), *grid, grids);
        return status ? QString::number(grids.times.size()) : QString::fromStdString(status.reason());
    };
    const QString plain = readBack(text);
    bool counted = false;
    // The plain text must read as at least one row, or the comparison below could pass on two
    // equal refusals. A reason is not a number: toInt then gives 0, and the reason is shown as the
    // failure.
    QVERIFY2(plain.toInt(&counted) > 0 && counted, qPrintable(plain));
    QCOMPARE(readBack("\xEF\xBB\xBF" + text), plain);
}

QTEST_GUILESS_MAIN(TestStudyForcing)
#include "tst_studyforcing.moc"
