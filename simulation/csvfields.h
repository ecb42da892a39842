#ifndef CSVFIELDS_H
#define CSVFIELDS_H

#include <charconv>
#include <string>
#include <cmath>
#include <string_view>
#include <system_error>

// The pieces of the small CSV formats the simulation reads (boundary
// files, gauge files, rain series): fields trimmed of blanks, words compared without
// case, numbers read whatever the locale.
namespace csvfields {

inline std::string_view trim(std::string_view s)
{
    const char* blanks = " \t\r";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The text after its UTF-8 byte order mark, which some editors write first.
inline std::string_view withoutByteOrderMark(std::string_view s)
{
    return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
}

inline bool sameWord(std::string_view s, const char* word)
{
    const std::string_view w(word);
    if (s.size() != w.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != w[i])
            return false;
    }
    return true;
}

// A finite decimal number taking the whole field; independent of the locale.
inline bool parseNumber(std::string_view s, double* value)
{
    if (s.empty())
        return false;
    if (s.front() == '+')
        s.remove_prefix(1);
    double v = 0.0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), v);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// The numbers of s separated by blanks (spaces, tabs), as a place's
// coordinates are written ("812.5 340.0"), into values; their count, or -1
// if a word is no number or there are more than `most`.
inline int parseNumbers(std::string_view s, double* values, int most)
{
    int n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i == s.size())
            break;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            ++j;
        if (n == most || !parseNumber(s.substr(i, j - i), &values[n]))
            return -1;
        ++n;
        i = j;
    }
    return n;
}

// Splits at commas; false if there are more than `count` fields.
inline bool splitFields(std::string_view line, std::string_view* fields, int count, int* found)
{
    int n = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (n == count)
            return false;
        fields[n++] = trim(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    *found = n;
    return true;
}

// Splits at commas outside double quotes, as a field that holds commas is
// written ("green-ampt:10,110,0.3"); each field trimmed, its quotes taken
// off and "" read as one quote, into out. False if a quote is left open or
// there are more than `count` fields.
inline bool splitQuoted(std::string_view line, std::string* out, int count, int* found)
{
    int n = 0;
    std::size_t i = 0;
    while (true) {
        if (n == count)
            return false;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (true) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            const std::size_t comma = line.find(',', i);
            if (!trim(line.substr(i, comma == std::string_view::npos ? comma : comma - i)).empty())
                return false;
            i = comma;
        } else {
            const std::size_t comma = line.find(',', i);
            field = std::string(trim(line.substr(i, comma == std::string_view::npos ? comma : comma - i)));
            i = comma;
        }
        out[n++] = std::move(field);
        if (i == std::string_view::npos)
            break;
        ++i;
    }
    *found = n;
    return true;
}

} // namespace csvfields

#endif
