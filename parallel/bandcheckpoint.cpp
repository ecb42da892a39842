/*
 * Writes and reads one checkpoint file for a terrain split in row bands among processes. When
 * writing, process 0 alone touches the file: for each section it joins its own bytes with the rows
 * the others send, in grid row order, and packs them unless packing saves nothing. When reading,
 * each process opens the file, extracts the rows it keeps and hashes the blocks it read; process 0
 * then merges the hashes and gives the verdict. The entry points are collective: every process
 * must call them with the same sections in the same order, and go through the same messages even
 * after a local failure, or the others would wait.
 */
#include "parallel/bandcheckpoint.h"

#include "io/contenthasher.h"
#include "io/localfile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LayerMap = std::vector<std::pair<std::string, std::vector<StateLayer>>>;

// One unit for packing, hashing and messages. Because packed blocks and hash blocks coincide, a
// reader can unpack and hash a single block without its neighbours.
const std::size_t block = contentHashBlock;

// Copied rather than cast, since p may be unaligned; the bytes are taken in the machine's own
// order, as put64 writes them.
std::uint64_t load64(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The processes in grid row order: the southern band (the last process) first.
std::vector<int> rowOrder(const RowBands& bands)
{
    std::vector<int> order(std::size_t(bands.processes()));
    std::iota(order.begin(), order.end(), 0);
    // Every process sorts the same bands and gets the same order, which is what pairs the sends
    // with the receives. Joining the own rows in this order gives the layer from row 0 up.
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return bands.ownBegin(a) < bands.ownBegin(b); });
    return order;
}

// The rows of a layer that process p owns: its band's, and the closing row
// of a layer with more rows than the grid for the band at its north end.
int ownedRows(const RowBands& bands, int p, int extraRows)
{
    // With a height of 10 and one extra row, the band owning rows 5 to 9 owns 6 rows, and the band
    // owning rows 0 to 4 still owns 5. The extra row thus enters the file once, though each band's
    // kept layer has one.
    const int end = bands.ownEnd(p) + (bands.ownEnd(p) == bands.height() ? extraRows : 0);
    return end - bands.ownBegin(p);
}

// A layer of process me's kept rows as the whole terrain's: its count, and
// the elements of one row (0 for an empty layer).
struct WholeLayer {
    StateLayer layer;
    std::size_t rowLength = 0;
};

// The kept rows give the row length, and the row length the whole count: 60 elements in 6 kept
// rows make rows of 10, so a height of 10 gives 100. The offset stays the band's own;
// writeBandCheckpoint shifts it afterwards.
WholeLayer wholeLayer(const StateLayer& kept, const RowBands& bands, int me)
{
    const std::size_t rows = std::size_t(bands.keptEnd(me) - bands.keptBegin(me) + kept.extraRows);
    WholeLayer w{kept, rows > 0 ? kept.count / rows : 0};
    w.layer.count = w.rowLength * std::size_t(bands.height() + kept.extraRows);
    return w;
}

// The test hook of the crash tests, as writeCheckpoint's, with the process
// to kill: MORVADAN_TEST_KILL_CHECKPOINT="N:K:R" kills process R (0 when
// left out) during the N-th checkpoint once K bytes are written (process 0)
// or sent (another); for process 0, K at the file's size kills it after
// the data are synced and before the rename, K beyond it after the rename.
struct KillPoint {
    bool armed = false;
    unsigned long long byte = 0;
};

KillPoint killPoint(int me)
{
    // Counts the calls in this process, so killPoint must be called exactly once per checkpoint
    // for N to mean the N-th.
    static long long taken = 0;
    ++taken;
    const char* text = std::getenv("MORVADAN_TEST_KILL_CHECKPOINT");
    long long n = 0;
    unsigned long long k = 0;
    int rank = 0;
    if (!text || std::sscanf(text, "%lld:%llu:%d", &n, &k, &rank) < 2 || n != taken || rank != me)
        return {};
    return {true, k};
}

// Bytes counted towards the kill point; the kill once it is reached.
struct Counter {
    KillPoint kill;
    unsigned long long done = 0;

    // How many of n bytes may go before the kill.
    std::size_t allowed(std::size_t n) const
    {
        // With the kill at byte 100 and 90 done, a request for 20 is cut to 10, so that the write
        // ends on the chosen byte and count then kills.
        if (!kill.armed || done >= kill.byte || done + n <= kill.byte)
            return n;
        return std::size_t(kill.byte - done);
    }
    void count(std::size_t n)
    {
        done += n;
        if (kill.armed && kill.byte > 0 && done >= kill.byte)
            std::raise(SIGKILL);
    }
    // Byte 0 has its own test, since count runs only after some bytes have gone.
    void start()
    {
        if (kill.armed && kill.byte == 0)
            std::raise(SIGKILL);
    }
};

// Process 0's file, written in order with the first failure remembered.
class Output
{
public:
    Output(int fd, Counter& counter) : fd(fd), counter(counter) {}

