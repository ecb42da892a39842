#include "app/hydrographdock.h"

#include "terrain/georeference.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace {

// Complete buckets a curve keeps before their span doubles.
constexpr std::size_t maxBuckets = 256;

// The upper end of an axis that shows values up to `needed`: it grows by a
// quarter when passed and comes back down when the run starts afresh, so
// that a change of range, which lays every curve out again, comes seldom.
double axisTop(double current, double needed)
{
    if (needed <= current && 2.0 * needed > current)
        return current;
    return 1.25 * needed;
}

// The whole number of iterations of the form 1, 2 or 5 times a power of ten
// nearest above `least`, so that the axis labels never repeat.
double tickStep(double least)
{
    double step = 1.0;
    while (step < least) {
        if (step * 2.0 >= least)
            return step * 2.0;
        if (step * 5.0 >= least)
            return step * 5.0;
        step *= 10.0;
    }
    return step;
}

// The points of a run of iterations in their order along the curve, each once.
void appendInOrder(QList<QPointF>& points, QPointF a, QPointF b)
{
    if (b.x() < a.x())
        std::swap(a, b);
    if (points.isEmpty() || points.back().x() < a.x())
        points.append(a);
    if (b.x() > points.back().x())
        points.append(b);
}

// Leaves out the points that lie within `tolerance` (vertically) of the
// line drawn without them, the first and the last staying: each run of
// points left out is spanned by one segment from the point kept before it,
// whose slope stays inside every left-out point's window. One pass.
QList<QPointF> straightened(const QList<QPointF>& points, double tolerance)
{
    if (points.size() < 3)
        return points;
    QList<QPointF> kept;
    kept.append(points.front());
    QPointF anchor = points.front();
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    for (qsizetype n = 1; n < points.size(); ++n) {
        const QPointF& p = points[n];
        double dx = p.x() - anchor.x();
        const double slope = (p.y() - anchor.y()) / dx;
        if (slope < low || slope > high) {
            anchor = points[n - 1];
            kept.append(anchor);
            dx = p.x() - anchor.x();
            low = -std::numeric_limits<double>::infinity();
            high = std::numeric_limits<double>::infinity();
        }
        low = std::max(low, (p.y() - tolerance - anchor.y()) / dx);
        high = std::min(high, (p.y() + tolerance - anchor.y()) / dx);
    }
    kept.append(points.back());
    return kept;
}

// Where iteration n lies on the axis: its index, or the simulated second
// its budget record was taken at.
double abscissa(const SimulationDriver& driver, bool seconds, std::size_t n)
{
    if (!seconds)
        return double(n);
    BudgetRecord row;
    return n < driver.rowCount() && driver.readHistory(n, 1, &row) ? row.time : driver.time;
}

QString axisTitle(bool seconds)
{
    return seconds ? QStringLiteral("Temps simulé (s)") : QStringLiteral("Itération");
}

} // namespace

HydrographDock::HydrographDock(QWidget* parent) : QDockWidget(parent)
{
    setObjectName(QStringLiteral("hydrographDock"));
    setWindowTitle(QStringLiteral("Hydrogrammes"));
    chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    axisX = new QValueAxis;
    axisX->setTitleText(axisTitle(seconds));
    axisX->setLabelFormat(QStringLiteral("%d"));
    axisX->setTickType(QValueAxis::TicksDynamic);
    axisX->setTickAnchor(0.0);
    axisY = new QValueAxis;
    axisY->setTitleText(QStringLiteral("Hauteur d'eau (m)"));
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    saveGaugesButton = new QPushButton(QStringLiteral("Enregistrer les jauges…"), content);
    saveGaugesButton->setObjectName(QStringLiteral("saveGaugesButton"));
    loadGaugesButton = new QPushButton(QStringLiteral("Charger des jauges…"), content);
    loadGaugesButton->setObjectName(QStringLiteral("loadGaugesButton"));
    buttons->addWidget(saveGaugesButton);
    buttons->addWidget(loadGaugesButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    chartView = new QChartView(chart, content);
    chartView->setMinimumSize(320, 200);
    layout->addWidget(chartView, 1);
    setWidget(content);
    // Curves that changed while the dock was closed or behind another tab
    // are drawn once it shows again.
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            drawStale();
    });
}

