#ifndef CSVROWS_H
#define CSVROWS_H

#include <cstddef>
#include <string_view>

// The lines of one of the small CSV files the simulation reads (rain
// series, land-cover tables, rain-grid lists), as those formats share
// them: numbered from 1, '#' starting a comment, blanks (a CRLF's CR among
// them) trimmed, lines left empty skipped, and the first line that holds
// something being the header. The text must outlive the object.
class CsvRows
{
public:
    CsvRows(std::string_view text, std::size_t maxLineLength);

    // Moves to the next line that holds something; false at the end of the
    // text. A line longer than maxLineLength stops there: next() returns
    // true with tooLong() set, and the caller refuses the file.
    bool next();

    // The line's content, its comment and blanks taken off.
    std::string_view row() const { return current; }
    // Its number in the file, from 1.
    int line() const { return number; }
    bool tooLong() const { return overlong; }
    // Whether the line is the header: the first that holds something.
    bool atHeader() const { return rows == 1; }
    // Whether a header was found (once next() returned false: whether the
    // text held anything but comments and blanks).
    bool headerSeen() const { return rows > 0; }

private:
    std::string_view text;
    std::size_t maxLength;
    std::size_t start = 0;
    std::string_view current;
    int number = 0;
    int rows = 0;
    bool overlong = false;
};

#endif
