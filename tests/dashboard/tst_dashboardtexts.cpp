/*
 * Checks the dashboard's pure helpers one value at a time: status translations, session timer,
 * rate and disk texts, reset times, tints, trend series, gauge shapes, sparkline points, gauge
 * fill widths and home-path abbreviation. No window is shown; each test calls static functions or
 * builds shape values and compares their results. `helpers` is data-driven: each row's helper runs
 * in `helpers_data` and `helpers` only compares strings. The reset-time test changes the
 * process-wide default locale and `TZ`, and puts both back at its end.
 */
#include "dashboard/DashboardView.h"
#include "dashboard/GaugeShapes.h"
#include "dashboard/widgets/CacheDirectoryRow.h"
#include "dashboard/widgets/MetricGauge.h"
#include "dashboard/widgets/SparklineView.h"
#include "ui/SystemColors.h"

#include "TestHome.h"

#include <QApplication>
#include <QTest>

#include <cmath>
#include <ctime>

namespace {

// A fixed UTC instant plus whole minutes, so session spans are exact and do not depend on the
// local zone.
QDateTime at(qint64 minutes)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + minutes * 60, Qt::UTC);
}

// Colours become strings with alpha, so tints fit the same string columns as texts and a change in
// alpha also fails a row.
QString hex(const QColor &c)
{
    return c.name(QColor::HexArgb);
}

// A snapshot with only the battery percent set; `std::nullopt` gives the case where no battery
// value is reported.
SystemSnapshot battery(std::optional<double> percent)
{
    SystemSnapshot s;
    s.battery.percent = percent;
    return s;
}

// An estimate with only the 24-hour growth set; negative bytes stand for a cache that shrank.
CacheEstimate cacheGrowth(std::optional<qint64> bytes)
{
    CacheEstimate e;
    e.growthBytes24h = bytes;
    return e;
}

// The path's last element, which for an arc is its end point.
QPointF lastPoint(const QPainterPath &path)
{
    return path.elementAt(path.elementCount() - 1);
}

// Points computed with trigonometry are not exact, so both coordinates are compared within `eps`.
bool near(const QPointF &a, const QPointF &b, double eps = 0.05)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

} // namespace