void HydrographDock::refresh(const SimulationDriver& driver, int width, int height)
{
    const auto& probes = driver.probes;
    if (probes.size() < curves.size()) {
        chart->removeAllSeries();
        curves.clear();
    }
    addCurves(probes, width, height);
    // Iterations of the propagation leave the clock where it was: a clock
    // past zero means a physical model has stepped since the restart.
    showSeconds(driver.time > 0.0);
    double top = 0.01;
    for (std::size_t k = 0; k < probes.size(); ++k) {
        take(curves[k], probes[k], driver);
        top = std::max(top, curves[k].top);
    }
    const double end = seconds ? driver.time : double(driver.iterations);
    const double right = axisTop(axisX->max(), std::max(1.0, end));
    if (right != axisX->max()) {
        axisX->setTickInterval(tickStep(right / 4.0));
        axisX->setRange(0, right);
    }
    const double up = axisTop(axisY->max(), top);
    if (up != axisY->max())
        axisY->setRange(0, up);
    if (isVisible())
        drawStale();
}

void HydrographDock::addCurves(const std::vector<SimulationDriver::Probe>& probes, int width,
                               int height)
{
    while (curves.size() < probes.size()) {
        const std::size_t cell = probes[curves.size()].cell;
        Curve curve;
        curve.line = new QLineSeries;
        curve.line->setName(QStringLiteral("colonne %1, ligne %2")
                                .arg(cell % std::size_t(width))
                                .arg(GeoReference::fileRow(int(cell / std::size_t(width)), height)));
        chart->addSeries(curve.line);
        curve.line->attachAxis(axisX);
        curve.line->attachAxis(axisY);
        curves.push_back(curve);
    }
}

// The points taken so far lie on the other axis: every curve is taken again
// from its first depth.
void HydrographDock::showSeconds(bool on)
{
    if (on == seconds)
        return;
    seconds = on;
    axisX->setTitleText(axisTitle(seconds));
    for (Curve& curve : curves)
        restart(curve, curve.firstIteration);
}

void HydrographDock::restart(Curve& curve, int firstIteration)
{
    QLineSeries* line = curve.line;
    curve = Curve();
    curve.line = line;
    curve.firstIteration = firstIteration;
    curve.drawn = false;
}

// A probe's series only grows until the driver starts afresh, which gives it
// a new start or fewer depths than were taken.
void HydrographDock::take(Curve& curve, const SimulationDriver::Probe& probe,
                          const SimulationDriver& driver)
{
    if (probe.depths.size() < curve.taken || probe.firstIteration != curve.firstIteration)
        restart(curve, probe.firstIteration);
    for (std::size_t n = curve.taken; n < probe.depths.size(); ++n) {
        const std::size_t iteration = std::size_t(probe.firstIteration) + n;
        const QPointF p(abscissa(driver, seconds, iteration), probe.depths[n]);
        if (curve.openCount == 0) {
            curve.open = {p, p};
        } else {
            if (p.y() < curve.open.low.y())
                curve.open.low = p;
            if (p.y() > curve.open.high.y())
                curve.open.high = p;
        }
        if (n == 0)
            curve.first = p;
        curve.last = p;
        curve.top = std::max(curve.top, p.y());
        if (++curve.openCount == curve.span) {
            curve.buckets.push_back(curve.open);
            curve.openCount = 0;
            if (curve.buckets.size() == maxBuckets)
                halve(curve);
        }
    }
    if (probe.depths.size() != curve.taken)
        curve.drawn = false;
    curve.taken = probe.depths.size();
}

// Pairs of buckets become one of twice the span; the first of equal
// extremes stays.
void HydrographDock::halve(Curve& curve)
{
    std::vector<Bucket>& b = curve.buckets;
    for (std::size_t k = 0; 2 * k + 1 < b.size(); ++k) {
        const Bucket& first = b[2 * k];
        const Bucket& second = b[2 * k + 1];
        b[k] = {second.low.y() < first.low.y() ? second.low : first.low,
                second.high.y() > first.high.y() ? second.high : first.high};
    }
    b.resize(b.size() / 2);
    curve.span *= 2;
}

void HydrographDock::draw(Curve& curve)
{
    QList<QPointF> points;
    points.reserve(maxPoints);
    // The curve runs from the first iteration to the last, whatever the
    // extremes of the buckets at its ends.
    if (curve.taken > 0)
        points.append(curve.first);
    for (const Bucket& b : curve.buckets)
        appendInOrder(points, b.low, b.high);
    if (curve.openCount > 0)
        appendInOrder(points, curve.open.low, curve.open.high);
    if (curve.taken > 0 && (points.isEmpty() || points.back().x() < curve.last.x()))
        points.append(curve.last);
    else if (curve.taken > 0)
        points.back() = curve.last; // iterations that kept the clock still end on their depth
    // Laying a curve out costs by its points: those closer to the line than
    // a fraction of a pixel of the tallest chart are left out.
    curve.line->replace(straightened(points, axisY->max() / 2000.0));
    curve.drawn = true;
}

void HydrographDock::drawStale()
{
    for (Curve& curve : curves)
        if (!curve.drawn)
            draw(curve);
}
