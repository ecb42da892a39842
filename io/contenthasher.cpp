#include "io/contenthasher.h"

#include "io/checkpointfile.h"

#include <algorithm>

void ContentHasher::add(const char* data, std::size_t size)
{
    total += size;
    while (size > 0) {
        // A full block is hashed only once more bytes come: bytes of one
        // block are hashed apart (with their size as seed).
        if (block.size() == contentHashBlock) {
            done.push_back(blockContentHash(block.data(), block.size(), done.size()));
            block.clear();
        }
        if (block.capacity() < contentHashBlock)
            block.reserve(contentHashBlock);
        const std::size_t n = std::min(contentHashBlock - block.size(), size);
        block.append(data, n);
        data += n;
        size -= n;
    }
}

std::uint64_t ContentHasher::value() const
{
    if (done.empty())
        return blockContentHash(block.data(), block.size(), block.size());
    std::vector<std::uint64_t> hashes = done;
    hashes.push_back(blockContentHash(block.data(), block.size(), hashes.size()));
    return combineContentHashes(hashes, std::size_t(total));
}