    // Goes on after partial writes and interrupted calls; a write that takes no byte is recorded
    // as a full disk. After a failure it does nothing, so the caller can keep receiving the
    // others' rows without testing each write.
    void write(const char* p, std::size_t n)
    {
        while (n > 0 && failure == 0) {
            const std::size_t chunk = counter.allowed(n);
            const ssize_t done = ::write(fd, p, chunk);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                failure = done < 0 ? errno : ENOSPC;
                return;
            }
            p += done;
            n -= std::size_t(done);
            offset += std::uint64_t(done);
            counter.count(std::size_t(done));
        }
    }
    // pwrite leaves the file position alone, so a head or table first written as zeros can be
    // filled in while the sequential writing goes on at the end. These bytes do not move offset.
    void writeAt(std::uint64_t at, const std::string& bytes)
    {
        if (failure == 0 && pwrite(fd, bytes.data(), bytes.size(), off_t(at)) != ssize_t(bytes.size()))
            failure = errno ? errno : EIO;
    }
    // Back to at, the bytes after it gone.
    void rewind(std::uint64_t at)
    {
        // Both calls are needed: truncating does not move the file position, and the next write
        // would otherwise leave a gap of zeros.
        if (failure == 0 && (ftruncate(fd, off_t(at)) != 0 || lseek(fd, off_t(at), SEEK_SET) < 0))
            failure = errno;
        offset = at;
    }

    int fd;
    Counter& counter;
    // Where the next sequential byte goes; section heads, tables and the total size are derived
    // from it.
    std::uint64_t offset = 0;
    // An errno value, 0 while all went well, or -1 when no temporary file could be made.
    int failure = 0;
};

void put64(std::string& s, std::uint64_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 8);
}

void put32(std::string& s, std::uint32_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 4);
}

// One section's bytes as process 0 receives them, in file order: packed
// block by block (packing), or written as they are.
class SectionOut
{
public:
    SectionOut(Output& out, bool packing) : out(out), packing(packing) {}

    void add(const char* p, std::size_t n)
    {
        // The hash is of the unpacked bytes, so it is the same whichever encoding is kept. A raw
        // pass repeats bytes that the packing pass already hashed and need not hash them again.
        if (packing)
            hasher.add(p, n);
        if (!packing) {
            out.write(p, n);
            return;
        }
        // Pieces of whatever length are regrouped into full blocks, so the block limits depend on
        // the position in the section and not on how the rows arrived.
        while (n > 0) {
            const std::size_t take = std::min(n, block - pending.size());
            pending.append(p, take);
            p += take;
            n -= take;
            if (pending.size() == block)
                flush();
        }
    }
    // Called for each full block by add, and once by the writer for the short last block, which
    // would otherwise be missing from the file.
    void flush()
    {
        if (pending.empty())
            return;
        const std::string packed = packCheckpointBlock(pending.data(), pending.size());
        out.write(packed.data(), packed.size());
        packedSizes.push_back(packed.size());
        pending.clear();
    }

    Output& out;
    bool packing;
    ContentHasher hasher;
    std::string pending;
    // One stored size per block, in order, copied into the section's table once all are known.
    std::vector<std::uint64_t> packedSizes;
};

// The pieces of one section in file order, as process 0 sees them: its own
// bytes between the layers, each layer's whole count, and each band's own
// rows of it (received from the others a block at a time); the others send
// their own rows in the same order.
class SectionStream
{
public:
    SectionStream(const BandShare& share, Counter& counter) : share(share), counter(counter) {}

    template <typename Emit>
    void stream(const std::string& bytes, const std::vector<StateLayer>& marks, Emit&& emit)
    {
        // The bytes are this process's version of the section: plain bytes, then for each layer an
        // 8-byte count and the kept rows. The marks must come in increasing offset, and their
        // counts must be empty or not on all processes alike.
        const RowBands& bands = share.bands;
        const int me = share.processes.rank();
        std::size_t at = 0;
        std::vector<char> piece;
        for (const StateLayer& m : marks) {
            const WholeLayer w = wholeLayer(m, bands, me);
            // Only process 0's bytes between layers reach the file, so they have to be the same on
            // every process.
            if (me == 0)
                emit(bytes.data() + at, m.offset - at);
            // Jumps over the band's own count and rows. The file gets the whole terrain's count
            // instead, then the rows band by band.
            at = m.offset + 8 + m.count * m.elementSize;
            if (me == 0) {
                const std::uint64_t count = w.layer.count;
                emit(reinterpret_cast<const char*>(&count), 8);
            }
            // An empty layer has only its count, and no message is exchanged for it.
            if (m.count == 0)
                continue;
            const std::size_t rowBytes = w.rowLength * m.elementSize;
            for (int p : rowOrder(bands)) {
                // Sender and receiver each work out this size from the same bands; no length is
                // sent.
                const std::size_t n = rowBytes * std::size_t(ownedRows(bands, p, m.extraRows));
                if (p == me) {
                    // Skips the rows kept below the band's own, which a neighbour supplies.
                    // Keeping from row 4 and owning from row 5, with rows of 10 elements of 8
                    // bytes, the own rows start 80 bytes after the count.
                    const char* own = bytes.data() + m.offset + 8
                        + rowBytes * std::size_t(bands.ownBegin(me) - bands.keptBegin(me));
                    if (me == 0)
                        emit(own, n);
                    else
                        send(own, n);
                } else if (me == 0) {
                    // Receives in the same chunks as send cuts, so the two loops must change
                    // together. Process 0 never holds more than one block of another band at a
                    // time here.
                    for (std::size_t done = 0; done < n; done += block) {
                        piece.resize(std::min(block, n - done));
                        share.processes.receive(p, piece.data(), piece.size());
                        emit(piece.data(), piece.size());
                    }
                }
            }
        }
        if (me == 0)
            emit(bytes.data() + at, bytes.size() - at);
    }

