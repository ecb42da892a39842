/*
 * Takes one sample of the gauges when the terrain is split in row bands. Each process computes the
 * values of the points and faces it owns, and process 0 gathers them and puts the readings
 * together. No sizes or indices travel: both sides walk the same gauges in the same order with the
 * same ownership rule, so the gauge list must be identical on every process, and all must make the
 * call together.
 */
#include "parallel/bandgauges.h"

#include "parallel/bandshare.h"
#include "simulation/gaugeset.h"
#include "terrain/terraingrid.h"

#include <vector>

namespace {

// The process that reads a face: the owner of the row above a south face
// (the northern edge's face is the top row's), of its row for a west face.
int faceOwner(const RowBands& bands, const GaugeSet::Face& f)
{
    // A south face at y == height has no row of its own: with height 4, y 4 goes to the owner of
    // row 3.
    const int row = f.south && f.y == bands.height() ? f.y - 1 : f.y;
    return bands.owner(row);
}

// What process p reads, in gauge order: a point's depth, level and speed,
// a line's face terms. Only p itself fills values; the others count.
std::vector<double> readBy(int p, const GaugeSet& gauges, const TerrainGrid& kept,
                           const FlowModel& model, const BandShare& share)
{
    const RowBands& bands = share.bands;
    const bool mine = p == share.processes.rank();
    const int firstRow = bands.keptBegin(share.processes.rank());
    const std::size_t w = std::size_t(kept.width);
    std::vector<double> values;
    for (const GaugeSet::Gauge& g : gauges.gauges) {
        if (!g.line) {
            if (bands.owner(int(g.cell / w)) != p)
                continue;
            GaugeSet::Reading r;
            if (mine) {
                // g.cell counts from the whole terrain's first row, but kept starts at firstRow:
                // with w 10 and firstRow 3, cell 47 becomes 17.
                GaugeSet::Gauge local = g;
                local.cell = g.cell - std::size_t(firstRow) * w;
                r = gauges.reading(local, kept, model);
            }
            values.insert(values.end(), {r.depth, r.level, r.speed});
            continue;
        }
        for (const GaugeSet::Face& f : g.faces)
            if (faceOwner(bands, f) == p)
                values.push_back(mine ? GaugeSet::faceFlow(f, model, firstRow) : 0.0);
    }
    return values;
}

} // namespace

void sampleBandGauges(GaugeSet& gauges, const TerrainGrid& kept, const FlowModel& model,
                      double time, const BandShare& share)
{
    Communicator& processes = share.processes;
    const int me = processes.rank();
    if (me != 0) {
        const std::vector<double> values = readBy(me, gauges, kept, model, share);
        // An empty list is not sent, and process 0 skips the matching receive; the two tests must
        // agree or one side would wait.
        if (!values.empty())
            processes.send(0, values.data(), values.size() * sizeof(double));
        // The sample has no readings here, but keeps the number of samples in step with process 0.
        gauges.samples.push_back({time, {}});
        return;
    }
    std::vector<std::vector<double>> read(std::size_t(processes.size()));
    for (int p = 0; p < processes.size(); ++p) {
        // For another process this yields zeros, which only size the buffer that the receive
        // fills.
        read[std::size_t(p)] = readBy(p, gauges, kept, model, share);
        if (p != 0 && !read[std::size_t(p)].empty())
            processes.receive(p, read[std::size_t(p)].data(), read[std::size_t(p)].size() * sizeof(double));
    }
    const RowBands& bands = share.bands;
    const std::size_t w = std::size_t(kept.width);
    std::vector<std::size_t> next(read.size(), 0);
    // Each process's values are consumed in the order readBy pushed them, so the loop below must
    // mirror its order.
    const auto take = [&](int p) { return read[std::size_t(p)][next[std::size_t(p)]++]; };
    GaugeSet::Sample sample;
    sample.time = time;
    sample.readings.reserve(gauges.gauges.size());
    for (const GaugeSet::Gauge& g : gauges.gauges) {
        GaugeSet::Reading r;
        if (!g.line) {
            const int p = bands.owner(int(g.cell / w));
            r.depth = take(p);
            r.level = take(p);
            r.speed = take(p);
        } else {
            // Faces are added singly in gauge order, not as subtotals per process, so the split
            // does not change the order of rounding.
            for (const GaugeSet::Face& f : g.faces)
                r.discharge += take(faceOwner(bands, f));
        }
        sample.readings.push_back(r);
    }
    gauges.samples.push_back(std::move(sample));
}
