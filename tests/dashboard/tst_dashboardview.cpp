/*
 * Qt Test suite that builds a DashboardView over fixture services and an AppState, then drives it
 * by clicks, settings writes and refreshes. It checks tab navigation and page rebuilding, the
 * stored sport-theme setting, the clean button, cache rows, accessible texts, repaint behaviour,
 * layout fit for each face, and colours in grabbed images. The helpers in the anonymous namespace
 * count paint events, capture the page factory's context, find tabs by text, walk the
 * accessibility tree and compare colours against the theme gradient. init() removes the
 * sport-theme key before every test, so a view opens in the normal theme unless a test writes the
 * key before constructing it. Rendered images go to a "renders" directory beside the test
 * executable.
 */
#include "dashboard/CockpitPage.h"
#include "dashboard/DashboardView.h"
#include "dashboard/widgets/CacheDirectoryRow.h"
#include "dashboard/widgets/MetricGauge.h"
#include "dashboard/widgets/StatusCenterPanel.h"
#include "dashboard/widgets/StatusRow.h"
#include "dashboard/widgets/SummaryPill.h"
#include "dashboard/widgets/TabButton.h"
#include "dashboard/widgets/TintedButton.h"
#include "monitoring/TextFormatters.h"
#include "system/Settings.h"
#include "ui/Fonts.h"
#include "ui/ShrinkingLabel.h"
#include "ui/SystemColors.h"

#include "DashboardFixture.h"
#include "DashboardViewFixture.h"
#include "TestFaces.h"
#include "TestHome.h"
#include "system/WallClock.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// Counts the paint events of one window's widgets.
class PaintCounter : public QObject
{
public:
    // Installs the filter on the whole application so it sees paint events of every widget; the
    // destructor removes it, so one counter watches only while it is alive.
    explicit PaintCounter(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    // Public so a test can read it and reset it to zero between quiet periods.
    int count = 0;

protected:
    // Counts a paint event only when the painted widget's top-level window is the watched one, so
    // paints of other windows do not add to the count.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && static_cast<QWidget *>(object)->window() == m_window)
            ++count;
        // Returning false lets every event reach its widget, so counting never suppresses
        // painting.
        return false;
    }

private:
    QWidget *m_window;
};

// Captures what the hosted pages receive.
struct RecordingPages : DashboardPageFactory
{
    // Copy of the context from the most recent page request; tests call its openCommunity action
    // and read its theme after a rebuild.
    DashboardPageContext last;
    QWidget *page(const char *name, const DashboardPageContext &context)
    {
        last = context;
        // The object name is set to the page's name, so tests can compare
        // pageWidget()->objectName() against the expected page.
        auto *w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    QWidget *makeCommunityPage(const DashboardPageContext &c) override { return page("CommunityView", c); }
    QWidget *makePokerPage(const DashboardPageContext &c) override { return page("PokerGameView", c); }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &c) override { return page("ShuihuCardGameView", c); }
};

// Returns the first TabButton whose text matches exactly and that is visible relative to the view;
// hidden buttons are skipped, and nullptr comes back when none match.
TabButton *tab(DashboardView &view, const QString &text)
{
    for (TabButton *b : view.findChildren<TabButton *>())
        if (b->text() == text && b->isVisibleTo(&view))
            return b;
    return nullptr;
}

// One row per theme, in a column "sport".
void addThemeRows()
{
    // Each data row supplies one bool; tests read it with QFETCH(bool, sport) and write it to the
    // theme setting before building the view.
    QTest::addColumn<bool>("sport");
    QTest::newRow("normal") << false;
    QTest::newRow("sport") << true;
}

