/*
 * Settles the nodata cells of a terrain read in bands, and builds a light outline of the whole.
 * finishBandRows reduces each band's count and altitude range, so all processes return the same
 * reason or keep a mask together. terrainOutline relies on that agreement when it tests the mask
 * before its broadcasts. Both functions are collective.
 */
#include "parallel/bandterrain.h"

#include "terrain/terraingrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

std::string finishBandRows(const BandShare& share, TerrainGrid& kept)
{
    Communicator& processes = share.processes;
    const std::size_t w = std::size_t(kept.width);
    const auto [begin, end] = ownCells(&share, kept.width, kept.height);
    long long valid = 0;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (std::size_t i = begin; i < end; ++i) {
        if (kept.noData[i])
            continue;
        ++valid;
        lowest = std::min(lowest, kept.altitude[i]);
        highest = std::max(highest, kept.altitude[i]);
    }
    const long long cells = (long long)w * share.bands.height();
    valid = processes.total(valid);
    lowest = processes.smallest(lowest);
    highest = processes.largest(highest);
    // Tested before the range, which is still infinite when no cell has data.
    if (valid == 0)
        return "le fichier ne contient aucune cellule avec des données (toutes sans valeur)";
    // Both ends may fit while their difference does not: -3e38 and 3e38 each pass, but they lie
    // 6e38 apart. Written as negated comparisons, the tests also catch a NaN difference.
    if (!(std::max(std::abs(lowest), std::abs(highest)) <= FLT_MAX) || !(highest - lowest <= FLT_MAX))
        return "les altitudes sont trop grandes pour être affichées";
    // Decided for the whole terrain: a band full of data keeps its mask if another band has a gap.
    if (valid == cells) {
        kept.noData.clear();
        return {};
    }
    // Covers the halo rows too, which get the same altitude as in the band that owns them.
    for (std::size_t i = 0; i < kept.altitude.size(); ++i)
        if (kept.noData[i]) {
            kept.altitude[i] = lowest;
            kept.water[i] = 0.0;
        }
    return {};
}

std::unique_ptr<TerrainGrid> terrainOutline(const BandShare& share, const TerrainGrid& kept)
{
    auto outline = std::make_unique<TerrainGrid>(kept.width, 1, 0.0);
    const RowBands& bands = share.bands;
    // Set after construction, so altitude and water stay sized for one row while height gives the
    // terrain's.
    outline->height = bands.height();
    outline->geo = kept.geo;
    outline->cellSizeX = kept.cellSizeX;
    outline->cellSizeY = kept.cellSizeY;
    if (kept.noData.empty())
        return outline;
    const std::size_t w = std::size_t(kept.width);
    outline->noData.assign(w * std::size_t(bands.height()), 0);
    const int me = share.processes.rank();
    for (int p = 0; p < share.processes.size(); ++p) {
        std::uint8_t* rows = outline->noData.data() + std::size_t(bands.ownBegin(p)) * w;
        const std::size_t bytes = std::size_t(bands.ownEnd(p) - bands.ownBegin(p)) * w;
        if (p == me)
            std::copy_n(kept.noData.data() + std::size_t(share.firstOwnRow()) * w, bytes, rows);
        // Each band's rows are broadcast in turn from their owner, so every process ends with the
        // whole mask.
        share.processes.broadcast(rows, bytes, p);
    }
    return outline;
}
