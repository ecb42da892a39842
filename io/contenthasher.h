#ifndef CONTENTHASHER_H
#define CONTENTHASHER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// contentHash of bytes that come a piece at a time (a file as it is
// written, a section gathered from several processes): value() is at any
// moment contentHash of everything added so far, while the hasher keeps
// one block of bytes and eight bytes per block before it.
class ContentHasher
{
public:
    void add(const char* data, std::size_t size);
    std::uint64_t value() const;
    std::uint64_t size() const { return total; }

private:
    std::string block;
    std::vector<std::uint64_t> done;
    std::uint64_t total = 0;
};

#endif
