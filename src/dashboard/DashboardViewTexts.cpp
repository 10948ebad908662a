/*
 * Static text, number and colour helpers for the cockpit page, which turn snapshot values into
 * labels that give a Chinese text, " / " and the English one, fractions for gauges and sparklines,
 * and tints. Nearly all of them are pure functions of their arguments. The exception is the
 * reset-time formatter. It keeps one cached result per thread, keyed on the instant, the TZ
 * variable, the locale and a change count of the time-zone files. ZoneFiles keeps that count with
 * a watcher that is created lazily on the application's thread.
 */
#include "dashboard/DashboardView.h"

#include "monitoring/TextFormatters.h"
#include "ui/SystemColors.h"

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QPointer>
#include <QThread>

#include <optional>

#include <array>
#include <cmath>
#include <utility>

// Looks the text up by exact, case-sensitive match. A text beginning "Learning:" gets a Chinese
// prefix in front of the untouched original. Any other text, empty included, comes back as it was,
// so a new status from the monitors shows in English only until it is added here. For example,
// "Charging" becomes "充电中 / Charging".
QString DashboardView::localizedStatusText(const QString &text)
{
    // The search is linear and the first match wins, so a second entry with the same key would
    // never be reached.
    static const std::array<std::pair<const char *, const char *>, 24> table{{
        {"Not reported", "未报告 / Not reported"},
        {"Unavailable", "不可用 / Unavailable"},
        {"No battery", "无电池 / No battery"},
        {"Charging", "充电中 / Charging"},
        {"On battery", "电池供电 / On battery"},
        {"No disk history yet", "暂无硬盘历史 / No disk history yet"},
        {"No disk I/O history yet", "暂无读写历史 / No disk I/O history yet"},
        {"No cache history yet", "暂无缓存历史 / No cache history yet"},
        {"24h history ready", "24小时历史就绪 / 24h history ready"},
        {"24h I/O history ready", "24小时读写历史就绪 / 24h I/O history ready"},
        {"24h cache history ready", "24小时缓存历史就绪 / 24h cache history ready"},
        {"Since launch disk history ready", "本次启动硬盘历史就绪 / Since launch disk history ready"},
        {"Since launch I/O ready", "本次启动读写就绪 / Since launch I/O ready"},
        {"Since launch cache history ready", "本次启动缓存历史就绪 / Since launch cache history ready"},
        {"Cache cleaned", "缓存已清理 / Cache cleaned"},
        {"Cache clean incomplete", "缓存清理未完成 / Cache clean incomplete"},
        {"Disk I/O counters reset", "磁盘计数已重置 / Disk I/O counters reset"},
        {"Disk I/O counters unavailable", "磁盘读写计数不可用 / Disk I/O counters unavailable"},
        {"IORegistry disk counters", "IORegistry 磁盘计数 / IORegistry disk counters"},
        {"local Codex log signal", "本地 Codex 日志 / local Codex log signal"},
        {"No local quota event found", "未找到本地额度事件 / No local quota event found"},
        {"No Codex JSONL files found", "未找到 Codex JSONL 日志 / No Codex JSONL files found"},
        {"No Codex quota event found in local logs",
         "本地日志中未找到 Codex 额度事件 / No Codex quota event found in local logs"},
        {"Codex log authorization failed", "Codex 日志授权失败 / Codex log authorization failed"},
    }};
    for (const auto &[key, result] : table)
        if (text == QString::fromUtf8(key))
            return QString::fromUtf8(result);
    if (text.startsWith(QLatin1String("Learning:")))
        return QStringLiteral("学习中 / ") + text;
    return text;
}

QString DashboardView::sessionElapsedText(const QDateTime &start, const QDateTime &now)
{
    // If now lies before start, this is negative. After the division toward zero, anything from
    // -59 s up to 59 s gives 0 minutes.
    const qint64 seconds = start.secsTo(now);
    const qint64 minutes = seconds / 60; // truncated toward zero
    // A clock that went back shows "Session 0m" rather than a negative span. Example: 5000 s gives
    // 83 minutes, which is d 0, h 1, mm 23 and "Session 1h 23m". 1500 minutes gives "1d 1h 0m".
    const qint64 m = std::max<qint64>(minutes, 0);
    const qint64 d = m / 1440, h = (m % 1440) / 60, mm = m % 60;
    if (minutes >= 1440)
        return QStringLiteral("启动后计时 %1天 %2小时 %3分 / Session %1d %2h %3m").arg(d).arg(h).arg(mm);
    if (m < 60)
        return QStringLiteral("启动后计时 %1分钟 / Session %1m").arg(m);
    return QStringLiteral("启动后计时 %1小时 %2分 / Session %1h %2m").arg(h).arg(mm);
}

