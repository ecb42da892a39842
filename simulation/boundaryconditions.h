#ifndef BOUNDARYCONDITIONS_H
#define BOUNDARYCONDITIONS_H

#include "simulation/timeseries.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

class TerrainGrid;

// What happens at the four edges of a terrain and where water enters it, as
// read from a boundary file (CSV, '#' starts a comment):
//
//     where,kind,time_s,value
//     west,level,0,12.5          # water-surface elevation (m) at the edge
//     west,level,3600,13.0
//     east,free,,                # outflow at normal depth, bed slope
//     north,free,0,0.002         # outflow at normal depth, this slope
//     south,discharge,0,4.0      # m3/s in total, positive into the terrain
//     812.5 340.0,discharge,0,1.5              # a point (map x y)
//     800 300 900 300,discharge,0,2.0          # a line (map x1 y1 x2 y2)
//     west 0 500,discharge,0,3.0     # the west edge from map y 0 to 500
//     812.5 340.0,level,0,14.2       # the point's cell holds this level
//
// One row per time point; a series is interpolated linearly and held before
// its first point and after its last. Edges not named are closed walls.
// An edge with a range (map y along west and east, map x along north and
// south, either way round) takes any kind on the edge cells whose centres
// lie in the range, in place of the whole edge's condition; ranges of one
// edge may not overlap. Points and lines take discharges and levels: the
// cells of a level hold that water-surface elevation (water comes or goes
// to keep it), and exchange with their neighbours through their faces as
// any cell does. Map coordinates go through the
// grid's affine transform; a grid without georeferencing uses
// {0, 1, 0, height, 0, -1}, so that cell (x, y) spans map x in [x, x + 1)
// and map y in (y, y + 1] (grid row 0 is the south edge in both cases; as
// raster pixels do, a cell takes its west and north edges).
class BoundaryConditions
{
public:
    enum Edge { North = 0, South = 1, East = 2, West = 3 };
    enum class Kind { Closed, Free, Level, Discharge };

    // The series below are never empty once read, except for a closed edge
    // or a free edge on its bed slope.
    struct EdgeCondition {
        Kind kind = Kind::Closed;
        // Free: the slope (> 0) if given, else empty; level: elevation (m);
        // discharge: m3/s over the whole edge.
        TimeSeries series;
    };

    // A stretch of an edge with a condition of its own, in place of the
    // edge's: the edge's cells begin to end - 1 along it (x for north and
    // south, y for west and east).
    struct EdgeStretch {
        Edge edge = North;
        int begin = 0;
        int end = 0;
        EdgeCondition condition;
        // The row's `where` field, to name the stretch in messages.
        std::string where;
        // The cells with data under the stretch over the whole terrain, when
        // the grid holds only some of its rows (a band of a terrain shared
        // among processes), so that a discharge shares among all of them;
        // -1: the grid holds the whole stretch, whose cells are counted there.
        int dataCells = -1;
    };

    // A point or a line whose cells hold a water-surface elevation (m).
    struct LevelSite {
        // Cells (x + y * width), in increasing order, none without data.
        std::vector<std::size_t> cells;
        TimeSeries level;
        std::string where;
    };

    // A point or a line where a discharge enters (m3/s, negative: leaves).
    struct Source {
        // Cells (x + y * width) that share the discharge equally, in
        // increasing order, none without data.
        std::vector<std::size_t> cells;
        TimeSeries discharge;
        // The row's `where` field, to name the source in messages.
        std::string where;
    };

    // Every edge closed, no source.
    BoundaryConditions() = default;

    // Why a file was refused, for the caller to put in its own words: what
    // is wrong, on which line (0: the file as a whole), and the file's own
    // words at fault.
    struct ReadError {
        enum class Problem {
            TooLarge, NotInvertible, NoHeader, EmptyGrid, OutOfMemory, CannotRead, // the file
            LineTooLong, FieldCount, BadHeader, // a line's shape
            BadRange, BadWhere, BadKind, SiteKind, // text: the field
            AlreadyLevel, NamedTwice, CoversNoCell, AlreadyDischarge, // text: where
            EdgeAlready,  // text: where, other: its kind already
            Overlaps,     // text: where, other: the range it overlaps
            ClosedTakesNothing, TimeNeedsValue, FreeSeries,
            TooManySources, TooManyStretches, TooManyLevels, TooManyPoints, // the limits below
            BadTime, BadValue, ValueRange, SlopeNotPositive, // text: the field
            TimeNotAfter, // text: the time, other: where
            PointOutside, PointNoData, LineOutside, LineNoData, // text: where
        };
        Problem problem = Problem::CannotRead;
        int line = 0;
        std::string text;
        std::string other;

        // In plain English, "line 7: ..." for a line's problem.
        std::string english() const;
    };

    // Reads a boundary file for this grid. On success replaces the conditions
    // and returns true; otherwise leaves them as they were, says why in
    // *error and returns false. Never throws.
    bool read(const std::string& text, const TerrainGrid& grid, ReadError* error);
    // The same with the reason as one English line ("line 7: ...").
    bool read(const std::string& text, const TerrainGrid& grid, std::string* error);
    // The same from a stream, read to its end (its exceptions are held off meanwhile).
    bool read(std::istream& in, const TerrainGrid& grid, std::string* error);

    // Indexed by Edge.
    EdgeCondition edges[4];
    std::vector<EdgeStretch> stretches;
    std::vector<Source> sources;
    std::vector<LevelSite> levels;

    // The cells along an edge of a width x height grid, and the grid cell
    // (x + y * width) of the i-th of them.
    static int edgeLength(int edge, int width, int height);
    static std::size_t edgeCell(int edge, int i, int width, int height);

    // Bounds on what a file may hold, so that hostile input cannot exhaust memory.
    static const std::size_t maxTextSize = 64u << 20;
    static const std::size_t maxLineLength = 4096;
    static const std::size_t maxPoints = 1000000;
    static const std::size_t maxSources = 10000;
    // Bound on a value's magnitude (m, m3/s, slope): no terrain has larger
    // ones, and the model squares depths, which overflow long before DBL_MAX.
    static constexpr double maxValue = 1e6;
};

#endif
