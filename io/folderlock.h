#ifndef FOLDERLOCK_H
#define FOLDERLOCK_H

#include <string>

// An exclusive lock on an output folder for as long as the object lives, so
// that two runs never write into one folder at once (each would pass the
// other's check for existing files). The lock is the kernel's, on the
// folder itself: nothing is written there, and a run that dies, even by
// SIGKILL, lets it go.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether this process holds the lock (false: another has it, or the
    // folder cannot be opened).
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

#endif
