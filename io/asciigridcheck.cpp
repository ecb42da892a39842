/*
 * Scans a grid's text token by token and returns a message for the first token that should be a
 * number and does not read as one. Bytes come in 64 KiB blocks, while the token being built, the
 * line number and the header state outlive a block, so a token cut by a block's end is still
 * judged whole. A blank ends a token and hands it to the check, whose non-empty answer stops the
 * scan.
 */
#include "io/asciigridcheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A value as GDAL reads it: the whole token a number, a comma as the point.
bool readsAsNumber(std::string token)
{
    for (char& c : token)
        if (c == ',')
            c = '.';
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    // strtod must use up the whole token: on "1.2.3" it stops before ".3" at the latest, so the
    // token fails.
    return end != token.c_str() && *end == '\0';
}

bool isHeaderWord(std::string word)
{
    for (char& c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* keyword : {"ncols", "nrows", "xllcorner", "yllcorner", "xllcenter",
                                "yllcenter", "cellsize", "dx", "dy", "nodata_value"})
        if (word == keyword)
            return true;
    return false;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

std::string asciiGridProblem(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    long line = 1;
    bool header = true;       // still among the "keyword value" lines
    bool lineStart = true;    // the next token is the first of its line
    bool keywordLine = false; // the current line starts with a keyword
    std::string token;
    const auto check = [&]() -> std::string {
        if (token.empty())
            return {};
        if (lineStart) {
            keywordLine = header && isHeaderWord(token);
            // The first line that starts with no keyword ends the header for good: an "ncols"
            // further down is judged as a number and reported.
            header = keywordLine;
        }
        const bool ok = keywordLine || readsAsNumber(token);
        lineStart = false;
        if (!ok) {
            const std::string shown = token.size() > 24 ? token.substr(0, 24) + "…" : token;
            return "ligne " + std::to_string(line) + " : la valeur « " + shown
                + " » n'est pas un nombre";
        }
        token.clear();
        return {};
    };
    char buffer[1 << 16];
    std::size_t n = 0;
    bool first = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // A UTF-8 byte order mark is not part of the first keyword.
        const std::size_t skip = first && n >= 3 && buffer[0] == '\xEF' && buffer[1] == '\xBB'
                && buffer[2] == '\xBF' ? 3 : 0;
        first = false;
        for (std::size_t i = skip; i < n; ++i) {
            const char c = buffer[i];
            if (!isBlank(c)) {
                // The cap bounds the memory that a file without blanks can take.
                if (token.size() < 400)
                    token += c;
                continue;
            }
            const std::string problem = check();
            if (!problem.empty())
                return problem;
            // The check has already run, so a token ended by this newline is reported under its
            // own line.
            if (c == '\n') {
                ++line;
                lineStart = true;
                keywordLine = false;
            }
        }
    }
    // A file need not end with a blank: its last token may still be waiting here.
    return check();
}
