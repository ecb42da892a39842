#ifndef FORCINGFILES_H
#define FORCINGFILES_H

#include "simulation/forcing.h"
#include "simulation/modelsettings.h"
#include "simulation/status.h"

#include <string>

class TerrainGrid;

// The files a study reads besides its terrain, turned into what the
// session takes, for the window and the batch run alike. Nothing is
// changed on failure.

// The forcing: the rain grids if named (placed on grid), else the rain
// series if named, else the uniform rate (mm/h for the physical models).
Status readForcingFiles(const std::string& rainGrids, const std::string& rainVariable,
                        const std::string& rainSeries, double rate, const TerrainGrid& grid,
                        Forcing& forcing);

// A land cover: each cell of grid takes Manning's n and the infiltration
// of its class in the table (CSV class,manning,infiltration); cells
// without a class keep the uniform n of settings and no infiltration. A
// class that the table lacks is a Usage status naming it.
Status applyLandCover(const std::string& raster, const std::string& table, const TerrainGrid& grid,
                      ModelSettings& settings);

#endif
