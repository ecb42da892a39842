#ifndef BANDNETCDFWRITER_H
#define BANDNETCDFWRITER_H

#include "io/netcdfwriter.h"
#include "parallel/bandshare.h"

// results.nc of a run shared among processes, the file a single process
// writes: process 0 defines it and writes every layer by whole chunk rows
// of the terrain (NetCdfWriter::chunkRows), each gathered from the bands
// that own its rows, south first, so that no process holds a whole layer
// and every chunk is written once, whole, as a write of the whole layer
// writes it; process 0 alone writes the budget and the gauges. Every
// process learns whether a write failed. The grids given are the kept rows
// of each process. Without checkpoints.
class BandNetCdfWriter : public NetCdfWriter
{
public:
    explicit BandNetCdfWriter(const BandShare& share);

    Status open(const std::string& folder, const ResultPlan& plan, bool overwrite) override;
    Status close(const TerrainGrid& grid, const SimulationDriver& driver,
                 const FlowModel& model) override;
    // Process 0 holds the samples (sampleBandGauges) and writes them.
    Status writeGauges(const GaugeSet& gauges) override;
    Status streamBudget(double cellArea) override;
    BudgetSink* budgetRows() override;

protected:
    Status putLayer(int var, long long slice, const TerrainGrid& grid,
                    const std::vector<double>& values) override;
    int layerRows(const TerrainGrid& grid) const override;
    bool writesFile() const override;
    Status agreeOn(const Status& status) const override;

private:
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
