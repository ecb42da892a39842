/*
 * Turns a Checkpoint into the bytes of a file and back, and computes the hashes that guard them.
 * Writing packs the sections first, because the header at the front needs the body's size and
 * hash, then sends everything to a temporary file that is synced before it is renamed onto the
 * path. Reading loads the file whole, checks the header before using its sizes, then splits,
 * unpacks and hashes the sections again. Hashing and packing cut data into the same 1 MiB blocks,
 * so both run in parallel with a result that does not depend on the threads. The block, summary
 * and header functions are also exported, so that a file built in pieces can get the same bytes.
 */
#include "io/checkpointfile.h"

#include "io/localfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exactly eight bytes with no terminating zero, so it is handled with an explicit length and not
// as a C string.
const char magic[8] = {'M', 'V', 'C', 'K', '\r', '\n', '\x1a', '\n'};

// Bytes hashed on their own before their hashes are combined: the blocks
// are hashed in parallel, and the result does not depend on how.
const std::size_t hashBlock = std::size_t(1) << 20;

// These constants enter every hash stored in a file: changing one makes existing checkpoints fail
// their header check.
const std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
const std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
const std::uint64_t prime3 = 0x165667B19E3779F9ull;
const std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
const std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

// bits must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
std::uint64_t rotate(std::uint64_t v, int bits)
{
    return (v << bits) | (v >> (64 - bits));
}

// Copies through memcpy because p may have any alignment. The bytes are taken in the machine's own
// order, so the little-endian layout of the file supposes a little-endian machine.
std::uint64_t load64(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t input)
{
    return rotate(lane + input * prime2, 31) * prime1;
}

// Four lanes over 32 bytes at a time, then the tail, then an avalanche so
// that every input bit reaches every output bit.
std::uint64_t blockHash(const char* p, std::size_t n, std::uint64_t seed)
{
    // The seed shifts all four lanes, so equal bytes in two blocks hashed with different seeds
    // start from different states.
    std::uint64_t a = seed + prime1 + prime2, b = seed + prime2, c = seed, d = seed - prime1;
    std::size_t i = 0;
    // For n = 45 this loop runs once over 32 bytes, the next takes one 8-byte word, and the last
    // takes the 5 bytes that remain. Under 32 bytes the lanes keep their seeded values.
    for (; i + 32 <= n; i += 32) {
        a = mix(a, load64(p + i));
        b = mix(b, load64(p + i + 8));
        c = mix(c, load64(p + i + 16));
        d = mix(d, load64(p + i + 24));
    }
    std::uint64_t h = rotate(a, 1) + rotate(b, 7) + rotate(c, 12) + rotate(d, 18);
    for (std::uint64_t lane : {a, b, c, d})
        h = (h ^ mix(0, lane)) * prime1 + prime4;
    // The length goes in before the tail, so that inputs of different lengths do not differ by
    // their tail alone.
    h += std::uint64_t(n);
    for (; i + 8 <= n; i += 8)
        h = rotate(h ^ mix(0, load64(p + i)), 27) * prime1 + prime4;
    for (; i < n; ++i)
        h = rotate(h ^ (std::uint64_t(static_cast<unsigned char>(p[i])) * prime5), 11) * prime1;
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

// Hashes the list of block hashes as plain bytes, in block order, with the total size in bytes as
// seed. The order of the list therefore matters, not the order in which threads filled it.
std::uint64_t combine(const std::vector<std::uint64_t>& hashes, std::size_t size)
{
    return blockHash(reinterpret_cast<const char*>(hashes.data()), hashes.size() * 8, size);
}

void put32(std::string& s, std::uint32_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 4);
}

void put64(std::string& s, std::uint64_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 8);
}

