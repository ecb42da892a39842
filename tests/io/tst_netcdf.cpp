#include "io/rasterfile.h"
#include "run/simulationrun.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <gdal.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(FlowKind)

namespace {

// 10 m cells, west edge at 500000, north edge at 4650000 (UTM zone 31N).
const double utmTransform[6] = {500000.0, 10.0, 0.0, 4650000.0, 0.0, -10.0};

std::string utmWkt()
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32631);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    std::string text(wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return text;
}

// A landscape of 37 x 23 cells (not square, so that x and y cannot be
// taken for each other), georeferenced, with a block of cells without data
// in its north-west corner so that a flipped y axis shows.
std::unique_ptr<TerrainGrid> landscape()
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> draw(0, 32767);
    auto grid = makeRandomTerrain(37, 23, 7, 8, [&] { return draw(random); });
    grid->geo.present = true;
    std::copy(utmTransform, utmTransform + 6, grid->geo.transform);
    grid->geo.wkt = utmWkt();
    std::vector<std::uint8_t> mask(grid->altitude.size(), 0);
    for (int y = 18; y < 23; ++y)
        for (int x = 0; x < 6; ++x)
            mask[std::size_t(x + y * 37)] = 1;
    grid->markNoData(mask);
    grid->cellSizeX = grid->cellSizeY = 10.0;
    return grid;
}

RunOptions options(FlowKind kind, const QString& folder, bool netCdf)
{
    RunOptions o;
    o.model.kind = kind;
    o.rain = 80.0;
    o.duration = 500.0;
    o.outputEvery = 150.0; // 150, 300, 450, then the end at 500
    o.output = folder.toStdString();
    o.netCdf = netCdf;
    return o;
}

// Band `band` of a GDAL dataset, file order (north row first); empty on failure.
std::vector<double> readBand(const QString& name, int band, int* bands = nullptr)
{
    GDALDatasetH d = GDALOpen(name.toUtf8().constData(), GA_ReadOnly);
    if (!d)
        return {};
    if (bands)
        *bands = GDALGetRasterCount(d);
    const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d);
    std::vector<double> values(std::size_t(w) * std::size_t(h));
    GDALRasterBandH b = GDALGetRasterBand(d, band);
    if (!b || GDALRasterIO(b, GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float64, 0, 0) != CE_None)
        values.clear();
    GDALClose(d);
    return values;
}

double noDataOf(const QString& name, int band)
{
    GDALDatasetH d = GDALOpen(name.toUtf8().constData(), GA_ReadOnly);
    int has = 0;
    const double v = d ? GDALGetRasterNoDataValue(GDALGetRasterBand(d, band), &has) : 0.0;
    if (d)
        GDALClose(d);
    return has ? v : std::nan("");
}

// Equal cell by cell, the nodata cells of either file in the same places.
bool sameLayer(const std::vector<double>& a, double noDataA, const std::vector<double>& b,
               double noDataB, QString& why)
{
    if (a.size() != b.size() || a.empty()) {
        why = QStringLiteral("sizes %1 and %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool na = a[i] == noDataA || (std::isnan(a[i]) && std::isnan(noDataA));
        const bool nb = b[i] == noDataB || (std::isnan(b[i]) && std::isnan(noDataB));
        if (na != nb || (!na && a[i] != b[i])) {
            why = QStringLiteral("cell %1 (file order): %2 against %3").arg(i).arg(a[i], 0, 'g', 17).arg(b[i], 0, 'g', 17);
            return false;
        }
    }
    return true;
}

QString subset(const QString& folder, const char* variable)
{
    return QStringLiteral("NETCDF:\"%1/results.nc\":%2").arg(folder, QString::fromLatin1(variable));
}

} // namespace

class TestNetCdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { GDALAllRegister(); }
    void models_data();
    void slicesEqualTheRasters_data() { models_data(); }
    void slicesEqualTheRasters();
    void georeferencingReadsBack();
    void nothingUnderTheFinalNameOnFailure();
    void xarrayOpensIt();
};

