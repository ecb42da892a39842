#ifndef BANDRESULTWRITER_H
#define BANDRESULTWRITER_H

#include "io/rasterrowwriter.h"

#include <functional>
#include "io/rasterserieswriter.h"
#include "parallel/bandshare.h"

// The results of a run shared among processes, the same files as a single
// process writes: process 0 writes every raster row block by row block, its
// own band first and then each other band as its process sends it, into a
// temporary file renamed into place at the end, so that no process ever
// holds a whole layer; process 0 alone writes the budget. Every process
// learns whether a write failed. The grids given are the kept rows of each
// process, whose georeferencing is the whole terrain's. An ASCII grid is
// written in file order as its rows arrive.
class BandResultWriter : public RasterSeriesWriter
{
public:
    BandResultWriter(const BandShare& share, RasterFormat format);

    Status open(const std::string& folder, const ResultPlan& plan, bool overwrite) override;
    // Process 0 holds the samples (sampleBandGauges) and writes them.
    Status writeGauges(const GaugeSet& gauges) override;
    // Process 0 streams the budget's rows to budget.csv; the others, which
    // write none, let theirs go.
    Status streamBudget(double cellArea) override;
    BudgetSink* budgetRows() override;

protected:
    Status writeLayer(const std::string& stem, const TerrainGrid& grid,
                      const std::vector<double>& values,
                      const std::vector<std::uint8_t>* noData = nullptr) const override;
    Status writeByteLayer(const std::string& stem, const TerrainGrid& grid,
                          const std::vector<double>& values) const override;
    Status writeBudget(const std::string& file, const SimulationDriver& driver,
                       double cellArea) const override;

private:
    // Process 0's status, on every process.
    Status agreed(const Status& status) const;
    // The band's own rows of values, gathered by process 0 into file.
    Status writeRows(const std::string& file, const TerrainGrid& grid,
                     const std::vector<double>& values, const std::vector<std::uint8_t>& mask,
                     const RasterLayout& layout) const;
    // Process 0's side of an ASCII grid: its own rows from pack(first, count)
    // (rows of its band from the north), then every other band's.
    Status writeTextRows(const std::string& file, const RasterLayout& layout,
                         const std::function<const double*(int, int)>& pack) const;
    bool chooseNoData(const TerrainGrid& grid, const std::vector<double>& values,
                      const std::vector<std::uint8_t>& mask, double& chosen) const;

    const BandShare& share;

    // Where the processes that write no budget let their rows go.
    class DroppedRows : public BudgetSink
    {
    public:
        void add(const BudgetRecord&) override {}
    };
    DroppedRows dropped;
};

#endif
