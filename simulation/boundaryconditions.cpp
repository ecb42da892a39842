/*
 * Turns boundary text into conditions on a given grid, or into one error that says what was wrong
 * and on which line. The three read overloads lead to one Reader: the stream version collects the
 * text first, and the string-error version wraps the structured one. Reader goes line by line,
 * skips comments and blanks, takes the first remaining line as the header and sends later rows to
 * an edge, an edge range, a level site or a source. Map coordinates become cell indices when a
 * place is first met, and later rows for that place extend its time series. The first failure ends
 * the reading, and the caller's conditions are replaced after the last line has passed, so a
 * refused text leaves them as they were.
 */
#include "simulation/boundaryconditions.h"

#include "simulation/csvfields.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <istream>
#include <map>
#include <string_view>
#include <utility>

namespace {

using namespace csvfields;

// Columns are matched by position, so the header must name these four in this order.
const char* const headerFields[4] = {"where", "kind", "time_s", "value"};

// Where a row applies: an edge, with a range along it (2 coordinates) or
// none, or a point (2 coordinates) or a line (4).
struct Place {
    // Index into edgeNames, or -1 for a point or line.
    int edge = -1;
    // How many of the coordinates were given; the rest stay zero, which lets the array serve as
    // part of a map key.
    int count = 0;
    std::array<double, 4> coordinates{};
};

// The position of a name is used as the edge's number: it indexes conditions.edges, is cast to
// BoundaryConditions::Edge and is compared with West and East. The order here must therefore agree
// with that enum.
const char* const edgeNames[4] = {"north", "south", "east", "west"};

// The edge that s names, or -1.
int edgeNamed(std::string_view s)
{
    for (int e = 0; e < 4; ++e)
        if (sameWord(s, edgeNames[e]))
            return e;
    return -1;
}

// Reads the numbers of s separated by blanks into place's coordinates,
// after an edge's name if s starts with one. False if a word is no number
// or there are more than four.
bool parsePlaceWords(std::string_view s, Place* place)
{
    std::string_view numbers = s;
    // For "west 0 500" the first word gives edge 3 and leaves " 0 500" for the numbers. A first
    // word that names no edge stays part of the numbers, so "10 20" is read whole.
    const std::size_t first = s.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
        const std::size_t end = s.find_first_of(" \t", first);
        const std::string_view word =
            s.substr(first, end == std::string_view::npos ? end : end - first);
        // The edge is stored before the numbers are checked and stays set if they fail: readRow
        // looks at it to choose between BadRange and BadWhere. The test on end matters for a bare
        // "north", where substr(npos) would throw.
        if ((place->edge = edgeNamed(word)) >= 0)
            numbers = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    const int n = parseNumbers(numbers, place->coordinates.data(), 4);
    if (n < 0)
        return false;
    place->count = n;
    return true;
}

bool parsePlace(std::string_view s, Place* place)
{
    if (!parsePlaceWords(s, place))
        return false;
    // An edge stands alone or with two coordinates along it; one, three or four are refused.
    if (place->edge >= 0)
        return place->count == 0 || place->count == 2;
    return place->count == 2 || place->count == 4;
}

// Writes kind only on a match; the words are compared by sameWord, as the edge names and the
// header are.
bool parseKind(std::string_view s, BoundaryConditions::Kind* kind)
{
    using Kind = BoundaryConditions::Kind;
    const std::pair<const char*, Kind> kinds[4] = {
        {"closed", Kind::Closed}, {"free", Kind::Free}, {"level", Kind::Level}, {"discharge", Kind::Discharge}};
    for (const auto& k : kinds)
        if (sameWord(s, k.first)) {
            *kind = k.second;
            return true;
        }
    return false;
}

// The word for a kind as it is written in the file, for use in error messages. The final return
// covers a value outside the enum.
const char* kindName(BoundaryConditions::Kind kind)
{
    switch (kind) {
    case BoundaryConditions::Kind::Closed: return "closed";
    case BoundaryConditions::Kind::Free: return "free";
    case BoundaryConditions::Kind::Level: return "level";
    case BoundaryConditions::Kind::Discharge: return "discharge";
    }
    return "";
}

using ReadError = BoundaryConditions::ReadError;
using Problem = ReadError::Problem;

// Holds the state of a single read, so one Reader serves one text: the conditions built so far,
// the indices of places already seen and the current line. It refers to the grid without owning
// it, and the grid must outlive it.
class Reader
{
public:
    explicit Reader(const TerrainGrid& grid) : grid(grid) {}

