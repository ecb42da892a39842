/*
 * Turns the end state of a run into PNG maps, gauge curves and an HTML page. A map takes three
 * steps: mapShape fixes its size, paintCells writes shaded and tinted pixels straight into the
 * image, and a frame function then draws border, legend and scale bar with a painter. Painting and
 * framing are apart so that a terrain shared in bands can be painted piecewise and gathered on
 * process 0 before the frame goes on. The single-process and the shared path meet in
 * writeStudyFiles, which draws the curves, writes the pictures and builds the page last.
 */
#include "app/studyreport.h"

#include "io/localfile.h"
#include "parallel/bandshare.h"
#include "simulation/gaugeset.h"
#include "simulation/hazardrating.h"
#include "simulation/outputlayers.h"
#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace {

// Pixels of the longest side of the map.
const int mapSide = 900;
// Width of the column right of the map that holds the legend.
const int legendWidth = 170;
// Also the offset of the map's first pixel in the image, so painting, gathering and framing must
// all add the same value.
const int margin = 20;

// Three stops, shallow to deep, that depthColour joins with two straight blends.
const QColor ramp[] = {QColor(0xc6, 0xec, 0xff), QColor(0x3f, 0xa0, 0xe0), QColor(0x08, 0x30, 0x6b)};

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. The callers keep t between the two.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Rows of a terrain held by a grid: terrain row y is the grid's row
// y - first, and the terrain is height rows high (the grid itself, or a
// band of a terrain shared among processes with its halo rows).
struct HeldRows {
    // Held by reference: the grid must outlive this view.
    const TerrainGrid& grid;
    // Zero when the grid is the whole terrain.
    int first;
    // The terrain's height, not the grid's, so that edge tests are made against the real edge and
    // not against the end of a band.
    int height;

    // Row y must be one the grid holds, since the index is unsigned and a row below first would
    // wrap round. With width 100 and first 40, cell (3, 42) is 3 + 2 * 100 = 203.
    std::size_t cell(int x, int y) const
    {
        return std::size_t(x) + std::size_t(y - first) * std::size_t(grid.width);
    }
};

// Light from the north-west, 45 degrees up: the grey of a cell's slope.
double shade(const HeldRows& rows, int x, int y)
{
    const TerrainGrid& g = rows.grid;
    // Neighbours beyond the terrain take the altitude of the nearest edge cell. Inside it, a
    // band's outermost painted rows read the row next to them, which must therefore be held as a
    // halo row.
    const auto z = [&](int cx, int cy) {
        cx = std::clamp(cx, 0, g.width - 1);
        cy = std::clamp(cy, 0, rows.height - 1);
        return g.altitude[rows.cell(cx, cy)];
    };
    const double dzdx = (z(x + 1, y) - z(x - 1, y)) / (2.0 * g.cellSizeX);
    const double dzdy = (z(x, y + 1) - z(x, y - 1)) / (2.0 * g.cellSizeY);
    // Normal (-dzdx, -dzdy, 1); light (-1, 1, sqrt 2) / 2 (west, north, up).
    const double n = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
    // Dot product of the unit normal and the light, which already has length 1. Level ground gives
    // sqrt(2) / 2, about 0.71.
    const double lit = (dzdx - dzdy + std::sqrt(2.0)) / (2.0 * n);
    // The 0.35 is ambient light, so that slopes turned away keep some grey: level ground comes out
    // near 0.81, a slope facing the light at 1.
    return std::clamp(0.35 + 0.65 * lit, 0.0, 1.0);
}

// The terrain's place on a map: pixels per cell and the picture's size.
struct MapShape {
    // Below 1 when the terrain has more cells than the map has pixels; a pixel then shows one cell
    // of those it covers, with no averaging.
    double scale;
    int w;
    int h;
};