std::uint32_t get32(const char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Zero bytes needed to reach a multiple of 8: size 13 gives 8 - 5 = 3. The outer remainder turns
// the 8 obtained for size 16 into 0.
std::size_t padding(std::uint64_t size)
{
    return std::size_t((8 - size % 8) % 8);
}

// Sections are stored packed where that is shorter: in blocks of 1 MiB,
// each 8-byte word as its XOR with the word before it in the block (the
// first with 0) cut to its low bytes up to the last that is not zero, two
// words' byte counts (0 to 8) in one byte ahead of their bytes; the bytes
// past the last whole word of a block follow it as they are. Still water,
// dry land and slowly varying fields make words whose XOR is mostly zeros,
// so a state is written in a fraction of its bytes, and the blocks pack and
// unpack on every core. The packed payload: the section's size (8), the
// number of blocks (8), each block's packed size (8 each), the blocks.
const std::uint32_t rawSection = 0;
// Both encodings are written into files and must keep the values of rawCheckpointSection and
// packedCheckpointSection in the header.
const std::uint32_t packedSection = 1;

// For the words 5, 5 and 0x105 the XORs are 5, 0 and 0x100, needing 1, 0 and 2 bytes. The output
// is 01 05 for the first pair and 02 00 01 for the lone third word: 5 bytes in place of 24.
std::string packBlock(const char* p, std::size_t n)
{
    std::string out;
    out.reserve(n / 4);
    const std::size_t words = n / 8;
    std::uint64_t previous = 0;
    for (std::size_t w = 0; w < words; w += 2) {
        // The control byte's place is taken before the counts are known and filled in after the
        // pair. It is kept as an index because out may reallocate as it grows.
        const std::size_t control = out.size();
        out.push_back(0);
        unsigned counts[2] = {0, 0};
        for (std::size_t k = 0; k < 2 && w + k < words; ++k) {
            const std::uint64_t word = load64(p + 8 * (w + k));
            std::uint64_t x = word ^ previous;
            previous = word;
            unsigned bytes = 0;
            // Testing bytes < 8 first keeps the shift below 64. A zero byte under a nonzero one
            // still counts: 0x100 needs 2 bytes.
            while (bytes < 8 && (x >> (8 * bytes)) != 0)
                ++bytes;
            counts[k] = bytes;
            for (unsigned b = 0; b < bytes; ++b)
                out.push_back(char((x >> (8 * b)) & 0xff));
        }
        // The first word's count takes the low four bits and the second's the high four. With an
        // odd number of words the last high half stays 0, which unpackBlock requires.
        out[control] = char(counts[0] | (counts[1] << 4));
    }
    out.append(p + 8 * words, n - 8 * words);
    return out;
}

// False if the packed bytes do not give exactly n bytes.
bool unpackBlock(const char* p, std::size_t packed, char* out, std::size_t n)
{
    const std::size_t words = n / 8;
    std::size_t at = 0;
    std::uint64_t previous = 0;
    for (std::size_t w = 0; w < words; w += 2) {
        // at never passes packed, so the subtractions packed - at below cannot wrap.
        if (at >= packed)
            return false;
        const unsigned control = static_cast<unsigned char>(p[at++]);
        const unsigned counts[2] = {control & 15u, control >> 4};
        for (std::size_t k = 0; k < 2; ++k) {
            if (w + k >= words) {
                if (counts[k] != 0)
                    return false;
                continue;
            }
            // Four bits can hold up to 15, but a word has at most 8 bytes. The second test keeps
            // the reads inside the packed bytes.
            if (counts[k] > 8 || counts[k] > packed - at)
                return false;
            std::uint64_t x = 0;
            for (unsigned b = 0; b < counts[k]; ++b)
                x |= std::uint64_t(static_cast<unsigned char>(p[at++])) << (8 * b);
            // previous holds the last word restored, so the XOR with x gives the next one, undoing
            // packBlock. Both start from 0 in each block, which lets blocks be unpacked
            // independently.
            previous ^= x;
            std::memcpy(out + 8 * (w + k), &previous, 8);
        }
    }
    // What is left must be exactly the bytes past the last whole word: neither missing nor surplus
    // bytes are accepted.
    if (packed - at != n - 8 * words)
        return false;
    std::memcpy(out + 8 * words, p + at, n - 8 * words);
    return true;
}

// A section of 2.5 MiB gives 3 blocks, the last of half a MiB, so the blocks start at 16 + 3 * 8 =
// 40. An empty section gives no blocks and a payload of 16 bytes.
std::string pack(const std::string& bytes)
{
    const std::size_t blocks = (bytes.size() + hashBlock - 1) / hashBlock;
    std::vector<std::string> packed(blocks);
#pragma omp parallel for schedule(dynamic, 1)
    // Threads share no output: each iteration fills its own string, and the strings are joined in
    // order afterwards. Scheduling is dynamic because the work varies with how well a block packs.
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * hashBlock;
        packed[b] = packBlock(bytes.data() + first, std::min(hashBlock, bytes.size() - first));
    }
    std::string out;
    put64(out, bytes.size());
    put64(out, blocks);
    std::size_t total = out.size() + 8 * blocks;
    for (const std::string& block : packed) {
        put64(out, block.size());
        total += block.size();
    }
    out.reserve(total);
    for (const std::string& block : packed)
        out += block;
    return out;
}

