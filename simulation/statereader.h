#ifndef STATEREADER_H
#define STATEREADER_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Reads back what a StateWriter wrote, never past the end of its bytes: a
// read that does not fit fails, and every later read fails too, so a caller
// may read a whole state and check ok() once. An array is only taken at the
// count the caller expects (the grid's), whatever the bytes claim.
class StateReader
{
public:
    StateReader(const char* data, std::size_t size) : at(data), left(size) {}
    explicit StateReader(const std::string& bytes) : StateReader(bytes.data(), bytes.size()) {}

    bool ok() const { return good; }
    // Whether every byte was read and nothing failed.
    bool done() const { return good && left == 0; }
    // Whether count items of `each` bytes are left to read (false, and the
    // reader failed, otherwise), before anything is sized from count.
    bool fits(std::size_t count, std::size_t each)
    {
        good = good && each > 0 && left / each >= count;
        return good;
    }

    std::uint64_t getU64()
    {
        std::uint64_t v = 0;
        getRaw(&v, sizeof v);
        return v;
    }
    std::int64_t getI64()
    {
        std::int64_t v = 0;
        getRaw(&v, sizeof v);
        return v;
    }
    double getDouble()
    {
        double v = 0.0;
        getRaw(&v, sizeof v);
        return v;
    }

    // An array of exactly `count` elements into values.
    template <typename T>
    bool getArray(std::vector<T>& values, std::size_t count)
    {
        if (getU64() != count || !good || left / sizeof(T) < count) {
            good = false;
            return false;
        }
        values.resize(count);
        getRaw(values.data(), count * sizeof(T));
        return good;
    }

    // An array of at most `most` elements, as many as the bytes hold.
    template <typename T>
    bool getArrayUpTo(std::vector<T>& values, std::size_t most)
    {
        const std::uint64_t count = getU64();
        if (!good || count > most || left / sizeof(T) < count) {
            good = false;
            return false;
        }
        values.resize(std::size_t(count));
        getRaw(values.data(), std::size_t(count) * sizeof(T));
        return good;
    }

    // A flag and, when it is set, an array of exactly `count` finite
    // elements (none otherwise): a layer that is kept only when asked for.
    template <typename T>
    bool getKeptArray(bool& kept, std::vector<T>& values, std::size_t count)
    {
        const bool flag = getU64() != 0;
        std::vector<T> read;
        if (!getArray(read, flag ? count : 0) || !allFinite(read))
            return false;
        kept = flag;
        values.swap(read);
        return true;
    }

    bool getText(std::string& text, std::size_t most)
    {
        const std::uint64_t n = getU64();
        if (!good || n > most || n > left) {
            good = false;
            return false;
        }
        text.assign(at, std::size_t(n));
        at += n;
        left -= std::size_t(n);
        return true;
    }

    // Whether every value is finite (for a state that a step will divide
    // and compare with).
    template <typename T>
    static bool allFinite(const std::vector<T>& values)
    {
        for (T v : values)
            if (!std::isfinite(v))
                return false;
        return true;
    }

private:
    void getRaw(void* out, std::size_t n)
    {
        if (!good || n > left) {
            good = false;
            return;
        }
        if (n > 0)
            std::memcpy(out, at, n);
        at += n;
        left -= n;
    }

    const char* at;
    std::size_t left;
    bool good = true;
};

#endif
