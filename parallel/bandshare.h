#ifndef BANDSHARE_H
#define BANDSHARE_H

#include "parallel/communicator.h"
#include "parallel/rowbands.h"
#include "simulation/flowmodel.h"
#include "simulation/gridshare.h"
#include "simulation/status.h"

class BoundaryConditions;
class TerrainGrid;

// This process's band of the terrain among the run's processes: the whole
// terrain's figures for the model and the driver, and the halo rows brought
// up to date after every step from the bands that own them.
class BandShare : public GridShare
{
public:
    BandShare(Communicator& processes, const RowBands& bands);

    int firstOwnRow() const override;
    int ownRows() const override;
    DataCells dataCells() const override { return cells; }
    double largest(double value) const override;
    std::size_t total(std::size_t count) const override;
    // Bands are added from the south (the last process) to the north.
    void addRows(const std::vector<double>& values, int count, double* totals) const override;

    // Counts the terrain's cells with data from every band's own rows of kept.
    void countDataCells(const TerrainGrid& kept);
    // Process 0's status, on every process (the others' own say nothing):
    // a failure of the one process that writes the files.
    Status agreed(const Status& status) const;
    // Counts the cells with data under each west and east stretch of the
    // whole terrain's conditions from every band's own rows of kept, into
    // the stretch (EdgeStretch::dataCells), before they are cut to the bands.
    void countStretchCells(const TerrainGrid& kept, BoundaryConditions& conditions) const;
    // The failure among every band's that a single process would meet
    // first: the earliest stage (the order in which the run reads what
    // failed), then the southernmost band, as a single process reads the
    // terrain's cells from the south. Every band gets it, and process the
    // band that met it (-1: none did); alone tells whether some bands met
    // no failure.
    Status firstFailure(const Status& mine, int stage, int& process, bool& alone) const;
    // Replaces the halo rows of each layer (row y of the kept rows at data +
    // y * rowLength) by their owners' rows, with non-blocking sends and receives.
    void exchangeHalo(const std::vector<CarriedRows>& layers) const;

    Communicator& processes;
    const RowBands bands;

private:
    DataCells cells;
};

#endif
