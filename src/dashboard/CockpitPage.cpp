/*
 * The dashboard's cockpit view: a grid of summary pills and a page of status panels (system
 * health, disk, Codex quota, cache), each filled from AppState. StateBinding ties
 * AppState::changed to an update callback. Both SummaryPillsGrid and CockpitPage run their update
 * once while being built and again on every change. Each keeps a Shown record of the figures it
 * last gave each widget group, and takeIfChanged skips groups whose figures stayed the same.
 * CockpitPage also runs a single-shot timer, re-armed after each session minute, that refreshes
 * the disk panel's subtitle; once AppState is destroyed, it stops that timer and ignores its
 * buttons.
 */
#include "dashboard/CockpitPage.h"

#include "dashboard/DashboardView.h"
#include "dashboard/widgets/CacheDirectoryRow.h"
#include "dashboard/widgets/MetricGauge.h"
#include "dashboard/widgets/StatusCenterPanel.h"
#include "dashboard/widgets/StatusRow.h"
#include "dashboard/widgets/SummaryPill.h"
#include "dashboard/widgets/TintedButton.h"
#include "dashboard/widgets/WidgetRowLayout.h"
#include "monitoring/AppState.h"
#include "monitoring/TextFormatters.h"
#include "system/WallClock.h"
#include "ui/AdaptiveGridLayout.h"
#include "ui/SystemColors.h"

#include <QBoxLayout>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// Two status rows side by side, each half as wide, where both halves show
// their titles whole; one above the other where the row is narrower (a small
// window), so that no title is cut.
class SideBySideRows final : public WidgetRowLayout
{
public:
    // The rows are also kept typed as StatusRow, because sideBySide must ask each one for
    // wholeTitleWidth, which the base layout's plain items cannot answer.
    SideBySideRows(StatusRow *first, StatusRow *second, int spacing)
        : WidgetRowLayout({first, second}, spacing), m_rows{first, second}
    {}

