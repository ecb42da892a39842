#ifndef ASCIIGRIDCHECK_H
#define ASCIIGRIDCHECK_H

#include <string>

// GDAL reads a value of an ESRI ASCII grid that is not a number ("abc",
// "1.2.3") as 0, which would become ground at sea level. This pass over the
// file's text finds the first such value: French, naming its line, or empty
// when every value reads as a number. A comma stands for the decimal point,
// as GDAL reads it.
std::string asciiGridProblem(const std::string& path);

#endif