QString DashboardView::memoryDetailText(const SystemSnapshot &system)
{
    // Both values must be present; one alone is reported as not reported, not as half a figure.
    if (!system.memoryUsedBytes || !system.memoryTotalBytes)
        return QStringLiteral("未报告 / Not reported");
    return formatBytes(*system.memoryUsedBytes) + QStringLiteral(" / ") + formatBytes(*system.memoryTotalBytes);
}

QString DashboardView::diskAvailableText(const SystemSnapshot &system)
{
    return formatBytes(system.diskCapacity.availableBytes) + QStringLiteral(" 可用 / available");
}

QString DashboardView::diskCapacityText(const SystemSnapshot &system)
{
    return formatBytes(system.diskCapacity.availableBytes) + QStringLiteral(" 可用 / ")
        + formatBytes(system.diskCapacity.totalBytes) + QStringLiteral(" total");
}

double DashboardView::diskUsedPercent(const SystemSnapshot &system)
{
    const DiskCapacity &c = system.diskCapacity;
    // An empty or unreported capacity gives 0% rather than a division by zero.
    if (c.totalBytes == 0)
        return 0;
    // Subtracting unsigned values when available exceeds total would wrap around to a huge number,
    // so that case counts as nothing used. Example: total 500 and available 125 give 375 used,
    // which is 75%.
    const quint64 used = c.availableBytes > c.totalBytes ? 0 : c.totalBytes - c.availableBytes;
    return double(used) / double(c.totalBytes) * 100.0;
}

QString DashboardView::diskUsedText(const SystemSnapshot &system)
{
    // Rounds half away from zero: 74.5 shows "75%", 74.4 shows "74%".
    return QString::number(qint64(std::round(diskUsedPercent(system)))) + QLatin1Char('%');
}

QString DashboardView::rateText(quint64 bytesPerSecond)
{
    // Every unit that follows a space loses the space and its "B", so "1.5 MB/s" becomes "1.5M/s".
    // A bare "B/s" only loses the space. The order of the replacements does not matter, because "
    // B/s" needs a space right before the B.
    QString text = formatBytes(bytesPerSecond) + QStringLiteral("/s");
    text.replace(QStringLiteral(" KB/s"), QStringLiteral("K/s"));
    text.replace(QStringLiteral(" MB/s"), QStringLiteral("M/s"));
    text.replace(QStringLiteral(" GB/s"), QStringLiteral("G/s"));
    text.replace(QStringLiteral(" TB/s"), QStringLiteral("T/s"));
    text.replace(QStringLiteral(" B/s"), QStringLiteral("B/s"));
    return text;
}

QString DashboardView::diskIORatesText(const SystemSnapshot &system)
{
    // A direction that has no rate yet shows "--", for example "R 1.5M/s W --".
    const auto rate = [](std::optional<quint64> r) { return r ? rateText(*r) : QStringLiteral("--"); };
    return QStringLiteral("R ") + rate(system.diskIO.readBytesPerSecond) + QStringLiteral(" W ")
        + rate(system.diskIO.writeBytesPerSecond);
}

QString DashboardView::liveReadText(const SystemSnapshot &system)
{
    const auto &r = system.diskIO.readBytesPerSecond;
    // Unlike rateText, this keeps the unit as formatBytes writes it, and a missing rate reads as
    // still learning rather than "--".
    return QStringLiteral("实时读取 / Live read ")
        + (r ? formatBytes(*r) + QStringLiteral("/s") : QStringLiteral("学习中 / learning"));
}

