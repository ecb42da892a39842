/*
 * Turns the water budget and single grid cells into the French one-line texts of the status bar.
 * The driver's amounts are sums of depths over cells, so both budget texts multiply them by the
 * area of one cell to get m³, and the count of flooded cells to get m². The two differ in how they
 * write numbers: one may fall back on exponents, the other uses k, M, G and T. Nothing here
 * changes the driver or the grid.
 */
#include "app/statustext.h"

#include "simulation/simulationdriver.h"
#include "terrain/terraingrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Four significant digits, with an exponent once the whole part needs more: 123.456 gives 123.5,
// but 12346 gives 1.235e+04.
QString number(double v)
{
    return QString::number(v, 'g', 4);
}

// At most four significant digits and three decimals, trailing zeros
// dropped; what rounds to nothing is "0", never "-0".
QString fixedDigits(double magnitude, bool negative)
{
    // Counts the digits before the point to find how many decimals remain: 199.84 has three,
    // leaving one decimal, "199.8". Below 1 the count is fixed at one, which also keeps zero away
    // from log10.
    const int whole = magnitude >= 1.0 ? int(std::floor(std::log10(magnitude))) + 1 : 1;
    QString text = QString::number(magnitude, 'f', std::clamp(4 - whole, 0, 3));
    // Zeros are stripped only after a point; otherwise "5000" would shrink to "5".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // Tested on the finished text: -0.0004 has become "0" by now and gets no sign.
    if (negative && text != QLatin1String("0"))
        text.prepend(QLatin1Char('-'));
    return text;
}

} // namespace

// Scales by thousands, then rounds: 12250 becomes 12.25 with k at 1, so "12.25 k". Infinities and
// NaN return early, without a multiple.
QString readableNumber(double value)
{
    static const char* const multiples[] = {"", " k", " M", " G", " T"};
    if (!std::isfinite(value))
        return QString::number(value);
    double magnitude = std::abs(value);
    int k = 0;
    // Stops at the last multiple, so larger values just gain digits: 5e15 reads "5000 T".
    while (k < 4 && magnitude >= 1000.0) {
        magnitude /= 1000.0;
        ++k;
    }
    QString text = fixedDigits(magnitude, value < 0.0);
    // 999.96 rounds to 1000: one multiple up.
    if (k < 4 && std::abs(text.toDouble()) >= 1000.0) {
        ++k;
        // Formats the unrounded magnitude again: 999.96 becomes 0.99996, then "1.000", and reads
        // "1 k".
        text = fixedDigits(magnitude / 1000.0, value < 0.0);
    }
    return text + QLatin1String(multiples[k]);
}

QString budgetLine(const SimulationDriver& driver, const TerrainGrid& grid)
{
    const WaterBudget& b = driver.budget;
    const double area = grid.cellSizeX * grid.cellSizeY;
    QString text = QStringLiteral("m³ : stocké %1, pluie %2, évaporé %3")
                       .arg(readableNumber(driver.stored * area), readableNumber(b.rain * area),
                            readableNumber(b.evaporation * area));
    // Shown only when not zero, as is the inflow below, to keep the line short.
    if (b.infiltration != 0.0)
        text += QStringLiteral(", infiltré %1").arg(readableNumber(b.infiltration * area));
    if (b.inflow != 0.0)
        text += QStringLiteral(", entré %1").arg(readableNumber(b.inflow * area));
    return text + QStringLiteral(", sorti %1, écart %2 · inondé %3 m² · max %4 m")
                      .arg(readableNumber(b.outflow * area),
                           readableNumber(b.balanceError(driver.stored) * area),
                           readableNumber(double(driver.flooded) * area),
                           readableNumber(driver.deepest));
}

// Follows the same order and conditions as budgetLine, so a term added to one belongs in the other
// too.
QString budgetStatus(const SimulationDriver& driver, const TerrainGrid& grid, int iterationCount)
{
    const WaterBudget& b = driver.budget;
    const double area = grid.cellSizeX * grid.cellSizeY;
    // Volumes share one unit, so the line fits an ordinary window.
    QString text = QStringLiteral("Itération %1 · m³ : stocké %2, pluie %3, évaporé %4")
                       .arg(iterationCount)
                       .arg(number(driver.stored * area), number(b.rain * area),
                            number(b.evaporation * area));
    if (b.infiltration != 0.0)
        text += QStringLiteral(", infiltré %1").arg(number(b.infiltration * area));
    if (b.inflow != 0.0)
        text += QStringLiteral(", entré %1").arg(number(b.inflow * area));
    text += QStringLiteral(", sorti %1, écart %2 · inondé %3 m² · max %4 m")
                .arg(number(b.outflow * area), number(b.balanceError(driver.stored) * area),
                     number(double(driver.flooded) * area), number(driver.deepest));
    // The volumes and areas above rest on these converted sizes, so the line states them.
    if (grid.cellSizeFromDegrees) {
        text += QStringLiteral(" · cellules de %1 × %2 m (degrés convertis à la latitude du centre)")
                    .arg(number(grid.cellSizeX), number(grid.cellSizeY));
    }
    return text;
}

QString probeStatus(const TerrainGrid& grid, int i, int j)
{
    // Cells are stored row by row: with a width of 100, cell (3, 2) is 203. The casts come before
    // the product so that it cannot overflow int. The caller must pass a cell inside the grid;
    // nothing is checked here.
    const std::size_t c = std::size_t(i) + std::size_t(j) * std::size_t(grid.width);
    const int row = GeoReference::fileRow(j, grid.height);
    QString text = QStringLiteral("Colonne %1, ligne %2").arg(i).arg(row);
    if (grid.geo.present) {
        double x = 0.0, y = 0.0;
        grid.geo.cellCentre(i, j, grid.height, &x, &y);
        // Six decimals for degrees, two for other map units, as a hundredth of a degree would be
        // far too coarse.
        text += QStringLiteral(" (x %1, y %2)").arg(QString::number(x, 'f', grid.geo.geographic ? 6 : 2),
                                                   QString::number(y, 'f', grid.geo.geographic ? 6 : 2));
    }
    // Leaves before the altitude and water are read, but still gives the cell's position.
    if (grid.isNoData(c))
        return text + QStringLiteral(" · sans données");
    const double a = grid.altitude[c];
    const double w = grid.water[c];
    // The level is rounded from the full sum, so it can differ by 0.001 from the two figures
    // shown: 0.0004 and 0.0004 read 0.000 each, their sum 0.001.
    return text + QStringLiteral(" · altitude %1 m · eau %2 m · cote %3 m")
                      .arg(QString::number(a, 'f', 3), QString::number(w, 'f', 3),
                           QString::number(a + w, 'f', 3));
}