    bool read(const std::string& text, BoundaryConditions* result, ReadError* error);

private:
    // Records the problem with the current line and returns false, so that callers can write
    // return fail(...). The views point into the text being read, hence the copies into strings.
    bool fail(Problem problem, std::string_view text = {}, std::string_view other = {})
    {
        error_.problem = problem;
        error_.line = lineNumber;
        error_.text = std::string(text);
        error_.other = std::string(other);
        return false;
    }
    bool readLine(std::string_view line);
    bool readHeader(std::string_view line);
    bool readRow(std::string_view* fields);
    bool addPoint(TimeSeries& series, std::string_view time, std::string_view value,
                  std::string_view where, bool positive);
    bool placeCells(const Place& place, std::string_view where, std::vector<std::size_t>* cells);
    bool edgeRow(BoundaryConditions::EdgeCondition& edge, bool& named, BoundaryConditions::Kind kind,
                 std::string_view time, std::string_view value, std::string_view where);
    bool stretchRow(const Place& place, BoundaryConditions::Kind kind, std::string_view time,
                    std::string_view value, std::string_view where);
    bool siteRow(const Place& place, BoundaryConditions::Kind kind, std::string_view time,
                 std::string_view value, std::string_view where);
    bool stretchCells(const Place& place, std::string_view where, BoundaryConditions::EdgeStretch* stretch);

    const TerrainGrid& grid;
    BoundaryConditions conditions;
    // Whether each edge was named, and whether a source's coordinates were
    // seen already (exactly the same numbers) and at which index.
    bool named[4] = {false, false, false, false};
    std::map<std::pair<int, std::array<double, 4>>, std::size_t> sourceIndex;
    // The same for levels at points and lines, and for edge ranges (the
    // edge in place of the count), with whether each range was named.
    std::map<std::pair<int, std::array<double, 4>>, std::size_t> levelIndex;
    std::map<std::pair<int, std::array<double, 4>>, std::size_t> stretchIndex;
    // Runs parallel to conditions.stretches: both grow together in stretchRow and share an index.
    std::vector<bool> stretchNamed;
    // Time points over all series together, checked against maxPoints in addPoint.
    std::size_t points = 0;
    bool headerSeen = false;
    // Counted from 1 once reading starts, with blank and comment lines included, so it matches
    // what an editor shows.
    int lineNumber = 0;
    ReadError error_;
};

bool Reader::read(const std::string& text, BoundaryConditions* result, ReadError* error)
{
    if (text.size() > BoundaryConditions::maxTextSize) {
        *error = {Problem::TooLarge, 0, {}, {}};
        return false;
    }
    if (!grid.geo.invertible(grid.height)) {
        *error = {Problem::NotInvertible, 0, {}, {}};
        return false;
    }
    const std::string_view body = withoutByteOrderMark(text);
    std::size_t start = 0;
    // The comparison is <= so that text after the last newline, even empty, is still a line. For
    // "ab\ncd" (size 5) the lines start at 0 and 3, then start becomes 6 and the loop ends; an
    // empty text gives one empty line and then NoHeader.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        ++lineNumber;
        // The length is that of the raw line, with its comment and surrounding blanks.
        if (end - start > BoundaryConditions::maxLineLength) {
            fail(Problem::LineTooLong);
            *error = error_;
            return false;
        }
        if (!readLine(body.substr(start, end - start))) {
            *error = error_;
            return false;
        }
        start = end + 1;
    }
    // Reached with nothing but blanks and comments in the text. A header without rows is accepted
    // and gives default conditions.
    if (!headerSeen) {
        *error = {Problem::NoHeader, 0, {}, {}};
        return false;
    }
    *result = std::move(conditions);
    return true;
}

