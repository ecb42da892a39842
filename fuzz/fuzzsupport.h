#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// What the fuzz targets share: the abort that libFuzzer reports as a crash,
// a reader of input bytes as parameters, and a private scratch folder for
// the readers that only take a path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Input bytes taken one by one as parameters; zeros once they run out, so
// that a short input still describes a whole case.
class Bytes
{
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::uint8_t next() { return position < size ? data[position++] : 0; }
    // A value in [0, count).
    unsigned pick(unsigned count) { return next() % count; }
    std::uint64_t bits(int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(next()) << (8 * i);
        return v;
    }
    bool exhausted() const { return position >= size; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

inline void removeScratch();

// A folder of this process alone (jobs run side by side), in memory where
// the machine has a tmpfs: files are rewritten at every input. Emptied and
// removed when the process exits normally.
inline const std::string& scratchFolder()
{
    static const std::string folder = [] {
        struct stat info;
        const std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode)
            ? "/dev/shm" : "/tmp";
        const std::string path = base + "/morvadan-fuzz-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        return path;
    }();
    // Registered after the name is made, so that it runs before the name goes.
    static const bool removedAtExit = std::atexit(removeScratch) == 0;
    (void)removedAtExit;
    return folder;
}

inline void removeScratch()
{
    const std::string& folder = scratchFolder();
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

inline void writeScratch(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        require(n > 0);
        done += std::size_t(n);
    }
    close(fd);
}

} // namespace fuzz

#endif