    // The whole section's size.
    static std::uint64_t wholeSize(const std::string& bytes, const std::vector<StateLayer>& marks,
                                   const RowBands& bands, int me)
    {
        // Adds to the band's size what each layer gains: 60 kept elements out of 100, at 8 bytes
        // each, add 320 bytes. The counts stay 8 bytes long.
        std::uint64_t size = bytes.size();
        for (const StateLayer& m : marks)
            size += (wholeLayer(m, bands, me).layer.count - m.count) * m.elementSize;
        return size;
    }

private:
    void send(const char* p, std::size_t n)
    {
        for (std::size_t done = 0; done < n; done += block) {
            const std::size_t chunk = std::min(block, n - done);
            share.processes.send(0, p + done, chunk);
            counter.count(chunk);
        }
    }

    const BandShare& share;
    Counter& counter;
};

const std::vector<StateLayer> none;

// Process 0's part: every section through SectionStream into the file.
Status writeAsProcessZero(const std::string& path, const Checkpoint& band, const LayerMap& whole,
                          const BandShare& share, Counter& counter)
{
    // A file that cannot be made still takes the others' rows, which they
    // send whatever happens here.
    std::string problem;
    const std::string temporary = makeTemporaryBeside(path, problem);
    const int fd = temporary.empty() ? -1 : open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Kept at once, before later calls can change errno.
    const int opened = errno;
    Output out(fd, counter);
    if (fd < 0)
        out.failure = temporary.empty() ? -1 : opened;
    counter.start();
    // Holds the header's place with zeros. The real one needs the total size and the hash of all
    // sections, so it is written last.
    out.write(std::string(checkpointHeaderSize, '\0').data(), checkpointHeaderSize);
    std::string summary;
    const std::string map = layerMapBytes(whole);
    // One more than the band's sections, for the layer map that ends the file under the tag LAYR.
    // The other processes run the same number of rounds.
    const std::size_t count = band.sections.size() + 1;
    SectionStream stream(share, counter);
    for (std::size_t k = 0; k < count; ++k) {
        const bool last = k + 1 == count;
        const std::string tag = last ? std::string("LAYR") : band.sections[k].first.substr(0, 4);
        const std::string& bytes = last ? map : band.sections[k].second;
        const std::vector<StateLayer>* found = last ? nullptr : band.layersOf(tag);
        const std::vector<StateLayer>& marks = found ? *found : none;
        const std::uint64_t size = SectionStream::wholeSize(bytes, marks, share.bands, 0);
        // The section head's place: tag (4 bytes), encoding (4) and stored size (8), filled in
        // once the encoding is chosen.
        const std::uint64_t head = out.offset;
        out.write(std::string(16, '\0').data(), 16);
        // Rounded up, so a short last block counts and an empty section has none.
        const std::uint64_t blocks = (size + block - 1) / block;
        const std::uint64_t start = out.offset;
        std::string table;
        put64(table, size);
        put64(table, blocks);
        // The table is the size, the number of blocks, then 8 bytes per block. Its length is known
        // before packing, so its place can be held and the packed sizes put in afterwards.
        table.resize(16 + 8 * blocks, '\0');
        out.write(table.data(), table.size());
        SectionOut packed(out, true);
        stream.stream(bytes, marks, [&](const char* p, std::size_t n) { packed.add(p, n); });
        packed.flush();
        const std::uint64_t hash = packed.hasher.value();
        // Includes the table, so packing has to gain more than the table costs.
        std::uint64_t stored = out.offset - start;
        // Raw when packing is no shorter, as writeCheckpoint chooses.
        char again = stored >= size ? 1 : 0;
        // Sent for every section, even after a failed write, because the others wait for it to
        // know whether to send their rows a second time.
        share.processes.broadcast(&again, 1, 0);
        if (again) {
            // Drops the table and the packed blocks. The unpacked bytes were not kept, so the
            // whole section is streamed again from all processes.
            out.rewind(start);
            SectionOut raw(out, false);
            stream.stream(bytes, marks, [&](const char* p, std::size_t n) { raw.add(p, n); });
            stored = size;
        } else {
            for (std::size_t b = 0; b < packed.packedSizes.size(); ++b)
                std::memcpy(&table[16 + 8 * b], &packed.packedSizes[b], 8);
            out.writeAt(start, table);
        }
        // The padding follows the stored bytes but is not part of the stored size in the head.
        out.write(std::string(checkpointPadding(stored), '\0').data(), checkpointPadding(stored));
        std::string sectionHead = tag;
        put32(sectionHead, again ? rawCheckpointSection : packedCheckpointSection);
        put64(sectionHead, stored);
        out.writeAt(head, sectionHead);
        // Tag, unpacked size and hash, in file order. agreeOnFile rebuilds the same summary, so
        // the order and the values must match there.
        addSectionSummary(summary, tag, size, hash);
    }
    const std::uint64_t total = out.offset;
    out.writeAt(0, checkpointHeader(std::uint32_t(count), band.width, band.height,
                                    total - checkpointHeaderSize, contentHash(summary.data(), summary.size())));
    // Returns only now, after every round of messages. It also comes before the errno text below,
    // for which -1 would mean nothing.
    if (temporary.empty())
        return Status::error(Status::Code::WriteFailed, path, problem);
    int error = out.failure;
    // The data must be on disk before the rename; otherwise a power cut could leave the final name
    // on an incomplete file.
    if (fd >= 0 && error == 0 && fsync(fd) != 0)
        error = errno;
    // Closed whether or not something failed, but a close error does not replace an earlier one.
    if (fd >= 0 && close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The file already at path, if there is one, is left as it was.
        unlink(temporary.c_str());
        return Status::error(Status::Code::WriteFailed, path,
                             error == ENOSPC ? "disque plein" : std::strerror(error));
    }
    if (counter.kill.armed && counter.kill.byte == total)
        std::raise(SIGKILL);
    if (!renameIntoPlace(temporary, path, problem))
        return Status::error(Status::Code::WriteFailed, path, problem);
    // The folder that holds the name: "run/state" gives "run", "/state" gives "/" and "state"
    // gives ".". It is flushed after the rename because the new name is recorded in the folder.
    const std::size_t slash = path.rfind('/');
    flushFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (counter.kill.armed && counter.kill.byte > total)
        std::raise(SIGKILL);
    return Status::ok();
}