void TestNetCdf::models_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("inertial") << FlowKind::Inertial;
    QTest::newRow("shallow water") << FlowKind::ShallowWater;
}

// The same run written both ways: every time slice of results.nc, read
// through GDAL's netCDF driver, is the depth raster of that time to the
// bit, the last slice the final depth, and the layers of the end are the
// rasters of the same names; cells without data are fill in both.
void TestNetCdf::slicesEqualTheRasters()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    const QString tif = dir.filePath("tif"), nc = dir.filePath("nc");
    auto a = landscape();
    auto b = landscape();
    QVERIFY(runSimulation(options(kind, tif, false), *a).status.isOk());
    const RunReport report = runSimulation(options(kind, nc, true), *b);
    QVERIFY2(report.status.isOk(), report.status.reason().c_str());
    QCOMPARE(QDir(nc).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"budget.csv", "results.nc"}));

    const QStringList times = {"depth-0000150.tif", "depth-0000300.tif", "depth-0000450.tif",
                               "depth.tif"};
    const QString depth = subset(nc, "depth");
    int bands = 0;
    readBand(depth, 1, &bands);
    QCOMPARE(bands, int(times.size()));
    QString why;
    for (int k = 0; k < times.size(); ++k) {
        const QString raster = tif + '/' + times[k];
        QVERIFY2(sameLayer(readBand(depth, k + 1), noDataOf(depth, k + 1), readBand(raster, 1),
                           noDataOf(raster, 1), why),
                 qPrintable(times[k] + ": " + why));
    }
    const std::pair<const char*, const char*> ends[] = {
        {"altitude", "altitude.tif"}, {"max_depth", "max-depth.tif"}, {"arrival", "arrival.tif"},
        {"max_speed", "velocity.tif"}, {"max_time", "max-time.tif"}};
    for (const auto& [variable, raster] : ends) {
        const QString r = tif + '/' + raster;
        QVERIFY2(sameLayer(readBand(subset(nc, variable), 1), noDataOf(subset(nc, variable), 1),
                           readBand(r, 1), noDataOf(r, 1), why),
                 qPrintable(QString::fromLatin1(variable) + ": " + why));
    }
    // The speed of the last slice: never negative, fill where depth is,
    // and nowhere above the largest speed seen (kept in single precision)
    // where the water is deep enough for both to count it (the largest
    // speed is taken before the step's rain, which may lift a film over
    // the depth that carries water).
    const std::vector<double> speed = readBand(subset(nc, "speed"), 4);
    const std::vector<double> top = readBand(subset(nc, "max_speed"), 1);
    const std::vector<double> last = readBand(depth, 4);
    const double fill = noDataOf(depth, 1);
    QCOMPARE(speed.size(), top.size());
    bool moving = false;
    for (std::size_t i = 0; i < speed.size(); ++i) {
        QCOMPARE(speed[i] == fill, last[i] == fill);
        if (speed[i] == fill)
            continue;
        QVERIFY(speed[i] >= 0.0);
        if (last[i] > 0.01)
            QVERIFY2(speed[i] <= top[i] * (1 + 1e-6) + 1e-6, qPrintable(QStringLiteral("%1: %2 > %3").arg(i).arg(speed[i], 0, 'g', 17).arg(top[i], 0, 'g', 17)));
        moving = moving || speed[i] > 0.0;
    }
    QVERIFY(moving);
}

