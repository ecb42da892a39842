#ifndef FORCINGFILES_H
#define FORCINGFILES_H

#include "simulation/forcing.h"
#include "simulation/modelsettings.h"
#include "simulation/status.h"

#include <memory>
#include <string>
#include <vector>

struct CellLayer;
struct TerrainRows;
class TerrainGrid;

// The files a study reads besides its terrain, turned into what the
// session takes, for the window and the batch run alike. Nothing is
// changed on failure. Given rows, grid holds those rows of the terrain (a
// band of a shared run) and only the rasters' rows its cells need are read
// (the readers' ...Rows forms); cells are named by the terrain's rows.

// The forcing: the rain grids if named (placed on grid), else the rain
// series if named, else the uniform rate (mm/h for the physical models).
Status readForcingFiles(const std::string& rainGrids, const std::string& rainVariable,
                        const std::string& rainSeries, double rate, const TerrainGrid& grid,
                        Forcing& forcing, const TerrainRows* rows = nullptr);

// A land cover: each cell of grid takes Manning's n and the infiltration
// of its class in the table (CSV class,manning,infiltration); cells
// without a class keep the uniform n of settings and no infiltration. A
// class that the table lacks is a Usage status naming it.
Status applyLandCover(const std::string& raster, const std::string& table, const TerrainGrid& grid,
                      ModelSettings& settings, const TerrainRows* rows = nullptr);

// A raster of Manning's n over grid (see readCellLayer). Fails, naming the
// cell, where a cell's n (the raster's, or uniform where the raster has
// none) is not a positive finite number.
Status readManningRaster(const std::string& path, const TerrainGrid& grid, double uniform,
                         CellLayer& layer, const TerrainRows* rows = nullptr);

// Manning's n of each cell: the layer's, uniform where it has none.
std::shared_ptr<const std::vector<double>> manningCells(const CellLayer& layer, double uniform);

#endif