bool Reader::readLine(std::string_view line)
{
    // The cut comes before the fields are split, so a # cannot be part of a field.
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    line = trim(line);
    if (line.empty())
        return true;
    if (!headerSeen)
        return readHeader(line);
    std::string_view fields[4];
    int count = 0;
    // Exactly four fields are needed even where some are empty: a closed edge is written
    // "north,closed,,".
    if (!splitFields(line, fields, 4, &count) || count != 4)
        return fail(Problem::FieldCount);
    return readRow(fields);
}

bool Reader::readHeader(std::string_view line)
{
    std::string_view fields[4];
    int count = 0;
    // Once ok is false the loop does not run, so fields that splitting left unset are not
    // compared.
    bool ok = splitFields(line, fields, 4, &count) && count == 4;
    for (int i = 0; ok && i < 4; ++i)
        ok = sameWord(fields[i], headerFields[i]);
    if (!ok)
        return fail(Problem::BadHeader);
    headerSeen = true;
    return true;
}

// Parses the place and kind, then picks the handler. Edge rows come first because edges and ranges
// take the four kinds, while points and lines take just level or discharge.
bool Reader::readRow(std::string_view* fields)
{
    using Kind = BoundaryConditions::Kind;
    const std::string_view where = fields[0];
    Place place;
    if (!parsePlace(where, &place)) {
        if (place.edge >= 0)
            return fail(Problem::BadRange, where);
        return fail(Problem::BadWhere, where);
    }
    Kind kind = Kind::Closed;
    if (!parseKind(fields[1], &kind))
        return fail(Problem::BadKind, fields[1]);
    const std::string_view time = fields[2];
    const std::string_view value = fields[3];

    if (place.edge >= 0 && place.count == 0)
        return edgeRow(conditions.edges[place.edge], named[place.edge], kind, time, value, where);
    if (place.edge >= 0)
        return stretchRow(place, kind, time, value, where);
    if (kind == Kind::Level)
        return siteRow(place, kind, time, value, where);
    if (kind != Kind::Discharge)
        return fail(Problem::SiteKind, kindName(kind));
    // The count is part of the key because unused coordinates are zero: the point "10 20" and the
    // line "10 20 0 0" have the same array but differ as 2 and 4. Numbers are compared, not
    // spelling, so "10 20" and "10.0 20" are one place.
    const auto key = std::make_pair(place.count, place.coordinates);
    // A place is either a level or a discharge; siteRow makes the opposite check.
    if (levelIndex.count(key))
        return fail(Problem::AlreadyLevel, where);
    auto found = sourceIndex.find(key);
    if (found == sourceIndex.end()) {
        // The limit applies to new places; further rows for a known one still pass when the list
        // is full.
        if (conditions.sources.size() >= BoundaryConditions::maxSources)
            return fail(Problem::TooManySources);
        BoundaryConditions::Source source;
        source.where = std::string(where);
        // The cells are found before the source is added, so sources and sourceIndex stay in step.
        if (!placeCells(place, where, &source.cells))
            return false;
        conditions.sources.push_back(std::move(source));
        // The map keeps an index, not a pointer, since a later push_back may move the sources.
        found = sourceIndex.emplace(key, conditions.sources.size() - 1).first;
    }
    return addPoint(conditions.sources[found->second].discharge, time, value, where, false);
}

