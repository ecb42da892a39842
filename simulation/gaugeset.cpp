/*
 * Turns the text of a gauge file into cells and signed faces of one grid, then takes readings
 * there from the grid and a flow model. GaugeSet::read hands the text to a Reader, which goes line
 * by line and leaves the where field to place: a point becomes a cell, a line a staircase of
 * faces. Readings pair with gauges by position alone, so a new gauge list drops the samples, and
 * restoreSamples needs as many gauges as saveSamples had.
 */
#include "simulation/gaugeset.h"

#include "simulation/csvfields.h"
#include "simulation/flowmodel.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "terrain/terraingrid.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

using namespace csvfields;
using Problem = GaugeSet::Problem;

// The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
// pass for control characters.
bool fairName(std::string_view name)
{
    for (char c : name)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Grid coordinates of a map point: x from the west edge and y from the
// south edge, in cells, continuous; false outside [0, width] x [0, height]
// (the edges themselves belong to the terrain here).
bool gridPoint(const TerrainGrid& grid, double mx, double my, double& gx, double& gy)
{
    const std::array<double, 6> t = grid.geo.mapTransform(grid.height);
    // The determinant of the map transform; Reader::read has refused a grid that is not invertible
    // before this divides by it.
    const double d = t[1] * t[5] - t[2] * t[4];
    const double dx = mx - t[0], dy = my - t[3];
    const double column = (dx * t[5] - dy * t[2]) / d;
    const double row = (dy * t[1] - dx * t[4]) / d;
    // Written as a negated test so that a NaN is refused too.
    if (!(column >= 0.0 && column <= double(grid.width) && row >= 0.0 && row <= double(grid.height)))
        return false;
    gx = column;
    // The transform counts rows from the north, the grid from the south.
    gy = double(grid.height) - row;
    return true;
}

// +1 when the map keeps the grid's turning sense (north-up rasters), -1 when
// it mirrors it, so that the walk's right is the map's right.
double handedness(const TerrainGrid& grid)
{
    const std::array<double, 6> t = grid.geo.mapTransform(grid.height);
    return t[2] * t[4] - t[1] * t[5] >= 0.0 ? 1.0 : -1.0;
}

// The staircase of cell edges from node (x0, y0) to node (x1, y1): n = nx + ny
// unit steps, each taken along x while the share of x steps done lags the
// share of y steps done, so that the stairs keep to the straight line.
std::vector<GaugeSet::Face> staircase(const TerrainGrid& grid, int x0, int y0, int x1, int y1)
{
    std::vector<GaugeSet::Face> faces;
    const long long nx = std::llabs(x1 - x0), ny = std::llabs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const double turn = handedness(grid);
    int x = x0, y = y0;
    long long i = 0, j = 0;
    while (i < nx || j < ny) {
        GaugeSet::Face face;
        // Compares (i + 1/2) / nx with (j + 1/2) / ny in whole numbers; a tie steps along y. From
        // (0, 0) to (3, 1) the steps are x (1 < 3), y (3 < 3 fails), then x twice as y is done.
        if (j == ny || (i < nx && (2 * i + 1) * ny < (2 * j + 1) * nx)) {
            // Along the edge between rows y - 1 and y: walking east, north
            // is on the left.
            face.x = sx > 0 ? x : x - 1;
            face.y = y;
            face.south = true;
            // The model's discharge is positive north, which is the walk's left when going east,
            // hence the minus sign; going west, sx turns it round.
            face.weight = -double(sx) * turn * grid.cellSizeX;
            x += sx;
            ++i;
        } else {
            // Along the edge between columns x - 1 and x: walking north,
            // east is on the right.
            face.x = x;
            // A step south from node y crosses the side of row y - 1, so y = 5 gives row 4.
            face.y = sy > 0 ? y : y - 1;
            face.south = false;
            face.weight = double(sy) * turn * grid.cellSizeY;
            y += sy;
            ++j;
        }
        faces.push_back(face);
    }
    return faces;
}

// Parses one text for one grid and stops at the first fault. It keeps the names met and the line
// number, so a Reader serves a single text.
class Reader
{
public:
    Reader(const TerrainGrid& grid, GaugeSet::Error& error) : grid(grid), error(error) {}

    bool read(const std::string& text, std::vector<GaugeSet::Gauge>& gauges);

private:
    // Returns false so that a caller can report and give up in one statement.
    bool fail(Problem problem, std::string_view text = {})
    {
        error.problem = problem;
        error.line = lineNumber;
        error.text = std::string(text);
        return false;
    }
    bool readLine(std::string_view line, std::vector<GaugeSet::Gauge>& gauges);
    bool place(std::string_view where, GaugeSet::Gauge& gauge);

    const TerrainGrid& grid;
    GaugeSet::Error& error;
    // std::less<> lets a string_view be looked up without building a string. Names compare by
    // case: Weir and weir are two gauges.
    std::set<std::string, std::less<>> names;
    bool headerSeen = false;
    int lineNumber = 0;
};

bool Reader::read(const std::string& text, std::vector<GaugeSet::Gauge>& gauges)
{
    if (text.size() > GaugeSet::maxTextSize)
        return fail(Problem::TooLarge);
    if (!grid.geo.invertible(grid.height) || grid.width <= 0 || grid.height <= 0)
        return fail(Problem::NotInvertible);
    const std::string_view body = withoutByteOrderMark(text);
    std::size_t start = 0;
    // An unterminated last line is read as well; start then passes the size and ends the loop.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        ++lineNumber;
        if (end - start > GaugeSet::maxLineLength)
            return fail(Problem::LineTooLong);
        if (!readLine(body.substr(start, end - start), gauges))
            return false;
        start = end + 1;
    }
    if (!headerSeen) {
        // The fault belongs to the whole file, not to its last line.
        lineNumber = 0;
        return fail(Problem::NoHeader);
    }
    return true;
}

