#pragma once

// The lines of the journal beside a history file: one a record, and one a fold
// about to be committed:
//   r <ms> <cutoff ms> <count>... <check>    (the counts in RecordFields' order)
//   f <ino> <size> <tail> <from> <check>
//   q <check>
// "f" comes before a fold's new file replaces the old one: when the file is that new
// one, everything before the journal's offset <from> is in it (the records after it
// came while the fold ran). The file is named by what a reboot keeps: its inode, its
// size and <tail>, the FNV-1a hash (hexadecimal) of its last `markTailBytes` bytes (all
// of it when smaller); a device number may change from one boot to the next. The
// earlier form "f <dev> <ino>" names it by device and inode, everything before the
// line in it; read with another device number, it holds when the file's inode is that
// one and the file ends with the newest record before the line. "q" ends a run that
// stopped cleanly with records left for a later fold. <check> is the FNV-1a hash
// (hexadecimal) of the line before it; a line that does not pass is skipped.

#include "monitoring/HistoryStores.h"
#include "monitoring/history/RecordFields.h"

#include <QByteArray>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace HistoryDetail {

quint32 fnv1a(const char *b, std::size_t n);
// A line "<body> <check>", <check> the FNV-1a hash of <body> in hexadecimal: its body,
// or nothing when the check is missing or does not match (a torn or foreign line).
std::optional<std::string_view> checkedBody(std::string_view line);
QByteArray checkedLine(QByteArray body);
void appendJournalCounts(QByteArray &out, qint64 ms, qint64 cutoff, const quint64 *counts, std::size_t n);

// Each whole line of `text` without its "\n", with the offset it starts at; what
// follows the last "\n" (a torn line) is left out.
template <typename Line>
void forEachLine(std::string_view text, Line line)
{
    for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string_view::npos; from = nl + 1)
        line(text.substr(from, nl - from), from);
}

// A record's "r" line.
template <typename Record>
QByteArray journalLine(const Record &r, qint64 ms, qint64 cutoff)
{
    std::array<quint64, countsOf<Record>> counts;
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = r.*RecordFields<Record>::counts[i].member;
    QByteArray b("r ");
    appendJournalCounts(b, ms, cutoff, counts.data(), counts.size());
    return checkedLine(std::move(b));
}

// The record of an "r" line's time and counts.
template <typename Record>
Record recordOf(const Record *, qint64 ms, const quint64 *c)
{
    Record record{};
    record.timestamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    for (std::size_t i = 0; i < countsOf<Record>; ++i)
        record.*RecordFields<Record>::counts[i].member = c[i];
    return record;
}

// What a fold's line names its new file by.
struct FileMark
{
    quint64 ino = 0;
    qint64 size = 0;
    quint32 tail = 0;
    bool operator==(const FileMark &) const = default;
};
inline constexpr qsizetype markTailBytes = 4096;
// The mark of the file `fd` has open (a regular file); nothing when it cannot be read.
std::optional<FileMark> fileMarkOf(int fd);
// The mark of the file at `path`, not following a link.
std::optional<FileMark> fileMarkAt(const QByteArray &path);
// A fold's line: the journal's records before `from` are in the file `mark` names.
QByteArray foldLine(const FileMark &mark, qint64 from);

struct JournalEntry
{
    bool fold = false;
    bool quit = false;
    bool byDevice = false; // a fold's line of the earlier form
    qint64 ms = 0, cutoff = 0;
    quint64 counts[2] = {0, 0}; // as many as a record has at most
    quint64 dev = 0; // the earlier form's
    FileMark mark; // the earlier form: its inode alone
    qint64 from = 0;
};

// One line without its "\n"; nothing when it is torn or not a journal line.
template <typename Record>
std::optional<JournalEntry> parseJournalLine(std::string_view line)
{
    const std::optional<std::string_view> checked = checkedBody(line);
    if (!checked)
        return std::nullopt;
    std::vector<std::string_view> words;
    std::string_view body = *checked;
    while (!body.empty()) {
        const std::size_t sp = body.find(' ');
        words.push_back(body.substr(0, sp));
        body = sp == std::string_view::npos ? std::string_view() : body.substr(sp + 1);
    }
    const auto integer = [](std::string_view w, auto &out) {
        const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
        return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
    };
    JournalEntry entry;
    constexpr int counts = int(countsOf<Record>);
    static_assert(std::size_t(counts) <= sizeof(JournalEntry::counts) / sizeof(quint64));
    if (words.size() == 1 && words[0] == "q") {
        entry.quit = true;
        return entry;
    }
    if (words.size() == 3 && words[0] == "f") {
        entry.fold = entry.byDevice = true;
        if (!integer(words[1], entry.dev) || !integer(words[2], entry.mark.ino))
            return std::nullopt;
        return entry;
    }
    if (words.size() == 5 && words[0] == "f") {
        entry.fold = true;
        const auto r = std::from_chars(words[3].data(), words[3].data() + words[3].size(), entry.mark.tail, 16);
        if (!integer(words[1], entry.mark.ino) || !integer(words[2], entry.mark.size) || entry.mark.size < 0
            || words[3].empty() || r.ec != std::errc() || r.ptr != words[3].data() + words[3].size()
            || !integer(words[4], entry.from) || entry.from < 0)
            return std::nullopt;
        return entry;
    }
    if (words.size() != std::size_t(3 + counts) || words[0] != "r" || !integer(words[1], entry.ms)
        || !integer(words[2], entry.cutoff))
        return std::nullopt;
    for (int i = 0; i < counts; ++i)
        if (!integer(words[std::size_t(3 + i)], entry.counts[i]))
            return std::nullopt;
    return entry;
}

} // namespace HistoryDetail