// A row of an edge's condition, or of a stretch's; named says whether one
// came before.
bool Reader::edgeRow(BoundaryConditions::EdgeCondition& edge, bool& named, BoundaryConditions::Kind kind,
                     std::string_view time, std::string_view value, std::string_view where)
{
    using Kind = BoundaryConditions::Kind;
    // The first row fixes the kind. After "north,free,," a row "north,level,0,5" fails with
    // EdgeAlready, which reports the earlier kind.
    if (named && edge.kind != kind)
        return fail(Problem::EdgeAlready, where, kindName(edge.kind));
    // Must be saved before named is set, or the checks below would take a first row for a repeated
    // one.
    const bool again = named;
    named = true;
    edge.kind = kind;
    // A closed row carries no data, so repeating it is harmless and accepted.
    if (kind == Kind::Closed) {
        if (!time.empty() || !value.empty())
            return fail(Problem::ClosedTakesNothing);
        return true;
    }
    // Free without a value has no slope series. It may appear once, and not after rows that gave a
    // slope, since again is then true as well.
    if (kind == Kind::Free && value.empty()) {
        if (!time.empty())
            return fail(Problem::TimeNeedsValue);
        if (again)
            return fail(Problem::NamedTwice, where);
        return true;
    }
    // The reverse mix: an earlier free row without a slope left the series empty, and a slope may
    // not follow it.
    if (kind == Kind::Free && again && edge.series.times.empty())
        return fail(Problem::FreeSeries);
    return addPoint(edge.series, time, value, where, kind == Kind::Free);
}

bool Reader::stretchRow(const Place& place, BoundaryConditions::Kind kind, std::string_view time,
                        std::string_view value, std::string_view where)
{
    // The coordinates are kept in the order given, so rows that continue a range must repeat that
    // order. "west 500 0" after "west 0 500" counts as a new range and is refused as overlapping.
    const auto key = std::make_pair(place.edge, place.coordinates);
    auto found = stretchIndex.find(key);
    if (found == stretchIndex.end()) {
        if (conditions.stretches.size() >= BoundaryConditions::maxSources)
            return fail(Problem::TooManyStretches);
        BoundaryConditions::EdgeStretch stretch;
        stretch.edge = BoundaryConditions::Edge(place.edge);
        stretch.where = std::string(where);
        if (!stretchCells(place, where, &stretch))
            return false;
        conditions.stretches.push_back(std::move(stretch));
        stretchNamed.push_back(false);
        found = stretchIndex.emplace(key, conditions.stretches.size() - 1).first;
    }
    // Elements of vector<bool> cannot be bound to the bool& that edgeRow takes, so the flag is
    // copied out and then written back.
    bool named = stretchNamed[found->second];
    const bool ok = edgeRow(conditions.stretches[found->second].condition, named, kind, time, value, where);
    stretchNamed[found->second] = named;
    return ok;
}

// The cells of an edge whose centres lie within the range, which may not
// overlap another range of the edge.
bool Reader::stretchCells(const Place& place, std::string_view where, BoundaryConditions::EdgeStretch* stretch)
{
    const int e = place.edge;
    // West and east ranges are measured in map y, north and south ones in map x.
    const bool alongY = e == BoundaryConditions::West || e == BoundaryConditions::East;
    // The two ends may come in either order.
    const double low = std::min(place.coordinates[0], place.coordinates[1]);
    const double high = std::max(place.coordinates[0], place.coordinates[1]);
    const int length = BoundaryConditions::edgeLength(e, grid.width, grid.height);
    // A half-open range of positions along the edge, with -1 for none yet. With centres at 5, 15,
    // 25 and 35, the range 10 to 30 takes positions 1 and 2, so begin is 1 and end is 3.
    int begin = -1, end = -1;
    for (int i = 0; i < length; ++i) {
        const std::size_t cell = BoundaryConditions::edgeCell(e, i, grid.width, grid.height);
        double x = 0.0, y = 0.0;
        // Cell indices run row by row, so the remainder by the width is the column and the
        // quotient the row.
        grid.geo.cellCentre(int(cell % std::size_t(grid.width)), int(cell / std::size_t(grid.width)), grid.height,
                            &x, &y);
        const double along = alongY ? y : x;
        if (along >= low && along <= high) {
            if (begin < 0)
                begin = i;
            end = i + 1;
        }
    }
    // A range can fall between two centres, such as 6 to 14 with centres at 5 and 15.
    if (begin < 0)
        return fail(Problem::CoversNoCell, where);
    // With half-open ranges, neighbours may touch: [1,3) and [3,5) pass because 3 < 3 is false.
    // Only other ranges are compared; a condition for the whole edge may stand beside them.
    for (const BoundaryConditions::EdgeStretch& other : conditions.stretches)
        if (other.edge == e && other.begin < end && begin < other.end)
            return fail(Problem::Overlaps, where, other.where);
    stretch->begin = begin;
    stretch->end = end;
    return true;
}

