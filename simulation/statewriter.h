#ifndef STATEWRITER_H
#define STATEWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// An array of a StateWriter that is a layer of the grid: `count` elements
// of elementSize bytes from byte offset (its count's, the elements after
// it), in rows of the grid (y = 0 first) and extraRows more (a face layer
// has a row more than the cells).
struct StateLayer {
    std::size_t offset = 0;
    std::size_t elementSize = 0;
    std::size_t count = 0;
    int extraRows = 0;
};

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

    // putArray of a layer of the grid (or none: empty), marked in layers so
    // that a grid split into bands can put the whole layer together.
    template <typename T>
    void putLayer(const std::vector<T>& values, int extraRows = 0)
    {
        layers.push_back({bytes.size(), sizeof(T), values.size(), extraRows});
        putArray(values);
    }

    void putText(const std::string& text)
    {
        putU64(text.size());
        putRaw(text.data(), text.size());
    }

    // Room for this many more bytes, so that a large state is copied once.
    void reserve(std::size_t more) { bytes.reserve(bytes.size() + more); }

    std::string bytes;
    std::vector<StateLayer> layers;

private:
    void putRaw(const void* data, std::size_t n)
    {
        if (n > 0)
            bytes.append(static_cast<const char*>(data), n);
    }
};

#endif
