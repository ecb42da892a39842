/*
 * Opens, reads and writes ordinary files with system calls, turning error numbers into French
 * messages, and estimates the memory the process may still take. Reading checks the path, opens
 * it, then checks the descriptor again. An atomic write makes a temporary file beside the target,
 * fills it, flushes it, closes it and renames it, in that order, so the target's name never points
 * to half-written bytes. The memory estimate is the smallest of several bounds, with ~0 standing
 * for no bound.
 */
#include "io/localfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string kindProblem(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "c'est un dossier, pas un fichier";
    if (S_ISFIFO(mode))
        return "c'est un tube nommé, pas un fichier";
    if (S_ISSOCK(mode))
        return "c'est une socket, pas un fichier";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "c'est un périphérique, pas un fichier";
    return "ce n'est pas un fichier ordinaire";
}

std::string systemProblem(int error)
{
    if (error == ENOENT)
        return "fichier introuvable";
    if (error == EACCES || error == EPERM)
        return "lecture non autorisée";
    return std::strerror(error);
}

std::string folderOf(const std::string& path)
{
    // "out/a.txt" gives "out", "/a.txt" gives "/" and a bare "a.txt" gives ".", so the result can
    // be opened or prefixed in each case.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string localFileProblem(const std::string& path)
{
    if (path.empty())
        return "aucun fichier indiqué";
    // GDAL reads these prefixes as virtual file systems (archives, network).
    if (path.compare(0, 4, "/vsi") == 0)
        return "seuls les fichiers locaux sont acceptés";
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        struct stat link;
        // stat follows links and reports a dangling one as ENOENT, just like a missing file; lstat
        // looks at the link itself and tells the two apart.
        if (errno == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return "lien symbolique vers un fichier absent";
        return systemProblem(errno);
    }
    return kindProblem(info.st_mode);
}

int openLocalFile(const std::string& path, std::string& problem)
{
    problem = localFileProblem(path);
    if (!problem.empty())
        return -1;
    // The path may have become something else since the check above. O_NONBLOCK makes opening a
    // pipe without a writer return at once, and O_NOCTTY keeps a terminal from becoming the
    // process's controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problem = systemProblem(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = kindProblem(info.st_mode);
        close(fd);
        return -1;
    }
    // Reads of an ordinary file never block; clearing the flag keeps
    // readers that do not expect EAGAIN safe all the same.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readLocalFile(const std::string& path, std::size_t maxBytes, std::string& text,
                   std::string& problem)
{
    text.clear();
    // A successful open leaves problem empty, so from here on problem also serves as the failure
    // flag that the return value is taken from.
    const int fd = openLocalFile(path, problem);
    if (fd < 0)
        return false;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = systemProblem(errno);
            break;
        }
        text.append(buffer, std::size_t(n));
        // Tested after each piece, so text can pass the limit by at most one buffer: with maxBytes
        // 100000, two full reads give 131072 bytes and the loop stops. A file of exactly maxBytes
        // is accepted. On failure text keeps what was read so far.
        if (text.size() > maxBytes) {
            problem = "fichier trop grand";
            break;
        }
    }
    close(fd);
    return problem.empty();
}

std::string makeTemporaryBeside(const std::string& path, std::string& error)
{
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // "out/map.tif" becomes "out/.map-XXXXXX.tif". A dot in first place starts a hidden name, not
    // an extension, so ".map" is kept whole as the stem. Staying in the target's folder keeps the
    // later rename within one file system.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    std::string pattern = folder + "/." + stem + "-XXXXXX" + extension;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemps replaces the six X in the buffer itself, hence the writable copy; the suffix length
    // tells it where they end.
    const int fd = mkstemps(buffer.data(), int(extension.size()));
    if (fd < 0) {
        error = writeProblem(errno);
        return {};
    }
    // mkstemp makes the file private; the result should be like any other
    // file the user writes.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old mask is put back at once. With 022 the file
    // gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return std::string(buffer.data());
}

bool flushFile(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = writeProblem(errno);
        return false;
    }
    // fsync acts on the file, not on one descriptor's writes, so a read-only descriptor also
    // flushes what was written and closed earlier.
    const bool ok = fsync(fd) == 0;
    if (!ok)
        error = writeProblem(errno);
    close(fd);
    return ok;
}