// Process 0's status on every process: its code and reason.
Status shared(const Status& status, const BandShare& share)
{
    // Three broadcasts from process 0: code, length, then text, so the receivers can size their
    // buffer first. All processes must call it together; the status passed by the others does not
    // count, except for the subject they keep in an error.
    int code = int(status.code());
    std::uint64_t length = status.reason().size();
    share.processes.broadcast(&code, sizeof code, 0);
    share.processes.broadcast(&length, 8, 0);
    std::string reason = status.reason();
    reason.resize(std::size_t(length));
    share.processes.broadcast(&reason[0], reason.size(), 0);
    if (share.processes.rank() == 0 || code == int(Status::Code::Ok))
        return share.processes.rank() == 0 ? status : Status::ok();
    return Status::error(Status::Code(code), status.subject(), reason);
}

} // namespace

// The sections, their tags and their layers must correspond on every process. All of them return
// process 0's result, so none takes the checkpoint for written when the file failed.
Status writeBandCheckpoint(const std::string& path, const Checkpoint& band, const BandShare& share)
{
    const int me = share.processes.rank();
    Counter counter{killPoint(me)};
    LayerMap whole;
    for (const auto& [tag, marks] : band.layers) {
        std::vector<StateLayer> layers;
        for (const StateLayer& m : marks)
            layers.push_back(wholeLayer(m, share.bands, me).layer);
        whole.emplace_back(tag, std::move(layers));
    }
    // Offsets in the whole sections: each layer before one is larger there.
    for (auto& [tag, layers] : whole) {
        // Bytes gained by the layers already passed. If two layers each grow by 320 bytes, the
        // first keeps its offset and the second moves by 320.
        std::size_t grown = 0;
        const std::vector<StateLayer>& marks = *band.layersOf(tag);
        for (std::size_t k = 0; k < layers.size(); ++k) {
            layers[k].offset = marks[k].offset + grown;
            grown += (layers[k].count - marks[k].count) * marks[k].elementSize;
        }
    }
    if (me == 0)
        return shared(writeAsProcessZero(path, band, whole, share, counter), share);
    counter.start();
    SectionStream stream(share, counter);
    const auto nothing = [](const char*, std::size_t) {};
    // Goes one round past the sections for the layer map. Nothing is sent in it, as process 0 has
    // the map, but its broadcast must still be received.
    for (std::size_t k = 0; k <= band.sections.size(); ++k) {
        const bool last = k == band.sections.size();
        const std::vector<StateLayer>* found = last ? nullptr : band.layersOf(band.sections[k].first);
        const std::string empty;
        const std::string& bytes = last ? empty : band.sections[k].second;
        stream.stream(bytes, found ? *found : none, nothing);
        // Mirrors process 0's choice: when it stores the section raw, the same rows are sent again
        // in the same order.
        char again = 0;
        share.processes.broadcast(&again, 1, 0);
        if (again)
            stream.stream(bytes, found ? *found : none, nothing);
    }
    return shared(Status::ok(), share);
}

