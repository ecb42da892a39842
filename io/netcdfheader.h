#ifndef NETCDFHEADER_H
#define NETCDFHEADER_H

#include <string>

// Why the header of a NetCDF file in the classic formats (CDF-1, CDF-2,
// CDF-5) cannot be what it says, or empty: every count it declares (of
// dimensions, attributes, variables, a name's letters, a variable's
// dimensions, an attribute's values) must fit in the bytes the file has
// left. The netCDF library makes room for what a header declares before
// it reads it, and a few bytes declaring billions of elements would make
// it run out of memory and crash; such a file is refused first. A file
// of another format (netCDF-4 is HDF5) is left to the library.
std::string netCdfHeaderProblem(const std::string& path);

#endif