// One scale serves both axes, so the longer side gets mapSide pixels: 1800 by 600 cells give scale
// 0.5 and 900 by 300 pixels. The floor of 1 matters for thin terrains: 4000 by 1 cells would round
// to a height of 0.
MapShape mapShape(int width, int height)
{
    const double scale = double(mapSide) / std::max(width, height);
    return {scale, std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

QImage blankMap(const MapShape& m)
{
    // Across, the three margins lie left of the map, between map and legend, and right of the
    // legend. The extra height below holds the scale bar, and the minimum of 360 leaves room for
    // the legend beside a flat map.
    QImage image(m.w + legendWidth + 3 * margin, std::max(m.h + 3 * margin + 30, 360),
                 QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and cells without data are never painted, so this white
    // is what shows there.
    image.fill(Qt::white);
    return image;
}

// The terrain row of the map's pixel row py; the first is the terrain's northern edge.
int terrainRow(const MapShape& m, int height, int py)
{
    // Pixel rows run down while terrain rows run north. With 300 pixel rows, scale 0.5 and 600
    // terrain rows, py = 299 gives row 0 and py = 0 gives row 598. The min guards against a
    // rounded scale reaching past the last row.
    return std::min(height - 1, int((m.h - 1 - py) / m.scale));
}

// A cell's colour over its relief (cell in the grid's layout).
using CellTint = std::function<QColor(std::size_t cell, const QColor& relief)>;

// The map's pixel rows [py0, py1): each cell with data in its relief's
// grey, tinted.
void paintCells(QImage& image, const MapShape& m, const HeldRows& rows, int py0, int py1,
                const CellTint& tint)
{
    const TerrainGrid& grid = rows.grid;
    for (int py = py0; py < py1; ++py) {
        const int y = terrainRow(m, rows.height, py);
        // Pixels are written as QRgb, which relies on the 32-bit format that blankMap chooses.
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(py + margin));
        for (int px = 0; px < m.w; ++px) {
            // The same guard as for rows: the rounded map width may reach one cell too far.
            const int x = std::min(grid.width - 1, int(px / m.scale));
            const std::size_t i = rows.cell(x, y);
            if (grid.isNoData(i))
                continue;
            const double grey = shade(rows, x, y);
            line[px + margin] = tint(i, QColor::fromRgbF(float(grey), float(grey), float(grey))).rgb();
        }
    }
}

// A length of 1, 2 or 5 times a power of ten near a quarter of span.
double niceLength(double span)
{
    // The power of ten at or below a quarter of span. For a span of 2700 the quarter is 675 and p
    // is 100, so the factor 5 fits and the result is 500.
    const double p = std::pow(10.0, std::floor(std::log10(span / 4.0)));
    for (double f : {5.0, 2.0, 1.0})
        if (f * p <= span / 4.0)
            return f * p;
    // Covers a p that rounding has left just above the quarter.
    return p;
}

QString metres(double m)
{
    return m >= 1000.0 ? QStringLiteral("%1 km").arg(m / 1000.0) : QStringLiteral("%1 m").arg(m);
}

// Takes its colours from depthColour with the same deepest as the map, so bar and cells agree as
// long as the caller passes one value to both.
void drawLegend(QPainter& p, QRect area, double deepest)
{
    p.setPen(Qt::black);
    p.drawText(QRect(area.left(), area.top(), area.width(), 40), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Hauteur d'eau maximale (m)"));
    // The 48 clears the two-line title above; the minimum of 120 keeps the five tick labels apart
    // on a low map.
    const QRect bar(area.left(), area.top() + 48, 28, std::max(120, area.height() - 80));
    for (int k = 0; k < bar.height(); ++k) {
        // The top row is the deepest water and the values fall towards the wet depth, below which
        // cells get no tint.
        const double d = hazard::wetDepth + (deepest - hazard::wetDepth) * (1.0 - double(k) / bar.height());
        // Rows filled, not lines drawn: an antialiased line straddles two rows.
        p.fillRect(bar.left(), bar.top() + k, bar.width(), 1, depthColour(d, deepest));
    }
    p.setPen(Qt::black);
    p.drawRect(bar);
    // Five ticks at quarter steps, from deepest at k = 0 to exactly the wet depth at k = 4, where
    // the bar ends.
    for (int k = 0; k <= 4; ++k) {
        const double d = hazard::wetDepth + (deepest - hazard::wetDepth) * (1.0 - k / 4.0);
        const int y = bar.top() + k * bar.height() / 4;
        p.drawLine(bar.right(), y, bar.right() + 5, y);
        p.drawText(bar.right() + 9, y + 5, QString::number(d, 'g', 3) + QStringLiteral(" m"));
    }
}

// The point is the bar's lower left corner, and the length is rounded to whole pixels only after a
// round number of metres has been chosen.
void drawScaleBar(QPainter& p, QPoint at, double pixelsPerMetre, double spanMetres)
{
    const double length = niceLength(spanMetres);
    const int px = int(std::lround(length * pixelsPerMetre));
    p.setPen(QPen(Qt::black, 2));
    p.fillRect(at.x(), at.y() - 6, px / 2, 6, Qt::black);
    // The white half takes the remainder, so an odd length keeps its full width: 101 pixels are 50
    // black and 51 white.
    p.fillRect(at.x() + px / 2, at.y() - 6, px - px / 2, 6, Qt::white);
    p.drawRect(at.x(), at.y() - 6, px, 6);
    p.drawText(at.x() + px + 8, at.y(), metres(length));
}

// Every series in its colour.
QColor seriesColour(std::size_t k)
{
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                     QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                     QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                     QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                                     QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};
    // Colours repeat after ten: gauge 10 looks like gauge 0.
    return colours[k % 10];
}

// One panel of curves: gauges of one kind against time, with its axes.
void drawPanel(QPainter& p, QRect frame, const GaugeSet& gauges, bool lines, const QString& title)
{
    // Room on the left for the value labels, on the right for the gauge names and below for the
    // times. A frame of 1000 by 380 leaves a plot of 700 by 300.
    const QRect plot = frame.adjusted(100, 30, -200, -50);
    // Starting from 0 keeps zero on the value axis, whether the readings are all positive or all
    // negative.
    double t1 = 0.0, low = 0.0, high = 0.0;
    for (const GaugeSet::Sample& s : gauges.samples) {
        t1 = std::max(t1, s.time);
        for (std::size_t g = 0; g < gauges.gauges.size(); ++g) {
            if (gauges.gauges[g].line != lines)
                continue;
            const double v = lines ? s.readings[g].discharge : s.readings[g].depth;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // Without samples, or with samples at time 0 alone, px would divide by zero.
    if (!(t1 > 0.0))
        t1 = 1.0;
    // Readings that are all zero leave no range for py to divide by, so the axis then runs from 0
    // to 1 before padding.
    if (!(high > low))
        high = low + 1.0;
    // Five per cent of headroom. The lower end moves only when there are negative values, so an
    // axis of depths rests exactly on zero: -2 to 8 becomes -2.5 to 8.5, while 0 to 8 becomes 0 to
    // 8.4.
    const double pad = 0.05 * (high - low);
    high += pad;
    if (low < 0.0)
        low -= pad;
    const auto px = [&](double t) { return plot.left() + plot.width() * t / t1; };
    // Image rows grow downwards, so the value is taken off the bottom.
    const auto py = [&](double v) { return plot.bottom() - plot.height() * (v - low) / (high - low); };
    p.setPen(Qt::black);
    p.drawText(QRect(frame.left(), frame.top(), frame.width(), 24), Qt::AlignHCenter, title);
    p.drawRect(plot);
    for (int k = 0; k <= 5; ++k) {
        const double t = t1 * k / 5.0, v = low + (high - low) * k / 5.0;
        const int x = int(px(t)), y = int(py(v));
        p.setPen(QColor(0xdd, 0xdd, 0xdd));
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(Qt::black);
        p.drawText(QRect(x - 40, plot.bottom() + 4, 80, 18), Qt::AlignHCenter, QString::number(t, 'g', 4));
        p.drawText(QRect(plot.left() - 82, y - 9, 76, 18), Qt::AlignRight, QString::number(v, 'g', 3));
    }
    p.drawText(QRect(plot.left(), plot.bottom() + 24, plot.width(), 20), Qt::AlignHCenter,
               QStringLiteral("Temps simulé (s)"));
    // The rotation is for the axis title alone; without the restore below, the curves would be
    // drawn turned as well. In the turned frame the text's width runs along the plot's height.
    p.save();
    p.translate(frame.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -10, plot.height(), 20), Qt::AlignHCenter,
               lines ? QStringLiteral("Débit (m³/s)") : QStringLiteral("Hauteur d'eau (m)"));
    p.restore();
    int row = 0;
    // g counts the gauges of both kinds, because it also indexes the readings of a sample; row
    // counts only the names listed in this panel.
    for (std::size_t g = 0; g < gauges.gauges.size(); ++g) {
        if (gauges.gauges[g].line != lines)
            continue;
        QPainterPath path;
        for (std::size_t n = 0; n < gauges.samples.size(); ++n) {
            const GaugeSet::Sample& s = gauges.samples[n];
            const QPointF q(px(s.time), py(lines ? s.readings[g].discharge : s.readings[g].depth));
            // The first point must be a move, or the curve would start with a stroke from the
            // image's corner.
            n == 0 ? path.moveTo(q) : path.lineTo(q);
        }
        p.setPen(QPen(seriesColour(g), 2));
        p.drawPath(path);
        const int y = plot.top() + 8 + 18 * row++;
        // A name that falls below the plot is left out, though its curve is already drawn. With a
        // plot 300 pixels high, 17 names fit.
        if (y > plot.bottom())
            continue;
        p.drawLine(plot.right() + 12, y, plot.right() + 36, y);
        p.setPen(Qt::black);
        p.drawText(plot.right() + 42, y + 5, QString::fromStdString(gauges.gauges[g].name));
    }
}

QString pngDataUri(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Counts significant digits, not decimals, and turns to exponents for large values: 1234567
// becomes 1.23457e+06.
QString number(double v, int digits = 6)
{
    return QString::number(v, 'g', digits);
}

// Cells go in as HTML, so free text must pass through escaped() first. Tag and cell are filled in
// by one arg call, which keeps a "%1" inside a cell from being taken for a place marker.
QString tableRow(const QStringList& cells, const char* tag = "td")
{
    QString row = QStringLiteral("<tr>");
    for (const QString& c : cells)
        row += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), c);
    return row + QStringLiteral("</tr>\n");
}

QString budgetTable(const RunResults& r)
{
    // The records' depths become volumes by the area of one cell: 250 m on cells of 2 m by 2 m
    // reads 1000 m³.
    const double area = r.grid.cellSizeX * r.grid.cellSizeY;
    // The history must hold at least one record. Only the starting water comes from the first; the
    // other amounts are read from the last as running totals, not summed here.
    const BudgetRecord& first = r.driver.history.front();
    const BudgetRecord& last = r.driver.history.back();
    QString html = QStringLiteral("<table>\n");
    const auto add = [&](const QString& name, double depthMetres) {
        html += tableRow({name, number(depthMetres * area) + QStringLiteral(" m³")});
    };
    add(QStringLiteral("Eau au départ"), first.stored);
    add(QStringLiteral("Pluie"), last.rain);
    add(QStringLiteral("Évaporation"), last.evaporation);
    add(QStringLiteral("Entrées aux limites"), last.inflow);
    add(QStringLiteral("Sorties"), last.outflow);
    add(QStringLiteral("Eau à la fin"), last.stored);
    add(QStringLiteral("Erreur de bilan"), last.balanceError);
    html += tableRow({QStringLiteral("Temps simulé"), number(last.time) + QStringLiteral(" s")});
    html += tableRow({QStringLiteral("Pas de temps"), QString::number(last.iteration)});
    return html + QStringLiteral("</table>\n");
}

QString gaugeTable(const GaugeSet& gauges)
{
    if (gauges.empty())
        return QStringLiteral("<p>Aucune jauge.</p>\n");
    QString html = QStringLiteral("<table>\n");
    html += tableRow({QStringLiteral("Jauge"), QStringLiteral("Hauteur max. (m)"),
                      QStringLiteral("Cote max. (m)"), QStringLiteral("Vitesse max. (m/s)"),
                      QStringLiteral("Débit max. (m³/s)"), QStringLiteral("à t (s)")}, "th");
    for (std::size_t g = 0; g < gauges.gauges.size(); ++g) {
        const bool line = gauges.gauges[g].line;
        // The starting values lie below what a first sample brings, so a gauge that stays dry
        // shows 0 and a line crossed only backwards shows its negative discharge.
        double depth = -1.0, level = -std::numeric_limits<double>::infinity(), speed = 0.0;
        double discharge = -std::numeric_limits<double>::infinity(), when = 0.0;
        for (const GaugeSet::Sample& s : gauges.samples) {
            const GaugeSet::Reading& r = s.readings[g];
            // Must come before the maxima are updated, or it could not be true. Being strict, it
            // keeps the earliest time of a maximum: depths 0.2, 0.5, 0.5 at 10, 20, 30 s give 20.
            // The time follows discharge for a line and depth for a point.
            if (line ? r.discharge > discharge : r.depth > depth)
                when = s.time;
            depth = std::max(depth, r.depth);
            level = std::max(level, r.level);
            speed = std::max(speed, r.speed);
            discharge = std::max(discharge, r.discharge);
        }
        // Fills the columns that do not apply to the gauge's kind, so rows keep six cells under
        // the header.
        const QString none;
        html += tableRow({escaped(QString::fromStdString(gauges.gauges[g].name)),
                          line ? none : number(depth), line ? none : number(level),
                          line ? none : number(speed), line ? number(discharge) : none,
                          number(when)});
    }
    return html + QStringLiteral("</table>\n");
}

// The picture is encoded in memory first, so a failed encoding leaves the file at path untouched.
Status writeImage(const std::string& path, const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::string error;
    if (!image.save(&buffer, "PNG"))
        return Status::error(Status::Code::WriteFailed, path, "PNG");
    if (!writeFileAtomically(path, bytes.toStdString(), error))
        return Status::error(Status::Code::WriteFailed, path, error);
    return Status::ok();
}

} // namespace

std::vector<std::string> studyPictureFiles()
{
    // writeStudyFiles spells out the same names; change both together.
    return {"max-depth.png", "hydrographs.png", "report.html"};
}

QColor depthColour(double d, double deepest)
{
    // The floor avoids a division by zero when deepest is not above the wet depth.
    const double span = std::max(deepest - hazard::wetDepth, 1e-9);
    const double t = std::clamp((d - hazard::wetDepth) / span, 0.0, 1.0);
    // Halves of the ramp: t = 0.25 lies midway between the first two colours, t = 0.75 midway
    // between the last two. The clamp above gives depths outside the range the end colours.
    return t < 0.5 ? mix(ramp[0], ramp[1], 2.0 * t) : mix(ramp[1], ramp[2], 2.0 * t - 1.0);
}

namespace {

// The largest depth of the map's ramp.
double rampTop(const std::vector<double>& maxDepth, std::size_t begin, std::size_t end)
{
    // Starting at twice the wet depth leaves a ramp of some width even for a run that stayed dry.
    // The range lets a band pass its own rows without the halo.
    double deepest = hazard::wetDepth * 2.0;
    for (std::size_t i = begin; i < end; ++i)
        deepest = std::max(deepest, maxDepth[i]);
    return deepest;
}

CellTint depthTint(const std::vector<double>& maxDepth, double deepest)
{
    // Keeps a reference to the depths, which must outlive the tint. At 0.8 a fifth of the relief
    // still shows through the water.
    return [&maxDepth, deepest](std::size_t i, const QColor& relief) {
        return maxDepth[i] >= hazard::wetDepth ? mix(relief, depthColour(maxDepth[i], deepest), 0.8) : relief;
    };
}

// The frame, legend and scale bar around the painted cells of a depth map.
void frameDepthMap(QImage& image, const MapShape& m, double widthMetres, double deepest)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    // One pixel outside the painted cells on all sides, so the border covers none of them.
    p.drawRect(margin - 1, margin - 1, m.w + 1, m.h + 1);
    drawLegend(p, QRect(m.w + 2 * margin, margin, legendWidth, std::min(m.h, 420)), deepest);
    // Pixels per metre come from the map's width, so the bar measures distances from west to east.
    drawScaleBar(p, QPoint(margin, m.h + 2 * margin + 16), m.w / widthMetres, widthMetres);
}

} // namespace

