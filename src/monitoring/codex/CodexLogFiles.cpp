#include "monitoring/codex/CodexLogFiles.h"
#include "monitoring/codex/CodexLogLister.h"

#include "system/files/DirectoryReader.h"
#include "system/files/OpenBeneath.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The folder walk: list() and containsAny(). The watching walk is in
// CodexLogLister.cpp, the line reader in CodexLineReader.cpp.

namespace CodexLogFiles {

bool isJsonlName(std::string_view name)
{
    return name.size() > 6 && name.substr(name.size() - 6) == ".jsonl";
}

namespace {

struct DirEntry
{
    std::string name;
    unsigned char type;
    bool statOk = false;
    struct stat info
    {
    };
};

// `withStat`: each *.jsonl entry is looked up (links followed) while the folder is open.
bool readFolder(const std::string &path, std::vector<DirEntry> &out, bool withStat)
{
    DirectoryReader dir = DirectoryReader::openPath(path.c_str());
    if (!dir.isOpen())
        return false;
    while (const dirent *e = dir.next()) {
        if (e->d_name[0] == '.')
            continue; // hidden
        DirEntry entry{e->d_name, e->d_type};
        if (withStat && isJsonlName(entry.name))
            entry.statOk = fstatat(dir.fd(), e->d_name, &entry.info, 0) == 0; // what a link leads to
        if (entry.type == DT_UNKNOWN) {
            struct stat st
            {
            };
            entry.type = dir.statEntry(e->d_name, st) && S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return true;
}

// A folder's path as the walk opens it.
std::string walkRoot(const QString &folder)
{
    std::string root = QFile::encodeName(folder).toStdString();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// Depth-first walk with an explicit stack; `visit` returns false to stop.
template <typename Visit>
void walk(const QString &folder, bool withStat, Visit visit)
{
    struct Frame
    {
        std::string path;
        std::vector<DirEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    Frame top;
    top.path = walkRoot(folder);
    if (top.path.empty() || !readFolder(top.path, top.entries, withStat))
        return;
    stack.push_back(std::move(top));
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next >= f.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry &e = f.entries[f.next++];
        std::string path = f.path == "/" ? "/" + e.name : f.path + "/" + e.name;
        const bool isFolder = e.type == DT_DIR;
        if (isJsonlName(e.name) && !visit(path, e))
            return;
        if (isFolder) {
            Frame child;
            child.path = std::move(path);
            if (readFolder(child.path, child.entries, withStat))
                stack.push_back(std::move(child)); // `f` is not used after this
        }
    }
}

} // namespace

std::vector<Entry> list(const QString &folder)
{
    return CodexLogLister(CodexLogLister::Watch::Off).list(folder);
}

namespace {

// The log a folder was last found to hold, below it, as its path components. A
// folder is asked about at every refresh, and almost always still holds that log.
std::mutex lastFoundMutex;
std::unordered_map<std::string, std::vector<std::string>> lastFound;

// Whether the walk would still come to `components` below `root`: each folder on the
// way opens as a folder (a link to one is not followed, as the walk does not follow
// it) and the last name is there in the last folder.
bool stillThere(const std::string &root, const std::vector<std::string> &components)
{
    if (components.empty())
        return false;
    const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd)
        return false;
    const std::vector<std::string> folders(components.begin(), components.end() - 1);
    const UniqueFd fd = openBeneath(rootFd.get(), folders, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return false;
    struct stat st;
    return ::fstatat(fd.get(), components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool containsAny(const QString &folder)
{
    const std::string root = walkRoot(folder);
    if (root.empty())
        return false;
    std::vector<std::string> known;
    {
        const std::lock_guard lock(lastFoundMutex);
        if (const auto it = lastFound.find(root); it != lastFound.end())
            known = it->second;
    }
    if (stillThere(root, known))
        return true;

    std::optional<std::string> found;
    walk(folder, false, [&found](const std::string &path, const DirEntry &) {
        found = path;
        return false;
    });
    const std::lock_guard lock(lastFoundMutex);
    if (!found) {
        lastFound.erase(root);
        return false;
    }
    std::vector<std::string> components;
    const std::string_view below = std::string_view(*found).substr(root == "/" ? 1 : root.size() + 1);
    for (std::size_t at = 0; at <= below.size();) {
        const std::size_t slash = std::min(below.find('/', at), below.size());
        components.emplace_back(below.substr(at, slash - at));
        at = slash + 1;
    }
    if (lastFound.size() > 64)
        lastFound.clear();
    lastFound[root] = std::move(components);
    return true;
}

} // namespace CodexLogFiles