// Hashes the processes' bytes joined in row order, as if they were one array, and gives every
// process the result. It is collective, and sizes may differ or be zero.
std::uint64_t bandContentHash(const BandShare& share, const char* ownBytes, std::size_t size)
{
    const int me = share.processes.rank();
    ContentHasher hasher;
    std::vector<char> piece;
    for (int p : rowOrder(share.bands)) {
        // Process 0 replaces this by the sender's size. On a process that is neither sending nor
        // receiving in this turn, the loop below passes without effect.
        std::uint64_t n = size;
        if (me == 0 && p != 0)
            share.processes.receive(p, &n, 8);
        else if (me != 0 && p == me)
            share.processes.send(0, &n, 8);
        for (std::uint64_t done = 0; done < n; done += block) {
            const std::size_t chunk = std::size_t(std::min<std::uint64_t>(block, n - done));
            if (me == 0 && p == 0) {
                hasher.add(ownBytes + done, chunk);
            } else if (me == 0) {
                piece.resize(chunk);
                share.processes.receive(p, piece.data(), chunk);
                hasher.add(piece.data(), chunk);
            } else if (p == me) {
                share.processes.send(0, ownBytes + done, chunk);
            }
        }
    }
    std::uint64_t hash = hasher.value();
    share.processes.broadcast(&hash, 8, 0);
    return hash;
}

namespace {

// The subject is left empty; readBandCheckpoint puts the path in.
Status refused(const char* why)
{
    return Status::error(Status::Code::Invalid, {}, why);
}

// Where a section lies in the file, and the blocks of its bytes that this
// process read, with their hashes.
struct SectionPlace {
    std::string tag;
    bool packed = false;
    std::uint64_t data = 0;       // the stored bytes' offset
    // Equals the stored size for a raw section.
    std::uint64_t size = 0;       // unpacked
    // One more entry than there are blocks, so block b always ends at starts[b + 1].
    std::vector<std::uint64_t> starts; // packed: each block's offset, then the end
    // One per block, but meaningful only where hashed is 1; the blocks of other bands stay 0 until
    // process 0 merges them.
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint8_t> hashed;
};

class FileIn
{
public:
    explicit FileIn(int fd) : fd(fd) {}

    // Reads all n bytes or fails, the end of the file included. pread takes its own offset, so no
    // file position has to be kept between calls.
    bool read(std::uint64_t at, char* out, std::size_t n) const
    {
        while (n > 0) {
            const ssize_t done = pread(fd, out, n, off_t(at));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            out += done;
            n -= std::size_t(done);
            at += std::uint64_t(done);
        }
        return true;
    }

