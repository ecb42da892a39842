/*
 * Checks how boundary conditions are read from CSV text against a 10 x 8 grid, and how a time
 * series is evaluated. Table slots supply the rows for the tests that share their name. Good input
 * is flattened to one string and compared whole, while bad input must give an exact error message.
 * Two further tests cover a failed read, which must leave earlier conditions in place, and
 * randomly damaged text. Each test builds its own grid and conditions, so no state passes between
 * them and they can run in any order.
 */
#include "simulation/boundaryconditions.h"
#include "terrain/terraingrid.h"

#include <QtTest>

#include <limits>
#include <sstream>
#include <string>

namespace {

const char* const header = "where,kind,time_s,value\n";

// A 10 x 8 grid; georeferenced, it lies with its west edge at map x 1000,
// its north edge at map y 2000, cells 5 m: cell (x, y) spans map x
// [1000 + 5x, 1005 + 5x) and, being file row 7 - y, map y
// [2000 - 5 (8 - y), 2000 - 5 (7 - y)). Cell (2, 6) is without data.
void makeGrid(TerrainGrid& grid, bool georeferenced)
{
    // One flag per cell, parallel to altitude. The grid must already have its 10 x 8 size here, or
    // the index on the next line would fall outside the vector.
    grid.noData.assign(grid.altitude.size(), 0);
    // Cells are stored row by row, ten to a row, with y counted from the south: cell (2, 6) is
    // index 62.
    grid.noData[2 + 6 * 10] = 1;
    if (georeferenced) {
        grid.geo.present = true;
        // Map x is t[0] + column * t[1] + row * t[2] and map y is t[3] + column * t[4] + row *
        // t[5], with rows counted from the north, hence the negative t[5]. Column 3.4 and file row
        // 7.6 give 1000 + 17 = 1017 and 2000 - 38 = 1962.
        const double t[6] = {1000.0, 5.0, 0.0, 2000.0, 0.0, -5.0};
        std::copy(t, t + 6, grid.geo.transform);
    }
}

// Turns the conditions into one line of text, so that a single comparison covers edges, sources,
// stretches and levels, including their number and order. Anything read in addition to what a test
// expects shows up as extra text and fails it.
QString describe(const BoundaryConditions& b)
{
    // Indexed by the numeric value of the kind, so the names must stay in the order of the Kind
    // enumerators. A new enumerator needs an entry here, or the lookup runs past the array.
    const char* kinds[4] = {"closed", "free", "level", "discharge"};
    QStringList parts;
    // Same order as the indices of b.edges and as stretch.edge, whatever order the file names the
    // edges in.
    const char* edges[4] = {"N", "S", "E", "W"};
    for (int e = 0; e < 4; ++e) {
        const auto& edge = b.edges[e];
        // All four edges are written even when closed, which is why every expected text starts
        // with an entry for each of them.
        QString s = QString("%1:%2").arg(edges[e], kinds[int(edge.kind)]);
        // The values are indexed by the positions of the times, so both lists must be equally
        // long. An edge without a series, such as a free one with no slope, prints just its kind.
        // Numbers take the default format of QString::arg, so 1e6 appears as 1e+06.
        for (std::size_t k = 0; k < edge.series.times.size(); ++k)
            s += QString(" %1=%2").arg(edge.series.times[k]).arg(edge.series.values[k]);
        parts << s;
    }
    for (const auto& source : b.sources) {
        QString s = "cells";
        // The divisor 10 is the grid's width: index 51 prints as (1,5). A test with a grid of
        // another width would need another divisor.
        for (std::size_t c : source.cells)
            s += QString(" (%1,%2)").arg(c % 10).arg(c / 10);
        for (std::size_t k = 0; k < source.discharge.times.size(); ++k)
            s += QString(" %1=%2").arg(source.discharge.times[k]).arg(source.discharge.values[k]);
        parts << s;
    }
    // Edge ranges as "W[2,5):kind ...", levels as "level cells ...".
    for (const auto& stretch : b.stretches) {
        // Begin and end count cells along the edge and the end is exclusive, so W[2,5) means rows
        // 2, 3 and 4.
        QString s = QString("%1[%2,%3):%4").arg(edges[stretch.edge]).arg(stretch.begin).arg(stretch.end)
                        .arg(kinds[int(stretch.condition.kind)]);
        for (std::size_t k = 0; k < stretch.condition.series.times.size(); ++k)
            s += QString(" %1=%2").arg(stretch.condition.series.times[k]).arg(stretch.condition.series.values[k]);
        parts << s;
    }
    for (const auto& site : b.levels) {
        QString s = "level cells";
        for (std::size_t c : site.cells)
            s += QString(" (%1,%2)").arg(c % 10).arg(c / 10);
        for (std::size_t k = 0; k < site.level.times.size(); ++k)
            s += QString(" %1=%2").arg(site.level.times[k]).arg(site.level.values[k]);
        parts << s;
    }
    return parts.join("; ");
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot without that ending, which then runs once per row. Renaming one
// of a pair without the other breaks the link.
class TestBoundaryConditions : public QObject
{
    Q_OBJECT

private slots:
    void validFiles_data();
    void validFiles();
    void invalidFiles_data();
    void invalidFiles();
    void seriesValues_data();
    void seriesValues();
    void failureKeepsConditions();
    void hostileInput();
};

// Files that read, with the conditions they give, written out as
// "edge:kind time=value ...; cells (x,y) ... time=value".
void TestBoundaryConditions::validFiles_data()
{
    QTest::addColumn<bool>("georeferenced");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The result for a file that names no whole edge. Sources, ranges and levels are appended to
    // it in the rows below, since describe writes them after the edges.
    const QString closed = "N:closed; S:closed; E:closed; W:closed";
    QTest::newRow("header only") << false << QString(header) << closed;
    // The header is matched without regard to case or surrounding spaces, and a comment may follow
    // it on the same line.
    QTest::newRow("comments, blanks, CRLF, spaces")
        << false << QString("# boundary\n\n  Where , KIND,time_s , value  # cols\r\n\r\n# end\n") << closed;
    // Rows that repeat a place extend its series, so west gets two points. Free and closed edges
    // may leave both time and value empty.
    QTest::newRow("level series, two edges")
        << false
        << QString(header) + "west,level,0,12.5\nwest,level,3600,13\neast,free,,\nnorth,closed,,\n"
        << "N:closed; S:closed; E:free; W:level 0=12.5 3600=13";
    QTest::newRow("free with a slope, discharge, + sign, exponent")
        << false << QString(header) + "south,free,0,0.002\nnorth,discharge,+0,-1.5e1\n"
        << "N:discharge 0=-15; S:free 0=0.002; E:closed; W:closed";
    // Without georeferencing map coordinates are cell coordinates: the
    // point 3.5 1.2 is in cell (3, 1).
    QTest::newRow("point, cell coordinates")
        << false << QString(header) + "3.5 1.2,discharge,0,2\n3.5 1.2,discharge,60,0\n"
        << closed + "; cells (3,1) 0=2 60=0";
    // Georeferenced: map (1017, 1962) is column 3.4, file row 7.6, so cell (3, 0).
    QTest::newRow("point, map coordinates")
        << true << QString(header) + "1017 1962,discharge,0,1\n" << closed + "; cells (3,0) 0=1";
    // A row of cells 1 to 4 along y = 5 in cell coordinates.
    QTest::newRow("line along a row")
        << false << QString(header) + "1.5 5.5 4.5 5.5,discharge,0,1\n"
        << closed + "; cells (1,5) (2,5) (3,5) (4,5) 0=1";
    // Cells (1, 5), (2, 6) (no data, left out) and (3, 7) on the diagonal,
    // sampled every quarter cell: the samples on the corners (2, 6) and
    // (3, 7) of map space fall, as raster pixels take their west and north
    // edges, in the cells east and south of them, (2, 5) and (3, 6).
    QTest::newRow("diagonal line skips no-data cells")
        << false << QString(header) + "1.5 5.5 3.5 7.5,discharge,0,1\n"
        << closed + "; cells (1,5) (2,5) (3,6) (3,7) 0=1";
    // The bounds themselves are accepted. The table of invalid files holds values beyond them.
    QTest::newRow("values at their bound")
        << false << QString(header) + "west,level,0,1e6\nsouth,discharge,0,-1e6\n"
        << "N:closed; S:discharge 0=-1e+06; E:closed; W:level 0=1e+06";
    // Cells along the west edge have centres at map y = row + 0.5: from 2
    // to 5 takes rows 2, 3 and 4; the range may be given either way round.
    QTest::newRow("west edge from y 2 to 5")
        << false << QString(header) + "west 2 5,discharge,0,1.5\nwest 2 5,discharge,60,0\n"
        << closed + "; W[2,5):discharge 0=1.5 60=0";
    // The edge's own condition and its ranges are kept apart: north stays free while two ranges
    // lie on it. Cell centres 0.5 and 1.5 lie in 0 to 2, giving [0,2). For 7 to 2.5 the centres
    // 2.5 to 6.5 count, giving [2,7), so a centre exactly on the end of a range belongs to it.
    QTest::newRow("ranges beside each other and the rest of the edge")
        << false << QString(header) + "north,free,,\nnorth 0 2,level,0,3\nNorth 7 2.5,closed,,\n"
        << "N:free; S:closed; E:closed; W:closed; N[0,2):level 0=3; N[2,7):closed";
    // Georeferenced: the east edge's cells have centres at map y 1962.5 +
    // 5 y; 1970 to 1980 holds those of rows 2 and 3.
    QTest::newRow("range in map units")
        << true << QString(header) + "east 1970 1980,free,0,0.01\n" << closed + "; E[2,4):free 0=0.01";
    // Rows for one place need not follow each other: the third row adds its time 60 to the level
    // started by the first, and the sites keep the order in which they first appear.
    QTest::newRow("level at a point and along a line")
        << false << QString(header) + "3.5 1.2,level,0,2\n1.5 5.5 4.5 5.5,level,0,1\n3.5 1.2,level,60,2.5\n"
        << closed + "; level cells (3,1) 0=2 60=2.5; level cells (1,5) (2,5) (3,5) (4,5) 0=1";
    // Times must increase within a place but not across the file, so 5 for the second point may
    // precede 7 for the first. The point 0 0.5 lies exactly on the west edge and still belongs to
    // cell (0, 0).
    QTest::newRow("two sources in order of appearance")
        << false << QString(header) + "9.9 7.9,discharge,0,1\n0 0.5,discharge,5,2\n9.9 7.9,discharge,7,3\n"
        << closed + "; cells (9,7) 0=1 7=3; cells (0,0) 5=2";
}

void TestBoundaryConditions::validFiles()
{
    QFETCH(bool, georeferenced);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    TerrainGrid grid(10, 8, 0.0);
    makeGrid(grid, georeferenced);
    BoundaryConditions b;
    std::string error;
    QVERIFY2(b.read(text.toStdString(), grid, &error), error.c_str());
    QCOMPARE(describe(b), expected);
    // The stream reader gives the same.
    BoundaryConditions fromStream;
    // Read into a second, fresh object, so nothing left from the string read can make this
    // comparison pass.
    std::istringstream in(text.toStdString());
    QVERIFY(fromStream.read(in, grid, &error));
    QCOMPARE(describe(fromStream), expected);
}

// Files that do not read, with the message they give.
void TestBoundaryConditions::invalidFiles_data()
{
    QTest::addColumn<bool>("georeferenced");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString h(header);
    // An empty text and one with nothing but comments have no line to blame, so this message
    // carries no line number.
    QTest::newRow("empty") << false << QString() << "no header line (where,kind,time_s,value)";
    QTest::newRow("comments only") << false << QString("# nothing\n\n") << "no header line (where,kind,time_s,value)";
    QTest::newRow("wrong header") << false << QString("# x\nwhere,kind,time,value\n")
                                  << "line 2: expected the header where,kind,time_s,value";
    QTest::newRow("too few fields") << false << h + "west,level,0\n" << "line 2: expected 4 fields (where,kind,time_s,value)";
    QTest::newRow("too many fields") << false << h + "west,level,0,1,2\n"
                                     << "line 2: expected 4 fields (where,kind,time_s,value)";
    QTest::newRow("unknown edge") << false << h + "up,level,0,1\n"
                                  << "line 2: where must be north, south, east, west, 'x y' or 'x1 y1 x2 y2', not 'up'";
    QTest::newRow("three coordinates") << false << h + "1 2 3,discharge,0,1\n"
                                       << "line 2: where must be north, south, east, west, 'x y' or 'x1 y1 x2 y2', not '1 2 3'";
    QTest::newRow("five coordinates") << false << h + "1 2 3 4 5,discharge,0,1\n"
                                      << "line 2: where must be north, south, east, west, 'x y' or 'x1 y1 x2 y2', not '1 2 3 4 5'";
    QTest::newRow("unknown kind") << false << h + "west,wall,,\n"
                                  << "line 2: kind must be closed, free, level or discharge, not 'wall'";
    QTest::newRow("nan value") << false << h + "west,level,0,nan\n" << "line 2: value must be a finite number, not 'nan'";
    QTest::newRow("inf time") << false << h + "west,level,inf,1\n" << "line 2: time_s must be a finite number, not 'inf'";
    // 1e400 is beyond the range of a double, whose largest value is about 1.8e308, so it counts as
    // not finite rather than as out of range.
    QTest::newRow("overflowing number") << false << h + "west,level,0,1e400\n"
                                        << "line 2: value must be a finite number, not '1e400'";
    // Finite but beyond any terrain: the model's depths would overflow.
    QTest::newRow("level out of range") << false << h + "west,level,0,1.1e307\n"
                                        << "line 2: value must lie between -1e6 and 1e6, not '1.1e307'";
    QTest::newRow("discharge out of range") << false << h + "1 1,discharge,0,-1000000.5\n"
                                            << "line 2: value must lie between -1e6 and 1e6, not '-1000000.5'";
    // A semicolon does not separate fields, so 1;5 arrives as one field and fails as a number.
    // With a real comma the row would have five fields and fail on their count instead.
    QTest::newRow("decimal comma") << false << h + "west,level,0,1;5\n"
                                   << "line 2: value must be a finite number, not '1;5'";
    QTest::newRow("missing time") << false << h + "west,level,,1\n" << "line 2: time_s must be a finite number, not ''";
    // Times must strictly increase: a repeated time is refused just like an earlier one.
    QTest::newRow("time going back") << false << h + "west,level,10,1\nwest,level,10,2\n"
                                     << "line 3: time 10 is not after the previous time of west";
    QTest::newRow("two kinds on one edge") << false << h + "west,level,0,1\nwest,free,,\n"
                                           << "line 3: west is already level";
    QTest::newRow("closed with a value") << false << h + "north,closed,0,1\n" << "line 2: a closed edge takes no time or value";
    QTest::newRow("free slope not positive") << false << h + "east,free,0,-0.01\n"
                                             << "line 2: a free edge's slope must be positive, not '-0.01'";
    // Without a time there is no series to extend, so a second row of the same kind is an error
    // here, unlike the repeated level rows that are valid.
    QTest::newRow("free named twice") << false << h + "east,free,,\neast,free,,\n" << "line 3: east is named twice";
    QTest::newRow("free time without slope") << false << h + "east,free,5,\n" << "line 2: a time needs a value (the slope)";
    QTest::newRow("free on a point") << false << h + "1 1,free,0,0.1\n"
                                     << "line 2: a point or line takes only a discharge or a level, not free";
    QTest::newRow("level on a discharge point") << false << h + "1 1,discharge,0,1\n1 1,level,0,1\n"
                                                << "line 3: '1 1' is already discharge";
    QTest::newRow("discharge on a level line") << false << h + "1 1 3 1,level,0,1\n1 1 3 1,discharge,0,1\n"
                                               << "line 3: '1 1 3 1' is already level";
    QTest::newRow("edge with one coordinate") << false << h + "west 2,discharge,0,1\n"
                                              << "line 2: an edge's range is its name and two map coordinates "
                                                 "along it ('west 0 500'), not 'west 2'";
    // The cell centres along the south edge end at x = 9.5, so a range starting at 10.6 holds none
    // of them.
    QTest::newRow("range beyond the edge") << false << h + "south 10.6 20,discharge,0,1\n"
                                           << "line 2: 'south 10.6 20' covers no cell of the edge";
    // West 0 to 3 takes the centres 0.5 to 2.5, rows 0 to 2. From 2.4 to 8 the centres 2.5 to 7.5
    // count, rows 2 to 7, so both claim row 2.
    QTest::newRow("ranges overlapping") << false << h + "west 0 3,level,0,1\nwest 2.4 8,free,,\n"
                                        << "line 3: 'west 2.4 8' overlaps 'west 0 3'";
    // The same range given again is the same place, so the change of kind is reported and not an
    // overlap.
    QTest::newRow("range of two kinds") << false << h + "west 0 3,level,0,1\nwest 0 3,free,,\n"
                                        << "line 3: west 0 3 is already level";
    // The columns span x from 0 up to but not including 10, so a point on the east edge is already
    // outside.
    QTest::newRow("point outside, east") << false << h + "10 1,discharge,0,1\n"
                                         << "line 2: point '10 1' lies outside the grid";
    QTest::newRow("point outside, below") << false << h + "1 -0.001,discharge,0,1\n"
                                          << "line 2: point '1 -0.001' lies outside the grid";
    // The south edge itself belongs to no cell (a pixel takes its north edge).
    QTest::newRow("point on the south edge") << false << h + "1 0,discharge,0,1\n"
                                             << "line 2: point '1 0' lies outside the grid";
    // Georeferenced, cell coordinates are far outside.
    QTest::newRow("point in cell coordinates on a map") << true << h + "1 1,discharge,0,1\n"
                                                        << "line 2: point '1 1' lies outside the grid";
    QTest::newRow("point on no data") << false << h + "2.5 6.5,discharge,0,1\n"
                                      << "line 2: point '2.5 6.5' lies on a cell without data";
    QTest::newRow("line end outside") << false << h + "1 1 1 9,discharge,0,1\n"
                                      << "line 2: line '1 1 1 9' ends outside the grid";
    // Both ends lie in cell (2, 6), so leaving out cells without data leaves nothing. A line that
    // keeps at least one cell with data is valid, as the diagonal one above shows.
    QTest::newRow("line on no data only") << false << h + "2.2 6.2 2.8 6.8,discharge,0,1\n"
                                          << "line 2: line '2.2 6.2 2.8 6.8' crosses only cells without data";
    // Counted in the whole text: header 1, west 2, comment 3, blank 4, east 5. Skipped lines must
    // still advance the count.
    QTest::newRow("error after good rows") << false << h + "west,level,0,1\n# c\n\neast,free,0,x\n"
                                           << "line 5: value must be a finite number, not 'x'";
    // The line holds nothing but spaces, yet it is refused: the length limit applies before a line
    // can be skipped as blank.
    QTest::newRow("long line") << false << h + QString(5000, ' ') + "\n" << "line 2: longer than 4096 characters";
}

void TestBoundaryConditions::invalidFiles()
{
    QFETCH(bool, georeferenced);
    QFETCH(QString, text);
    QFETCH(QString, message);
    TerrainGrid grid(10, 8, 0.0);
    makeGrid(grid, georeferenced);
    BoundaryConditions b;
    std::string error;
    // The whole message is compared next, so changing the wording of an error in the reader means
    // changing the table too.
    QVERIFY(!b.read(text.toStdString(), grid, &error));
    QCOMPARE(QString::fromStdString(error), message);
}

// Linear between points, held outside them: the series 10 s -> 2, 20 s -> 4,
// 40 s -> 0.
void TestBoundaryConditions::seriesValues_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("expected");
    QTest::newRow("before the first") << -5.0 << 2.0;
    QTest::newRow("at the first") << 10.0 << 2.0;
    // A quarter of the way from 2 to 4: 2 + 2.5 / 10 * 2 = 2.5.
    QTest::newRow("a quarter in") << 12.5 << 2.5;
    QTest::newRow("at a middle point") << 20.0 << 4.0;
    // The span runs from 20 s to 40 s and 35 s is 15 / 20 into it: 4 - 0.75 * 4 = 1.
    QTest::newRow("three quarters of the last span") << 35.0 << 1.0;
    QTest::newRow("after the last") << 1e9 << 0.0;
}

void TestBoundaryConditions::seriesValues()
{
    QFETCH(double, t);
    QFETCH(double, expected);
    TimeSeries s;
    // Times must be ascending and match the values one for one; filled directly here, they do not
    // pass through the checks of the reader.
    s.times = {10.0, 20.0, 40.0};
    s.values = {2.0, 4.0, 0.0};
    // Each value is exact in binary, so the interpolation is within an ulp.
    QVERIFY(std::fabs(s.at(t) - expected) <= 1e-15);
    // A series without points gives 0 at any time.
    QCOMPARE(TimeSeries().at(t), 0.0);
}

void TestBoundaryConditions::failureKeepsConditions()
{
    TerrainGrid grid(10, 8, 0.0);
    BoundaryConditions b;
    std::string error;
    QVERIFY(b.read(std::string(header) + "west,level,0,3\n1 1,discharge,0,1\n", grid, &error));
    // The east row is good and the error comes after it. East must still be closed below, which
    // shows that rows read before the error do not reach b.
    QVERIFY(!b.read(std::string(header) + "east,free,,\nbad\n", grid, &error));
    QCOMPARE(int(b.edges[BoundaryConditions::West].kind), int(BoundaryConditions::Kind::Level));
    QCOMPARE(int(b.edges[BoundaryConditions::East].kind), int(BoundaryConditions::Kind::Closed));
    QCOMPARE(int(b.sources.size()), 1);
    // A stream that throws on failure is read to its end all the same.
    std::istringstream in(std::string(header) + "north,free,,\n");
    // Reading past the last line sets failbit, which now makes the stream throw. The read must
    // still return true and not let that exception out.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    QVERIFY(b.read(in, grid, &error));
    QCOMPARE(int(b.edges[BoundaryConditions::North].kind), int(BoundaryConditions::Kind::Free));
    // A grid whose transform has no inverse cannot place anything.
    grid.geo.present = true;
    // With this term 0, map x no longer changes with the column; the other terms keep the grid's
    // defaults. The header alone must already fail, although it has no row that needs placing.
    grid.geo.transform[1] = 0.0;
    QVERIFY(!b.read(header, grid, &error));
    QCOMPARE(QString::fromStdString(error), QString("the grid's georeferencing cannot be inverted"));
}

// Random bytes and mangled rows of a valid file: every one reads or gives a
// one-line message, never a crash, and what reads stays in the grid.
void TestBoundaryConditions::hostileInput()
{
    TerrainGrid grid(10, 8, 0.0);
    makeGrid(grid, false);
    const std::string base = std::string(header) +
                             "west,level,0,1\neast,free,,0.1\n1 1 8 7,discharge,0,1\n5 5,discharge,0,2\n";
    // The fixed seed and plain modulo arithmetic give the same texts in every run, as the C++
    // standard fixes the sequence of this generator. Adding or reordering calls to random()
    // changes all texts after that point.
    std::mt19937 random(17);
    // Digits, separators and letters of the edge and kind names keep many texts close to valid,
    // while the zero byte and 0xff are not text at all. The zero byte sits inside the array, so
    // its length must come from sizeof, less the terminator; strlen would stop early.
    const char alphabet[] = "0123456789.,-+eE# \n\r\tnorthsuwaflvdcix\x00\xff";
    for (int k = 0; k < 3000; ++k) {
        std::string text = base;
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // May equal the size, which is a valid place to insert (at the end) but not to
            // overwrite; the cases for erasing and replacing then do nothing.
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 3) {
            case 0: text.insert(at, 1, c); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = c; break;
            }
        }
        BoundaryConditions b;
        std::string error;
        if (b.read(text, grid, &error)) {
            // An edit may change coordinates and still leave a readable file, so each source cell
            // is checked against the size of the grid and its no-data flags.
            for (const auto& source : b.sources)
                for (std::size_t c : source.cells)
                    QVERIFY(c < grid.altitude.size() && !grid.isNoData(c));
        } else {
            QVERIFY(!error.empty());
            // Messages quote parts of the input, so stray bytes can appear in them, but a line
            // break must not.
            QVERIFY(error.find('\n') == std::string::npos);
        }
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBoundaryConditions)
#include "tst_boundaryconditions.moc"
