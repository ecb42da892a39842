/*
 * Walks the header of a classic NetCDF file in file order without storing its contents, to find
 * counts that the file is too short to hold. netCdfHeaderProblem recognises the format by its
 * first four bytes and hands the open file to HeaderWalk. Each step there takes its bytes off
 * left, and the first failure sets problem and ends the walk through a chain of false returns.
 */
#include "io/netcdfheader.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

const std::uint32_t dimensionTag = 0x0A, variableTag = 0x0B, attributeTag = 0x0C;

// The header read in order, each count checked against what is left.
class HeaderWalk
{
public:
    // The four magic bytes have been read already, so size must be at least 4 and the file must
    // stand just after them.
    HeaderWalk(std::FILE* file, std::uint64_t size, int version)
        : file(file), left(size - 4), wide(version == 5), offsets64(version != 1)
    {
    }

    std::string problem;

    bool header()
    {
        // The record count is read only to step past it. The minimum sizes are those of the narrow
        // formats: a dimension takes at least 8 bytes (name length, length), and a variable 28
        // (name length, dimension count, an empty attribute list of 8, type, size, offset).
        std::uint64_t records = 0;
        return number(wide ? 8 : 4, records) && list(dimensionTag, 8, [this] { return dimension(); })
            && attributes() && list(variableTag, 28, [this] { return variable(); });
    }

private:
    bool number(int bytes, std::uint64_t& value)
    {
        unsigned char b[8];
        // Numbers are big-endian, so the bytes 0, 0, 1, 2 give 258. Testing left first keeps the
        // subtraction below from wrapping.
        if (std::uint64_t(bytes) > left || std::fread(b, 1, std::size_t(bytes), file) != std::size_t(bytes))
            return fail("en-tête tronqué");
        left -= std::uint64_t(bytes);
        value = 0;
        for (int k = 0; k < bytes; ++k)
            value = value << 8 | b[k];
        return true;
    }
    bool count(std::uint64_t& n) { return number(wide ? 8 : 4, n); }

    // Skips n bytes of the header, which must be there.
    bool skip(std::uint64_t n)
    {
        if (n > left || std::fseek(file, long(n), SEEK_CUR) != 0)
            return fail("en-tête tronqué");
        left -= n;
        return true;
    }

    bool fail(const char* why)
    {
        problem = why;
        return false;
    }

    // A list: absent (two zeros), or its tag and a count of elements of at
    // least `least` bytes each.
    template <typename Element>
    bool list(std::uint32_t tag, std::uint64_t least, Element element)
    {
        std::uint64_t found = 0, n = 0;
        if (!number(4, found) || !count(n))
            return false;
        if (found == 0 && n == 0)
            return true;
        if (found != tag)
            return fail("liste inattendue dans l'en-tête");
        // Dividing avoids the overflow that n * least could have. With 100 bytes left and elements
        // of at least 8, a count of 13 is refused before the loop starts.
        if (n > left / least)
            return fail("l'en-tête déclare plus d'éléments que le fichier n'en contient");
        for (std::uint64_t k = 0; k < n; ++k)
            if (!element())
                return false;
        return true;
    }

    bool name()
    {
        std::uint64_t letters = 0;
        return count(letters) && skip(padded(letters));
    }
    // Names and attribute values are padded to 4 bytes: 5 becomes 8. A count too near the top to
    // round up gives the largest value, which skip then refuses.
    static std::uint64_t padded(std::uint64_t n) { return n > ~0ull - 3 ? ~0ull : (n + 3) / 4 * 4; }

    bool dimension()
    {
        std::uint64_t length = 0;
        return name() && number(wide ? 8 : 4, length);
    }

    bool attributes() { return list(attributeTag, 12, [this] { return attribute(); }); }

    bool attribute()
    {
        std::uint64_t type = 0, n = 0;
        if (!name() || !number(4, type) || !count(n))
            return false;
        const std::uint64_t size = typeSize(type);
        if (size == 0)
            return fail("type d'attribut inconnu");
        // This bound also keeps n * size below from overflowing.
        if (n > left / size)
            return fail("un attribut déclare plus de valeurs que le fichier n'en contient");
        return skip(padded(n * size));
    }

    bool variable()
    {
        std::uint64_t dims = 0, type = 0, bytes = 0, begin = 0;
        if (!name() || !count(dims))
            return false;
        if (dims > left / (wide ? 8 : 4))
            return fail("une variable déclare plus de dimensions que le fichier n'en contient");
        if (!skip(dims * (wide ? 8 : 4)) || !attributes() || !number(4, type))
            return false;
        // The library divides by the type's size.
        if (typeSize(type) == 0)
            return fail("type de variable inconnu");
        return number(wide ? 8 : 4, bytes) && number(offsets64 ? 8 : 4, begin);
    }

    // Bytes of a value of an external type (0: not one of this version's).
    std::uint64_t typeSize(std::uint64_t type) const
    {
        // The narrow formats know types 1 to 6; CDF-5 adds 7 to 11.
        if (type > (wide ? 11u : 6u))
            return 0;
        return type == 1 || type == 2 || type == 7 ? 1
             : type == 3 || type == 8             ? 2
             : type == 4 || type == 5 || type == 9 ? 4
             : type == 6 || type == 10 || type == 11 ? 8 : 0;
    }

    std::FILE* file;
    std::uint64_t left;
    bool wide;      // CDF-5: counts and sizes on 8 bytes
    bool offsets64; // CDF-2 and CDF-5
};

} // namespace

std::string netCdfHeaderProblem(const std::string& path)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0 || info.st_size < 4)
        return {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char magic[4];
    if (!file || std::fread(magic, 1, 4, file.get()) != 4 || magic[0] != 'C' || magic[1] != 'D'
        || magic[2] != 'F' || (magic[3] != 1 && magic[3] != 2 && magic[3] != 5))
        return {};
    HeaderWalk walk(file.get(), std::uint64_t(info.st_size), magic[3]);
    walk.header();
    return walk.problem;
}