    int fd;
};

// The header and the place of every section, with readCheckpoint's refusals.
Status walk(const FileIn& in, std::uint64_t fileSize, std::uint64_t& width, std::uint64_t& height,
            std::uint64_t& bodyHash, std::vector<SectionPlace>& places)
{
    char head[checkpointHeaderSize] = {};
    // A file shorter than the header is still read as far as it goes, to tell a truncated state
    // from a file of another kind.
    const std::size_t got = std::size_t(std::min<std::uint64_t>(fileSize, checkpointHeaderSize));
    if (!in.read(0, head, got))
        return refused("lecture impossible");
    // The first 8 bytes of a header do not depend on its fields, so one built from zeros gives the
    // mark to compare with.
    const std::string magic = checkpointHeader(0, 0, 0, 0, 0).substr(0, 8);
    if (got < 8 || std::memcmp(head, magic.data(), 8) != 0)
        return refused(got > 0 && got < 8 && std::memcmp(head, magic.data(), got) == 0
                           ? "fichier tronqué"
                           : "ce n'est pas un état enregistré de Morvadan");
    if (got < 12)
        return refused("fichier tronqué");
    std::uint32_t version = 0, count = 0;
    std::memcpy(&version, head + 8, 4);
    // Tested before the header's full length and hash, so that a state of another format version
    // is named as such and not reported as truncated or corrupt.
    if (version != checkpointVersion)
        return Status::error(Status::Code::Invalid, {},
                             "état de la version " + std::to_string(version)
                                 + ", ce programme lit la version "
                                 + std::to_string(checkpointVersion));
    if (got < checkpointHeaderSize)
        return refused("fichier tronqué");
    // The hash at byte 48 covers the 48 bytes before it. The fields below are read only once it
    // agrees.
    if (load64(head + 48) != contentHash(head, 48))
        return refused("en-tête corrompu");
    std::memcpy(&count, head + 12, 4);
    width = load64(head + 16);
    height = load64(head + 24);
    bodyHash = load64(head + 40);
    const std::uint64_t bodySize = load64(head + 32), left = fileSize - checkpointHeaderSize;
    if (bodySize > left)
        return refused("fichier tronqué");
    if (bodySize < left)
        return refused("octets en trop après la fin de l'état");
    std::uint64_t at = checkpointHeaderSize;
    const char* corrupt = "contenu corrompu (sections)";
    for (std::uint32_t k = 0; k < count; ++k) {
        char section[16];
        // The offset never passes the file's size, so this subtraction cannot wrap; the checks of
        // each section keep that true for the next one.
        if (fileSize - at < 16 || !in.read(at, section, 16))
            return refused(corrupt);
        std::uint32_t encoding = 0;
        std::memcpy(&encoding, section + 4, 4);
        const std::uint64_t n = load64(section + 8), room = fileSize - at - 16;
        // The stored size is compared with the room first, so that room - n cannot wrap in the
        // padding test.
        if ((encoding != rawCheckpointSection && encoding != packedCheckpointSection) || n > room
            || checkpointPadding(n) > room - n)
            return refused(corrupt);
        SectionPlace place;
        place.tag.assign(section, 4);
        place.packed = encoding == packedCheckpointSection;
        place.data = at + 16;
        place.size = n;
        if (place.packed) {
            char sizes[16];
            if (n < 16 || !in.read(place.data, sizes, 16))
                return refused(corrupt);
            place.size = load64(sizes);
            const std::uint64_t blocks = load64(sizes + 8);
            // The block count must follow from the size, and its table must fit in the stored
            // bytes, before memory is taken for it.
            if (blocks != (place.size + block - 1) / block || blocks > (n - 16) / 8)
                return refused(corrupt);
            std::vector<char> table(std::size_t(8 * blocks));
            if (!in.read(place.data + 16, table.data(), table.size()))
                return refused(corrupt);
            // Blocks lie one after another behind the table. For data at 1000 and two blocks of
            // 500 and 200 bytes, the starts are 1032, 1532 and 1732, and the stored size must be
            // 732.
            place.starts.assign(std::size_t(blocks) + 1, place.data + 16 + 8 * blocks);
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::uint64_t length = load64(&table[8 * b]);
                // Each length is held to what remains of the section, so the running sum cannot
                // wrap or leave it.
                if (length > place.data + n - place.starts[b])
                    return refused(corrupt);
                place.starts[b + 1] = place.starts[b] + length;
            }
            // The blocks must fill the section exactly. The second test limits the unpacked size
            // by the stored one before the hash arrays are sized from it.
            if (place.starts[blocks] != place.data + n || place.size / 17 > n)
                return refused(corrupt);
        }
        const std::size_t pad = checkpointPadding(n);
        char zeros[8] = {};
        if (!in.read(place.data + n, zeros, pad))
            return refused(corrupt);
        // The padding is in no hash, so a changed byte there would go unnoticed without this test.
        for (std::size_t z = 0; z < pad; ++z)
            if (zeros[z] != 0)
                return refused(corrupt);
        const std::uint64_t blocks = (place.size + block - 1) / block;
        place.hashes.assign(std::size_t(blocks), 0);
        place.hashed.assign(std::size_t(blocks), 0);
        places.push_back(std::move(place));
        at += 16 + n + pad;
    }
    // The sections must end where the file does; bytes after the last one would belong to none.
    if (at != fileSize)
        return refused(corrupt);
    return Status::ok();
}

// A section's bytes by range, a whole block at a time, each block read
// hashed as contentHash hashes it.
class SectionIn
{
public:
    SectionIn(const FileIn& in, SectionPlace& place) : in(in), place(place) {}

    bool read(std::uint64_t from, std::uint64_t n, char* out)
    {
        // Written as a subtraction so that a huge n cannot wrap past the test.
        if (from > place.size || n > place.size - from)
            return false;
        while (n > 0) {
            const std::uint64_t b = from / block;
            if (!load(b))
                return false;
            // A range may start inside a block and run over several: the first pass skips to its
            // start, and the later ones begin at their block's first byte.
            const std::size_t skip = std::size_t(from - b * block);
            const std::size_t take = std::size_t(std::min<std::uint64_t>(n, bytes.size() - skip));
            std::memcpy(out, bytes.data() + skip, take);
            out += take;
            from += take;
            n -= take;
        }
        return true;
    }

private:
    bool load(std::uint64_t b)
    {
        // Neighbouring ranges often share a block, such as a layer's count and its first rows; it
        // is then unpacked and hashed once.
        if (b == cached)
            return true;
        // The last block may be shorter, and unpacking must give exactly this many bytes.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block, place.size - b * block));
        bytes.resize(n);
        if (place.packed) {
            const std::uint64_t first = place.starts[b], end = place.starts[b + 1];
            packed.resize(std::size_t(end - first));
            if (!in.read(first, &packed[0], packed.size())
                || !unpackCheckpointBlock(packed.data(), packed.size(), &bytes[0], n))
                return false;
        } else if (!in.read(place.data + b * block, &bytes[0], n)) {
            return false;
        }
        // Bytes of one block are hashed with their size as seed.
        place.hashes[b] = blockContentHash(bytes.data(), n, place.size <= block ? place.size : b);
        // Marks the block as covered by this process. The hash needs the whole block, which is why
        // load never reads less, even for a few bytes.
        place.hashed[b] = 1;
        cached = b;
        return true;
    }

