#pragma once

#include "monitoring/MonitoringServices.h"
#include "monitoring/codex/CodexLogLister.h"
#include "monitoring/codex/CodexQuotaSnapshot.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// Reads the freshest rate-limit record of the Codex session logs.
//
// Files are streamed through a bounded buffer and each line is scanned as it
// streams, so no line is held whole. The reader remembers per file (path,
// inode, size, modification time) what its lines contributed, so a refresh reads
// only what was appended since the previous one; the result is always the one a
// new reader reading everything would give. The sessions tree is followed
// through inotify: an unchanged refresh looks no file up, and one that saw a
// change takes in only the entries the events named, while every file's best
// record stays ranked by freshness and walk order.
//
// What one line may make the reader hold is limited (CodexLineReader::scanLimits and
// heldObjectLimit): a line whose rate-limit object is longer than 256 KiB, that
// nests more than 2^24 containers, whose keys leading to rate-limit objects add
// up to more than 4 MiB, or that has a key longer than 64 KiB leading to one,
// gives no record, like a line without a rate-limit object.
class CodexQuotaReader : public CodexQuotaReading
{
public:
    // With a root, that folder is searched as the sessions folder and neither the
    // stored grant nor the default folder is consulted.
    explicit CodexQuotaReader(std::optional<QString> root = std::nullopt);
    // Without a root and a usable grant, `defaultCodexRoot` + "/sessions" is
    // searched instead of the real home's ".codex/sessions".
    CodexQuotaReader(std::optional<QString> root, QString defaultCodexRoot);
    ~CodexQuotaReader() override;
    CodexQuotaReader(const CodexQuotaReader &) = delete;
    CodexQuotaReader &operator=(const CodexQuotaReader &) = delete;

    CodexQuotaSnapshot readQuota() override;

    std::optional<QString> root() const { return m_root; }

    // Once `stop` is set, a read under way ends at its next check (between files
    // and between the pieces of a file) with a result that is not kept.
    void setStopFlag(std::shared_ptr<const std::atomic_bool> stop);

    // Test hooks of the folder walk (CodexLogLister's).
    void simulateOverflow();
    void setWatchLimit(int limit);
    CodexLogLister::Counters walkCounters() const;

private:
    struct Cache;
    std::optional<QString> m_root;
    std::optional<QString> m_defaultCodexRoot;
    std::unique_ptr<Cache> m_cache;
};