class TestDashboardTexts : public QObject
{
    Q_OBJECT
private slots:
    // Every text and tint helper of the cockpit page: what it gives for the cases that matter.
    void helpers_data()
    {
        // Computed here rather than in `helpers`, so each row carries one helper call and the text
        // it must give.
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        using V = DashboardView;

        // Status-text translations.
        QTest::newRow("status Charging") << V::localizedStatusText("Charging") << "充电中 / Charging";
        // The lower-case spelling passes unchanged, so the match is case sensitive.
        QTest::newRow("status charging lower case") << V::localizedStatusText("charging") << "charging";
        QTest::newRow("status On battery") << V::localizedStatusText("On battery") << "电池供电 / On battery";
        QTest::newRow("status No battery") << V::localizedStatusText("No battery") << "无电池 / No battery";
        // A known phrase inside a longer status gets its own translation, not just the fixed
        // words.
        QTest::newRow("status IORegistry")
            << V::localizedStatusText("IORegistry disk counters") << "IORegistry 磁盘计数 / IORegistry disk counters";
        QTest::newRow("status quota in logs")
            << V::localizedStatusText("No Codex quota event found in local logs")
            << "本地日志中未找到 Codex 额度事件 / No Codex quota event found in local logs";
        QTest::newRow("status auth failed") << V::localizedStatusText("Codex log authorization failed")
                                            << "Codex 日志授权失败 / Codex log authorization failed";
        // The prefix needs its colon: with "Learning:" the whole text gets the translated prefix,
        // without it nothing is translated.
        QTest::newRow("status Learning: prefix")
            << V::localizedStatusText("Learning: 3 of 5 samples") << "学习中 / Learning: 3 of 5 samples";
        QTest::newRow("status Learning without colon")
            << V::localizedStatusText("Learning 3 of 5") << "Learning 3 of 5";
        QTest::newRow("status unknown passes")
            << V::localizedStatusText("User-cache estimate") << "User-cache estimate";
        QTest::newRow("status Not scanned yet") << V::localizedStatusText("Not scanned yet") << "Not scanned yet";

        // Session timer.
        QTest::newRow("session 0m") << V::sessionElapsedText(at(0), at(0)) << "启动后计时 0分钟 / Session 0m";
        QTest::newRow("session 59m") << V::sessionElapsedText(at(0), at(59)) << "启动后计时 59分钟 / Session 59m";
        // 59 minutes 59 seconds still shows 59m: elapsed time is cut to whole minutes, not
        // rounded.
        QTest::newRow("session 59m59s") << V::sessionElapsedText(at(0), at(60).addSecs(-1))
                                        << "启动后计时 59分钟 / Session 59m";
        // From 60 minutes hours appear, and the minutes are kept even when zero.
        QTest::newRow("session 60m") << V::sessionElapsedText(at(0), at(60)) << "启动后计时 1小时 0分 / Session 1h 0m";
        QTest::newRow("session 75m") << V::sessionElapsedText(at(0), at(75))
                                     << "启动后计时 1小时 15分 / Session 1h 15m";
        QTest::newRow("session 1439m") << V::sessionElapsedText(at(0), at(1439))
                                       << "启动后计时 23小时 59分 / Session 23h 59m";
        // From 1440 minutes days appear, with hours and minutes both shown.
        QTest::newRow("session 1440m") << V::sessionElapsedText(at(0), at(1440))
                                       << "启动后计时 1天 0小时 0分 / Session 1d 0h 0m";
        QTest::newRow("session 1500m") << V::sessionElapsedText(at(0), at(1500))
                                       << "启动后计时 1天 1小时 0分 / Session 1d 1h 0m";
        // An end before the start, as after a clock change, shows 0m rather than a negative span.
        QTest::newRow("session clock set back")
            << V::sessionElapsedText(at(10), at(0)) << "启动后计时 0分钟 / Session 0m";

        // Rates.
        QTest::newRow("rate 0") << V::rateText(0) << "0B/s";
        QTest::newRow("rate 512") << V::rateText(512) << "512B/s";
        // 1536 bytes is 1.5 × 1024, so the units are powers of 1024; whole values such as 3M carry
        // no ".0".
        QTest::newRow("rate 1536") << V::rateText(1536) << "1.5K/s";
        QTest::newRow("rate 3 MB") << V::rateText(3ull << 20) << "3M/s";
        // 5 << 29 is 5 × 512 MiB, that is 2.5 GiB.
        QTest::newRow("rate 2.5 GB") << V::rateText(5ull << 29) << "2.5G/s";
        SystemSnapshot noRates;
        // Absent read and write rates each show "--" instead of a number.
        QTest::newRow("rates absent") << V::diskIORatesText(noRates) << "R -- W --";
        SystemSnapshot rates;
        rates.diskIO.readBytesPerSecond = 1536;
        rates.diskIO.writeBytesPerSecond = 0;
        QTest::newRow("rates present") << V::diskIORatesText(rates) << "R 1.5K/s W 0B/s";
        QTest::newRow("live read") << V::liveReadText(rates) << "实时读取 / Live read 1.5 KB/s";
        // An absent write rate shows the learning text rather than zero.
        QTest::newRow("live write absent") << V::liveWriteText(noRates) << "实时写入 / Live write 学习中 / learning";

        // Memory and disk texts.
        QTest::newRow("memory without bytes") << V::memoryDetailText(noRates) << "未报告 / Not reported";
        SystemSnapshot disk;
        // Total 1000 with 375 available is 625 used, 62.5%, which rounds to 63; with 376 available
        // 62.4% rounds to 62.
        disk.diskCapacity = {1000, 375};
        QTest::newRow("disk 62.5% rounds up") << V::diskUsedText(disk) << "63%";
        disk.diskCapacity = {1000, 376};
        QTest::newRow("disk 62.4% rounds down") << V::diskUsedText(disk) << "62%";
        disk.diskCapacity = {0, 0};
        // A zero total gives 0% rather than dividing by zero, and an available value above the
        // total gives 0%, not a negative percentage.
        QTest::newRow("disk of 0 bytes") << V::diskUsedText(disk) << "0%";
        disk.diskCapacity = {100, 200};
        QTest::newRow("disk available above total") << V::diskUsedText(disk) << "0%";
        disk.diskCapacity = {2048, 1024};
        // Total 2048 and available 1024 show as "1 KB" available and "2 KB" total, so the first
        // field is the total.
        QTest::newRow("disk capacity") << V::diskCapacityText(disk) << "1 KB 可用 / 2 KB total";

        // Codex texts.
        CodexQuotaSnapshot quota;
        QTest::newRow("reset absent") << V::resetDetailText(quota) << "重置未报告 / Reset not reported";
        QTest::newRow("reset time absent") << V::resetTimeText(quota) << "未报告 / Not reported";

        CacheEstimate share;
        share.statusText = QStringLiteral("Since launch cache history ready");
        // The share 42.4 shows as a whole number, 42.
        share.growthShareOfDiskGrowth = 42.4;
        QTest::newRow("cache share") << V::cacheGrowthDetailText(
            share) << "本次启动缓存历史就绪 / Since launch cache history ready / 42% 硬盘增长 / disk growth";

        // Tints at their thresholds.
        const SystemColors &sys = SystemColors::light();
        // Battery tints at their edges: below 20 red, from 20 below 50 orange, from 50 green, and
        // the secondary label colour when no value is reported.
        QTest::newRow("battery absent") << hex(V::batteryTint(battery(std::nullopt))) << hex(sys.secondaryLabel);
        QTest::newRow("battery 19.9") << hex(V::batteryTint(battery(19.9))) << hex(sys.red);
        QTest::newRow("battery 20") << hex(V::batteryTint(battery(20))) << hex(cockpitOrange());
        QTest::newRow("battery 49.9") << hex(V::batteryTint(battery(49.9))) << hex(cockpitOrange());
        QTest::newRow("battery 50") << hex(V::batteryTint(battery(50))) << hex(cockpitGreen());
        // The second argument picks the dark palette's red.
        QTest::newRow("battery dark red") << hex(V::batteryTint(battery(5), true)) << hex(SystemColors::dark().red);
        QTest::newRow("cache growth absent")
            << hex(V::cacheGrowthTint(cacheGrowth(std::nullopt))) << hex(sys.secondaryLabel);
        // Zero or negative cache growth is green; a single byte of growth is already orange.
        QTest::newRow("cache growth 0") << hex(V::cacheGrowthTint(cacheGrowth(0))) << hex(cockpitGreen());
        QTest::newRow("cache growth -4 KB") << hex(V::cacheGrowthTint(cacheGrowth(-4096))) << hex(cockpitGreen());
        QTest::newRow("cache growth 1 B") << hex(V::cacheGrowthTint(cacheGrowth(1))) << hex(cockpitOrange());
        DiskGrowthSummary growth;
        growth.growthBytes = 1;
        QTest::newRow("disk growth 1 B") << hex(V::diskGrowthTint(growth)) << hex(cockpitOrange());
    }