// Whether this process draws the dashboard's texts with `face`; false once the
// row ran in a process of its own under it (TestFaces) or the face is missing.
bool drawsWith(const QString &face)
{
    // A row run under its face in a separate process returns false here, so this process skips it
    // without failing.
    if (TestFaces::ranInItsOwnProcess(face))
        return false;
    // Compares the family Qt actually resolved for the body style; a mismatch reports a failure
    // through qFail and returns false, so the caller must return at once.
    const QString resolved = QFontInfo(Fonts::font(TextStyle::Body)).family();
    if (resolved != face) {
        QTest::qFail(qPrintable(QStringLiteral("the texts are drawn with %1, not %2: scripts/setup installs the "
                                               "faces the package recommends")
                                    .arg(resolved, face)),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A face's name as a part of a file name ("noto-sans").
QString fileName(const QString &face)
{
    // Lower-cases the name and turns spaces into dashes, for example "Noto Sans" becomes
    // "noto-sans".
    return face.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

// The visible texts of `view` that overlap another one, each pair as their texts.
QStringList overlappingTexts(QWidget &view)
{
    // Only visible labels with non-empty text are compared, each with its rectangle mapped into
    // view coordinates.
    QList<QPair<QRect, ShrinkingLabel *>> shown;
    for (ShrinkingLabel *label : view.findChildren<ShrinkingLabel *>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty())
            shown.append({QRect(label->mapTo(&view, QPoint(0, 0)), label->size()), label});
    QStringList pairs;
    // Each unordered pair is checked once (j starts after i), so n labels give n(n-1)/2 checks;
    // QRect::intersects needs a shared pixel, so labels that only touch at an edge are not
    // reported.
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            if (shown[i].first.intersects(shown[j].first))
                pairs << shown[i].second->text() + QStringLiteral(" / ") + shown[j].second->text();
    return pairs;
}

// Shows the view at the cockpit's size once it is on screen and still.
bool showSettled(DashboardView &view)
{
    // Fixed at 1180 x 820, the size the layout tests assume.
    view.resize(1180, 820);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    fixture::settle(view);
    // Also false when settle recorded a failure, so callers can abort with one QVERIFY.
    return !QTest::currentTestFailed();
}

// Walks the accessibility tree depth first, collecting every non-empty Name; a childless, unnamed
// Client or Graphic node backed by an object is listed by class name as a silent leaf. The depth
// cap of 40 bounds the recursion, and an invisible node is skipped together with its whole
// subtree.
void collectTexts(QAccessibleInterface *node, QStringList &texts, QStringList &silentLeaves, int depth = 0)
{
    if (!node || depth > 40 || node->state().invisible)
        return; // decorations are hidden from screen readers
    const QString name = node->text(QAccessible::Name);
    if (!name.isEmpty())
        texts << name;
    const int n = node->childCount();
    if (n == 0 && name.isEmpty() && (node->role() == QAccessible::Client || node->role() == QAccessible::Graphic)
        && node->object())
        silentLeaves << QString::fromLatin1(node->object()->metaObject()->className());
    for (int i = 0; i < n; ++i)
        collectTexts(node->child(i), texts, silentLeaves, depth + 1);
}

QString rendersDir()
{
    // The path is derived from the executable's directory; the mkpath result is not checked, but
    // callers check each save.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

int distance(const QColor &a, const QColor &b)
{
    // Largest per-channel difference, from 0 to 255, with alpha ignored: (10, 20, 30) against (13,
    // 18, 30) gives 3.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor gradientAt(const CockpitTheme &t, QPointF p, QSizeF size)
{
    // Projects the point onto the diagonal from the top-left corner to the bottom-right corner: f
    // is 0 at the top-left and 1 at the bottom-right. At 1180 x 820 the point (590, 4) gives
    // (590*1180 + 4*820) / (1180² + 820²) = 699480 / 2064800 ≈ 0.339.
    const double f =
        (p.x() * size.width() + p.y() * size.height()) / (size.width() * size.width() + size.height() * size.height());
    const QColor a = t.backgroundStart(), b = t.backgroundEnd();
    // Interpolates each channel linearly between the theme's start and end colours by f.
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
                            float(a.greenF() + (b.greenF() - a.greenF()) * f),
                            float(a.blueF() + (b.blueF() - a.blueF()) * f));
}

} // namespace

class TestDashboardView : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function, so each test starts without a stored theme.
    void init() { Settings::instance().remove(DashboardView::sportThemeKey); }

    void freshInstallOpensNormalOnTheCockpit()
    {
        fixture::Services services;
        AppState state(services.services());
        DashboardView view(state);
        QVERIFY(!view.sportThemeEnabled());
        QCOMPARE(view.selectedPage(), DashboardPage::cockpit);
        QCOMPARE(view.pageWidget()->objectName(), QStringLiteral("CockpitPage"));
        QVERIFY(view.findChild<SummaryPillsGrid *>());
        // A light window colour marks the normal theme; the sport test expects lightness below 64
        // instead.
        QCOMPARE(view.palette().color(QPalette::Window).lightness() > 128, true);
    }

    // Uses RecordingPages so the community and game pages are plain named widgets, and the test
    // can check which page and which context the view requests.
    void clickingEachTabShowsItsPageMadeAnew()
    {
        fixture::Services services;
        AppState state(services.services());
        auto pages = std::make_shared<RecordingPages>();
        DashboardView view(state, nullptr, pages);
        view.resize(1180, 820);
        view.show();
        // Each case pairs a tab's text with the object name of the page it must show and the enum
        // value selectedPage() must report.
        const struct
        {
            const char *tab;
            const char *page;
            DashboardPage value;
        } cases[] = {{"用户交流 / Community", "CommunityView", DashboardPage::community},
                     {"积分牌桌 / Poker", "PokerGameView", DashboardPage::poker},
                     {"水浒卡册 / Cards", "ShuihuCardGameView", DashboardPage::shuihuCards},
                     {"驾驶舱 / Cockpit", "CockpitPage", DashboardPage::cockpit}};
        // Ends on the cockpit, so the pills grid is checked both hidden and visible.
        for (const auto &c : cases) {
            TabButton *button = tab(view, QString::fromUtf8(c.tab));
            QVERIFY2(button, c.tab);
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(view.selectedPage(), c.value);
            QCOMPARE(view.pageWidget()->objectName(), QString::fromUtf8(c.page));
            QVERIFY(tab(view, QString::fromUtf8(c.tab))->isSelected());
            bool pillsShown = false;
            for (auto *pills : view.findChildren<SummaryPillsGrid *>())
                pillsShown = pillsShown || pills->isVisibleTo(&view);
            // The pills grid is visible only while the cockpit page is selected.
            QCOMPARE(pillsShown, c.value == DashboardPage::cockpit);
            fixture::settle(view);
        }

        // Returning to the poker page builds a new page; a theme flip keeps the page and rebuilds it.
        QTest::mouseClick(tab(view, QStringLiteral("积分牌桌 / Poker")), Qt::LeftButton);
        // QPointer turns null when its widget is destroyed, which is how the test sees that a
        // revisited page is new rather than reused.
        QPointer<QWidget> first = view.pageWidget();
        QTest::mouseClick(tab(view, QStringLiteral("水浒卡册 / Cards")), Qt::LeftButton);
        QTest::mouseClick(tab(view, QStringLiteral("积分牌桌 / Poker")), Qt::LeftButton);
        fixture::settle(view);
        QVERIFY(!first); // the earlier page is gone
        QPointer<QWidget> second = view.pageWidget();
        // A theme flip must keep the poker page selected but replace its widget, and the factory's
        // last context must then carry the sport theme.
        QTest::mouseClick(tab(view, QStringLiteral("Sport 模式")), Qt::LeftButton);
        fixture::settle(view);
        QCOMPARE(view.selectedPage(), DashboardPage::poker);
        QVERIFY(!second);
        QCOMPARE(view.pageWidget()->objectName(), QStringLiteral("PokerGameView"));
        QVERIFY(pages->last.theme.sportMode);

        // The game pages' open-community action selects the community page.
        QSignalSpy pageSpy(&view, &DashboardView::selectedPageChanged);
        pages->last.openCommunity();
        QCOMPARE(view.selectedPage(), DashboardPage::community);
        QVERIFY(view.isAnimating());
        QCOMPARE(pageSpy.count(), 1);
    }

    // Counts writes to the settings and theme-change signals separately: a click that changes
    // nothing must still write the setting but must not announce a theme change.
    void sportButtonWritesTheSettingEvenWhenAlreadyOn()
    {
        fixture::Services services;
        AppState state(services.services());
        DashboardView view(state);
        view.show();
        QSignalSpy defaults(&Settings::instance(), &Settings::userDefaultsChanged);
        QSignalSpy themes(&view, &DashboardView::sportThemeChanged);

        QTest::mouseClick(tab(view, QStringLiteral("Sport 模式")), Qt::LeftButton);
        fixture::settle(view);
        QVERIFY(view.sportThemeEnabled());
        QVERIFY(Settings::instance().boolValue(DashboardView::sportThemeKey));
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(themes.count(), 1);
        QVERIFY(view.palette().color(QPalette::Window).lightness() < 64); // controls turn dark

        QPointer<QWidget> page = view.pageWidget();
        // A non-boolean value; after settling, the test expects the view to treat it as off.
        Settings::instance().setValue(DashboardView::sportThemeKey, QStringLiteral("junk"));
        defaults.clear();
        themes.clear();
        // The stored value was changed behind the view's back: the view follows it...
        fixture::settle(view);
        QVERIFY(!view.sportThemeEnabled());
        // Cleared again after the view reacted, and again after the Sport click that turns the
        // theme back on, so the spies count only the final click.
        themes.clear();
        QTest::mouseClick(tab(view, QStringLiteral("Sport 模式")), Qt::LeftButton);
        fixture::settle(view);
        defaults.clear();
        themes.clear();
        page = view.pageWidget();
        // ...and a click on the selected Sport button still writes and announces.
        QTest::mouseClick(tab(view, QStringLiteral("Sport 模式")), Qt::LeftButton);
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(Settings::instance().value(DashboardView::sportThemeKey).toString(), QStringLiteral("true"));
        // The theme was already on, so no sportThemeChanged is expected, even though the setting
        // was rewritten.
        QCOMPARE(themes.count(), 0);
        QCOMPARE(view.pageWidget(), page.data()); // nothing to rebuild

        QTest::mouseClick(tab(view, QStringLiteral("Normal 模式")), Qt::LeftButton);
        fixture::settle(view);
        QVERIFY(!Settings::instance().boolValue(DashboardView::sportThemeKey));
        QVERIFY(!view.sportThemeEnabled());
    }

    // The analyzer blocks its clean on this semaphore until release(), so the test can observe the
    // button while a clean is still running.
    void cleanButtonFollowsTheRunningClean()
    {
        fixture::Services services;
        std::binary_semaphore gate(0);
        services.analyzer->cleanGate = &gate;
        AppState state(services.services());
        DashboardView view(state);
        auto *page = qobject_cast<CockpitPage *>(view.pageWidget());
        QVERIFY(page);
        TintedButton *clean = page->cleanButton();
        QCOMPARE(clean->text(), QStringLiteral("清理缓存 / Clean"));
        QVERIFY(clean->isEnabled());
        QTest::mouseClick(clean, Qt::LeftButton);
        QVERIFY(state.isCleaningCache());
        // QTRY_COMPARE polls the event loop, because the label changes after the state reports the
        // clean.
        QTRY_COMPARE(clean->text(), QStringLiteral("清理中 / Cleaning"));
        QVERIFY(!clean->isEnabled());
        // Lets the blocked clean finish; the button must then return to its idle text and be
        // clickable again.
        gate.release();
        QTRY_COMPARE(clean->text(), QStringLiteral("清理缓存 / Clean"));
        QVERIFY(clean->isEnabled());
    }

    void cacheRows()
    {
        fixture::Services services;
        // With no entries, the cache panel must show the "no data" status row and no directory
        // rows.
        services.analyzer->setEntries({});
        AppState state(services.services());
        DashboardView view(state);
        QVERIFY(fixture::refreshAndWait(state));
        // Generic lambda with a template parameter, called as visibleRows.operator()<T>(), that
        // lists the visible rows of type T.
        const auto visibleRows = [&]<typename Row>() {
            QList<Row *> rows;
            for (Row *row : view.findChildren<Row *>())
                if (row->isVisibleTo(&view))
                    rows << row;
            return rows;
        };
        const auto noData = [&] {
            for (StatusRow *row : visibleRows.operator()<StatusRow>())
                if (row->valueText() == QStringLiteral("无数据 / No data")
                    && row->detailText() == QStringLiteral("等待下一次扫描 / Waiting for scan"))
                    return true;
            return false;
        };
        QTRY_VERIFY(noData());
        QVERIFY(visibleRows.operator()<CacheDirectoryRow>().isEmpty());

        // A refresh fills, shows and hides rows; it destroys none (a screen
        // reader may hold any of them).
        QList<QPointer<QWidget>> before;
        for (QWidget *w : view.findChildren<QWidget *>())
            before << w;

        const QString home = QDir::homePath();
        // Five named entries plus seven small extras make twelve. The expected result shows only
        // the five largest, in descending size. Paths at or under home are shown with "~", while
        // home + "-other" only shares the prefix and keeps its full path.
        QList<CacheEstimate::Entry> twelve{{home + "/.cache", 9000},
                                           {home + "-other/cache", 8000},
                                           {"/var/tmp/cache", 7000},
                                           {home, 6000},
                                           {home + "/.npm/_cacache", 5000}};
        for (int i = 0; i < 7; ++i)
            twelve << CacheEstimate::Entry{home + QStringLiteral("/extra%1").arg(i), quint64(100 + i)};
        services.analyzer->setEntries(twelve);
        QVERIFY(fixture::refreshAndWait(state));
        QTRY_VERIFY(!noData());
        fixture::settle(view);
        QStringList shown;
        for (CacheDirectoryRow *row : visibleRows.operator()<CacheDirectoryRow>())
            shown << row->shownPath();
        QCOMPARE(shown, (QStringList{"~/.cache", home + "-other/cache", "/var/tmp/cache", "~", "~/.npm/_cacache"}));

        // Replacing the entries with a single one must leave exactly one visible row, showing its
        // path and formatBytes(4000).
        services.analyzer->setEntries({{home + "/.gradle/caches", 4000}});
        QVERIFY(fixture::refreshAndWait(state));
        fixture::settle(view);
        shown.clear();
        for (CacheDirectoryRow *row : visibleRows.operator()<CacheDirectoryRow>())
            shown << row->shownPath() + QLatin1Char(' ') + row->shownBytes();
        QCOMPARE(shown, (QStringList{QStringLiteral("~/.gradle/caches ") + formatBytes(4000)}));

        // Emptying the entries again must bring back the "no data" row and hide every directory
        // row without deleting widgets.
        services.analyzer->setEntries({});
        QVERIFY(fixture::refreshAndWait(state));
        QTRY_VERIFY(noData());
        QVERIFY(visibleRows.operator()<CacheDirectoryRow>().isEmpty());
        for (const QPointer<QWidget> &w : before)
            QVERIFY(w);
    }

    void accessibilityReadsTheFigures()
    {
        fixture::Services services;
        AppState state(services.services());
        // The state is refreshed twice before any view is built, so the figures listed below are
        // already published.
        QVERIFY(fixture::refreshAndWait(state));
        QVERIFY(fixture::refreshAndWait(state));
        for (bool sport : {false, true}) {
            // The setting is written before each view is constructed, so each view opens in that
            // theme.
            Settings::instance().setValue(DashboardView::sportThemeKey, sport);
            DashboardView view(state);
            view.resize(1180, 820);
            view.show();
            fixture::settle(view);
            QStringList texts, silent;
            collectTexts(QAccessible::queryAccessibleInterface(&view), texts, silent);
            // Every text a screen reader must be able to reach, in either theme.
            const QStringList expected{"驾驶舱 / Cockpit",
                                       "用户交流 / Community",
                                       "Sport 模式",
                                       "Normal 模式",
                                       "运行中 / Active",
                                       "18%",
                                       "电池供电 / On battery",
                                       "12%",
                                       "88%",
                                       "37%",
                                       "63%",
                                       "10 GB / 16 GB",
                                       "计划 / Plan: plus",
                                       "~/.cache",
                                       "1.2 GB",
                                       "640 MB",
                                       "~/.npm/_cacache",
                                       "清理缓存 / Clean",
                                       "授权日志目录 / Authorize Logs",
                                       "R 1.2M/s W 307.2K/s",
                                       "本地 Codex 日志 / local Codex log signal",
                                       "启动后计时 1小时 15分 / Session 1h 15m"};
            // A dial tile is one element, read as its texts joined with ", ".
            const auto read = [&](const QString &e) {
                // In the normal theme an expected text must be a whole accessible name; in the
                // sport theme it may also be one of the comma-separated parts of a tile's name.
                return std::any_of(texts.begin(), texts.end(), [&](const QString &t) {
                    return t == e || (sport && t.split(QStringLiteral(", ")).contains(e));
                });
            };
            for (const QString &e : expected)
                QVERIFY2(read(e),
                         qPrintable(QStringLiteral("%1 (sport %2): %3").arg(e).arg(sport).arg(texts.join(" | "))));
            // An unnamed graphic or client leaf would be read as nothing, so any such leaf fails
            // the row.
            QVERIFY2(silent.isEmpty(), qPrintable(silent.join(", ")));
            // In the sport theme the disk tile must read as a single element with its title,
            // figure and detail in this order.
            if (sport)
                QVERIFY2(texts.contains(QStringLiteral("硬盘读写, R 1.2M/s W 307.2K/s, 实时读写 / Live disk I/O")),
                         qPrintable(texts.join(" | ")));
        }
    }

    void sessionTimerTicksAtWholeSessionMinutes()
    {
        fixture::Services services;
        AppState state(services.services());
        // 75.5 minutes after the session start; the page reads the time from this clock.
        ManualWallClock clock(state.sessionStartedAt().addMSecs(75 * 60'000 + 30'000));
        CockpitPage page(state, CockpitTheme{});
        // 75 minutes show as 1h 15m; the remaining 30 seconds are the wait until minute 76.
        QCOMPARE(page.diskPanel()->subtitle(), QStringLiteral("启动后计时 1小时 15分 / Session 1h 15m"));
        QCOMPARE(page.msUntilNextSessionMinute(), 30'000);
        // With the clock 10 seconds before the session start, the wait is the 10 seconds until the
        // start itself.
        clock.set(state.sessionStartedAt().addSecs(-10)); // a clock set back
        QCOMPARE(page.msUntilNextSessionMinute(), 10'000);
    }

    void idleDashboardDoesNotRepaint()
    {
        fixture::Services services;
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        DashboardView view(state);
        // The 200 ms wait lets trailing paints finish before counting, so the quiet period starts
        // clean.
        QVERIFY(showSettled(view));
        QTest::qWait(200);
        PaintCounter counter(&view);
        QTest::qWait(1500);
        QCOMPARE(counter.count, 0);
        QVERIFY(fixture::refreshAndWait(state));
        // A refresh that publishes new figures must cause at least one paint.
        QTRY_VERIFY(counter.count > 0); // a published change does repaint
        fixture::settle(view);
        // After the repaint settles, a second quiet second must again bring no paints.
        QTest::qWait(100);
        counter.count = 0;
        QTest::qWait(1000);
        QCOMPARE(counter.count, 0);
    }

    // What the window shows after refreshes repainted only what changed is what a
    // whole new painting of it shows, in both themes.
    void repaintedPiecesMatchAWholePainting_data() { addThemeRows(); }
    // Compares the on-screen window after several partial repaints with a fresh full rendering by
    // grab(); any stale region shows up as a pixel difference.
    void repaintedPiecesMatchAWholePainting()
    {
        QFETCH(bool, sport);
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        fixture::Services services;
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        DashboardView view(state);
        QVERIFY(showSettled(view));
        PaintCounter counter(&view);
        // Each pass changes the CPU figure and advances the write counter by 7 MiB, so every
        // refresh publishes new values.
        for (double cpu : {12.0, 64.5, 65.0, 3.0}) {
            {
                // The fields are written while holding the monitor's mutex.
                std::lock_guard lock(services.monitor->mutex);
                services.monitor->cpu = cpu;
                services.monitor->writeStep += 7 * fixture::MiB;
            }
            QVERIFY(fixture::refreshAndWait(state));
            fixture::settle(view);
        }
        QVERIFY(counter.count > 0);
        // grabWindow reads what the screen currently holds, the result of the partial repaints;
        // view.grab() paints the whole widget anew.
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), whole.size());
        // On a mismatch, both images are saved for inspection before the check fails.
        if (shown != whole) {
            (void)shown.save(rendersDir() + "/repainted-pieces.png");
            (void)whole.save(rendersDir() + "/whole-painting.png");
        }
        QVERIFY(shown == whole);
    }

    // A detail that wraps to a second line makes its tile, and the panel around
    // it, grow: every line of every wrapping text lies inside its tile.
    void wrappedTextsAreShownInFull_data()
    {
        // Three rows per face: both themes at 1180 wide, and the normal theme at the narrower
        // width of 1040.
        QTest::addColumn<bool>("sport");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("face");
        for (const QString &face : TestFaces::faces()) {
            const QByteArray f = face.toUtf8();
            QTest::addRow("normal 1180 %s", f.constData()) << false << 1180 << face;
            QTest::addRow("sport 1180 %s", f.constData()) << true << 1180 << face;
            QTest::addRow("normal 1040 %s", f.constData()) << false << 1040 << face;
        }
    }

    void wrappedTextsAreShownInFull()
    {
        QFETCH(bool, sport);
        QFETCH(int, width);
        QFETCH(QString, face);
        if (!drawsWith(face))
            return;
        fixture::Services services;
        // A long source description on a placeholder quota gives the Codex status detail enough
        // text to wrap.
        CodexQuotaSnapshot quota = CodexQuotaSnapshot::placeholder();
        quota.sourceDescription = QStringLiteral("No Codex JSONL files found");
        services.codex->report(quota);
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        DashboardView view(state);
        view.resize(width, 820);
        view.show();
        fixture::settle(view);
        const QImage image = view.grab().toImage();
        // Saved for every row, named by theme, width and face, so layouts can be compared by eye.
        QVERIFY(image.save(rendersDir()
                           + QStringLiteral("/dashboard-wrapped-%1-%2-%3.png")
                                 .arg(sport ? "sport" : "normal")
                                 .arg(width)
                                 .arg(fileName(face))));

        auto *page = qobject_cast<CockpitPage *>(view.pageWidget());
        QVERIFY(page);
        int wrapping = 0;
        const auto tiles = page->findChildren<QWidget *>();
        for (QWidget *tile : tiles) {
            // Only gauges and status rows count as tiles here; other descendants are skipped.
            if (!qobject_cast<MetricGauge *>(tile) && !qobject_cast<StatusRow *>(tile))
                continue;
            if (!tile->isVisibleTo(page))
                continue;
            // Every label must lie at least 10 points inside its tile's edges.
            const QRect inner = tile->rect().adjusted(10, 10, -10, -10);
            for (ShrinkingLabel *label : tile->findChildren<ShrinkingLabel *>()) {
                const QRect shown(label->mapTo(tile, QPoint(0, 0)), label->size());
                QVERIFY2(inner.contains(shown), qPrintable(label->text()));
                if (!label->hasHeightForWidth())
                    continue;
                // A label with height-for-width must be at least as tall as its text needs at its
                // current width.
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
                // Needing more height than the minimum size hint means the text takes more than
                // one line.
                if (label->heightForWidth(label->width()) > label->minimumSizeHint().height())
                    ++wrapping;
            }
            // The tile lies inside its panel's padding.
            auto *panel = qobject_cast<StatusCenterPanel *>(tile->parentWidget());
            QVERIFY(panel);
            const QRect inPanel(tile->mapTo(panel, QPoint(0, 0)), tile->size());
            QVERIFY2(panel->rect().adjusted(14, 14, -14, -14).contains(inPanel), qPrintable(panel->objectName()));
        }
        QVERIFY(wrapping >= 1); // the Codex source detail takes two lines
    }

    // The whole cockpit shows in its own 1180 x 820 window in both themes and
    // with either face: no scroll bar, the three panels of one height, at least
    // 358 points, no text taller than its place, outside it or over another.
    void cockpitFitsItsWindow_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::addColumn<QString>("face");
        for (const QString &face : TestFaces::faces()) {
            const QByteArray f = face.toUtf8();
            QTest::addRow("normal %s", f.constData()) << false << face;
            QTest::addRow("sport %s", f.constData()) << true << face;
        }
    }

    void cockpitFitsItsWindow()
    {
        QFETCH(bool, sport);
        QFETCH(QString, face);
        if (!drawsWith(face))
            return;
        fixture::Services services;
        // Five cache directories fill the cache panel to its row limit for the fit check.
        services.analyzer->setEntries({{QDir::homePath() + "/.cache", 1300 * fixture::MiB},
                                       {QDir::homePath() + "/.gradle/caches", 640 * fixture::MiB},
                                       {QDir::homePath() + "/.npm/_cacache", 210 * fixture::MiB},
                                       {QDir::homePath() + "/.m2/repository", 96 * fixture::MiB},
                                       {QDir::homePath() + "/.local/state", 12 * fixture::MiB}});
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        QVERIFY(fixture::refreshAndWait(state));
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        DashboardView view(state);
        view.resize(1180, 820);
        view.show();
        fixture::settle(view);
        const QImage image = view.grab().toImage();
        QVERIFY(image.save(
            rendersDir() + QStringLiteral("/dashboard-fit-%1-%2.png").arg(sport ? "sport" : "normal", fileName(face))));

        auto *scroll = view.findChild<QScrollArea *>();
        QVERIFY(scroll);
        auto *page = qobject_cast<CockpitPage *>(view.pageWidget());
        QVERIFY(page);
        const auto panels = page->findChildren<StatusCenterPanel *>();
        // Four panels are expected: the cache panel and the three panels of one row.
        QCOMPARE(panels.size(), 4);
        int contentBottom = 0;
        QList<int> rowHeights;
        for (StatusCenterPanel *panel : panels) {
            const QRect r(panel->mapTo(scroll->widget(), QPoint(0, 0)), panel->size());
            // QRect::bottom() is the last row inside, hence the +1; 18 points of bottom margin
            // follow. A panel at y 440 that is 358 high gives 797 + 1 + 18 = 816, within 820.
            contentBottom = std::max(contentBottom, r.bottom() + 1 + 18);
            // The cache panel is identified by its clean button's object name and is kept out of
            // the row heights.
            if (panel->findChild<TintedButton *>(QStringLiteral("cleanCacheButton")))
                continue; // the Cache panel is as high as its body
            rowHeights << panel->height();
        }
        // The row's panels are 358 points high, or higher all alike where a face's
        // lines need more.
        QCOMPARE(rowHeights.size(), 3);
        qInfo("panels %d points high", rowHeights.first());
        QVERIFY2(rowHeights.first() >= 358, qPrintable(QString::number(rowHeights.first())));
        // The count of the first height equals the list size only when all three heights are the
        // same.
        QCOMPARE(rowHeights.count(rowHeights.first()), rowHeights.size());
        qInfo("content height %d in a %d-pixel viewport", contentBottom, scroll->viewport()->height());
        QVERIFY2(contentBottom <= 820, qPrintable(QString::number(contentBottom)));
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // A viewport as tall as the window means no frame or scroll bar takes space.
        QCOMPARE(scroll->viewport()->height(), 820);

        // Every text has the height of its lines and lies inside its tile or panel.
        for (ShrinkingLabel *label : view.findChildren<ShrinkingLabel *>()) {
            if (!label->isVisibleTo(&view))
                continue;
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            // Each label must lie inside its direct parent, whether that is a tile or a panel.
            QWidget *owner = label->parentWidget();
            const QRect shown(label->mapTo(owner, QPoint(0, 0)), label->size());
            QVERIFY2(owner->rect().contains(shown), qPrintable(label->text()));
        }
        const QStringList overlapping = overlappingTexts(view);
        QVERIFY2(overlapping.isEmpty(), qPrintable(overlapping.join(QStringLiteral(", "))));
    }

    // Title and value share a pill's first row: the value shrinks first and the
    // title keeps its width; when even the smallest value does not fit, the
    // title keeps at least its first name. With real figures.
    void summaryPillsShareTheirRow_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::addColumn<int>("width");
        // When false, the battery is absent and the Codex quota is only a placeholder, so the
        // pills show their empty texts.
        QTest::addColumn<bool>("reported"); // battery and quota figures present
        QTest::addColumn<QString>("face");
        for (const QString &face : TestFaces::faces()) {
            const QByteArray f = face.toUtf8();
            QTest::addRow("normal 1180 %s", f.constData()) << false << 1180 << true << face;
            QTest::addRow("sport 1180 %s", f.constData()) << true << 1180 << true << face;
            QTest::addRow("normal 1180 nothing reported %s", f.constData()) << false << 1180 << false << face;
            QTest::addRow("sport 1180 nothing reported %s", f.constData()) << true << 1180 << false << face;
            QTest::addRow("normal 1040 %s", f.constData()) << false << 1040 << true << face;
        }
    }

    void summaryPillsShareTheirRow()
    {
        QFETCH(bool, sport);
        QFETCH(int, width);
        QFETCH(bool, reported);
        QFETCH(QString, face);
        if (!drawsWith(face))
            return;
        fixture::Services services;
        services.monitor->readStep = 909 * 1024; // 90.9 KiB/s
        services.monitor->writeStep = 3072 * 1024; // 307.2 KiB/s
        services.monitor->battery = reported;
        if (!reported)
            services.codex->report(CodexQuotaSnapshot::placeholder());
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        QVERIFY(fixture::refreshAndWait(state));
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        DashboardView view(state);
        view.resize(width, 820);
        view.show();
        fixture::settle(view);
        const QImage image = view.grab().toImage();
        QVERIFY(image.save(rendersDir()
                           + QStringLiteral("/dashboard-pills-%1-%2%3-%4.png")
                                 .arg(sport ? "sport" : "normal")
                                 .arg(width)
                                 .arg(reported ? "" : "-unreported")
                                 .arg(fileName(face))));

        auto *grid = view.findChild<SummaryPillsGrid *>();
        QVERIFY(grid);
        // The fourth pill shows the disk rates made from the read and write steps above.
        QCOMPARE(grid->pills()[3]->valueText(), QStringLiteral("R 90.9K/s W 307.2K/s"));
        int whole = 0;
        for (SummaryPill *pill : grid->pills()) {
            const auto labels = pill->findChildren<ShrinkingLabel *>();
            // Each pill has three labels; in child order, the first is the title and the second is
            // the value.
            QCOMPARE(labels.size(), 3);
            for (ShrinkingLabel *label : labels) {
                const QRect shown(label->mapTo(pill, QPoint(0, 0)), label->size());
                // Every label must lie at least 10 points inside its pill's edges.
                QVERIFY2(pill->rect().adjusted(10, 10, -10, -10).contains(shown), qPrintable(label->text()));
            }
            const ShrinkingLabel *title = labels[0], *value = labels[1];
            // The title must end before the value begins on their shared row.
            QVERIFY2(title->geometry().right() < value->geometry().left(), qPrintable(title->text()));
            QCOMPARE(title->fittedScale(), 1.0); // a title never shrinks
            qInfo("%s: pill %d, title %d of %d%s, value %d of %d at %.2f%s [%s]", qPrintable(title->text()),
                  pill->width(), title->width(), title->sizeHint().width(), title->isElided() ? " (cut)" : "",
                  value->width(), value->sizeHint().width(), value->fittedScale(), value->isElided() ? " (cut)" : "",
                  qPrintable(value->text()));

            // The value gives way first: a cut title means the value is at its smallest.
            if (title->isElided())
                QVERIFY2(value->width() <= value->minimumSizeHint().width(), qPrintable(title->text()));
            // The title keeps its first name ("硬盘读写" of "硬盘读写 / Disk I/O").
            const QString first = title->text().section(QStringLiteral(" / "), 0, 0);
            // The one-point allowance absorbs rounding between the integer width and the
            // fractional advance; an elided title must still have room for its first name plus the
            // ellipsis U+2026.
            const QFontMetricsF fm(title->font());
            QVERIFY2(title->width() + 1
                         >= fm.horizontalAdvance(title->isElided() ? first + QChar(0x2026) : title->text()),
                     qPrintable(title->text()));
            // Where both fit with the value at its smallest, neither is cut.
            const int row = value->geometry().right() - (sport ? 0 : 7 + 7) - title->geometry().left() + 1;
            if (title->sizeHint().width() + value->minimumSizeHint().width() + (sport ? 12 : 14)
                <= row + (sport ? 0 : 14)) {
                QVERIFY2(!title->isElided() && !value->isElided(), qPrintable(title->text()));
                ++whole;
            }
        }
        // At least three pills must have had room for both texts whole.
        QVERIFY(whole >= 3);
    }

    void rendersBothThemes()
    {
        fixture::Services services;
        AppState state(services.services());
        // Seven refreshes with varying CPU build up a history for the dashboard to show.
        for (double cpu : {22.0, 48.0, 31.0, 67.0, 54.0, 80.0, 41.0}) { // a trend worth drawing
            {
                std::lock_guard lock(services.monitor->mutex);
                services.monitor->cpu = cpu;
            }
            QVERIFY(fixture::refreshAndWait(state));
        }
        {
            std::lock_guard lock(services.monitor->mutex);
            services.monitor->cpu = 37.4;
        }
        // The CPU figure and the cache entries are set before one last refresh, so both views show
        // the same final figures.
        services.analyzer->setEntries({{QDir::homePath() + "/.cache", 1300 * fixture::MiB},
                                       {QDir::homePath() + "/.gradle/caches", 640 * fixture::MiB},
                                       {QDir::homePath() + "/.npm/_cacache", 210 * fixture::MiB}});
        QVERIFY(fixture::refreshAndWait(state));
        for (bool sport : {false, true}) {
            Settings::instance().setValue(DashboardView::sportThemeKey, sport);
            DashboardView view(state);
            view.resize(1180, 820);
            view.show();
            fixture::settle(view);
            const QImage image = view.grab().toImage();
            // The grabbed image must match the window's 1180 x 820 size, which the margin points
            // below rely on.
            QCOMPARE(image.size(), QSize(1180, 820));
            const QString file = rendersDir() + (sport ? "/dashboard-sport.png" : "/dashboard-normal.png");
            QVERIFY(image.save(file));

            // The gradient in the margins.
            const CockpitTheme theme{sport};
            // Three margin points (top-left, bottom-left and top-middle) must match the computed
            // gradient within 3 per channel.
            for (QPoint p : {QPoint(4, 4), QPoint(4, 815), QPoint(590, 4)})
                QVERIFY2(distance(image.pixelColor(p), gradientAt(theme, p, image.size())) <= 3,
                         qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));

            // The selected tab carries the accent; an unselected one does not.
            TabButton *cockpit = tab(view, QStringLiteral("驾驶舱 / Cockpit"));
            TabButton *community = tab(view, QStringLiteral("用户交流 / Community"));
            // Samples 4 points in from a widget's left edge at half its height, mapped into view
            // coordinates.
            const auto probe = [&](QWidget *w) {
                return image.pixelColor(w->mapTo(&view, QPoint(4, w->height() / 2)));
            };
            const QColor selected = probe(cockpit), unselected = probe(community);
            if (sport) {
                // In the sport theme the selected tab and the Sport button must be clearly redder
                // than green; in the normal theme the selected tab must be clearly bluer than red.
                QVERIFY2(selected.red() > selected.green() + 25, qPrintable(selected.name()));
                const QColor sportTab = probe(tab(view, QStringLiteral("Sport 模式")));
                QVERIFY2(sportTab.red() > sportTab.green() + 40, qPrintable(sportTab.name()));
            } else {
                QVERIFY2(selected.blue() > selected.red() + 25, qPrintable(selected.name()));
            }
            // A gap of more than 20 in some channel keeps the unselected tab from looking
            // selected.
            QVERIFY(distance(unselected, selected) > 20);

            // The Clean button is filled with the cockpit red in both themes.
            auto *page = qobject_cast<CockpitPage *>(view.pageWidget());
            QVERIFY(page);
            // Samples inside the clean button near its top-left corner, which must match
            // cockpitRed() within 4 per channel.
            const QColor clean = image.pixelColor(page->cleanButton()->mapTo(&view, QPoint(4, 12)));
            QVERIFY2(distance(clean, cockpitRed()) <= 4, qPrintable(clean.name()));
        }
    }
};

TAMBREL_TEST_MAIN(TestDashboardView, QApplication)
#include "tst_dashboardview.moc"