bool flushFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool renameIntoPlace(const std::string& temporary, const std::string& path, std::string& error)
{
    if (std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // The message is taken before unlink, which may change errno.
    error = writeProblem(errno);
    unlink(temporary.c_str());
    return false;
}

std::string writeProblem(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "disque plein";
    if (error == EROFS)
        return "dossier en lecture seule";
    if (error == EACCES || error == EPERM)
        return "écriture non autorisée dans ce dossier";
    if (error == ENOENT || error == ENOTDIR)
        return "dossier introuvable";
    if (error == EFBIG)
        return "fichier trop grand";
    return std::strerror(error);
}

int writeWhole(int fd, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the data, and the loop goes on from done. A return of 0
        // sets no errno, so ENOSPC is reported in its place and the loop cannot spin.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += std::size_t(n);
    }
    return 0;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error)
{
    const std::string temporary = makeTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    const int fd = open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    // This value counts only when open failed; otherwise writeWhole's result replaces it. Each
    // later step runs its test only while written holds, so the first failure is the one reported.
    int failure = errno;
    if (written && (failure = writeWhole(fd, bytes.data(), bytes.size())) != 0)
        written = false;
    // A full disk may only show when the data reach it.
    if (written && fsync(fd) != 0) {
        failure = errno;
        written = false;
    }
    // The descriptor is closed on failure too, but an error from close matters only if everything
    // before it succeeded.
    if (fd >= 0 && close(fd) != 0 && written) {
        failure = errno;
        written = false;
    }
    if (!written) {
        error = writeProblem(failure);
        unlink(temporary.c_str());
        return false;
    }
    return renameIntoPlace(temporary, path, error);
}

unsigned long long physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened before multiplying, since the product may not fit in a long.
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

namespace {

// The bytes this process may still take under a limit of the given kind, or
// the largest value when it has none.
unsigned long long belowLimit(int resource, unsigned long long used)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return ~0ull;
    const auto cap = static_cast<unsigned long long>(limit.rlim_cur);
    // With a limit of 8 GB and 3 GB in use this gives 5 GB. Use beyond the limit gives 0 rather
    // than a wrapped unsigned difference.
    return cap > used ? cap - used : 0;
}

// The process's address space in use now, from /proc (0 if unknown).
unsigned long long addressSpaceInUse()
{
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long long pages = 0;
    // The first number in statm is the total program size in pages. It covers mapped code and
    // files as well as data, so the room computed from it under RLIMIT_DATA errs on the low side.
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return read && pageSize > 0 ? pages * static_cast<unsigned long long>(pageSize) : 0;
}

unsigned long long readNumber(const std::string& path, bool& found)
{
    found = false;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return 0;
    unsigned long long value = 0;
    found = std::fscanf(file, "%llu", &value) == 1; // "max" reads as no number: no limit
    std::fclose(file);
    return value;
}

// What the process's control group (cgroup v2) still allows it.
unsigned long long belowGroupLimit()
{
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file)
        return ~0ull;
    char line[4096];
    std::string group;
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "0::", 3) == 0) {
            // The version 2 entry starts with "0::" and the group's path follows: "0::/user.slice"
            // leads to /sys/fs/cgroup/user.slice. Without such an entry group stays empty and no
            // limit is assumed.
            group = line + 3;
            while (!group.empty() && (group.back() == '\n' || group.back() == '\r'))
                group.pop_back();
        }
    std::fclose(file);
    if (group.empty() || group.find("..") != std::string::npos)
        return ~0ull;
    const std::string base = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
    bool limited = false, counted = false;
    const unsigned long long cap = readNumber(base + "/memory.max", limited);
    const unsigned long long used = readNumber(base + "/memory.current", counted);
    if (!limited)
        return ~0ull;
    // If the current use cannot be read, the whole limit is returned; if use has reached the
    // limit, 0.
    return counted && used < cap ? cap - used : (counted ? 0 : cap);
}

} // namespace

unsigned long long availableMemoryBytes()
{
    const unsigned long long inUse = addressSpaceInUse();
    unsigned long long available = physicalMemoryBytes();
    if (available == 0)
        available = ~0ull;
    // The tightest bound wins: 16 GB of physical memory and a group limit of 4 GB with 1 GB used
    // give 3 GB. Unknown physical memory was turned into ~0 above so that it does not win the
    // minimum.
    available = std::min({available, belowLimit(RLIMIT_AS, inUse), belowLimit(RLIMIT_DATA, inUse),
                          belowGroupLimit()});
    return available == ~0ull ? 0 : available;
}
