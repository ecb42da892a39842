#ifndef RASTERSERIESWRITER_H
#define RASTERSERIESWRITER_H

#include "io/budgetstream.h"
#include "io/outputfolder.h"
#include "io/resultwriter.h"

#include <string>
#include <vector>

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
    Status streamBudget(double cellArea) override;
    BudgetSink* budgetRows() override;
    Status markBudget(BudgetStream::Mark* mark) override;
    Status resumeBudget(double cellArea, const BudgetStream::Mark& mark) override;

    // Every file the plan writes (up to 100 000 outputs in time, 400 000
    // with the snapshots' layers), for the tests; open checks the folder
    // by name instead, whatever the plan's size.
    std::vector<std::string> plannedFiles() const;
    // What a name in the folder is to this writer and its plan: one of its
    // files, one of its names that the plan does not write, a temporary of
    // one, or another's.
    OutputName nameUse(const std::string& name) const;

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

private:
    OutputName layerUse(const std::string& stem) const;
    Status nameListedTimes();
    double everyOutputNamed(const std::string& number) const;
    bool timePlanned(const std::string& number) const;
    bool iterationPlanned(const std::string& stem) const;

    // The rows of budget.csv as the run makes them, after streamBudget;
    // finished by writeBudget, the last write of close.
    mutable BudgetStream budgetStream;
    // The listed output times as the names end ("-0000012.5"), sorted.
    std::vector<std::string> listedTimes;
};

#endif
