#ifndef LOCALFILE_H
#define LOCALFILE_H

#include <cstddef>
#include <string>

// What stops path from being read as an ordinary local file, in French for
// the user, or an empty string when it is one. A named pipe, a device, a
// socket, a directory, a dangling link or a missing file is refused without
// being opened, so that nothing can block on it.
std::string localFileProblem(const std::string& path);

// Opens path for reading without blocking, whatever it turns out to be, and
// returns the descriptor only if it is an ordinary file (checked on the open
// descriptor, so the file cannot be swapped between the check and the open);
// -1 otherwise, with the reason in problem.
int openLocalFile(const std::string& path, std::string& problem);

// Reads a whole ordinary file of at most maxBytes into text, without ever
// blocking on a file that is not one. False with the reason in problem.
bool readLocalFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& problem);

// Writes bytes to path through a temporary file in the same folder that is
// renamed into place once complete, so a failed write (full disk, read-only
// or vanished folder) leaves no partial file and keeps any earlier one.
// Returns false with a French message in error.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

// Writes size bytes to fd, going on after interruptions: 0, or the error
// (errno; ENOSPC when nothing more could be written).
int writeWhole(int fd, const char* data, std::size_t size);

// A failed write's error number in French ("disque plein", ...).
std::string writeProblem(int error);

// A temporary name in path's folder for a file that will be renamed onto
// path: ".name-XXXXXX.ext", made unique with mkstemp and left empty (the
// caller overwrites it). Empty on failure, with the reason in error.
std::string makeTemporaryBeside(const std::string& path, std::string& error);

// Makes what was written to path reach the disk (fsync); false with a
// French message in error.
bool flushFile(const std::string& path, std::string& error);

// Makes the names in folder (a file renamed into it) reach the disk.
bool flushFolder(const std::string& folder);

// Moves a completed temporary file onto path; removes it on failure.
bool renameIntoPlace(const std::string& temporary, const std::string& path, std::string& error);

// The machine's physical memory in bytes (0 if unknown).
unsigned long long physicalMemoryBytes();

// What this process may still allocate: the physical memory, or less under
// its own limits (ulimit -v / -d, its control group's memory.max). 0 if unknown.
unsigned long long availableMemoryBytes();

#endif
