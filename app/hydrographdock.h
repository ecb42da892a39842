#ifndef HYDROGRAPHDOCK_H
#define HYDROGRAPHDOCK_H

#include "simulation/simulationdriver.h"

#include <QDockWidget>

#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

// A dock that plots the depth of every pinned probe against the iterations.
class HydrographDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit HydrographDock(QWidget* parent = nullptr);

    // Brings the curves up to date with the driver's probes; grid width and
    // height name the probes' cells.
    void refresh(const SimulationDriver& driver, int width, int height);

    QChartView* chartView;

private:
    QChart* chart;
    QValueAxis* axisX;
    QValueAxis* axisY;
    std::vector<QLineSeries*> series;
    std::vector<std::size_t> pointsShown;
};

#endif