bool Reader::readLine(std::string_view line, std::vector<GaugeSet::Gauge>& gauges)
{
    // The comment goes before the split, so commas in it do not count as separators.
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    line = trim(line);
    if (line.empty())
        return true;
    std::string_view fields[2];
    int count = 0;
    const bool two = splitFields(line, fields, 2, &count) && count == 2;
    if (!headerSeen) {
        if (!two || !sameWord(fields[0], "name") || !sameWord(fields[1], "where"))
            return fail(Problem::BadHeader, line);
        headerSeen = true;
        return true;
    }
    if (!two)
        return fail(Problem::BadRow, line);
    if (fields[0].empty())
        return fail(Problem::EmptyName, line);
    if (!fairName(fields[0]))
        return fail(Problem::BadName, fields[0]);
    if (names.count(fields[0]))
        return fail(Problem::DuplicateName, fields[0]);
    if (gauges.size() >= GaugeSet::maxGauges)
        return fail(Problem::TooMany);
    GaugeSet::Gauge gauge;
    gauge.name = std::string(fields[0]);
    if (!place(fields[1], gauge))
        return false;
    names.insert(gauge.name);
    gauges.push_back(std::move(gauge));
    return true;
}

// Tells a point from a line by the count of numbers alone; parseNumbers gives -1 for a bad word or
// a fifth number, which is refused here as well.
bool Reader::place(std::string_view where, GaugeSet::Gauge& gauge)
{
    std::array<double, 4> p{};
    const int n = parseNumbers(where, p.data(), 4);
    if (n != 2 && n != 4)
        return fail(Problem::BadWhere, where);
    if (n == 2) {
        double column = 0.0, row = 0.0;
        if (!grid.geo.mapToPixel(p[0], p[1], grid.width, grid.height, &column, &row))
            return fail(Problem::Outside, where);
        gauge.cell = GeoReference::cellAtPixel(column, row, grid.width, grid.height);
        if (grid.isNoData(gauge.cell))
            return fail(Problem::NoData, where);
        return true;
    }
    gauge.line = true;
    double gx0 = 0.0, gy0 = 0.0, gx1 = 0.0, gy1 = 0.0;
    if (!gridPoint(grid, p[0], p[1], gx0, gy0) || !gridPoint(grid, p[2], p[3], gx1, gy1))
        return fail(Problem::Outside, where);
    if (p[0] == p[2] && p[1] == p[3])
        return fail(Problem::ZeroLength, where);
    // Both ends lie within the grid's limits, so rounding gives nodes from 0 to width and from 0
    // to height.
    gauge.faces = staircase(grid, int(std::lround(gx0)), int(std::lround(gy0)),
                            int(std::lround(gx1)), int(std::lround(gy1)));
    // Ends that differ may still round to one node: (2.1, 3.2) and (2.4, 3.4) both give (2, 3).
    if (gauge.faces.empty())
        return fail(Problem::NoFace, where);
    return true;
}

} // namespace