// The section's bytes from its packed payload; false if they do not fit.
bool unpack(const char* p, std::size_t n, std::string& bytes)
{
    if (n < 16)
        return false;
    const std::uint64_t size = load64(p), blocks = load64(p + 8);
    // The number of blocks must follow from the size, and their table must fit in the payload,
    // before the table is allocated or read.
    if (blocks != (size + hashBlock - 1) / hashBlock || blocks > (n - 16) / 8)
        return false;
    // starts[b] is the offset of block b and starts[blocks] the end of the last one. The first
    // block begins right after the table; the loop overwrites the other entries.
    std::vector<std::size_t> starts(std::size_t(blocks) + 1, 16 + 8 * std::size_t(blocks));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t length = load64(p + 16 + 8 * b);
        // starts[b] is at most n on each pass, so the subtraction cannot wrap, and a length that
        // passes keeps the next start within n too.
        if (length > n - starts[b])
            return false;
        starts[b + 1] = starts[b] + std::size_t(length);
    }
    // Every packed block is at least a sixteenth of its bytes, so a size
    // beyond that is a lie, not an allocation to make.
    if (starts[blocks] != n || size / 17 > n)
        return false;
    bytes.assign(std::size_t(size), '\0');
    // A parallel loop cannot be left by a return, so failures are gathered in a flag. Blocks write
    // to separate ranges of bytes, which was given its full size beforehand.
    int bad = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(| : bad)
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * hashBlock;
        bad |= unpackBlock(p + starts[b], starts[b + 1] - starts[b], &bytes[first],
                           std::min(hashBlock, std::size_t(size) - first)) ? 0 : 1;
    }
    return bad == 0;
}

// Each section's tag, zeros, size and content hash, which the body's hash is taken over.
std::uint64_t bodyHash(const Checkpoint& c)
{
    // The summary holds 24 bytes per section, computed from the unpacked bytes, so the hash is the
    // same whether a section is stored raw or packed.
    std::string summary;
    for (const auto& [tag, bytes] : c.sections)
        addSectionSummary(summary, tag, bytes.size(), contentHash(bytes.data(), bytes.size()));
    return contentHash(summary.data(), summary.size());
}

std::string header(const Checkpoint& c, std::uint64_t bodySize)
{
    return checkpointHeader(std::uint32_t(c.sections.size()), c.width, c.height, bodySize, bodyHash(c));
}

// The test hook of the crash tests: MORVADAN_TEST_KILL_CHECKPOINT="N:K"
// kills this process (SIGKILL, as a crash or the out-of-memory killer
// would) during its N-th checkpoint, once K bytes of it are written; K at
// the file's size kills it after the data are synced and before the
// rename, K beyond it after the rename.
struct KillPoint {
    long long checkpoint = 0;
    unsigned long long byte = 0;
};

// Without the variable, or when its text does not give both numbers, checkpoint is 0 and nothing
// is killed.
KillPoint killPoint()
{
    KillPoint k;
    const char* text = std::getenv("MORVADAN_TEST_KILL_CHECKPOINT");
    if (text && std::sscanf(text, "%lld:%llu", &k.checkpoint, &k.byte) != 2)
        k.checkpoint = 0;
    return k;
}

