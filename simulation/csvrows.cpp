#include "simulation/csvrows.h"

#include "simulation/csvfields.h"

CsvRows::CsvRows(std::string_view text, std::size_t maxLineLength)
    : text(csvfields::withoutByteOrderMark(text)), maxLength(maxLineLength)
{
}

bool CsvRows::next()
{
    // A text ending in a newline has one more, empty, line: the loop runs
    // to start == size so that an unterminated last line is read as well.
    while (!overlong && start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        std::string_view whole = text.substr(start, end - start);
        start = end + 1;
        if (whole.size() > maxLength) {
            overlong = true;
            current = {};
            return true;
        }
        current = csvfields::trim(whole.substr(0, whole.find('#')));
        if (!current.empty()) {
            ++rows;
            return true;
        }
    }
    return false;
}