QImage drawMaxDepthMap(const TerrainGrid& grid, const std::vector<double>& maxDepth)
{
    const MapShape m = mapShape(grid.width, grid.height);
    QImage image = blankMap(m);
    const double deepest = rampTop(maxDepth, 0, maxDepth.size());
    paintCells(image, m, HeldRows{grid, 0, grid.height}, 0, m.h, depthTint(maxDepth, deepest));
    frameDepthMap(image, m, grid.width * grid.cellSizeX, deepest);
    return image;
}

QColor hazardColour(int c)
{
    static const QColor colours[] = {QColor(0xff, 0xff, 0xb2), QColor(0xfe, 0xcc, 0x5c),
                                     QColor(0xfd, 0x8d, 0x3c), QColor(0xe3, 0x1a, 0x1c)};
    // Classes outside 1 to 4 take the nearest end's colour, so the index stays within the array.
    return colours[std::clamp(c, 1, 4) - 1];
}

namespace {

CellTint hazardTint(const std::vector<double>& classes)
{
    return [&classes](std::size_t i, const QColor& relief) {
        // Cells beyond the end of classes, or below class 1, keep the plain relief. The vector is
        // held by reference here too.
        return i < classes.size() && classes[i] >= 1.0 ? mix(relief, hazardColour(int(classes[i])), 0.85)
                                                       : relief;
    };
}

// The frame, legend and scale bar around the painted cells of a hazard map.
void frameHazardMap(QImage& image, const MapShape& m, double widthMetres)
{
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawRect(margin - 1, margin - 1, m.w + 1, m.h + 1);
    const int left = m.w + 2 * margin;
    p.drawText(QRect(left, margin, legendWidth, 40), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Danger : HR = d·(v + 0,5) + DF"));
    const QString names[] = {QStringLiteral("faible (< 0,75)"), QStringLiteral("modéré (< 1,25)"),
                             QStringLiteral("important (< 2)"), QStringLiteral("extrême (≥ 2)")};
    for (int c = 1; c <= 4; ++c) {
        const int y = margin + 40 + 28 * (c - 1);
        p.fillRect(left, y, 22, 18, hazardColour(c));
        p.drawRect(left, y, 22, 18);
        p.drawText(left + 30, y + 14, QStringLiteral("%1 %2").arg(c).arg(names[c - 1]));
    }
    drawScaleBar(p, QPoint(margin, m.h + 2 * margin + 16), m.w / widthMetres, widthMetres);
}

} // namespace

QImage drawHazardMap(const TerrainGrid& grid, const std::vector<double>& classes)
{
    const MapShape m = mapShape(grid.width, grid.height);
    QImage image = blankMap(m);
    paintCells(image, m, HeldRows{grid, 0, grid.height}, 0, m.h, hazardTint(classes));
    frameHazardMap(image, m, grid.width * grid.cellSizeX);
    return image;
}

QImage drawHydrographs(const GaugeSet& gauges)
{
    bool points = false, lines = false;
    for (const GaugeSet::Gauge& g : gauges.gauges)
        (g.line ? lines : points) = true;
    // A set without gauges still gets one panel, since an image of height 0 could not be drawn on.
    // Points and lines together make an image 760 pixels high.
    const int panels = std::max(1, int(points) + int(lines));
    const int panelHeight = 380;
    QImage image(1000, panels * panelHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    int top = 0;
    // Matches the count above: without gauges of either kind, the depth panel is drawn with empty
    // axes.
    if (points || !lines) {
        drawPanel(p, QRect(0, top, 1000, panelHeight), gauges, false,
                  QStringLiteral("Hauteur d'eau aux points"));
        top += panelHeight;
    }
    if (lines)
        drawPanel(p, QRect(0, top, 1000, panelHeight), gauges, true,
                  QStringLiteral("Débit à travers les lignes (positif vers la droite du tracé)"));
    return image;
}

QString studyReportHtml(const StudyInputs& inputs, const RunResults& results, const QImage& map,
                        const QImage& hydrographs, const QImage& hazardMap)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Morvadan : rapport de calcul</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 24px; color: #222; background: #fff; }\n"
        "table { border-collapse: collapse; margin-bottom: 16px; }\n"
        "td, th { border: 1px solid #bbb; padding: 3px 8px; text-align: left; }\n"
        "img { display: block; margin: 8px 0 24px 0; }\n"
        "</style>\n</head>\n<body>\n<h1>Rapport de calcul</h1>\n");
    html += QStringLiteral("<h2>Entrées et réglages</h2>\n<table>\n");
    for (const auto& row : inputs)
        html += tableRow({escaped(row.first), escaped(row.second)});
    html += QStringLiteral("</table>\n<h2>Bilan d'eau</h2>\n") + budgetTable(results);
    // Sizes are filled in before the image data, which is base64 and holds no percent sign that a
    // later arg could mistake for a marker.
    html += QStringLiteral("<h2>Hauteur d'eau maximale</h2>\n<img alt=\"Hauteur d'eau maximale\" "
                           "width=\"%1\" height=\"%2\" src=\"%3\">\n")
                .arg(map.width()).arg(map.height()).arg(pngDataUri(map));
    if (!hazardMap.isNull())
        html += QStringLiteral("<h2>Classes de danger</h2>\n<img alt=\"Classes de danger\" "
                               "width=\"%1\" height=\"%2\" src=\"%3\">\n")
                    .arg(hazardMap.width()).arg(hazardMap.height()).arg(pngDataUri(hazardMap));
    if (!results.gauges.empty())
        html += QStringLiteral("<h2>Hydrogrammes</h2>\n<img alt=\"Hydrogrammes\" width=\"%1\" "
                               "height=\"%2\" src=\"%3\">\n")
                    .arg(hydrographs.width()).arg(hydrographs.height()).arg(pngDataUri(hydrographs));
    html += QStringLiteral("<h2>Maxima aux jauges</h2>\n") + gaugeTable(results.gauges);
    return html + QStringLiteral("</body>\n</html>\n");
}