    void helpers()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // The reset time in the locale's abbreviated date and short time, local time; a
    // change of locale, time zone or time shows at once.
    void resetTimeFollowsLocaleZoneAndTime()
    {
        // The default locale and time zone are process-wide, so they are kept here and put back at
        // the end, where an unset `TZ` is unset again.
        const QLocale kept;
        const QByteArray keptZone = qgetenv("TZ");
        CodexQuotaSnapshot quota;
        quota.resetsAt = QDateTime(QDate(2027, 1, 5), QTime(15, 4), Qt::UTC);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        ::tzset();
        // 15:04 UTC in US English is "Jan 5, 2027 3:04 PM".
        QCOMPARE(DashboardView::resetTimeText(quota), QStringLiteral("Jan 5, 2027 3:04 PM"));
        QCOMPARE(DashboardView::resetDetailText(quota), QStringLiteral("重置 / Reset Jan 5, 2027 3:04 PM"));
        qputenv("TZ", "Asia/Shanghai");
        ::tzset();
        // Shanghai is UTC+8, so 15:04 UTC shows as 11:04 PM on the same day.
        QCOMPARE(DashboardView::resetTimeText(quota), QStringLiteral("Jan 5, 2027 11:04 PM"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(DashboardView::resetTimeText(quota), QStringLiteral("05.01.27 23:04"));
        // One minute later must show at once, so the text is worked out from the time on each
        // call.
        quota.resetsAt = quota.resetsAt->addSecs(60);
        QCOMPARE(DashboardView::resetTimeText(quota), QStringLiteral("05.01.27 23:05"));
        QLocale::setDefault(kept);
        if (keptZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", keptZone);
        ::tzset();
    }

    // Twelve samples, of which only the first seven carry a CPU value (i from 0 to 6), show how
    // gaps and out-of-range values are handled.
    void trendSeriesSkipsGapsAndClamps()
    {
        QList<DashboardTrendSample> samples;
        for (int i = 0; i < 12; ++i) {
            DashboardTrendSample s;
            if (i % 12 < 7)
                s.cpuUsage = i == 0 ? 130.0 : i == 1 ? -5.0 : 50.0;
            samples << s;
        }
        const QList<double> series = DashboardView::trendSeries(samples, &DashboardTrendSample::cpuUsage);
        // The five samples without a value are left out rather than filled, so seven remain.
        QCOMPARE(series.size(), 7);
        // Percent values become fractions: 130 is clamped to 1.0, -5 to 0.0, and 50 becomes 0.5.
        QCOMPARE(series[0], 1.0);
        QCOMPARE(series[1], 0.0);
        QCOMPARE(series[2], 0.5);
        // A single sample gives two equal points, so a line can still be drawn.
        QCOMPARE(DashboardView::trendSeries(samples.mid(2, 1), &DashboardTrendSample::cpuUsage),
                 (QList<double>{0.5, 0.5}));
        QVERIFY(DashboardView::trendSeries({}, &DashboardTrendSample::cpuUsage).isEmpty());
        QVERIFY(!DashboardView::latestDiskIOActivity({}));
    }

    void theme()
    {
        // A default theme equals the non-sport one.
        QCOMPARE(CockpitTheme{}, CockpitTheme{false}); // a widget outside the dashboard: Normal
        QVERIFY(!(CockpitTheme{true} == CockpitTheme{false}));
        // The tile colour's alpha of 0.96 times an opacity of 0.82: `withOpacity` multiplies the
        // alpha the colour already has.
        QCOMPARE(withOpacity(CockpitTheme{}.tileColor(), 0.82).alphaF(), float(0.96 * 0.82));
        QCOMPARE(cockpitRed(), QColor::fromRgbF(0.91f, 0.06f, 0.045f));
        QCOMPARE(CockpitTheme{true}.accent(), cockpitRed());
    }

    void gaugeGeometry()
    {
        const QRectF rect(0, 0, 100, 54);
        const QPointF c(50, 51);
        // The centre lies midway across and near the bottom, since the gauge opens downward.
        QCOMPARE(Gauge::centre(rect), c);
        QCOMPARE(GaugeArc::radius(rect), 44.0);
        // A wider rectangle gives a radius of 0.95 × 54, so here the height limits the radius.
        QCOMPARE(GaugeArc::radius(QRectF(0, 0, 200, 54)), 0.95 * 54);

        // The needle at 0.5 points straight up: its tip L above the centre.
        const QPainterPath needle = GaugeNeedle{0.5}.path(rect);
        const double L = GaugeNeedle::length(rect);
        QVERIFY(near(needle.elementAt(0), QPointF(c.x(), c.y() - L)));
        QVERIFY(near(needle.elementAt(1), QPointF(c.x() + 3, c.y()))); // base at 270° + 90°
        QVERIFY(near(needle.elementAt(2), QPointF(c.x() - 3, c.y()))); // base at 270° - 90°
        // Absent, zero and negative progress point at 205°; above 1 at 335°.
        for (double p : {0.0, -0.2})
            QVERIFY(near(GaugeNeedle{p}.path(rect).elementAt(0), Gauge::pointAt(c, 205, L)));
        QVERIFY(near(GaugeNeedle{1.4}.path(rect).elementAt(0), Gauge::pointAt(c, 335, L)));
        QCOMPARE(Gauge::progressAngle(1.4), 335.0);

        // The arc runs over the top: from 205° through 270° to the progress angle.
        const double r = GaugeArc::radius(rect);
        const QPainterPath full = GaugeArc{1}.path(rect);
        QVERIFY(near(full.elementAt(0), Gauge::pointAt(c, 205, r)));
        QVERIFY(near(lastPoint(full), Gauge::pointAt(c, 335, r)));
        QVERIFY(full.boundingRect().top() < c.y() - r + 0.5); // passes through the top point
        QVERIFY(full.boundingRect().bottom() < c.y()); // never below the centre
        const QPainterPath half = GaugeArc{0.5}.path(rect);
        QVERIFY(near(lastPoint(half), QPointF(c.x(), c.y() - r)));
        QVERIFY(near(lastPoint(GaugeArc{-1}.path(rect)), Gauge::pointAt(c, 205, r)));

        // Ticks: two at 205° and 335° below three; 19 evenly spaced.
        for (int n : {0, 1, 2}) {
            const QPainterPath ticks = GaugeTicks{n}.path(rect);
            QCOMPARE(ticks.elementCount(), 4);
            const double R = GaugeTicks::outerRadius(rect);
            QVERIFY(near(ticks.elementAt(1), Gauge::pointAt(c, 205, R)));
            QVERIFY(near(ticks.elementAt(3), Gauge::pointAt(c, 335, R)));
        }
        const QPainterPath ticks = GaugeTicks{19}.path(rect);
        QCOMPARE(ticks.elementCount(), 38);
        const double R = GaugeTicks::outerRadius(rect);
        // Element 2 starts the second tick: 19 ticks leave 18 gaps of 130/18 degrees, and each
        // tick runs from 5 inside the outer radius out to it.
        QVERIFY(near(ticks.elementAt(2), Gauge::pointAt(c, 205 + 130.0 / 18, R - 5)));

        // The short title keeps the part before " / ", and a title without it stays whole.
        QCOMPARE(SportSummaryGauge::shortTitle("处理器 / CPU"), QStringLiteral("处理器"));
        QCOMPARE(SportSummaryGauge::shortTitle("Codex 额度 / Quota"), QStringLiteral("Codex 额度"));
        QCOMPARE(SportSummaryGauge::shortTitle("Battery"), QStringLiteral("Battery"));
    }

    void sparklineAndBar()
    {
        // Value 0 lies at the bottom (y 20), value 1 at the top (y 0), and points are spread
        // evenly across the width.
        QCOMPARE(SparklineView::placedPoints({0, 0.5, 1}, QSizeF(100, 20)),
                 (QList<QPointF>{{0, 20}, {50, 10}, {100, 0}}));
        // No values give a flat line at mid-height; one value 0.25 gives a flat line at y = 20 −
        // 0.25 × 20 = 15.
        QCOMPARE(SparklineView::placedPoints({}, QSizeF(100, 20)), (QList<QPointF>{{0, 10}, {100, 10}}));
        QCOMPARE(SparklineView::placedPoints({0.25}, QSizeF(100, 20)), (QList<QPointF>{{0, 15}, {100, 15}}));
        QCOMPARE(SparklineView::normalizedSparklinePoints({-1, 2}), (QList<double>{0, 1}));

        // The fill has a floor of 8: absent, zero, negative and 2% of 300 (6) all give 8; 150% is
        // clamped to the full 300.
        QCOMPARE(MetricGauge::fillWidth(std::nullopt, 300), 8.0);
        QCOMPARE(MetricGauge::fillWidth(0, 300), 8.0);
        QCOMPARE(MetricGauge::fillWidth(-3, 300), 8.0);
        QCOMPARE(MetricGauge::fillWidth(2, 300), 8.0);
        QCOMPARE(MetricGauge::fillWidth(150, 300), 300.0);
        QCOMPARE(MetricGauge::fillWidth(50, 300), 150.0);
    }

    void homeAbbreviation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inside") << "/home/ana/.cache"
                                << "~/.cache";
        QTest::newRow("home itself") << "/home/ana"
                                     << "~";
        // "/home/anabel" starts with the characters "/home/ana" but lies outside that home, so
        // only whole path components match.
        QTest::newRow("sibling sharing the prefix") << "/home/anabel/.cache"
                                                    << "/home/anabel/.cache";
        QTest::newRow("outside") << "/var/cache"
                                 << "/var/cache";
    }

    void homeAbbreviation()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(CacheDirectoryRow::abbreviatedPath(path, "/home/ana/"), shown);
        // With "/" as home, every path is unchanged rather than turned into "~".
        QCOMPARE(CacheDirectoryRow::abbreviatedPath(path, "/"), path); // a root home abbreviates nothing
    }
};

TAMBREL_TEST_MAIN(TestDashboardTexts, QApplication)
#include "tst_dashboardtexts.moc"