// Writes to a descriptor it does not own: the caller closes it. written counts over all calls, so
// killAt is a position in the whole file; 0 turns it off.
class FileOut
{
public:
    FileOut(int fd, unsigned long long killAt) : fd(fd), killAt(killAt) {}

    bool write(const char* p, std::size_t n)
    {
        while (n > 0) {
            std::size_t chunk = n;
            // Shortens the write so that it ends exactly at killAt: with killAt 100, written 90
            // and 64 bytes to go, the chunk is 10, and the process dies once those are out.
            if (killAt != 0 && written < killAt && written + chunk > killAt)
                chunk = std::size_t(killAt - written);
            const ssize_t done = ::write(fd, p, chunk);
            if (done < 0 && errno == EINTR)
                continue;
            // A write that accepts nothing is reported as a full disk, since trying again could
            // loop without end. A partial write just goes round the loop.
            if (done <= 0) {
                failure = done < 0 ? errno : ENOSPC;
                return false;
            }
            p += done;
            n -= std::size_t(done);
            written += std::size_t(done);
            if (killAt != 0 && written == killAt)
                std::raise(SIGKILL);
        }
        return true;
    }

    int fd;
    unsigned long long killAt;
    unsigned long long written = 0;
    int failure = 0;
};

Status failed(const std::string& path, int error)
{
    return Status::error(Status::Code::WriteFailed, path,
                         error == ENOSPC ? "disque plein" : std::strerror(error));
}

// The path is left empty because parsing sees bytes only; readCheckpoint puts it in.
Status invalid(const char* why)
{
    return Status::error(Status::Code::Invalid, {}, why);
}

} // namespace

// tag must have at least four readable characters: exactly four are copied, with no search for a
// terminating zero.
void Checkpoint::add(const char* tag, std::string bytes)
{
    sections.emplace_back(std::string(tag, 4), std::move(bytes));
}

// Consumes the writer. Its layers stay in memory beside the sections and are not written by
// writeCheckpoint, unless the caller stores them as a section through layerMapBytes.
void Checkpoint::add(const char* tag, StateWriter&& state)
{
    if (!state.layers.empty())
        layers.emplace_back(std::string(tag, 4), std::move(state.layers));
    add(tag, std::move(state.bytes));
}

const std::vector<StateLayer>* Checkpoint::layersOf(const std::string& tag) const
{
    for (const auto& l : layers)
        if (l.first.compare(0, 4, tag, 0, 4) == 0)
            return &l.second;
    return nullptr;
}

// Takes 8 bytes for the count, 16 for each section and 32 for each layer: one section with two
// layers gives 8 + 16 + 64 = 88 bytes. readLayerMap relies on these sizes.
std::string layerMapBytes(const std::vector<std::pair<std::string, std::vector<StateLayer>>>& layers)
{
    std::string out;
    put64(out, layers.size());
    for (const auto& [tag, marks] : layers) {
        out.append(tag, 0, 4);
        put32(out, 0);
        put64(out, marks.size());
        for (const StateLayer& m : marks) {
            put64(out, m.offset);
            put64(out, m.elementSize);
            put64(out, m.count);
            put64(out, std::uint64_t(m.extraRows));
        }
    }
    return out;
}

// Returns false on the first value that does not fit, and layers may then hold the sections read
// so far.
bool readLayerMap(const std::string& bytes,
                  std::vector<std::pair<std::string, std::vector<StateLayer>>>& layers)
{
    layers.clear();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    const auto take = [&](std::uint64_t& v) {
        if (left < 8)
            return false;
        v = load64(p);
        p += 8;
        left -= 8;
        return true;
    };
    std::uint64_t sections = 0;
    // A section takes at least 16 bytes, so a larger count cannot be true. The similar test on 32
    // bytes per layer bounds the allocation of marks and ensures that the four take calls succeed.
    if (!take(sections) || sections > left / 16)
        return false;
    for (std::uint64_t s = 0; s < sections; ++s) {
        if (left < 8)
            return false;
        std::string tag(p, 4);
        p += 8;
        left -= 8;
        std::uint64_t count = 0;
        if (!take(count) || count > left / 32)
            return false;
        std::vector<StateLayer> marks(static_cast<std::size_t>(count));
        for (StateLayer& m : marks) {
            std::uint64_t v[4] = {0, 0, 0, 0};
            for (std::uint64_t& x : v)
                take(x);
            // Refuses an element size outside 1 to 16 and a number of extra rows other than 0 or
            // 1.
            if (v[1] == 0 || v[1] > 16 || v[3] > 1)
                return false;
            m = {std::size_t(v[0]), std::size_t(v[1]), std::size_t(v[2]), int(v[3])};
        }
        layers.emplace_back(std::move(tag), std::move(marks));
    }
    return left == 0;
}