bool GaugeSet::read(const std::string& text, const TerrainGrid& grid, Error* error)
{
    Error ignored;
    Error& e = error ? *error : ignored;
    e = Error();
    try {
        // Gauges collect in a local list, so a fault halfway through the text leaves the present
        // gauges and samples as they were.
        std::vector<Gauge> read;
        Reader reader(grid, e);
        if (!reader.read(text, read))
            return false;
        gauges = std::move(read);
        samples.clear();
        return true;
    } catch (...) {
        // An exception while parsing, such as a failed allocation, is reported as a text too
        // large.
        e.problem = Problem::TooLarge;
        return false;
    }
}

double GaugeSet::faceFlow(const Face& face, const FlowModel& model, int firstRow)
{
    // Faces carry terrain rows, the model its own: with firstRow 100, row 120 is the model's row
    // 20.
    const int y = face.y - firstRow;
    return face.weight * (face.south ? model.faceDischargeY(face.x, y) : model.faceDischargeX(face.x, y));
}

// A line fills only the discharge and a point only the other three; the rest stay 0. Line faces
// are read with firstRow 0, so grid and model must cover the whole terrain.
GaugeSet::Reading GaugeSet::reading(const Gauge& gauge, const TerrainGrid& grid,
                                    const FlowModel& model) const
{
    Reading r;
    if (gauge.line) {
        for (const Face& f : gauge.faces)
            r.discharge += faceFlow(f, model, 0);
        return r;
    }
    double east = 0.0, north = 0.0;
    model.velocity(grid, gauge.cell, east, north);
    r.depth = grid.water[gauge.cell];
    r.level = grid.altitude[gauge.cell] + r.depth;
    r.speed = std::sqrt(east * east + north * north);
    return r;
}

void GaugeSet::sample(const TerrainGrid& grid, const FlowModel& model, double time)
{
    Sample s;
    s.time = time;
    s.readings.reserve(gauges.size());
    for (const Gauge& g : gauges)
        s.readings.push_back(reading(g, grid, model));
    samples.push_back(std::move(s));
}

// Writes the two counts, then for each sample its time and four numbers per gauge: 3 gauges and 2
// samples make 2 * 13 = 26 doubles. restoreSamples reads the same order.
void GaugeSet::saveSamples(StateWriter& state) const
{
    state.putU64(gauges.size());
    state.putU64(samples.size());
    std::vector<double> values;
    for (const Sample& s : samples) {
        values.push_back(s.time);
        for (const Reading& r : s.readings)
            values.insert(values.end(), {r.depth, r.level, r.speed, r.discharge});
    }
    state.putArray(values);
}

// The gauges must be read first, as their number sets the layout. On failure the present samples
// stay.
bool GaugeSet::restoreSamples(StateReader& state)
{
    const std::uint64_t count = state.getU64();
    const std::uint64_t taken = state.getU64();
    const double each = 1.0 + 4.0 * double(gauges.size());
    // The product is taken in double because a damaged count could wrap around in integers; these
    // tests come before memory is sized from the count.
    if (!state.ok() || count != gauges.size() || double(taken) * double(gauges.size()) > maxReadings
        || !state.fits(std::size_t(taken), std::size_t(each) * sizeof(double)))
        return false;
    std::vector<double> values;
    if (!state.getArray(values, std::size_t(taken) * std::size_t(each)))
        return false;
    std::vector<Sample> restored(static_cast<std::size_t>(taken));
    const double* v = values.data();
    for (Sample& s : restored) {
        s.time = *v++;
        s.readings.resize(gauges.size());
        for (Reading& r : s.readings) {
            r = {v[0], v[1], v[2], v[3]};
            v += 4;
        }
    }
    samples.swap(restored);
    return true;
}