// GDAL reads the terrain's transform and coordinate system back from
// results.nc, north up as the rasters are, with the first time in its metadata.
void TestNetCdf::georeferencingReadsBack()
{
    QTemporaryDir dir;
    auto grid = landscape();
    QVERIFY(runSimulation(options(FlowKind::Inertial, dir.path(), true), *grid).status.isOk());
    for (const char* variable : {"depth", "altitude"}) {
        GDALDatasetH d = GDALOpen(subset(dir.path(), variable).toUtf8().constData(), GA_ReadOnly);
        QVERIFY(d);
        QCOMPARE(GDALGetRasterXSize(d), 37);
        QCOMPARE(GDALGetRasterYSize(d), 23);
        double t[6];
        QCOMPARE(GDALGetGeoTransform(d, t), CE_None);
        for (int k = 0; k < 6; ++k)
            QCOMPARE(t[k], utmTransform[k]);
        OGRSpatialReferenceH expected = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(expected, 32631);
        OGRSpatialReferenceH read = OSRNewSpatialReference(GDALGetProjectionRef(d));
        QVERIFY(OSRIsSame(read, expected));
        OSRDestroySpatialReference(read);
        OSRDestroySpatialReference(expected);
        const char* conventions = GDALGetMetadataItem(d, "NC_GLOBAL#Conventions", nullptr);
        QCOMPARE(QString::fromLatin1(conventions), QStringLiteral("CF-1.8"));
        GDALClose(d);
    }
    const char* times = nullptr;
    GDALDatasetH d = GDALOpen(subset(dir.path(), "depth").toUtf8().constData(), GA_ReadOnly);
    times = GDALGetMetadataItem(d, "NETCDF_DIM_time_VALUES", nullptr);
    QCOMPARE(QString::fromLatin1(times), QStringLiteral("{150,300,450,500}"));
    GDALClose(d);
}

// A file that cannot be put in place (a folder holds its name, and the
// run may replace files) leaves no temporary file behind and the folder
// as it was.
void TestNetCdf::nothingUnderTheFinalNameOnFailure()
{
    QTemporaryDir dir;
    auto grid = landscape();
    QVERIFY(QDir().mkpath(dir.filePath("out/results.nc")));
    RunOptions o = options(FlowKind::Inertial, dir.filePath("out"), true);
    o.overwrite = true;
    const RunReport report = runSimulation(o, *grid);
    QCOMPARE(report.status.code(), Status::Code::WriteFailed);
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"results.nc"});
    QVERIFY(QFileInfo(dir.filePath("out/results.nc")).isDir());
}

// Python's xarray, where installed, opens the file with its coordinates:
// the y axis northwards, the cells without data masked.
void TestNetCdf::xarrayOpensIt()
{
    // Debian's packages go with its own interpreter, which a python3
    // earlier on the path may not be.
    QString python;
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"),
                                     QStandardPaths::findExecutable("python3")})
        if (python.isEmpty() && !candidate.isEmpty() && QFileInfo::exists(candidate)
            && QProcess::execute(candidate, {"-c", "import xarray, netCDF4"}) == 0)
            python = candidate;
    if (python.isEmpty())
        QSKIP("python3 with xarray and netCDF4 is not installed");
    QTemporaryDir dir;
    auto grid = landscape();
    QVERIFY(runSimulation(options(FlowKind::Inertial, dir.path(), true), *grid).status.isOk());
    // Cell (0, 22) is the north-west corner, without data; (36, 0) the
    // south-east one, with data.
    const QString script = QStringLiteral(
        "import sys, xarray, math\n"
        "d = xarray.open_dataset(sys.argv[1], decode_times=False)\n"
        "assert d.depth.dims == ('time', 'y', 'x'), d.depth.dims\n"
        "assert list(d.time.values) == [150, 300, 450, 500], d.time.values\n"
        "assert d.x.values[0] == 500005 and d.y.values[0] == 4650000 - 225, (d.x.values[0], d.y.values[0])\n"
        "assert d.y.values[1] > d.y.values[0]\n"
        "assert math.isnan(float(d.altitude[22, 0])) and not math.isnan(float(d.altitude[0, 36]))\n"
        "assert d.depth.attrs['grid_mapping'] == 'crs' and 'crs_wkt' in d.crs.attrs\n"
        "assert d.attrs['Conventions'] == 'CF-1.8'\n");
    QProcess p;
    p.start(python, {"-c", script, dir.path() + "/results.nc"});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(TestNetCdf)
#include "tst_netcdf.moc"