namespace {

// The pictures and the report from the maps drawn.
Status writeStudyFiles(const RunOptions& options, const RunResults& results, const StudyInputs& inputs,
                       const QImage& map, const QImage& hazardMap)
{
    namespace fs = std::filesystem;
    const fs::path folder(options.output);
    // Drawn even without gauges, so the same set of files is written; the page then leaves the
    // picture out.
    const QImage hydrographs = drawHydrographs(results.gauges);
    Status status = writeImage((folder / "max-depth.png").string(), map);
    // The first failure ends the writing, and the page comes last, after both pictures. The hazard
    // map gets no file of its own and appears in the page only.
    if (status)
        status = writeImage((folder / "hydrographs.png").string(), hydrographs);
    if (!status)
        return status;
    std::string error;
    const std::string report = (folder / "report.html").string();
    const QString html = studyReportHtml(inputs, results, map, hydrographs, hazardMap);
    if (!writeFileAtomically(report, html.toStdString(), error))
        return Status::error(Status::Code::WriteFailed, report, error);
    return Status::ok();
}

// The map's pixel rows [first, second) that show a band's own terrain rows.
std::pair<int, int> pixelRowsOf(const MapShape& m, int height, int begin, int end)
{
    // These starting values make an empty range for a band that no pixel row shows, as happens
    // when the terrain has more rows than the map.
    int py0 = m.h, py1 = 0;
    for (int py = 0; py < m.h; ++py) {
        // Asking terrainRow itself, rather than inverting the scale, gives the rows that
        // paintCells will use. With 300 pixel rows for 600 terrain rows, a band owning rows 0 to
        // 299 gets [150, 300).
        const int y = terrainRow(m, height, py);
        if (y >= begin && y < end) {
            py0 = std::min(py0, py);
            py1 = py + 1;
        }
    }
    return {py0, std::max(py0, py1)};
}

// Every band paints the pixel rows of its own terrain rows, which process
// 0 gathers into its picture, whose frame it then draws alone.
QImage gatheredMap(const BandShare& share, const TerrainGrid& kept, const MapShape& m, const CellTint& tint)
{
    Communicator& processes = share.processes;
    const RowBands& bands = share.bands;
    const int me = processes.rank();
    QImage image = blankMap(m);
    // The bands count in terrain rows, so the grid's first row is named by keptBegin, halo
    // included.
    const HeldRows rows{kept, bands.keptBegin(me), bands.height()};
    const auto block = [&](int p) { return pixelRowsOf(m, bands.height(), bands.ownBegin(p), bands.ownEnd(p)); };
    const auto [py0, py1] = block(me);
    paintCells(image, m, rows, py0, py1, tint);
    // Whole scan lines travel, margins included; the length agrees because the processes build
    // images of the same shape.
    const std::size_t line = std::size_t(image.bytesPerLine());
    // Sender and receiver work out the block with the same function, so sizes match and an empty
    // block is neither sent nor awaited. Away from process 0 the returned image holds just that
    // band's rows.
    if (me != 0) {
        if (py1 > py0)
            processes.send(0, image.constScanLine(py0 + margin), std::size_t(py1 - py0) * line);
        return image;
    }
    for (int p = 1; p < processes.size(); ++p) {
        const auto [b0, b1] = block(p);
        if (b1 > b0)
            processes.receive(p, image.scanLine(b0 + margin), std::size_t(b1 - b0) * line);
    }
    return image;
}

} // namespace