// The kind has no name because readRow sends only level rows here. Otherwise it works as the
// source branch of readRow does, with its own list, index and limit.
bool Reader::siteRow(const Place& place, BoundaryConditions::Kind, std::string_view time, std::string_view value,
                     std::string_view where)
{
    const auto key = std::make_pair(place.count, place.coordinates);
    if (sourceIndex.count(key))
        return fail(Problem::AlreadyDischarge, where);
    auto found = levelIndex.find(key);
    if (found == levelIndex.end()) {
        if (conditions.levels.size() >= BoundaryConditions::maxSources)
            return fail(Problem::TooManyLevels);
        BoundaryConditions::LevelSite site;
        site.where = std::string(where);
        if (!placeCells(place, where, &site.cells))
            return false;
        conditions.levels.push_back(std::move(site));
        found = levelIndex.emplace(key, conditions.levels.size() - 1).first;
    }
    return addPoint(conditions.levels[found->second].level, time, value, where, false);
}

// Appends one point to a series after checking it, so times and values keep equal lengths and
// times strictly increase. The flag positive is set for slopes of free edges; levels and
// discharges may be zero or negative.
bool Reader::addPoint(TimeSeries& series, std::string_view time, std::string_view value,
                      std::string_view where, bool positive)
{
    double t = 0.0, v = 0.0;
    if (!parseNumber(time, &t))
        return fail(Problem::BadTime, time);
    if (!parseNumber(value, &v))
        return fail(Problem::BadValue, value);
    // Written as a negated <= so that a NaN would fail too.
    if (!(std::fabs(v) <= BoundaryConditions::maxValue))
        return fail(Problem::ValueRange, value);
    if (positive && !(v > 0.0))
        return fail(Problem::SlopeNotPositive, value);
    // Equal times are refused as well: after 0 and 600, another 600 fails. Rows of different
    // places may interleave, since each series is compared with its own last time.
    if (!series.times.empty() && !(t > series.times.back()))
        return fail(Problem::TimeNotAfter, time, where);
    // Counted before the comparison, so exactly maxPoints points are accepted.
    if (++points > BoundaryConditions::maxPoints)
        return fail(Problem::TooManyPoints);
    series.times.push_back(t);
    series.values.push_back(v);
    return true;
}

// Finds the cells of a point or line. Success leaves at least one cell, all with data and without
// duplicates.
bool Reader::placeCells(const Place& place, std::string_view where, std::vector<std::size_t>* cells)
{
    const GeoReference& geo = grid.geo;
    const int width = grid.width, height = grid.height;
    double c0 = 0.0, r0 = 0.0, c1 = 0.0, r1 = 0.0;
    const auto& p = place.coordinates;
    if (!geo.mapToPixel(p[0], p[1], width, height, &c0, &r0))
        return fail(Problem::PointOutside, where);
    if (place.count == 2) {
        const std::size_t cell = GeoReference::cellAtPixel(c0, r0, width, height);
        // A point has just this one cell, so missing data there is an error, whereas a line skips
        // such cells and fails when none remain.
        if (grid.isNoData(cell))
            return fail(Problem::PointNoData, where);
        cells->push_back(cell);
        return true;
    }
    if (!geo.mapToPixel(p[2], p[3], width, height, &c1, &r1))
        return fail(Problem::LineOutside, where);
    // Four samples per cell crossed: every cell the line runs through
    // noticeably is met. Both ends lie in the grid, so the count is bounded.
    const double span = std::max(std::fabs(c1 - c0), std::fabs(r1 - r0));
    // A span of 2.5 cells gives ceil(10) + 1 = 11 samples, 0.25 cells apart, with both ends
    // included. A line whose ends coincide gives one sample, and f is then set to 0 to avoid 0/0.
    const std::size_t samples = std::size_t(std::ceil(span * 4.0)) + 1;
    for (std::size_t k = 0; k < samples; ++k) {
        const double f = samples == 1 ? 0.0 : double(k) / double(samples - 1);
        const std::size_t cell =
            GeoReference::cellAtPixel(c0 + (c1 - c0) * f, r0 + (r1 - r0) * f, width, height);
        if (!grid.isNoData(cell))
            cells->push_back(cell);
    }
    // Neighbouring samples mostly hit the same cell. Sorting brings equal indices together, which
    // unique needs; the cells end up in index order, not in order along the line.
    std::sort(cells->begin(), cells->end());
    cells->erase(std::unique(cells->begin(), cells->end()), cells->end());
    if (cells->empty())
        return fail(Problem::LineNoData, where);
    return true;
}

} // namespace