    const FileIn& in;
    SectionPlace& place;
    std::string bytes;
    std::string packed;
    // Starts at a number no block has, so the first load always reads.
    std::uint64_t cached = ~std::uint64_t(0);
};

// The band's bytes of one section: its bytes between the layers, and of
// each layer the count and rows of the kept rows.
bool bandSection(SectionIn& in, const SectionPlace& place, const std::vector<StateLayer>& layers,
                 const RowBands& bands, int me, std::string& out)
{
    out.clear();
    std::uint64_t at = 0;
    const std::uint64_t height = std::uint64_t(bands.height());
    for (const StateLayer& l : layers) {
        // The file holds the whole terrain's rows, plus the layer's extra ones.
        const std::uint64_t rows = height + std::uint64_t(l.extraRows);
        const std::uint64_t rowLength = l.count / rows;
        // Layers must follow one another without overlap and hold whole rows. The row length is
        // limited by the section's size before it enters a product.
        if (l.offset < at || l.count % rows != 0 || rowLength > place.size / l.elementSize)
            return false;
        const std::uint64_t end = l.offset + 8 + l.count * l.elementSize;
        if (end > place.size || end < l.offset)
            return false;
        const std::size_t gap = std::size_t(l.offset - at);
        out.resize(out.size() + gap);
        if (!in.read(at, gap, &out[out.size() - gap]))
            return false;
        // The count stored before the rows must agree with the layer map, or the offsets would
        // point at something else.
        std::uint64_t count = 0;
        if (!in.read(l.offset, 8, reinterpret_cast<char*>(&count)) || count != l.count)
            return false;
        const std::uint64_t first = std::uint64_t(bands.keptBegin(me));
        // Undoes the split made by wholeLayer. With a height of 10, one extra row and rows 0 to 5
        // kept, 7 rows are read from row 0: the extra one is the next row north. A band kept up to
        // row 9 gets the closing row.
        const std::uint64_t keptRows = std::uint64_t(bands.keptEnd(me)) - first + std::uint64_t(l.extraRows);
        const std::uint64_t kept = l.count == 0 ? 0 : rowLength * keptRows;
        // The band's count replaces the whole one, so the result has the layout of a band's own
        // section, as writeBandCheckpoint takes it.
        out.append(reinterpret_cast<const char*>(&kept), 8);
        const std::size_t n = std::size_t(kept * l.elementSize);
        out.resize(out.size() + n);
        if (!in.read(l.offset + 8 + first * rowLength * l.elementSize, n, &out[out.size() - n]))
            return false;
        at = end;
    }
    // What follows the last layer, or the whole section when it has none; every process gets it.
    const std::size_t rest = std::size_t(place.size - at);
    out.resize(out.size() + rest);
    return in.read(at, rest, &out[out.size() - rest]);
}

// This process's band of the file, and its blocks' hashes in places.
Status readBand(const FileIn& in, std::uint64_t fileSize, const RowBands& bands, int me,
                Checkpoint& band, std::uint64_t& bodyHash, std::vector<SectionPlace>& places)
{
    Status walked = walk(in, fileSize, band.width, band.height, bodyHash, places);
    if (!walked)
        return walked;
    const char* corrupt = "contenu corrompu (sections)";
    LayerMap map;
    // A pass of its own, because the map must be known before the other sections can be cut, and
    // it lies at the end of the file.
    for (SectionPlace& place : places)
        if (place.tag == "LAYR") {
            std::string bytes(std::size_t(place.size), '\0');
            SectionIn section(in, place);
            if (!section.read(0, place.size, &bytes[0]))
                return refused(corrupt);
            if (!readLayerMap(bytes, map))
                return refused("contenu corrompu (carte des couches)");
        }
    if (map.empty())
        return refused("état sans carte de ses couches (version antérieure) : il ne reprend pas "
                       "un calcul partagé entre processus");
    // Another terrain's: checked whole, for the caller to say whose it is.
    if (band.height != std::uint64_t(bands.height())) {
        // Reads each block only for its hash, so the file can still be verified. The sections stay
        // empty and the status may be Ok: the caller has to compare the width and height with its
        // own terrain.
        std::vector<char> scratch(block);
        for (SectionPlace& place : places) {
            SectionIn section(in, place);
            for (std::uint64_t at = 0; at < place.size; at += block)
                if (!section.read(at, std::min<std::uint64_t>(block, place.size - at), scratch.data()))
                    return refused(corrupt);
        }
        return Status::ok();
    }
    // The LAYR section goes through here too and is kept whole, like the other sections without an
    // entry in the map.
    for (SectionPlace& place : places) {
        const std::vector<StateLayer>* layers = nullptr;
        for (const auto& entry : map)
            if (entry.first == place.tag)
                layers = &entry.second;
        SectionIn section(in, place);
        std::string bytes;
        if (!bandSection(section, place, layers ? *layers : none, bands, me, bytes))
            return refused(corrupt);
        band.sections.emplace_back(place.tag, std::move(bytes));
    }
    return Status::ok();
}

