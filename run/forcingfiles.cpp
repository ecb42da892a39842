/*
 * Turns the rain, land cover and Manning files into forcing and model settings. Each reader builds
 * its result in local objects and hands it over only once everything has been read and checked, so
 * a failed status leaves the caller's objects as they were. A rows pointer selects the band form
 * of the raster readers, and the cell vectors are then indexed by the band's cells, like grid
 * itself.
 */
#include "run/forcingfiles.h"

#include "io/celllayer.h"
#include "io/landcoverfile.h"
#include "io/localfile.h"
#include "io/raingridfile.h"
#include "simulation/boundaryconditions.h"
#include "simulation/landcovertable.h"
#include "simulation/rainseries.h"
#include "terrain/terraingrid.h"

#include <cmath>
#include <cstdio>
#include <memory>

Status readForcingFiles(const std::string& rainGrids, const std::string& rainVariable,
                        const std::string& rainSeries, double rate, const TerrainGrid& grid,
                        Forcing& forcing, const TerrainRows* rows)
{
    // Rain grids win over a series, and a series over the uniform rate; the names that lose are
    // not even opened.
    if (!rainGrids.empty()) {
        auto grids = std::make_shared<RainGrids>();
        const Status read = rows ? readRainGridRows(rainGrids, rainVariable, grid, *rows, *grids)
                                 : readRainGrids(rainGrids, rainVariable, grid, *grids);
        if (!read)
            return read;
        forcing = Forcing::grids(std::move(grids));
        return Status::ok();
    }
    if (rainSeries.empty()) {
        forcing = Forcing::uniform(rate);
        return Status::ok();
    }
    std::string problem;
    std::string text;
    // The size limit is the one used for boundary condition texts.
    if (!readLocalFile(rainSeries, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Unreadable, rainSeries, problem);
    TimeSeries series;
    if (!readRainSeries(text, series, &problem))
        return Status::error(Status::Code::Invalid, rainSeries, problem);
    forcing = Forcing::series(std::move(series));
    return Status::ok();
}

Status applyLandCover(const std::string& raster, const std::string& table, const TerrainGrid& grid,
                      ModelSettings& settings, const TerrainRows* rows)
{
    std::string problem, text;
    if (!readLocalFile(table, BoundaryConditions::maxTextSize, text, problem))
        return Status::error(Status::Code::Unreadable, table, problem);
    std::vector<LandCoverClass> classes;
    if (!readLandCoverTable(text, classes, &problem))
        return Status::error(Status::Code::Invalid, table, problem);
    std::vector<std::int64_t> cover;
    const Status read = rows ? readLandCoverRows(raster, grid, *rows, cover)
                             : readLandCover(raster, grid, cover);
    if (!read)
        return read;
    // Method 0 is the uniform one (none), the class k's is k + 1.
    InfiltrationSettings infiltration;
    // The order of classes fixes the numbering used below: the class at index 0 becomes method 1.
    for (const LandCoverClass& c : classes)
        infiltration.methods.push_back(c.infiltration);
    // Both layers start at the values of a cell without a class, so the loop can simply skip such
    // cells and those without terrain data.
    auto methods = std::make_shared<std::vector<std::uint16_t>>(cover.size(), 0);
    auto manning = std::make_shared<std::vector<double>>(cover.size(), settings.inertial.manning);
    // Remembers the last class looked up, so that a run of equal cells searches the table once.
    // Starting from noLandCover forces a search for the first class met, since that id is skipped
    // before the comparison.
    std::int64_t lastId = noLandCover;
    std::size_t last = 0;
    for (std::size_t i = 0; i < cover.size(); ++i) {
        const std::int64_t id = cover[i];
        if (id == noLandCover || grid.isNoData(i))
            continue;
        if (id != lastId) {
            std::size_t k = 0;
            // The first entry with the id is taken.
            while (k < classes.size() && classes[k].id != id)
                ++k;
            if (k == classes.size())
                return Status::error(Status::Code::Usage, table,
                                     "la classe " + std::to_string(id) + " de " + raster
                                         + " n'est pas dans la table");
            lastId = id;
            last = k;
        }
        (*methods)[i] = std::uint16_t(last + 1);
        (*manning)[i] = classes[last].manning;
    }
    // Settings change only from here on, after the last possible failure.
    infiltration.methodCells = std::move(methods);
    settings.infiltration = std::move(infiltration);
    settings.manningCells = std::move(manning);
    return Status::ok();
}

Status readManningRaster(const std::string& path, const TerrainGrid& grid, double uniform,
                         CellLayer& layer, const TerrainRows* rows)
{
    CellLayer read;
    const Status status = rows ? readCellLayerRows(path, grid, *rows, read) : readCellLayer(path, grid, read);
    if (!status)
        return status;
    for (std::size_t i = 0; i < read.values.size(); ++i) {
        // The uniform value is checked too, wherever the raster has none. Written as !(v > 0.0),
        // the test below also refuses NaN.
        const double v = read.missing[i] ? uniform : read.values[i];
        if (!(v > 0.0) || !std::isfinite(v)) {
            char text[128];
            // Names the cell by column and terrain row: with width 10, cell 25 is column 5, row 2;
            // in a band whose first row is 40 it is row 42.
            std::snprintf(text, sizeof text, "coefficient de Manning %.6g sous la cellule (%d, %d) du terrain : "
                          "il faut un nombre positif et fini", v, int(i % std::size_t(grid.width)),
                          int(i / std::size_t(grid.width)) + (rows ? rows->first : 0));
            return Status::error(Status::Code::Invalid, path, text);
        }
    }
    layer = std::move(read);
    return Status::ok();
}

std::shared_ptr<const std::vector<double>> manningCells(const CellLayer& layer, double uniform)
{
    // Works on a copy, so the layer keeps its missing marks and can be filled again with another
    // uniform value.
    auto n = std::make_shared<std::vector<double>>(layer.values);
    for (std::size_t i = 0; i < n->size(); ++i)
        if (layer.missing[i])
            (*n)[i] = uniform;
    return n;
}
