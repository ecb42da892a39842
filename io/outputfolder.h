#ifndef OUTPUTFOLDER_H
#define OUTPUTFOLDER_H

#include "simulation/status.h"

#include <functional>
#include <string>

// What a name found in an output folder is to the writer about to fill it.
enum class OutputName {
    Other,    // no name of the writer's: a user's file, never touched
    Planned,  // a file this run writes
    Stale,    // a name of the writer's that this run does not write (an old
              // run's output beyond this run's plan, a side file of one)
    Leftover, // a hidden temporary of one of the writer's names, left by a
              // run that was killed while writing it
};

// Creates the output folder where (and its parents) if need be: CannotCreate
// when it is no folder after that, NotWritable when this process cannot
// write into it; on success *folder is where in normal form.
Status makeOutputFolder(const std::string& where, std::string* folder);

// Checks the folder against a writer's names, by listing it once and
// classifying each entry, so that the cost follows the folder and not the
// number of files a run plans. Without overwrite, a Planned or Stale entry
// is an Exists status naming it (the first in name order); with overwrite,
// Stale and Leftover entries are removed, Planned ones left for the run to
// replace. Other entries are never touched.
Status prepareOutputFolder(const std::string& folder, bool overwrite,
                           const std::function<OutputName(const std::string&)>& classify);

// The name a hidden temporary of makeTemporaryBeside stands for:
// ".depth-Ab12Cd.asc" gives "depth.asc"; empty for any other name.
std::string temporaryOf(const std::string& name);

// The raster file name (stem + extension) that a side file of GDAL's
// belongs to (sideFileNames): "depth.prj" gives "depth.asc" for ".asc",
// "depth.tif.aux.xml" gives "depth.tif" for ".tif". Empty for a name that
// is no side file of a raster with that extension; *suffix receives the
// side file's own ending (".prj", ".aux.xml", ...).
std::string rasterOfSideFile(const std::string& name, const std::string& extension,
                             std::string* suffix = nullptr);

// Whether name ends with ending.
bool endsWith(const std::string& name, const std::string& ending);

#endif