Status writeStudyReport(const RunOptions& options, const RunResults& results,
                        const StudyInputs& inputs)
{
    const QImage map = drawMaxDepthMap(results.grid, results.driver.maxDepth);
    QImage hazardMap;
    // The class layer is a temporary that lives until drawHazardMap returns, which is long enough
    // for the tint's reference to it. Without the option the map stays null.
    if (options.hazard)
        hazardMap = drawHazardMap(results.grid, hazardClassLayer(results.model, results.driver));
    return writeStudyFiles(options, results, inputs, map, hazardMap);
}

Status writeSharedStudyReport(const RunOptions& options, const RunResults& results,
                              const StudyInputs& inputs, const BandShare& share)
{
    const TerrainGrid& kept = results.grid;
    // The map is shaped by the whole terrain's height; the kept grid's own height covers this band
    // and its halo only.
    const MapShape m = mapShape(kept.width, share.bands.height());
    const std::size_t w = std::size_t(kept.width);
    const std::vector<double>& maxDepth = results.driver.maxDepth;
    const std::size_t first = std::size_t(share.firstOwnRow()) * w;
    // The largest depth must be settled among the bands before painting: with a maximum of its
    // own, a band would give the same depth another colour than its neighbours do.
    const double deepest = share.largest(rampTop(maxDepth, first, first + std::size_t(share.ownRows()) * w));
    const double widthMetres = kept.width * kept.cellSizeX;
    // The processes must reach the two gatherings in the same order and with the same hazard
    // option, since sends and receives pair up inside.
    QImage map = gatheredMap(share, kept, m, depthTint(maxDepth, deepest));
    QImage hazardMap;
    if (options.hazard) {
        // Named so that it outlives the tint, which keeps a reference.
        const std::vector<double> classes = hazardClassLayer(results.model, results.driver);
        hazardMap = gatheredMap(share, kept, m, hazardTint(classes));
    }
    // Both paths call agreed once: process 0 brings the outcome of its writes, the others bring
    // ok. Leaving the call out on one side would break the exchange.
    if (share.processes.rank() != 0)
        return share.agreed(Status::ok());
    frameDepthMap(map, m, widthMetres, deepest);
    if (!hazardMap.isNull())
        frameHazardMap(hazardMap, m, widthMetres);
    return share.agreed(writeStudyFiles(options, results, inputs, map, hazardMap));
}