QString DashboardView::liveWriteText(const SystemSnapshot &system)
{
    const auto &w = system.diskIO.writeBytesPerSecond;
    return QStringLiteral("实时写入 / Live write ")
        + (w ? formatBytes(*w) + QStringLiteral("/s") : QStringLiteral("学习中 / learning"));
}

namespace {

// Counts the changes of the files that name the system's time zone (the link or
// file /etc/localtime, beside /etc/timezone), so that a time is converted to
// local time again only after one: each conversion looks at the zone's file
// again. Watched from the application's thread; elsewhere, or where the files
// cannot be watched, there is no count and every time is converted.
class ZoneFiles : public QObject
{
public:
    // Returns nothing without an application object or off its thread. A QFileSystemWatcher
    // belongs to one thread, so the watcher is used only from there.
    static std::optional<quint64> changes()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return std::nullopt;
        // One watcher serves every call. It is parented to the application, which deletes it, and
        // the QPointer then reads null, so a later application gets a new one.
        static QPointer<ZoneFiles> files;
        if (!files)
            files = new ZoneFiles(app);
        // Only the /etc watch decides this. Without it a replaced link would go unseen, so a count
        // that could be stale is not offered at all.
        if (!files->m_watched)
            return std::nullopt;
        return files->m_changes;
    }

private:
    explicit ZoneFiles(QObject *parent) : QObject(parent)
    {
        // The directory tells of a link replaced; the file of one rewritten in place.
        m_watched = m_watcher.addPath(QStringLiteral("/etc"));
        m_watcher.addPath(QStringLiteral("/etc/localtime"));
        // Both signals bump one counter. Callers compare counts for equality only, so the value
        // itself never matters.
        const auto changed = [this] { ++m_changes; };
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this, changed] {
            changed();
            // A file replaced is no longer watched: watch the new one.
            if (!m_watcher.files().contains(QStringLiteral("/etc/localtime")))
                m_watcher.addPath(QStringLiteral("/etc/localtime"));
        });
    }

    QFileSystemWatcher m_watcher;
    quint64 m_changes = 0;
    bool m_watched = false;
};

