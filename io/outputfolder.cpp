/*
 * Prepares the folder a run writes into and recognises files by name alone. makeOutputFolder
 * creates and checks the folder; prepareOutputFolder then scans it, asks the caller's classify
 * what each name is, and either refuses or deletes. temporaryOf and rasterOfSideFile map a
 * temporary or side file's name back to the file it belongs to, giving an empty string when the
 * name does not fit.
 */
#include "io/outputfolder.h"

#include "io/rasterfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

Status makeOutputFolder(const std::string& where, std::string* folder)
{
    *folder = fs::path(where).lexically_normal().string();
    std::error_code error;
    fs::create_directories(where, error);
    // The outcome of the creation is not read: what counts is that a directory is there now, so an
    // existing one is accepted.
    if (!fs::is_directory(where, error))
        return Status::error(Status::Code::CannotCreate, where, {});
    if (access(where.c_str(), W_OK) != 0)
        return Status::error(Status::Code::NotWritable, where, {});
    return Status::ok();
}

bool endsWith(const std::string& name, const std::string& ending)
{
    return name.size() >= ending.size()
        && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

std::string temporaryOf(const std::string& name)
{
    // "." stem "-" six characters of mkstemp, then the extension if any.
    if (name.size() < 9 || name[0] != '.')
        return {};
    const std::size_t dot = name.rfind('.');
    // A last dot at index 0 is the leading one, so there is no extension. For
    // ".results-Ab12Cd.nc", end is 15, the '-' is at 8, and the result is "results.nc".
    const std::size_t end = dot == 0 ? name.size() : dot;
    if (end < 9 || name[end - 7] != '-')
        return {};
    for (std::size_t i = end - 6; i < end; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return {};
    return name.substr(1, end - 8) + (dot == 0 ? std::string() : name.substr(dot));
}

std::string rasterOfSideFile(const std::string& name, const std::string& extension,
                             std::string* suffix)
{
    // The endings are those of any raster's side files, seen on a stem
    // that cannot occur in a name.
    const std::string marker = "\x01";
    for (const std::string& side : sideFileNames(marker + extension)) {
        const std::string ending = side.substr(marker.size());
        // The strict comparison demands a non-empty stem before the ending.
        if (name.size() > ending.size() && endsWith(name, ending)) {
            if (suffix)
                *suffix = ending;
            return name.substr(0, name.size() - ending.size()) + extension;
        }
    }
    return {};
}

namespace {

Status removeStale(const fs::path& path)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return Status::ok();
    return Status::error(Status::Code::WriteFailed, path.string(),
                         "un fichier d'un ancien calcul ne peut pas être supprimé");
}

} // namespace

Status prepareOutputFolder(const std::string& folder, bool overwrite,
                           const std::function<OutputName(const std::string&)>& classify)
{
    std::error_code error;
    std::vector<std::string> taken;
    std::vector<std::string> removable;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const OutputName use = classify(name);
        // A leftover never blocks a run, and a planned file blocks it but is not deleted here,
        // even with overwrite.
        if (use == OutputName::Planned || use == OutputName::Stale)
            taken.push_back(name);
        if (use == OutputName::Stale || use == OutputName::Leftover)
            removable.push_back(name);
    }
    // A failed step also ends the loop, so a partial listing is caught before anything is deleted.
    if (error)
        return Status::error(Status::Code::NotWritable, folder, {});
    if (!overwrite) {
        if (taken.empty())
            return Status::ok();
        // Directory order is unspecified; the smallest name makes the message repeatable.
        return Status::error(Status::Code::Exists,
                             (fs::path(folder) / *std::min_element(taken.begin(), taken.end())).string(), {});
    }
    for (const std::string& name : removable) {
        const Status removed = removeStale(fs::path(folder) / name);
        if (!removed)
            return removed;
    }
    return Status::ok();
}