std::size_t checkpointPadding(std::uint64_t size)
{
    return padding(size);
}

// To get the bytes writeCheckpoint gives, the caller must cut the section every contentHashBlock
// bytes, since the XOR chain starts again from 0 in each block.
std::string packCheckpointBlock(const char* data, std::size_t size)
{
    return packBlock(data, size);
}

bool unpackCheckpointBlock(const char* packed, std::size_t packedSize, char* out, std::size_t size)
{
    return unpackBlock(packed, packedSize, out, size);
}

void addSectionSummary(std::string& summary, const std::string& tag, std::uint64_t size,
                       std::uint64_t hash)
{
    summary.append(tag, 0, 4);
    put32(summary, 0);
    put64(summary, size);
    put64(summary, hash);
}

// bodySize counts the body as stored, padding included, whereas bodyHash comes from the unpacked
// sections.
std::string checkpointHeader(std::uint32_t sections, std::uint64_t width, std::uint64_t height,
                             std::uint64_t bodySize, std::uint64_t bodyHash)
{
    std::string h(magic, sizeof magic);
    put32(h, checkpointVersion);
    put32(h, sections);
    put64(h, width);
    put64(h, height);
    put64(h, bodySize);
    put64(h, bodyHash);
    // At this point h holds the 48 bytes before this field, which is what parseInto hashes to
    // check it.
    put64(h, contentHash(h.data(), h.size()));
    return h;
}

// Gives the first match if a tag occurs twice. The pointer goes into sections, so adding a section
// can invalidate it.
const std::string* Checkpoint::find(const char* tag) const
{
    for (const auto& s : sections)
        if (s.first.compare(0, 4, tag, 4) == 0)
            return &s.second;
    return nullptr;
}

std::uint64_t blockContentHash(const char* data, std::size_t size, std::uint64_t seed)
{
    return blockHash(data, size, seed);
}

std::uint64_t combineContentHashes(const std::vector<std::uint64_t>& hashes, std::size_t size)
{
    return combine(hashes, size);
}

// 2.5 MiB are hashed as 3 blocks with seeds 0, 1 and 2, then combined. Up to 1 MiB the bytes are
// hashed directly with their size as seed, a case fileIdentity has to reproduce.
std::uint64_t contentHash(const char* data, std::size_t size)
{
    if (size <= hashBlock)
        return blockHash(data, size, size);
    const std::size_t blocks = (size + hashBlock - 1) / hashBlock;
    std::vector<std::uint64_t> hashes(blocks);
#pragma omp parallel for schedule(static)
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * hashBlock;
        hashes[b] = blockHash(data + first, std::min(hashBlock, size - first), b);
    }
    return combine(hashes, size);
}

