#ifndef STATEWRITER_H
#define STATEWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A model's or a driver's state as bytes, for a checkpoint: numbers in the
// machine's own byte order (little-endian x86-64), an array as its count
// then its elements. StateReader reads them back in the same order.
class StateWriter
{
public:
    void putU64(std::uint64_t v) { putRaw(&v, sizeof v); }
    void putI64(std::int64_t v) { putRaw(&v, sizeof v); }
    void putDouble(double v) { putRaw(&v, sizeof v); }

    template <typename T>
    void putArray(const std::vector<T>& values)
    {
        putU64(values.size());
        putRaw(values.data(), values.size() * sizeof(T));
    }

    void putText(const std::string& text)
    {
        putU64(text.size());
        putRaw(text.data(), text.size());
    }

    // Room for this many more bytes, so that a large state is copied once.
    void reserve(std::size_t more) { bytes.reserve(bytes.size() + more); }

    std::string bytes;

private:
    void putRaw(const void* data, std::size_t n)
    {
        if (n > 0)
            bytes.append(static_cast<const char*>(data), n);
    }
};

#endif
