#ifndef GAUGESET_H
#define GAUGESET_H

#include <cstddef>
#include <string>
#include <vector>

class FlowModel;
class TerrainGrid;

// Named places where a run keeps time series, as read from a gauge file
// (CSV, '#' starts a comment):
//
//     name,where
//     bridge,812.5 340.0               # a point (map x y): its cell
//     weir,800 300 800 420             # a line (map x1 y1 x2 y2)
//
// Map coordinates are those of the boundary file (GeoReference). A point
// reads the depth, level and speed of its cell. A line is snapped to the
// cell edges nearest to it, as a staircase of faces from the node nearest
// (x1, y1) to the node nearest (x2, y2); its discharge (m3/s) is the sum
// over those faces of the model's discharge per unit width times the
// face's length, positive from the left of the walk to its right.
class GaugeSet
{
public:
    // One face of a line: the west face of cell (x, y) if south is false
    // (x from 0 to width), its south face otherwise (y from 0 to height),
    // and the face's length (m) signed so that a discharge towards the
    // walk's right adds.
    struct Face {
        int x = 0;
        int y = 0;
        bool south = false;
        double weight = 0.0;
    };

    struct Gauge {
        std::string name;
        bool line = false;
        std::size_t cell = 0;    // a point's cell, x + y * width
        std::vector<Face> faces; // a line's faces, in walking order
    };

    // What a gauge read at one time: a point's depth (m), level (ground +
    // depth, m) and speed (m/s); a line's discharge (m3/s).
    struct Reading {
        double depth = 0.0;
        double level = 0.0;
        double speed = 0.0;
        double discharge = 0.0;
    };

    struct Sample {
        double time = 0.0; // simulated seconds
        std::vector<Reading> readings; // one per gauge, in file order
    };

    // What was wrong with a gauge file, for the caller to word.
    enum class Problem {
        None,
        TooLarge,     // beyond maxTextSize
        LineTooLong,  // a line beyond maxLineLength
        NoHeader,     // no header line at all
        BadHeader,    // a first line that is not name,where
        BadRow,       // not two fields
        EmptyName,
        BadName,      // a name with a quote or a control character
        DuplicateName,
        BadWhere,     // not 2 or 4 finite numbers
        Outside,      // a point or an end of a line outside the terrain
        NoData,       // a point on a cell without data
        ZeroLength,   // a line whose ends are the same point
        NoFace,       // a line too short to cross a cell edge
        TooMany,      // beyond maxGauges
        TooManyReadings, // gauges times samples beyond maxReadings
        NotInvertible // the grid's georeferencing cannot be inverted
    };

    struct Error {
        Problem problem = Problem::None;
        int line = 0;      // from 1; 0 for the file as a whole
        std::string text;  // the name or where field at fault
    };

    // Reads a gauge file for this grid. On success replaces the gauges
    // (and forgets the samples) and returns true; otherwise leaves them and
    // fills *error. Never throws.
    bool read(const std::string& text, const TerrainGrid& grid, Error* error);

    // Reads every gauge on the grid and the model now, as the sample of second time.
    void sample(const TerrainGrid& grid, const FlowModel& model, double time);

    // A line's term for one face: the model's discharge through it times its
    // signed length, on a grid whose row 0 is the terrain's row firstRow.
    static double faceFlow(const Face& face, const FlowModel& model, int firstRow);

    // The reading of one gauge now.
    Reading reading(const Gauge& gauge, const TerrainGrid& grid, const FlowModel& model) const;

    bool empty() const { return gauges.empty(); }

    std::vector<Gauge> gauges;
    std::vector<Sample> samples;

    static const std::size_t maxTextSize = 16u << 20;
    static const std::size_t maxLineLength = 4096;
    static const std::size_t maxGauges = 10000;
    // Bound on the readings a run keeps (gauges x samples, 32 bytes each).
    static constexpr double maxReadings = 2e7;
};

#endif
