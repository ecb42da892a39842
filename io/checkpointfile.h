#ifndef CHECKPOINTFILE_H
#define CHECKPOINTFILE_H

#include "simulation/statewriter.h"
#include "simulation/status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A checkpoint file (.mvck): the state of a run in named sections, so that
// the run can go on from it exactly.
//
// Layout (integers little-endian):
//
//   offset  size
//        0     8  magic "MVCK\r\n\x1a\n" (a text-mode copy or a cut line shows)
//        8     4  version (checkpointVersion; a reader takes no other)
//       12     4  number of sections
//       16     8  terrain width in cells
//       24     8  terrain height in cells
//       32     8  size of the body in bytes (what follows the header)
//       40     8  the body's hash
//       48     8  the hash of bytes 0 to 47
//       56        the body: each section as a tag of four ASCII characters,
//                 its encoding (4: 0 as they are, 1 packed), the size of
//                 what is stored (8), that, then zero bytes up to a
//                 multiple of 8
//
// Packed sections store each 8-byte word as its XOR with the one before,
// without its zero high bytes (see checkpointfile.cpp), so that still or
// dry cells cost next to nothing. The body's hash is contentHash over, for
// each section in turn, its tag, four zero bytes, its size once unpacked
// and the contentHash of those bytes; a reader recomputes it, and checks
// every size against the bytes that are really there before it uses it,
// so a truncated, cut or bit-flipped file is refused with a line saying
// which, never trusted.
//
// A section is what one part of the program keeps, written and read by
// that part as plain bytes (StateWriter, StateReader); a reader ignores a
// section it does not know and each part checks that its own is there.
// State added later (gauges, hazard maxima, infiltration) is one more
// section with a tag of its own, written where the run gathers the others
// (run/runcheckpoint.cpp) and read back there; the version changes only
// when the meaning of an existing section does.
struct Checkpoint {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // In file order: tag (four characters) and bytes.
    std::vector<std::pair<std::string, std::string>> sections;

    void add(const char* tag, std::string bytes);
    // A section with the layers its writer marked.
    void add(const char* tag, StateWriter&& state);
    // The layers of a section, in its own grid's rows (none if unmarked).
    std::vector<std::pair<std::string, std::vector<StateLayer>>> layers;
    const std::vector<StateLayer>* layersOf(const std::string& tag) const;
    // The bytes of the section with this tag; null when there is none.
    const std::string* find(const char* tag) const;
};

// The version this program writes and the only one it reads.
constexpr std::uint32_t checkpointVersion = 1;

// Size of the header before the body.
constexpr std::size_t checkpointHeaderSize = 56;

// A 64-bit hash of bytes, for checksums and file identities: the same
// value whatever the number of threads that compute it.
std::uint64_t contentHash(const char* data, std::size_t size);

// contentHash in pieces (ContentHasher): bytes are hashed by blocks of
// contentHashBlock, block b with seed b, and the blocks' hashes combined
// with the size; bytes of one block at most are hashed alone, their size as
// seed.
constexpr std::size_t contentHashBlock = std::size_t(1) << 20;
std::uint64_t blockContentHash(const char* data, std::size_t size, std::uint64_t seed);
std::uint64_t combineContentHashes(const std::vector<std::uint64_t>& hashes, std::size_t size);

// The pieces of the format, for a file put together from several
// processes (parallel/bandcheckpoint.cpp) with the bytes writeCheckpoint
// gives: a section's encodings, the padding after it, a block of a packed
// section packed and unpacked (false: the packed bytes do not give n), the
// body's hash from each section's tag, size and contentHash in turn, and
// the header.
constexpr std::uint32_t rawCheckpointSection = 0;
constexpr std::uint32_t packedCheckpointSection = 1;
std::size_t checkpointPadding(std::uint64_t size);
std::string packCheckpointBlock(const char* data, std::size_t size);
bool unpackCheckpointBlock(const char* packed, std::size_t packedSize, char* out, std::size_t size);
void addSectionSummary(std::string& summary, const std::string& tag, std::uint64_t size,
                       std::uint64_t hash);
std::string checkpointHeader(std::uint32_t sections, std::uint64_t width, std::uint64_t height,
                             std::uint64_t bodySize, std::uint64_t bodyHash);

// The layer map (section LAYR): for each section with layers, its tag and
// each layer as it lies in the whole terrain's section, so that a process
// holding a band of the terrain reads only that band's rows of each.
std::string layerMapBytes(const std::vector<std::pair<std::string, std::vector<StateLayer>>>& layers);
bool readLayerMap(const std::string& bytes,
                  std::vector<std::pair<std::string, std::vector<StateLayer>>>& layers);

// Writes the checkpoint so that a crash at any moment leaves either the
// previous file at path or the new one, whole: a temporary file in the same
// folder, synced to the disk, renamed onto path, and the folder synced.
Status writeCheckpoint(const std::string& path, const Checkpoint& checkpoint);

// Reads a checkpoint file whole and checks it (parseCheckpoint).
Status readCheckpoint(const std::string& path, Checkpoint& checkpoint);

// Checks and splits the bytes of a checkpoint file into its sections;
// Invalid with a French reason (not a checkpoint, truncated, another
// version, corrupt) otherwise.
Status parseCheckpoint(const char* data, std::size_t size, Checkpoint& checkpoint);

// The size and contentHash of an ordinary local file, read in blocks.
Status fileIdentity(const std::string& path, std::uint64_t& size, std::uint64_t& hash);

#endif