Status writeCheckpoint(const std::string& path, const Checkpoint& c)
{
    static long long written = 0;
    const KillPoint kill = killPoint();
    // Checkpoints are counted only while the hook is set, as the increment is not reached
    // otherwise.
    const bool doomed = kill.checkpoint > 0 && ++written == kill.checkpoint;

    // Each section as it is stored: packed unless that is no shorter.
    std::vector<std::string> packed(c.sections.size());
    std::vector<const std::string*> stored(c.sections.size());
    std::uint64_t bodySize = 0;
    for (std::size_t k = 0; k < c.sections.size(); ++k) {
        const std::string& bytes = c.sections[k].second;
        packed[k] = pack(bytes);
        // Clearing marks the section as raw. The mark is unambiguous because pack returns at least
        // 16 bytes, and an empty section is always stored raw.
        if (packed[k].size() >= bytes.size())
            packed[k].clear();
        stored[k] = packed[k].empty() ? &bytes : &packed[k];
        // The 16 bytes are the tag, the encoding and the stored size that precede the section's
        // bytes.
        bodySize += 16 + stored[k]->size() + padding(stored[k]->size());
    }
    const std::string head = header(c, bodySize);
    const unsigned long long total = head.size() + bodySize;
    std::string problem;
    const std::string temporary = makeTemporaryBeside(path, problem);
    if (temporary.empty())
        return Status::error(Status::Code::WriteFailed, path, problem);
    const int fd = open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved first because unlink may change it.
        const int error = errno;
        unlink(temporary.c_str());
        return failed(path, error);
    }
    FileOut out(fd, doomed && kill.byte < total ? std::max<unsigned long long>(kill.byte, 1) : 0);
    if (doomed && kill.byte == 0)
        std::raise(SIGKILL);
    bool ok = out.write(head.data(), head.size());
    const char zeros[8] = {};
    for (std::size_t k = 0; ok && k < c.sections.size(); ++k) {
        const std::string& bytes = *stored[k];
        std::string sectionHead = c.sections[k].first.substr(0, 4);
        put32(sectionHead, packed[k].empty() ? rawSection : packedSection);
        put64(sectionHead, bytes.size());
        ok = out.write(sectionHead.data(), sectionHead.size()) && out.write(bytes.data(), bytes.size())
            && out.write(zeros, padding(bytes.size()));
    }
    int error = out.failure;
    // The data must reach the disk before the rename, or a crash could leave the new name on a
    // file whose contents were never written.
    if (ok && fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    // The descriptor is closed in either case, but an error from close is kept only if nothing
    // failed earlier, so the first cause is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return failed(path, error);
    }
    if (doomed && kill.byte == total)
        std::raise(SIGKILL);
    if (!renameIntoPlace(temporary, path, problem))
        return Status::error(Status::Code::WriteFailed, path, problem);
    // The rename is an entry in the folder, which needs its own flush: "a.mvck" gives ".",
    // "/a.mvck" gives "/" and "/runs/a.mvck" gives "/runs".
    const std::size_t slash = path.rfind('/');
    flushFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (doomed && kill.byte > total)
        std::raise(SIGKILL);
    return Status::ok();
}

namespace {

Status parseInto(const char* data, std::size_t size, Checkpoint& c)
{
    // A short file that begins like the magic is called truncated; an empty one is called not a
    // checkpoint.
    if (size < 8 || std::memcmp(data, magic, 8) != 0)
        return invalid(size > 0 && size < 8 && std::memcmp(data, magic, size) == 0
                           ? "fichier tronqué"
                           : "ce n'est pas un état enregistré de Morvadan");
    if (size < 12)
        return invalid("fichier tronqué");
    // The version is checked before the header's length and hash, so a file of another version is
    // named as such even if its header differs.
    const std::uint32_t version = get32(data + 8);
    if (version != checkpointVersion)
        return Status::error(Status::Code::Invalid, {},
                             "état de la version " + std::to_string(version)
                                 + ", ce programme lit la version "
                                 + std::to_string(checkpointVersion));
    if (size < checkpointHeaderSize)
        return invalid("fichier tronqué");
    // Only once this hash agrees are the counts and sizes of the header used.
    if (load64(data + 48) != contentHash(data, 48))
        return invalid("en-tête corrompu");
    const std::uint32_t count = get32(data + 12);
    c.width = load64(data + 16);
    c.height = load64(data + 24);
    const std::uint64_t bodySize = load64(data + 32);
    const std::size_t left = size - checkpointHeaderSize;
    if (bodySize > left)
        return invalid("fichier tronqué");
    if (bodySize < left)
        return invalid("octets en trop après la fin de l'état");
    const char* p = data + checkpointHeaderSize;
    std::size_t remaining = left;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (remaining < 16)
            return invalid("contenu corrompu (sections)");
        // n is compared with the room left before the padding is, so neither subtraction wraps.
        // With 40 bytes remaining and n = 21, 24 are free, and 21 plus 3 of padding fill them
        // exactly.
        const std::uint64_t n = load64(p + 8);
        const std::uint32_t encoding = get32(p + 4);
        if ((encoding != rawSection && encoding != packedSection) || n > remaining - 16
            || padding(n) > remaining - 16 - n)
            return invalid("contenu corrompu (sections)");
        c.sections.emplace_back(std::string(p, 4), std::string());
        if (encoding == rawSection)
            c.sections.back().second.assign(p + 16, std::size_t(n));
        else if (!unpack(p + 16, std::size_t(n), c.sections.back().second))
            return invalid("contenu corrompu (sections)");
        // The body's hash does not cover the padding, so a changed byte there would go unnoticed
        // without this test.
        const std::size_t pad = padding(n);
        for (std::size_t z = 0; z < pad; ++z)
            if (p[16 + n + z] != 0)
                return invalid("contenu corrompu (sections)");
        p += 16 + n + pad;
        remaining -= std::size_t(16 + n + pad);
    }
    if (remaining != 0)
        return invalid("contenu corrompu (sections)");
    if (bodyHash(c) != load64(data + 40))
        return invalid("contenu corrompu (somme de contrôle)");
    return Status::ok();
}

} // namespace

