/*
 * Takes a non-blocking exclusive flock on a descriptor of the folder in the constructor and keeps
 * it open until the destructor.
 */
#include "io/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const std::string& folder)
{
    const int opened = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return;
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
        close(opened);
        return;
    }
    fd = opened;
}

FolderLock::~FolderLock()
{
    if (fd >= 0)
        close(fd); // closing lets the lock go
}