    // The preferred width assumes the side-by-side form: both preferred widths plus one gap, e.g.
    // 200 + 180 + 10 = 390. The height is then computed at that width.
    QSize sizeHint() const override
    {
        int width = spacing();
        for (int i = 0; i < count(); ++i)
            width += itemAt(i)->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    // The minimum is only the wider row's minimum width, because at narrow widths the rows stack
    // and each one gets the full width.
    QSize minimumSize() const override
    {
        int width = 0;
        for (int i = 0; i < count(); ++i)
            width = std::max(width, itemAt(i)->minimumSize().width());
        return {width, heightForWidth(width)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Any item count other than two gives zero height; the constructor always passes exactly
        // two rows.
        if (count() != 2)
            return 0;
        // Side by side, the taller half sets the height. Stacked, it is both heights plus one
        // spacing.
        if (sideBySide(width)) {
            const auto [left, right] = halves(width);
            return std::max(heightOf(itemAt(0), left), heightOf(itemAt(1), right));
        }
        return heightOf(itemAt(0), width) + spacing() + heightOf(itemAt(1), width);
    }

    void setGeometry(const QRect &r) override
    {
        // The base call stores the rectangle so that geometry() reports it even when the early
        // return below is taken.
        QLayout::setGeometry(r);
        if (count() != 2)
            return;
        // The same test as heightForWidth, so the placement always matches the height the layout
        // asked for at this width.
        if (sideBySide(r.width())) {
            const auto [left, right] = halves(r.width());
            itemAt(0)->setGeometry(QRect(r.left(), r.top(), left, r.height()));
            itemAt(1)->setGeometry(QRect(r.left() + left + spacing(), r.top(), right, r.height()));
        } else {
            // Stacked, the first row gets its own height at the full width, and the second gets
            // the rest. For example, a height of 120, top 50 and spacing 10 put the second row 60
            // below the top, 60 high.
            const int top = heightOf(itemAt(0), r.width());
            itemAt(0)->setGeometry(QRect(r.left(), r.top(), r.width(), top));
            itemAt(1)->setGeometry(QRect(r.left(), r.top() + top + spacing(), r.width(), r.height() - top - spacing()));
        }
    }

private:
    std::pair<int, int> halves(int width) const
    {
        // Clamped at zero so that a width below the spacing gives two empty halves, never negative
        // ones. An odd space gives the extra pixel to the right: width 301 with spacing 10 leaves
        // 291, split into 145 and 146.
        const int space = std::max(0, width - spacing());
        return {space / 2, space - space / 2};
    }
    bool sideBySide(int width) const
    {
        // Only the left half, the smaller or equal one, is tested against both titles. A title
        // that fits there also fits in the right half.
        const int half = halves(width).first;
        return std::ranges::all_of(m_rows, [half](const StatusRow *row) { return row->wholeTitleWidth() <= half; });
    }
    static int heightOf(QLayoutItem *item, int width)
    {
        // A row's height at a width is its height-for-width where it has one, otherwise its
        // preferred height. Either way it never goes below the row's minimum height.
        const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        return std::max(h, item->minimumSize().height());
    }

    std::array<StatusRow *, 2> m_rows;
};

// Labels of the clean button. learningText replaces a byte figure while that figure is still an
// empty optional.
const QString cleanText = QStringLiteral("清理缓存 / Clean");
const QString cleaningText = QStringLiteral("清理中 / Cleaning");
const QString learningText = QStringLiteral("学习中 / Learning");

// The tint of the remaining-quota gauge, with one shade for the Sport (dark) look and one for the
// Normal look.
QColor indigo(bool dark)
{
    return dark ? QColor(0x5E, 0x5C, 0xE6) : QColor(0x58, 0x56, 0xD6);
}

// Whether `value` differs from the figures a group of widgets was last given
// (then it keeps them). Most refreshes change a few figures: a group whose
// figures stayed shows the very same texts, so they are neither formatted nor
// measured nor set again. Texts compare exactly, as they are shown.
template <typename T>
bool takeIfChanged(std::optional<T> &shown, T value)
{
    // An empty `shown` always counts as changed, so every group is filled on the first update made
    // in the constructor.
    if (shown && *shown == value)
        return false;
    shown = std::move(value);
    return true;
}

using MemoryFigures = std::tuple<std::optional<double>, std::optional<quint64>, std::optional<quint64>>;

MemoryFigures memoryFigures(const SystemSnapshot &s)
{
    // The key of the memory widgets: the percent, used bytes and total bytes that their texts are
    // built from.
    return {s.memoryUsedPercent, s.memoryUsedBytes, s.memoryTotalBytes};
}

} // namespace

// The last figures given to each pill. The nested optionals tell "never shown" apart from "shown
// with no reading".
struct SummaryPillsGrid::Shown
{
    std::optional<QList<DashboardTrendSample>> samples; // the Normal theme's trends
    std::optional<std::optional<double>> cpu;
    std::optional<MemoryFigures> memory;
    std::optional<DiskCapacity> disk;
    std::optional<std::pair<DiskIOSnapshot, std::optional<double>>> diskIO;
    std::optional<BatterySnapshot> battery;
    std::optional<std::pair<std::optional<double>, QString>> codex; // remaining, reset text
};

// The same record for the page. codex keeps the whole snapshot, because three widgets read several
// of its fields. cache holds growth bytes, growth share, status text and total bytes.
struct CockpitPage::Shown
{
    std::optional<std::optional<double>> cpu;
    std::optional<MemoryFigures> memory;
    std::optional<BatterySnapshot> battery;
    std::optional<DiskCapacity> disk;
    std::optional<std::pair<std::optional<qint64>, QString>> growth;
    std::optional<DiskIOSnapshot> diskIO;
    std::optional<std::pair<CodexQuotaSnapshot, QString>> codex; // the quota, its reset time as shown
    std::optional<std::tuple<std::optional<qint64>, std::optional<double>, QString, quint64>> cache;
};

// The owner is the QObject parent, so the binding is deleted with the widget, and the connection
// goes with it. m_update runs once per changed signal.
StateBinding::StateBinding(AppState &state, QObject *owner, std::function<void()> update)
    : QObject(owner), m_update(std::move(update))
{
    // A publication announces itself once, with every value already stored.
    connect(&state, &AppState::changed, this, [this] { m_update(); });
}

// MARK: SummaryPillsGrid

SummaryPillsGrid::SummaryPillsGrid(AppState &state, const CockpitTheme &theme, QWidget *parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_shown(std::make_unique<Shown>())
{
    auto *grid = new AdaptiveGridLayout(145, 10, 10, this);
    // Pill order is fixed here: updateFromState addresses the pills by index 0 to 5.
    for (auto &pill : m_pills) {
        pill = new SummaryPill(theme, this);
        grid->addWidget(pill);
    }
    // Filled before the binding exists, so the grid shows figures before the first change is
    // published.
    updateFromState();
    new StateBinding(state, this, [this] { updateFromState(); });
}

SummaryPillsGrid::~SummaryPillsGrid() = default;

void SummaryPillsGrid::updateFromState()
{
    const SystemSnapshot &s = m_state.system();
    const CodexQuotaSnapshot &q = m_state.codexQuota();
    const auto &samples = m_state.dashboardTrendSamples();
    // The Sport theme stands for the dark look here. It draws dials and no trends.
    const bool dark = m_theme.sportMode;
    using T = DashboardTrendSample;
    // Only the Normal theme draws the trends; the Sport tiles show dials.
    const auto trend = [&](std::optional<double> T::*field) {
        // In Sport every pill gets an empty series, so no trend is drawn.
        return dark ? QList<double>() : DashboardView::trendSeries(samples, field);
    };

    Shown &shown = *m_shown;
    // A new sample moves every trend of the Normal theme.
    const bool trends = !dark && takeIfChanged(shown.samples, samples);

    // In the Normal theme, a changed sample list makes every pill refill, because its trend moves
    // even when the current figure does not. In Sport, the && skips takeIfChanged, so
    // shown.samples is never updated.
    if (takeIfChanged(shown.cpu, s.cpuUsage) || trends)
        m_pills[0]->setValues(QStringLiteral("处理器 / CPU"), formatPercent(s.cpuUsage),
                              QStringLiteral("实时采样 / Live sample"), DashboardView::fraction(s.cpuUsage),
                              trend(&T::cpuUsage), cockpitRed());
    if (takeIfChanged(shown.memory, memoryFigures(s)) || trends)
        m_pills[1]->setValues(QStringLiteral("内存 / Memory"), formatPercent(s.memoryUsedPercent),
                              DashboardView::memoryDetailText(s), DashboardView::fraction(s.memoryUsedPercent),
                              trend(&T::memoryUsedPercent), cockpitCyan());
    if (takeIfChanged(shown.disk, s.diskCapacity) || trends)
        m_pills[2]->setValues(
            QStringLiteral("硬盘 / Disk"), DashboardView::diskUsedText(s), DashboardView::diskAvailableText(s),
            DashboardView::fraction(DashboardView::diskUsedPercent(s)), trend(&T::diskUsedPercent), cockpitOrange());
    // The activity fraction comes from the newest trend sample, not from the snapshot, so it is
    // part of the disk I/O key.
    const std::optional<double> activity = DashboardView::latestDiskIOActivity(samples);
    if (takeIfChanged(shown.diskIO, std::pair{s.diskIO, activity}) || trends)
        m_pills[3]->setValues(QStringLiteral("硬盘读写 / Disk I/O"), DashboardView::diskIORatesText(s),
                              QStringLiteral("实时读写 / Live disk I/O"), DashboardView::fraction(activity),
                              trend(&T::diskIOActivityPercent), cockpitGreen());
    if (takeIfChanged(shown.battery, s.battery) || trends)
        m_pills[4]->setValues(QStringLiteral("电池 / Battery"), formatPercent(s.battery.percent),
                              DashboardView::localizedStatusText(s.battery.statusText),
                              DashboardView::fraction(s.battery.percent), trend(&T::batteryPercent),
                              DashboardView::batteryTint(s, dark));
    // The reset time is part of the key: its text follows the locale and the time zone.
    QString reset = DashboardView::resetDetailText(q);
    // The reset text is formatted on every update, because the comparison needs it even when
    // nothing else changed.
    if (takeIfChanged(shown.codex, std::pair{q.remainingPercent, reset}) || trends)
        m_pills[5]->setValues(QStringLiteral("Codex 额度 / Quota"), formatPercent(q.remainingPercent), reset,
                              DashboardView::fraction(q.remainingPercent), trend(&T::codexRemainingPercent),
                              SystemColors::forDark(dark).purple);
}

// MARK: CockpitPage

CockpitPage::CockpitPage(AppState &state, const CockpitTheme &theme, QWidget *parent)
    : QWidget(parent), m_state(state), m_theme(theme), m_shown(std::make_unique<Shown>())
{
    setObjectName(QStringLiteral("CockpitPage"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    // The row of three panels.
    auto *panels = new QHBoxLayout;
    panels->setSpacing(14);
    // Keeps panels at the top of the row when their heights differ before the row grows.
    panels->setAlignment(Qt::AlignTop);
    auto *system = new StatusCenterPanel(theme, QStringLiteral("系统健康 / System Health"),
                                         QStringLiteral("核心状态 / Core signals"), this);
    // System and Codex have maximum widths, and the disk panel has only a minimum. Once the other
    // two reach their caps, extra row width goes to the disk panel, even though all three have
    // stretch 1.
    system->setMinimumWidth(220);
    system->setMaximumWidth(260);
    m_diskPanel = new StatusCenterPanel(theme, QStringLiteral("硬盘分析 / Disk Analysis"), QString(), this);
    m_diskPanel->setMinimumWidth(320);
    auto *codex = new StatusCenterPanel(theme, QStringLiteral("Codex 额度 / Codex Quota"),
                                        QStringLiteral("本地日志信号 / Local log signal"), this);
    codex->setMinimumWidth(260);
    codex->setMaximumWidth(300);
    // 358 points high, all three alike; when wrapped texts need more, the row
    // grows and every panel with it, so nothing is squeezed or cut.
    for (StatusCenterPanel *panel : {system, m_diskPanel, codex}) {
        panel->setMinimumHeight(358);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        panels->addWidget(panel, 1);
    }
    page->addLayout(panels);

    // System Health.
    m_cpu = new MetricGauge(theme, system);
    m_memory = new MetricGauge(theme, system);
    m_battery = new MetricGauge(theme, system);
    for (MetricGauge *g : {m_cpu, m_memory, m_battery})
        system->body()->addWidget(g);
    // The trailing stretch keeps the gauges packed at the top when the panel grows to the row's
    // height.
    system->body()->addStretch(1);

    // Disk Analysis.
    m_diskUsed = new MetricGauge(theme, m_diskPanel);
    m_diskPanel->body()->addWidget(m_diskUsed);
    auto *growthRow = new QHBoxLayout;
    growthRow->setSpacing(10);
    m_diskGrowth = new StatusRow(theme, m_diskPanel);
    growthRow->addWidget(m_diskGrowth);
    m_diskPanel->body()->addLayout(growthRow);
    m_diskPanel->addDivider();
    m_read = new StatusRow(theme, m_diskPanel);
    m_write = new StatusRow(theme, m_diskPanel);
    // Read and write share one line when both titles fit in half the width, and stack otherwise.
    m_diskPanel->body()->addLayout(new SideBySideRows(m_read, m_write, 10));
    m_diskPanel->body()->addStretch(1);

    // Codex Quota.
    m_remaining = new MetricGauge(theme, codex);
    m_used = new MetricGauge(theme, codex);
    codex->body()->addWidget(m_remaining);
    codex->body()->addWidget(m_used);
    codex->addDivider();
    m_reset = new StatusRow(theme, codex);
    codex->body()->addWidget(m_reset);
    m_authorize = new TintedButton(theme, TintedButton::Style::Bordered, QStringLiteral("folder.badge.gearshape"),
                                   QStringLiteral("授权日志目录 / Authorize Logs"), cockpitOrange(), 0.78, codex);
    m_authorize->setObjectName(QStringLiteral("authorizeLogsButton"));
    codex->body()->addWidget(m_authorize, 0, Qt::AlignHCenter);
    codex->body()->addStretch(1);
    // m_state is a reference that would dangle after AppState is destroyed, so clicks after that
    // do nothing.
    connect(m_authorize, &QAbstractButton::clicked, this, [this] {
        if (!m_stateGone)
            m_state.authorizeCodexLogs();
    });

    // Cache.
    auto *cache = new StatusCenterPanel(theme, QStringLiteral("缓存清理 / Cache"),
                                        QStringLiteral("缓存增长与清理 / Growth & cleanup"), this);
    m_cacheBody = cache->body();
    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    auto *rows = new QHBoxLayout;
    rows->setSpacing(10);
    m_cacheGrowth = new StatusRow(theme, cache);
    m_cacheTotal = new StatusRow(theme, cache);
    rows->addWidget(m_cacheGrowth, 1);
    rows->addWidget(m_cacheTotal, 1);
    top->addLayout(rows, 1);
    // Starts with cleanText. updateFromState switches the label while a clean runs.
    m_clean = new TintedButton(theme, TintedButton::Style::Prominent, QStringLiteral("trash"), cleanText, cockpitRed(),
                               0.75, cache);
    m_clean->setObjectName(QStringLiteral("cleanCacheButton"));
    top->addWidget(m_clean, 0, Qt::AlignVCenter);
    connect(m_clean, &QAbstractButton::clicked, this, [this] {
        if (!m_stateGone)
            m_state.cleanCache();
    });
    m_cacheBody->addLayout(top);
    page->addWidget(cache);
    page->addStretch(1);

    // Same order as the grid: filled once, then bound to every later change.
    updateFromState();
    new StateBinding(state, this, [this] { updateFromState(); });

    // The page may outlive the model at quit: stop reading it then.
    connect(&state, &QObject::destroyed, this, [this] {
        m_stateGone = true;
        m_sessionTimer.stop();
    });
    // Single-shot and re-armed on each run, so each firing is aimed at the next session-minute
    // boundary rather than drifting. A coarse timer suffices at minute resolution.
    m_sessionTimer.setSingleShot(true);
    m_sessionTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_sessionTimer, &QTimer::timeout, this, &CockpitPage::updateSessionTimer);
    // The first call sets the subtitle and arms the timer.
    updateSessionTimer();
}

CockpitPage::~CockpitPage() = default;

int CockpitPage::msUntilNextSessionMinute() const
{
    // Milliseconds since the session started, by the same clock that updateSessionTimer formats
    // with.
    const qint64 elapsed = m_state.sessionStartedAt().msecsTo(WallClock::now());
    if (elapsed < 0)
        return int(std::min<qint64>(-elapsed, 60'000)); // a clock set back: look again soon
    // For example, an elapsed time of 125,000 ms leaves 5,000 past a minute, so the wait is
    // 55,000. Exactly on a boundary, the wait is a full 60,000, never 0.
    return int(60'000 - elapsed % 60'000);
}

void CockpitPage::updateSessionTimer()
{
    m_diskPanel->setSubtitle(DashboardView::sessionElapsedText(m_state.sessionStartedAt(), WallClock::now()));
    // The extra 5 ms makes the timer fire just after the boundary, so the subtitle is formatted in
    // the new minute and not a moment before it.
    m_sessionTimer.start(msUntilNextSessionMinute() + 5);
}

void CockpitPage::updateFromState()
{
    const SystemSnapshot &s = m_state.system();
    const DiskGrowthSummary &growth = m_state.diskGrowth();
    const CacheEstimate &cache = m_state.cacheEstimate();
    const CodexQuotaSnapshot &q = m_state.codexQuota();
    // As in the grid, the Sport theme picks the dark variants of tints and system colours.
    const bool dark = m_theme.sportMode;
    const SystemColors &sys = SystemColors::forDark(dark);

    Shown &shown = *m_shown;

    if (takeIfChanged(shown.cpu, s.cpuUsage))
        m_cpu->setValues(QStringLiteral("处理器 / CPU"), formatPercent(s.cpuUsage), s.cpuUsage,
                         QStringLiteral("当前负载 / Current load"), cockpitRed());
    if (takeIfChanged(shown.memory, memoryFigures(s)))
        m_memory->setValues(QStringLiteral("内存 / Memory"), formatPercent(s.memoryUsedPercent), s.memoryUsedPercent,
                            DashboardView::memoryDetailText(s), cockpitCyan());
    if (takeIfChanged(shown.battery, s.battery))
        m_battery->setValues(QStringLiteral("电池 / Battery"), formatPercent(s.battery.percent), s.battery.percent,
                             DashboardView::localizedStatusText(s.battery.statusText),
                             DashboardView::batteryTint(s, dark));

    if (takeIfChanged(shown.disk, s.diskCapacity))
        m_diskUsed->setValues(QStringLiteral("硬盘使用 / Disk Used"), DashboardView::diskUsedText(s),
                              DashboardView::diskUsedPercent(s), DashboardView::diskCapacityText(s), cockpitOrange());
    // Keyed on both bytes and status text, because the row shows both. learningText stands in
    // until growth bytes exist.
    if (takeIfChanged(shown.growth, std::pair{growth.growthBytes, growth.statusText}))
        m_diskGrowth->setValues(QStringLiteral("启动后增长 / Since Launch Growth"),
                                growth.growthBytes ? formatSignedBytes(*growth.growthBytes) : learningText,
                                DashboardView::localizedStatusText(growth.statusText),
                                DashboardView::diskGrowthTint(growth, dark));
    // One disk I/O key refills both rows, since each reads its own half of the same snapshot.
    if (takeIfChanged(shown.diskIO, s.diskIO)) {
        m_read->setValues(QStringLiteral("启动后读取 / Since Launch Read"),
                          s.diskIO.readBytes24h ? formatBytes(*s.diskIO.readBytes24h) : learningText,
                          DashboardView::liveReadText(s), cockpitCyan());
        m_write->setValues(QStringLiteral("启动后写入 / Since Launch Write"),
                           s.diskIO.writeBytes24h ? formatBytes(*s.diskIO.writeBytes24h) : learningText,
                           DashboardView::liveWriteText(s), cockpitRed());
    }

    // The reset time is part of the key: its text follows the locale and the time zone.
    QString resetTime = DashboardView::resetTimeText(q);
    // The whole quota snapshot is compared, so a change in any of its fields (used, plan, source)
    // refills all three widgets.
    if (takeIfChanged(shown.codex, std::pair{q, resetTime})) {
        m_remaining->setValues(QStringLiteral("剩余额度 / Remaining"), formatPercent(q.remainingPercent),
                               q.remainingPercent, DashboardView::resetDetailText(q), indigo(dark));
        m_used->setValues(QStringLiteral("已用额度 / Used"), formatPercent(q.usedPercent), q.usedPercent,
                          DashboardView::localizedStatusText(q.sourceDescription), sys.pink);
        // The reset row's detail falls back to "Not reported" when no plan type is known.
        m_reset->setValues(QStringLiteral("重置时间 / Reset"), resetTime,
                           QStringLiteral("计划 / Plan: ") + q.planType.value_or(QStringLiteral("Not reported")),
                           sys.blue);
    }

    // The key leaves out the entry list. The folder rows are compared separately in
    // updateCacheRows.
    if (takeIfChanged(
            shown.cache,
            std::tuple{cache.growthBytes24h, cache.growthShareOfDiskGrowth, cache.statusText, cache.totalBytes})) {
        m_cacheGrowth->setValues(QStringLiteral("缓存增长 / Cache Growth"),
                                 cache.growthBytes24h ? formatSignedBytes(*cache.growthBytes24h) : learningText,
                                 DashboardView::cacheGrowthDetailText(cache),
                                 DashboardView::cacheGrowthTint(cache, dark));
        m_cacheTotal->setValues(QStringLiteral("缓存总量 / Cache Total"), formatBytes(cache.totalBytes),
                                QStringLiteral("可读缓存估算 / Readable cache estimate"), cockpitOrange());
    }

    const bool cleaning = m_state.isCleaningCache();
    // The label and enabled state change only when the cleaning flag flips, or when the button has
    // no text.
    if (cleaning != m_cleaningShown || m_clean->text().isEmpty()) {
        m_cleaningShown = cleaning;
        m_clean->setText(cleaning ? cleaningText : cleanText);
        // Disabled while cleaning, so the button cannot call cleanCache again until the state
        // reports the clean has ended.
        m_clean->setEnabled(!cleaning);
        // The two labels differ in width, so the layout is asked to measure the button again.
        m_clean->updateGeometry();
    }
    // Runs on every update, since the folder list is not part of the cache key above.
    updateCacheRows();
}

void CockpitPage::updateCacheRows()
{
    const QList<CacheEstimate::Entry> &entries = m_state.cacheEstimate().entries;
    QList<std::pair<QString, quint64>> shown;
    // Only the first maximumCacheRows entries are shown, compared as path and byte pairs.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), maximumCacheRows); ++i)
        shown.emplaceBack(entries[i].path, entries[i].bytes);
    // The first call always goes on, because m_cacheFolders is still null. Later calls return
    // early while the list is unchanged.
    if (m_cacheFolders && shown == m_shownEntries)
        return;
    m_shownEntries = shown;

    // The rows are made once and then only filled, shown and hidden: a refresh
    // never destroys a widget that a screen reader may be reading.
    if (!m_cacheFolders) {
        // The container is a child of the widget that holds the clean button, and it is added
        // under that panel's body.
        m_cacheFolders = new QWidget(m_clean->parentWidget());
        auto *layout = new QVBoxLayout(m_cacheFolders);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_noCacheRow = new StatusRow(m_theme, m_cacheFolders);
        m_noCacheRow->setValues(QStringLiteral("缓存目录 / Cache Paths"), QStringLiteral("无数据 / No data"),
                                QStringLiteral("等待下一次扫描 / Waiting for scan"),
                                SystemColors::forDark(m_theme.sportMode).secondaryLabel);
        layout->addWidget(m_noCacheRow);
        m_cacheGrid = new QWidget(m_cacheFolders);
        auto *grid = new AdaptiveGridLayout(220, 8, 8, m_cacheGrid);
        grid->setContentsMargins(0, 0, 0, 0);
        // Exactly maximumCacheRows rows are made, all hidden until entries fill them.
        for (int i = 0; i < maximumCacheRows; ++i) {
            auto *row = new CacheDirectoryRow(m_theme, QString(), QString(), m_cacheGrid);
            row->hide();
            grid->addWidget(row);
            m_cacheRows.append(row);
        }
        layout->addWidget(m_cacheGrid);
        m_cacheBody->addWidget(m_cacheFolders);
    }
    // Rows past the shown count are hidden but keep their old texts. They are filled again before
    // they next become visible.
    for (qsizetype i = 0; i < m_cacheRows.size(); ++i) {
        CacheDirectoryRow *row = m_cacheRows[i];
        if (i < shown.size()) {
            row->setPath(shown[i].first);
            row->setBytes(formatBytes(shown[i].second));
        }
        row->setVisible(i < shown.size());
    }
    // Either the "no data" row or the grid is visible, never both.
    m_noCacheRow->setVisible(shown.isEmpty());
    m_cacheGrid->setVisible(!shown.isEmpty());
    // Shown explicitly: it was created after its parent may already have been visible, and such a
    // child stays hidden until shown.
    m_cacheFolders->show();
}
