#ifndef BANDCHECKPOINT_H
#define BANDCHECKPOINT_H

#include "io/checkpointfile.h"
#include "parallel/bandshare.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Checkpoints of a run shared among processes, the very file that a single
// process writes for the same run, without any process holding more than
// its band and a block of the file. Every process calls each function at
// once.
//
// band is a process's checkpoint of its kept rows (saveRun on them): the
// same sections in the same order on every process, whose layers
// (StateWriter::putLayer) hold the kept rows, width and height the whole
// terrain's. Process 0 writes the file: a section without layers is its
// own; a layer is put together from every band's own rows in row order,
// the others sending theirs a block at a time; each section is hashed and
// packed as it goes (and written again unpacked if packing did not pay,
// as writeCheckpoint chooses), then the layer map (LAYR), then the header.
// The file is a temporary one synced and renamed into place as
// writeCheckpoint does; every process gets process 0's status.
Status writeBandCheckpoint(const std::string& path, const Checkpoint& band, const BandShare& share);

// This process's band of a checkpoint file: the sections without layers
// whole, and of each layer (found through the layer map) the kept rows
// only, its count theirs, so that the band restores as a single process's
// state does. Each process reads and hashes only the blocks of the file
// it needs; process 0 checks the hashes of them all, and every process
// gets the same status: readCheckpoint's refusals (not a checkpoint,
// truncated, another version, corrupt), or Invalid "sans carte des
// couches" for a checkpoint without a layer map.
Status readBandCheckpoint(const std::string& path, const BandShare& share, Checkpoint& band);

// contentHash of the whole terrain's bytes from each band's own rows
// (ownBytes, size bytes of them, in grid order), on every process.
std::uint64_t bandContentHash(const BandShare& share, const char* ownBytes, std::size_t size);

#endif
