#ifndef HYDROGRAPHDOCK_H
#define HYDROGRAPHDOCK_H

#include "simulation/simulationdriver.h"

#include <QDockWidget>
#include <QPointF>

#include <cstddef>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QValueAxis;

// A dock that plots the depth of every pinned probe against the iterations,
// or against the simulated seconds once a physical model has run since the
// driver last started afresh.
// However long the run, a curve keeps at most maxPoints points: the
// iterations are taken in buckets whose extremes are drawn, so that every
// peak and trough stays in the picture while the cost of a refresh stays
// bounded. A hidden dock does not redraw its curves.
class HydrographDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit HydrographDock(QWidget* parent = nullptr);

    // Most points a curve holds.
    static constexpr int maxPoints = 2 * 256 + 2;

    // Brings the curves up to date with the driver's probes; grid width and
    // height name the probes' cells. Reads only the depths added since the
    // last call, unless the axis has just turned from iterations to seconds
    // or back, which takes every series again.
    void refresh(const SimulationDriver& driver, int width, int height);

    QChartView* chartView;
    // Save the pins as a gauge file, and pin the points of one.
    QPushButton* saveGaugesButton;
    QPushButton* loadGaugesButton;

private:
    // The lowest and the highest point of a run of iterations.
    struct Bucket {
        QPointF low;
        QPointF high;
    };
    // One probe's curve: its complete buckets of `span` iterations each and
    // the bucket being filled.
    struct Curve {
        QLineSeries* line = nullptr;
        int firstIteration = 0;
        std::size_t taken = 0;
        std::size_t span = 1;
        std::vector<Bucket> buckets;
        Bucket open;
        std::size_t openCount = 0;
        QPointF first;
        QPointF last;
        double top = 0.0;
        bool drawn = true;
    };

    void addCurves(const std::vector<SimulationDriver::Probe>& probes, int width, int height);
    void take(Curve& curve, const SimulationDriver::Probe& probe, const SimulationDriver& driver);
    static void restart(Curve& curve, int firstIteration);
    void showSeconds(bool seconds);
    static void halve(Curve& curve);
    void draw(Curve& curve);
    void drawStale();

    QChart* chart;
    QValueAxis* axisX;
    QValueAxis* axisY;
    std::vector<Curve> curves;
    bool seconds = false; // the points' x: simulated seconds, or iterations
};

#endif
