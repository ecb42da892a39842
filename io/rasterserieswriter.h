#ifndef RASTERSERIESWRITER_H
#define RASTERSERIESWRITER_H

#include "io/resultwriter.h"

// Results as one raster file per layer and output time, GeoTIFF or ESRI
// ASCII grid, and the budget as CSV, in one folder (makeRasterSeriesWriter).
class RasterSeriesWriter : public ResultWriter
{
public:
    explicit RasterSeriesWriter(RasterFormat format);

    Status open(const std::string& folder, const ResultPlan& plan, bool overwrite) override;
    Status writeDepths(const TerrainGrid& grid, const FlowModel& model, int iteration,
                       double time) override;
    Status writeSnapshot(const TerrainGrid& grid, const FlowModel& model, double time) override;
    Status writeGauges(const GaugeSet& gauges) override;
    Status close(const TerrainGrid& grid, const SimulationDriver& driver,
                 const FlowModel& model) override;

    // Every file the plan writes, so that none is overwritten unasked.
    std::vector<std::string> plannedFiles() const;

protected:
    std::string path(const std::string& stem) const;
    // One layer of grid (the grid's size), as writeRaster writes it.
    virtual Status writeLayer(const std::string& stem, const TerrainGrid& grid,
                              const std::vector<double>& values,
                              const std::vector<std::uint8_t>* noData = nullptr) const;
    // A layer of whole numbers 0..254, as writeByteRaster writes it.
    virtual Status writeByteLayer(const std::string& stem, const TerrainGrid& grid,
                                  const std::vector<double>& values) const;
    virtual Status writeBudget(const std::string& file, const SimulationDriver& driver,
                               double cellArea) const;
    Status writeTimeLayers(const TerrainGrid& grid, const SimulationDriver& driver,
                           const FlowModel& model) const;
    Status writeStudyLayers(const TerrainGrid& grid, const SimulationDriver& driver,
                            const FlowModel& model) const;
    // The decimals of the names of the outputs in time.
    int timeDecimals() const;

    RasterFormat format;
    std::string folder;
    ResultPlan plan;
};

#endif