int BoundaryConditions::edgeLength(int edge, int width, int height)
{
    return edge == North || edge == South ? width : height;
}

// Rows count from the south: north is the last row and south the first. In a grid 4 wide and 3
// high, position 1 is cell 9 on the north edge, 1 on the south, 7 on the east and 4 on the west.
// The conversion to size_t comes before multiplying, so large grids do not overflow int.
std::size_t BoundaryConditions::edgeCell(int edge, int i, int width, int height)
{
    const std::size_t w = std::size_t(width), k = std::size_t(i);
    switch (edge) {
    case North: return std::size_t(height - 1) * w + k;
    case South: return k;
    case East: return k * w + w - 1;
    default: return k * w;
    }
}

bool BoundaryConditions::read(const std::string& text, const TerrainGrid& grid, ReadError* error)
{
    ReadError ignored;
    ReadError& told = error ? *error : ignored;
    try {
        // Checked before a Reader exists, as its cell arithmetic divides by the width.
        if (grid.width <= 0 || grid.height <= 0) {
            told = {Problem::EmptyGrid, 0, {}, {}};
            return false;
        }
        Reader reader(grid);
        return reader.read(text, this, &told);
    } catch (...) {
        // Whatever was thrown is reported as out of memory; no exception leaves through here.
        told = {Problem::OutOfMemory, 0, {}, {}};
        return false;
    }
}

// Writes error on failure and leaves it alone on success.
bool BoundaryConditions::read(const std::string& text, const TerrainGrid& grid, std::string* error)
{
    ReadError told;
    // The this-> is needed: the local variable read already hides the method within its own
    // initializer.
    const bool read = this->read(text, grid, &told);
    if (!read && error)
        *error = told.english();
    return read;
}

bool BoundaryConditions::read(std::istream& in, const TerrainGrid& grid, std::string* error)
{
    std::string ignored;
    std::string& message = error ? *error : ignored;
    std::string text;
    // Reading to the end sets failbit, which must not throw here.
    const std::ios::iostate thrown = in.exceptions();
    try {
        in.exceptions(std::ios::goodbit);
        char buffer[65536];
        // The last, short read sets failbit and eofbit, which ends the loop after its gcount
        // characters were appended.
        while (in) {
            in.read(buffer, sizeof buffer);
            text.append(buffer, std::size_t(in.gcount()));
            // Checked after each block, so an oversized stream is given up at most one buffer past
            // the limit.
            if (text.size() > maxTextSize) {
                message = ReadError{Problem::TooLarge, 0, {}, {}}.english();
                return false;
            }
        }
        if (in.bad()) {
            message = ReadError{Problem::CannotRead, 0, {}, {}}.english();
            // The state bit is cleared before the caller's exception mask returns, because
            // exceptions() throws at once if a bit it covers is set.
            in.clear(in.rdstate() & ~std::ios::badbit);
            in.exceptions(thrown);
            return false;
        }
        // Reaching the end is no error for the caller, so both bits go before the mask is
        // restored; otherwise a mask with failbit would throw here and turn a good read into
        // CannotRead.
        in.clear(in.rdstate() & ~(std::ios::failbit | std::ios::eofbit));
        in.exceptions(thrown);
    } catch (...) {
        message = ReadError{Problem::CannotRead, 0, {}, {}}.english();
        return false;
    }
    return read(text, grid, error);
}