// c is reset first, so nothing of its former state survives. On failure the sections already split
// are dropped, though width and height may have been set.
Status parseCheckpoint(const char* data, std::size_t size, Checkpoint& c)
{
    c = Checkpoint();
    const Status status = parseInto(data, size, c);
    if (!status)
        c.sections.clear();
    return status;
}

Status readCheckpoint(const std::string& path, Checkpoint& c)
{
    std::string problem;
    const int fd = openLocalFile(path, problem);
    if (fd < 0)
        return Status::error(Status::Code::Unreadable, path, problem);
    struct stat info;
    std::string bytes;
    bool ok = fstat(fd, &info) == 0;
    if (ok) {
        // The size is taken once, so bytes added to the file during the read are not seen.
        bytes.resize(std::size_t(info.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += ok ? std::size_t(n) : 0;
        }
        // A file that shrank under the read is cut short; parse says so.
        bytes.resize(done);
    }
    close(fd);
    // If some bytes were read before the failure, they go on to the parser, whose reason is more
    // precise.
    if (!ok && bytes.empty())
        return Status::error(Status::Code::Unreadable, path, "lecture impossible");
    Status status = parseCheckpoint(bytes.data(), bytes.size(), c);
    if (!status)
        return Status::error(status.code(), path, status.reason());
    return status;
}

Status fileIdentity(const std::string& path, std::uint64_t& size, std::uint64_t& hash)
{
    std::string problem;
    const int fd = openLocalFile(path, problem);
    if (fd < 0)
        return Status::error(Status::Code::Unreadable, path, problem);
    std::vector<char> block(hashBlock);
    std::vector<std::uint64_t> hashes;
    size = 0;
    bool ok = true;
    for (;;) {
        // read may return fewer bytes than asked, so the block is filled completely before
        // hashing: its bounds must fall where contentHash puts them.
        std::size_t filled = 0;
        while (filled < block.size()) {
            const ssize_t n = read(fd, block.data() + filled, block.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            filled += std::size_t(n);
        }
        if (!ok || filled == 0)
            break;
        // The number of hashes so far is the block's index, and so its seed.
        hashes.push_back(blockHash(block.data(), filled, hashes.size()));
        size += filled;
        if (filled < block.size())
            break;
    }
    close(fd);
    if (!ok)
        return Status::error(Status::Code::Unreadable, path, "lecture impossible");
    // The same value as contentHash of the whole file: a file of one block
    // is hashed on its own (the block still holds it).
    if (hashes.size() <= 1) {
        // The loop hashed this block with seed 0, whereas contentHash uses the size for a single
        // block, so it is hashed again. An empty file comes here too, with no bytes and seed 0.
        hash = blockHash(block.data(), std::size_t(size), std::size_t(size));
        return Status::ok();
    }
    hash = combine(hashes, std::size_t(size));
    return Status::ok();
}
