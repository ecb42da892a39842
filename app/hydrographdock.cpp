#include "app/hydrographdock.h"

#include "terrain/georeference.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>

HydrographDock::HydrographDock(QWidget* parent) : QDockWidget(parent)
{
    setObjectName(QStringLiteral("hydrographDock"));
    setWindowTitle(QStringLiteral("Hydrogrammes"));
    chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    axisX = new QValueAxis;
    axisX->setTitleText(QStringLiteral("Itération"));
    axisX->setLabelFormat(QStringLiteral("%d"));
    axisY = new QValueAxis;
    axisY->setTitleText(QStringLiteral("Hauteur d'eau (m)"));
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    chartView = new QChartView(chart, this);
    chartView->setMinimumSize(320, 200);
    setWidget(chartView);
}

void HydrographDock::refresh(const SimulationDriver& driver, int width, int height)
{
    const auto& probes = driver.probes;
    if (probes.size() < series.size()) {
        chart->removeAllSeries();
        series.clear();
        pointsShown.clear();
    }
    while (series.size() < probes.size()) {
        const std::size_t cell = probes[series.size()].cell;
        auto* line = new QLineSeries;
        line->setName(QStringLiteral("colonne %1, ligne %2")
                          .arg(cell % std::size_t(width))
                          .arg(GeoReference::fileRow(int(cell / std::size_t(width)), height)));
        chart->addSeries(line);
        line->attachAxis(axisX);
        line->attachAxis(axisY);
        series.push_back(line);
        pointsShown.push_back(0);
    }
    double top = 0.01;
    for (std::size_t k = 0; k < probes.size(); ++k) {
        const auto& p = probes[k];
        if (pointsShown[k] > p.depths.size()) {
            series[k]->clear();
            pointsShown[k] = 0;
        }
        QList<QPointF> points;
        for (std::size_t n = pointsShown[k]; n < p.depths.size(); ++n)
            points.append(QPointF(p.firstIteration + double(n), p.depths[n]));
        series[k]->append(points);
        pointsShown[k] = p.depths.size();
        for (double d : p.depths)
            top = std::max(top, d);
    }
    axisX->setRange(0, std::max(1, driver.iterations));
    axisY->setRange(0, top * 1.1);
}
