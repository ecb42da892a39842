#ifndef GAUGETEXT_H
#define GAUGETEXT_H

#include "simulation/gaugeset.h"
#include "simulation/simulationdriver.h"

#include <QString>

#include <string>
#include <vector>

class TerrainGrid;

// The one line a user reads for a gauge file that cannot be used, in
// French: the file, the line, and what is wrong there.
QString gaugeMessage(const QString& file, const GaugeSet::Error& error);

// The window's pinned probes as a gauge file (name,where): one point per
// cell pinned, at its centre in map coordinates, named as the probes'
// export names it ("c<column>_r<row>", row 0 the first, northern row).
std::string gaugeFileOfProbes(const std::vector<SimulationDriver::Probe>& probes,
                              const TerrainGrid& grid);

#endif