// Gathers every process's hashes and refusal on process 0, which tells
// them all the verdict.
Status agreeOnFile(const BandShare& share, const Status& local, std::uint64_t bodyHash,
                   std::vector<SectionPlace>& places)
{
    Communicator& processes = share.processes;
    const int me = processes.rank();
    Status verdict = local;
    // The same file gives every process the same refusal; process 0 says it.
    if (share.total(local ? 0 : 1) > 0) {
        // Process 0 read its part without trouble but another did not, so it can give only the
        // general reason. No hashes are exchanged in this case.
        if (verdict)
            verdict = refused("contenu corrompu (sections)");
        return shared(verdict, share);
    }
    if (me != 0) {
        // Two messages per section, without sizes: all walked the same file, so process 0 expects
        // the same sections and block counts.
        for (SectionPlace& place : places) {
            processes.send(0, place.hashes.data(), place.hashes.size() * 8);
            processes.send(0, place.hashed.data(), place.hashed.size());
        }
    } else {
        for (int p = 1; p < processes.size(); ++p) {
            std::vector<std::uint64_t> hashes;
            std::vector<std::uint8_t> hashed;
            for (SectionPlace& place : places) {
                hashes.resize(place.hashes.size());
                hashed.resize(place.hashed.size());
                processes.receive(p, hashes.data(), hashes.size() * 8);
                processes.receive(p, hashed.data(), hashed.size());
                // Bands can share a block at their limits or between layers, so several processes
                // may have hashed it. The first hash found is kept.
                for (std::size_t b = 0; b < hashed.size(); ++b)
                    if (hashed[b] && !place.hashed[b]) {
                        place.hashes[b] = hashes[b];
                        place.hashed[b] = 1;
                    }
            }
        }
        {
            std::string summary;
            bool whole = true;
            // A block that no process read still has hash 0 and proves nothing, so it refuses the
            // file.
            for (const SectionPlace& place : places) {
                for (std::uint8_t h : place.hashed)
                    whole = whole && h != 0;
                // Gives the hash the writer got by streaming the section: that of no bytes, the
                // single block's own, or the block hashes combined with the section's size.
                const std::uint64_t hash = place.hashes.empty() ? blockContentHash(nullptr, 0, 0)
                    : place.hashes.size() == 1 ? place.hashes[0]
                                               : combineContentHashes(place.hashes, std::size_t(place.size));
                addSectionSummary(summary, place.tag, place.size, hash);
            }
            // The writer put the hash of this summary in the header, so one comparison covers the
            // tag, size and content of every section.
            if (!whole || contentHash(summary.data(), summary.size()) != bodyHash)
                verdict = refused("contenu corrompu (somme de contrôle)");
        }
    }
    return shared(verdict, share);
}

} // namespace

// Every process reads for itself and all must call this together. Each returns process 0's
// verdict, so a band is accepted everywhere or nowhere.
Status readBandCheckpoint(const std::string& path, const BandShare& share, Checkpoint& band)
{
    band = Checkpoint();
    std::string problem;
    const int fd = openLocalFile(path, problem);
    Status local;
    std::uint64_t bodyHash = 0;
    std::vector<SectionPlace> places;
    struct stat info;
    if (fd < 0)
        local = Status::error(Status::Code::Unreadable, {}, problem);
    else if (fstat(fd, &info) != 0)
        local = Status::error(Status::Code::Unreadable, {}, "lecture impossible");
    else
        local = readBand(FileIn(fd), std::uint64_t(info.st_size), share.bands,
                         share.processes.rank(), band, bodyHash, places);
    if (fd >= 0)
        close(fd);
    // A file that one process could not open is the same file for all.
    if (!local)
        places.clear();
    // Called even when the file could not be opened here, since the others wait in the same
    // exchange.
    const Status status = agreeOnFile(share, local, bodyHash, places);
    if (!status) {
        // The band was filled before the hashes were compared, so it is dropped on a refusal. The
        // width and height read from the header may remain.
        band.sections.clear();
        return Status::error(status.code(), path, status.reason());
    }
    return status;
}
