#ifndef STUDYREPORT_H
#define STUDYREPORT_H

#include "run/simulationrun.h"

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <string>
#include <vector>

class BandShare;
class GaugeSet;
class TerrainGrid;

// The pictures and the report of a flood study, drawn after a run from its
// state at the end, without a display (QPainter on images).

// What a study report lists as its inputs and settings: label, value.
using StudyInputs = QList<QPair<QString, QString>>;

// The files --pictures adds to the results: "max-depth.png",
// "hydrographs.png", "report.html".
std::vector<std::string> studyPictureFiles();

// The ramp of the maximum depths: the colour of a depth d (m) between the
// wet depth and deepest.
QColor depthColour(double d, double deepest);

// The largest depths over a shaded relief of the terrain, with the ramp's
// legend in metres and a scale bar; at least 800 pixels on its long side.
QImage drawMaxDepthMap(const TerrainGrid& grid, const std::vector<double>& maxDepth);

// The hazard classes (0 to 4) over a shaded relief, with the legend of the
// four classes of wet cells; at least 800 pixels on its long side.
QImage drawHazardMap(const TerrainGrid& grid, const std::vector<double>& classes);

// The colour of hazard class c, 1 to 4.
QColor hazardColour(int c);

// Every gauge over time: the points' depths (m) above, the lines'
// discharges (m3/s) below, time in seconds; at least 800 pixels wide.
QImage drawHydrographs(const GaugeSet& gauges);

// One self-contained HTML page: inputs, settings, the budget's totals and
// balance error, the pictures inline (the hazard map if not null), the
// gauges' maxima.
QString studyReportHtml(const StudyInputs& inputs, const RunResults& results,
                        const QImage& map, const QImage& hydrographs, const QImage& hazardMap);

// Draws the pictures and the report into the run's output folder.
Status writeStudyReport(const RunOptions& options, const RunResults& results,
                        const StudyInputs& inputs);

// The same files from a run shared among processes (every process calls it
// at once, results.grid its kept rows): each band paints the map's pixels
// of its own rows, process 0 gathers them, draws the rest and writes the
// files, the same as writeStudyReport's for the whole terrain.
Status writeSharedStudyReport(const RunOptions& options, const RunResults& results,
                              const StudyInputs& inputs, const BandShare& share);

#endif
