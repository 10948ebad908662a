#pragma once

// The folder walk of the Codex session logs: what it lists and the walk itself
// (CodexLogLister keeps it for repeated walks, CodexLineReader reads the files).

#include <QString>

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace CodexLogFiles {

struct Entry
{
    std::string path; // local 8-bit (file-system) encoding
    bool statOk = false; // `info` holds what the entry leads to (links followed)
    struct stat info
    {
    };
};

// Whether the walk lists an entry of that name: it ends in ".jsonl" (exactly, lower case).
bool isJsonlName(std::string_view name);

// Every entry below `folder` whose name ends in ".jsonl" (exactly, lower case),
// folders included. Hidden entries are skipped; links to folders are not
// followed. Depth first, each folder's names in byte order. A folder that cannot
// be listed contributes nothing; when it is `folder` itself the list is empty.
std::vector<Entry> list(const QString &folder);

// True at the first such entry.
bool containsAny(const QString &folder);

} // namespace CodexLogFiles