std::string BoundaryConditions::ReadError::english() const
{
    const std::string q = "'" + text + "'";
    std::string why;
    switch (problem) {
    case Problem::TooLarge: return "the file is larger than " + std::to_string(maxTextSize >> 20) + " MiB";
    case Problem::NotInvertible: return "the grid's georeferencing cannot be inverted";
    case Problem::NoHeader: return "no header line (where,kind,time_s,value)";
    case Problem::EmptyGrid: return "the grid is empty";
    case Problem::OutOfMemory: return "out of memory while reading the boundary file";
    case Problem::CannotRead: return "the boundary file could not be read";
    case Problem::LineTooLong: why = "longer than " + std::to_string(maxLineLength) + " characters"; break;
    case Problem::FieldCount: why = "expected 4 fields (where,kind,time_s,value)"; break;
    case Problem::BadHeader: why = "expected the header where,kind,time_s,value"; break;
    case Problem::BadRange:
        why = "an edge's range is its name and two map coordinates along it ('west 0 500'), not " + q;
        break;
    case Problem::BadWhere: why = "where must be north, south, east, west, 'x y' or 'x1 y1 x2 y2', not " + q; break;
    case Problem::BadKind: why = "kind must be closed, free, level or discharge, not " + q; break;
    // Here text is the kind's name from kindName, not the place, so it is shown without quotes.
    case Problem::SiteKind: why = "a point or line takes only a discharge or a level, not " + text; break;
    case Problem::AlreadyLevel: why = q + " is already level"; break;
    case Problem::TooManySources: why = "more than " + std::to_string(maxSources) + " points and lines"; break;
    case Problem::EdgeAlready: why = text + " is already " + other; break;
    case Problem::ClosedTakesNothing: why = "a closed edge takes no time or value"; break;
    case Problem::TimeNeedsValue: why = "a time needs a value (the slope)"; break;
    case Problem::NamedTwice: why = text + " is named twice"; break;
    case Problem::FreeSeries: why = "a free edge takes either a slope series or none"; break;
    case Problem::TooManyStretches: why = "more than " + std::to_string(maxSources) + " edge ranges"; break;
    case Problem::CoversNoCell: why = q + " covers no cell of the edge"; break;
    case Problem::Overlaps: why = q + " overlaps '" + other + "'"; break;
    case Problem::AlreadyDischarge: why = q + " is already discharge"; break;
    case Problem::TooManyLevels:
        why = "more than " + std::to_string(maxSources) + " levels at points and lines";
        break;
    case Problem::BadTime: why = "time_s must be a finite number, not " + q; break;
    case Problem::BadValue: why = "value must be a finite number, not " + q; break;
    case Problem::ValueRange: why = "value must lie between -1e6 and 1e6, not " + q; break;
    case Problem::SlopeNotPositive: why = "a free edge's slope must be positive, not " + q; break;
    case Problem::TimeNotAfter: why = "time " + text + " is not after the previous time of " + other; break;
    case Problem::TooManyPoints: why = "more than " + std::to_string(maxPoints) + " time points"; break;
    case Problem::PointOutside: why = "point " + q + " lies outside the grid"; break;
    case Problem::PointNoData: why = "point " + q + " lies on a cell without data"; break;
    case Problem::LineOutside: why = "line " + q + " ends outside the grid"; break;
    case Problem::LineNoData: why = "line " + q + " crosses only cells without data"; break;
    }
    return "line " + std::to_string(line) + ": " + why;
}