// Two levels of reuse. First, with a known and unchanged zone count, TZ, locale and instant, the
// last text is returned without converting. Otherwise the time is converted to local time. If the
// local instant, offset and locale still match, only the keys are refreshed and the text is
// reused; a zone change that leaves the offset alone then costs no formatting.
QString formattedResetTime(const QDateTime &time)
{
    // The abbreviated date style and the short time style of the current locale, in local time.
    const QLocale locale;
    // The reset time stays the same for hours while every refresh shows it again:
    // it is converted and formatted again only when it, the locale or the time
    // zone (TZ or the system's zone files) changed.
    struct Formatted
    {
        qint64 utc = 0;
        QByteArray zoneVariable;
        std::optional<quint64> zoneChanges;
        qint64 ms = 0;
        int offset = 0;
        QLocale locale;
        QString text;
    };
    // Per thread, so no locking is needed. Off the application's thread the zone count is always
    // empty, so every call there converts again.
    static thread_local std::optional<Formatted> last;
    const qint64 utc = time.toMSecsSinceEpoch();
    const QByteArray zoneVariable = qgetenv("TZ");
    const std::optional<quint64> zoneChanges = ZoneFiles::changes();
    // Requires a present zone count. Equal empty counts would say nothing about the zone files, so
    // they never take this path.
    if (last && zoneChanges && last->zoneChanges == zoneChanges && last->utc == utc
        && last->zoneVariable == zoneVariable && last->locale == locale)
        return last->text;
    const QDateTime local = time.toLocalTime();
    const qint64 ms = local.toMSecsSinceEpoch();
    const int offset = local.offsetFromUtc();
    if (last && last->ms == ms && last->offset == offset && last->locale == locale) {
        last->utc = utc;
        last->zoneVariable = zoneVariable;
        last->zoneChanges = zoneChanges;
        return last->text;
    }
    QString date = locale.toString(local.date(), QLocale::ShortFormat);
    // For C and English locales, a fixed month-abbreviation pattern replaces the locale's numeric
    // short date.
    if (locale.language() == QLocale::C || locale.language() == QLocale::English)
        date = locale.toString(local.date(), QStringLiteral("MMM d, yyyy"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // For example, a short format "h:mm:ss AP" becomes "h:mm AP".
    timeFormat.replace(QStringLiteral(":ss"), QString()); // the short style shows no seconds
    QString text = date + QStringLiteral(" ") + locale.toString(local.time(), timeFormat);
    last = Formatted{utc, zoneVariable, zoneChanges, ms, offset, locale, text};
    return text;
}
} // namespace

QString DashboardView::resetDetailText(const CodexQuotaSnapshot &quota)
{
    // The detail line says what is missing ("Reset not reported"). resetTimeText below gives the
    // plain value and only "Not reported" when there is none.
    if (!quota.resetsAt)
        return QStringLiteral("重置未报告 / Reset not reported");
    return QStringLiteral("重置 / Reset ") + formattedResetTime(*quota.resetsAt);
}

QString DashboardView::resetTimeText(const CodexQuotaSnapshot &quota)
{
    if (!quota.resetsAt)
        return QStringLiteral("未报告 / Not reported");
    return formattedResetTime(*quota.resetsAt);
}

QString DashboardView::cacheGrowthDetailText(const CacheEstimate &estimate)
{
    // The status is localized first. A growth share is appended only when present: status, " / ",
    // the percent and the disk-growth words.
    const QString s = localizedStatusText(estimate.statusText);
    if (!estimate.growthShareOfDiskGrowth)
        return s;
    return s + QStringLiteral(" / ") + formatPercent(estimate.growthShareOfDiskGrowth)
        + QStringLiteral(" 硬盘增长 / disk growth");
}

// field picks which optional percent of each sample to read. Missing values are dropped, not
// zeroed, so the line joins across gaps.
QList<double> DashboardView::trendSeries(const QList<DashboardTrendSample> &samples,
                                         std::optional<double> DashboardTrendSample::*field)
{
    QList<double> out;
    for (const DashboardTrendSample &sample : samples) {
        const std::optional<double> &v = sample.*field;
        if (!v)
            continue;
        const double f = *v / 100.0;
        // Clamps to 0…1. Example: 42 gives 0.42, 150 gives 1.0 and -5 gives 0.
        out << (f <= 0 ? 0.0 : f > 1 ? 1.0 : f);
    }
    // A single reading is doubled so the sparkline still has two ends to draw a flat line between.
    // No readings stays empty.
    if (out.size() == 1)
        out << out.first();
    return out;
}

std::optional<double> DashboardView::latestDiskIOActivity(const QList<DashboardTrendSample> &samples)
{
    if (samples.isEmpty())
        return std::nullopt;
    // Only the newest sample counts. If it lacks the value, the result is empty even when older
    // samples have one.
    return samples.last().diskIOActivityPercent;
}

std::optional<double> DashboardView::fraction(std::optional<double> percent)
{
    if (!percent)
        return std::nullopt;
    return std::clamp(*percent / 100.0, 0.0, 1.0);
}

// No reported percent gives the secondary label colour. Below 20 is red, below 50 orange, and the
// rest green, so exactly 20 is orange and exactly 50 is green.
QColor DashboardView::batteryTint(const SystemSnapshot &system, bool dark)
{
    const auto &percent = system.battery.percent;
    if (!percent)
        return SystemColors::forDark(dark).secondaryLabel;
    if (*percent < 20)
        return SystemColors::forDark(dark).red;
    if (*percent < 50)
        return cockpitOrange();
    return cockpitGreen();
}

namespace {
// Zero or negative growth, meaning nothing grew or space was freed, is green. Any growth of one
// byte or more is orange, and an unknown value is the secondary label colour.
QColor growthTint(const std::optional<qint64> &bytes, bool dark)
{
    if (!bytes)
        return SystemColors::forDark(dark).secondaryLabel;
    return *bytes < 1 ? cockpitGreen() : cockpitOrange();
}
} // namespace

QColor DashboardView::cacheGrowthTint(const CacheEstimate &estimate, bool dark)
{
    return growthTint(estimate.growthBytes24h, dark);
}

QColor DashboardView::diskGrowthTint(const DiskGrowthSummary &growth, bool dark)
{
    return growthTint(growth.growthBytes, dark);
}
