/*
 * Checks how a terrain's rows are split into bands, and that the banded path agrees with the plain
 * one. The first test takes the split alone, over several process counts and halos. The other two
 * use one band holding the whole terrain, so the plain code supplies the expected answer; they
 * share a seeded terrain with missing cells. The data cells must be counted into the share before
 * its totals are used.
 */
#include "parallel/bandshare.h"
#include "parallel/keptrows.h"
#include "parallel/rowbands.h"
#include "parallel/serialcommunicator.h"
#include "run/simulationrun.h"
#include "simulation/datacells.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <random>

Q_DECLARE_METATYPE(FlowKind)

namespace {

// A landscape with a hole and a corner without data.
std::unique_ptr<TerrainGrid> landscape(int width, int height)
{
    // The seed is fixed, so calls with the same size give the same terrain; the run test relies on
    // this when it builds one grid for each run.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> draw(0, 32767);
    auto grid = makeRandomTerrain(width, height, 7, 8, [&] { return draw(random); });
    std::vector<std::uint8_t> mask(grid->altitude.size(), 0);
    // The hole takes cells whose squared distance to (9, 12) is below 10: (12, 12) is in at 9,
    // (12, 13) is out at 10. The corner is columns 0 to 2 of the three highest rows.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                ((x - 9) * (x - 9) + (y - 12) * (y - 12) < 10) || (x < 3 && y > height - 4);
    grid->markNoData(mask);
    grid->cellSizeX = grid->cellSizeY = 2.0;
    return grid;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so one missing from the band's folder differs
    // from a plain file with content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestBands : public QObject
{
    Q_OBJECT

private slots:
    void bandsCoverTheRows_data();
    void bandsCoverTheRows();
    void oneBandCountsAsTheGrid();
    void oneBandRunsAsTheGrid_data();
    void oneBandRunsAsTheGrid();
};

void TestBands::bandsCoverTheRows_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("halo");
    QTest::newRow("one") << 311 << 1 << 4;
    // 311 rows do not divide by 4: three bands get 78 rows and one gets 77.
    QTest::newRow("odd among 4") << 311 << 4 << 4;
    QTest::newRow("a row each") << 9 << 9 << 5;
    QTest::newRow("halo over several bands") << 10 << 7 << 5;
}

// Every row belongs to one band, rank 0 holds the file's first (northern)
// rows, bands are contiguous and differ by a row at most, and the kept rows
// are the band and the halo within the terrain.
void TestBands::bandsCoverTheRows()
{
    QFETCH(int, height);
    QFETCH(int, processes);
    QFETCH(int, halo);
    const RowBands bands(height, processes, halo);
    QCOMPARE(bands.ownEnd(0), height);
    QCOMPARE(bands.ownBegin(processes - 1), 0);
    int smallest = height, largest = 0;
    for (int p = 0; p < processes; ++p) {
        // Each band ends where the previous rank's begins; with the two end checks above, this
        // leaves no gap or overlap.
        if (p > 0)
            QCOMPARE(bands.ownEnd(p), bands.ownBegin(p - 1));
        const int rows = bands.ownEnd(p) - bands.ownBegin(p);
        smallest = std::min(smallest, rows);
        largest = std::max(largest, rows);
        // With 9 rows, 9 processes and a halo of 5, rank 8 owns row 0 and keeps rows 0 to 5, its
        // lower bound clipped from -5 to 0.
        QCOMPARE(bands.keptBegin(p), std::max(0, bands.ownBegin(p) - halo));
        QCOMPARE(bands.keptEnd(p), std::min(height, bands.ownEnd(p) + halo));
        for (int y = bands.ownBegin(p); y < bands.ownEnd(p); ++y)
            QCOMPARE(bands.owner(y), p);
    }
    QVERIFY(smallest >= 1);
    QVERIFY(largest - smallest <= 1);
}

// A single band's count of the cells with data is the grid's own.
void TestBands::oneBandCountsAsTheGrid()
{
    auto grid = landscape(23, 31);
    SerialCommunicator alone;
    BandShare share(alone, RowBands(grid->height, 1, 4));
    share.countDataCells(*grid);
    const DataCells expected = DataCells::of(*grid), got = share.dataCells();
    QCOMPARE(got.total, expected.total);
    for (int e = 0; e < 4; ++e) {
        QCOMPARE(got.alongEdge[e], expected.alongEdge[e]);
        QCOMPARE(got.lowestOnEdge[e], expected.lowestOnEdge[e]);
    }
}

void TestBands::oneBandRunsAsTheGrid_data()
{
    QTest::addColumn<FlowKind>("kind");
    QTest::newRow("inertial") << FlowKind::Inertial;
    QTest::newRow("swe") << FlowKind::ShallowWater;
}

// The whole shared path on one process (the model's and the driver's totals
// through the share, the band's boundaries, the writer by row blocks) writes
// the files of the plain run, byte for byte.
void TestBands::oneBandRunsAsTheGrid()
{
    QFETCH(FlowKind, kind);
    QTemporaryDir dir;
    const QString edges = dir.filePath("edges.csv");
    QFile file(edges);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("where,kind,time_s,value\nwest,level,0,120\nsouth,free,,\n20.5 25.5,discharge,0,2\n");
    file.close();
    RunOptions o;
    o.model.kind = kind;
    o.rain = 60.0;
    o.duration = 30.0;
    o.outputEvery = 10.0;
    o.boundaries = edges.toStdString();

    auto plain = landscape(37, 29);
    o.output = dir.filePath("plain").toStdString();
    QVERIFY(runSimulation(o, *plain).status.isOk());

    // A run changes the grid's water, so the second run starts from a fresh grid.
    auto whole = landscape(37, 29);
    BoundaryConditions conditions;
    // The plain run gets the boundaries as a path in its options; the band run takes them already
    // read against the whole terrain and cut to its kept rows.
    QVERIFY(readBoundaryFile(o.boundaries, *whole, conditions).isOk());
    SerialCommunicator alone;
    BandShare share(alone, RowBands(whole->height, 1, 5));
    std::unique_ptr<TerrainGrid> kept = keptRows(*whole, 0, whole->height);
    share.countDataCells(*kept);
    o.output = dir.filePath("band").toStdString();
    QVERIFY(runSimulationBand(o, *kept, share,
                              keptBoundaries(conditions, whole->width, whole->height, 0, whole->height),
                              *whole)
                .status.isOk());

    const QStringList files = QDir(dir.filePath("plain")).entryList(QDir::Files);
    // Without this floor, an empty folder would pass the loop with nothing compared.
    QVERIFY(files.size() >= 10);
    for (const QString& name : files)
        QVERIFY2(contents(dir.filePath("plain/" + name)) == contents(dir.filePath("band/" + name)),
                 qPrintable(name));
}

QTEST_GUILESS_MAIN(TestBands)
#include "tst_bands.moc"
