/*
 * Drives one dashboard window through a fixed sequence of changes and checks, after each one, that
 * the window as the screen shows it matches a fresh painting of the same widgets. The changes are
 * cache rows, panel height, panel visibility, theme, page and an added panel. Each step is a
 * lambda run in order against one shared view, AppState and set of fixture services, so every
 * change starts from the state the earlier steps left. A recorder installed on the view holds the
 * region repainted during a step, and at least one step must repaint only part of the window. When
 * the screen grab and the fresh painting differ, both are saved as PNGs and a trace is recorded
 * with the bounding box of the differing pixels and the pixel that differs most. The test fails at
 * the end, listing every trace, and runs once starting in each theme.
 */
#include "dashboard/CockpitPage.h"
#include "dashboard/DashboardView.h"
#include "dashboard/widgets/StatusCenterPanel.h"
#include "system/Settings.h"

#include "DashboardFixture.h"
#include "DashboardViewFixture.h"
#include "RepaintRecorder.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

// QDir::mkpath also succeeds when the directory already exists, so this can be called again for
// every step that leaves a trace.
QString rendersDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

// Cycles through the seven paths and lowers each size by 90 MiB per index: entry 0 is 1300 MiB,
// entry 2 is 1120 MiB and entry 6 is 760 MiB. The steps ask for at most 7 entries, so the sizes
// stay positive.
QList<CacheEstimate::Entry> cacheEntries(int count)
{
    const QString home = QDir::homePath();
    const QStringList paths{home + "/.cache",
                            home + "/.gradle/caches",
                            home + "/.npm/_cacache",
                            home + "/.m2/repository",
                            home + "/.local/state/a-rather-long-folder-name/cache",
                            "/var/tmp/cache",
                            home + "/extra"};
    QList<CacheEstimate::Entry> entries;
    for (int i = 0; i < count; ++i)
        entries << CacheEstimate::Entry{paths[i % paths.size()], quint64(1300 - 90 * i) * fixture::MiB};
    return entries;
}

} // namespace

class TestRepaint : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row, so the previous row's stored theme does not linger before the row
    // sets its own.
    void init() { Settings::instance().remove(DashboardView::sportThemeKey); }

    // The window as the backing store holds it after each change, repainted only
    // where something changed, is what a whole new painting of the same widgets
    // shows: no change leaves a trace where a panel, its shadow or a row was.
    void partialRepaintsMatchAWholePainting_data()
    {
        // Each row starts in one theme and later flips to the other, so both rows cover both
        // themes, but from different starting states.
        QTest::addColumn<bool>("sport");
        QTest::newRow("normal") << false;
        QTest::newRow("sport") << true;
    }

    void partialRepaintsMatchAWholePainting()
    {
        QFETCH(bool, sport);
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        fixture::Services services;
        // An empty list makes the first step, "no data", compare a refreshed state that has no
        // cache rows.
        services.analyzer->setEntries({});
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        DashboardView view(state, nullptr, std::make_shared<fixture::PlainPages>());
        view.resize(1400, 1000);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        fixture::settle(view);

        // The page is looked up at every call, so the lambda reflects whichever page is current;
        // qobject_cast gives null when that page is not a CockpitPage.
        const auto cockpit = [&] { return qobject_cast<CockpitPage *>(view.pageWidget()); };
        // A QVERIFY inside a lambda returns only from the lambda, which is why the loop checks
        // QTest::currentTestFailed after each change.
        const auto refreshWith = [&](int entries) {
            services.analyzer->setEntries(cacheEntries(entries));
            QVERIFY(fixture::refreshAndWait(state));
        };
        // A quota whose texts take two lines makes the panel row taller, moving
        // the Cache panel down; the usual quota moves it back.
        const auto reportTallQuota = [&](bool tall) {
            {
                // Scoped so that the mutex is released before refreshAndWait runs.
                std::lock_guard lock(services.codex->mutex);
                // Reset first, so that a call with tall false leaves no snapshot reported.
                services.codex->reported.reset();
                if (tall) {
                    CodexQuotaSnapshot q = CodexQuotaSnapshot::placeholder();
                    q.sourceDescription = QStringLiteral("No Codex quota event found in local logs");
                    q.planType = QStringLiteral("a plan with a rather long name that the log reported");
                    q.usedPercent = 40;
                    services.codex->reported = q;
                }
            }
            QVERIFY(fixture::refreshAndWait(state));
        };
        // No published value hides a single panel; the row takes the room of one
        // that is hidden all the same, and a page change below hides them all.
        const auto showDiskPanel = [&](bool shown) {
            // Null when another page is shown; the QVERIFY then ends the step as failed.
            QVERIFY(cockpit());
            cockpit()->diskPanel()->setVisible(shown);
        };

        // The order matters: "fewer rows" goes from 3 rows to 1 and "more rows than shown" goes
        // from 1 to 7, so each step's repaint depends on what the step before it drew.
        const QList<std::pair<const char *, std::function<void()>>> steps{
            {"no data", [] {}},
            {"first cache rows", [&] { refreshWith(3); }},
            {"fewer rows", [&] { refreshWith(1); }},
            {"more rows than shown", [&] { refreshWith(7); }},
            {"no data again", [&] { refreshWith(0); }},
            {"rows again", [&] { refreshWith(2); }},
            {"a taller panel row", [&] { reportTallQuota(true); }},
            {"the panel row as before", [&] { reportTallQuota(false); }},
            {"a hidden panel", [&] { showDiskPanel(false); }},
            {"the panel shown again", [&] { showDiskPanel(true); }},
            {"theme flipped", [&] { view.setSportThemeEnabled(!sport); }},
            {"no data in the flipped theme", [&] { refreshWith(0); }},
            {"rows in the flipped theme", [&] { refreshWith(4); }},
            {"a taller panel row in the flipped theme", [&] { reportTallQuota(true); }},
            {"theme flipped back", [&] { view.setSportThemeEnabled(sport); }},
            {"the panel row as before again", [&] { reportTallQuota(false); }},
            {"another page", [&] { view.selectPage(DashboardPage::poker); }},
            {"the cockpit again", [&] { view.selectPage(DashboardPage::cockpit); }},
            // A panel can come below a widget that holds none yet: its shadow is drawn all the same.
            {"a panel added further down",
             [&] {
                 // Found by object name; the added panel stays in the layout for the final step.
                 auto *header = view.findChild<QWidget *>(QStringLiteral("dashboardHeader"));
                 QVERIFY(header && header->layout());
                 header->layout()->addWidget(
                     new StatusCenterPanel(view.theme(), QStringLiteral("Added"), QStringLiteral("further down")));
             }},
            {"fewer rows at last", [&] { refreshWith(1); }},
        };

        // What the window itself repaints at each change; a platform that always
        // repainted whole windows would leave nothing to compare.
        RepaintRecorder repainted;
        // Installed after the initial settle, so the region covers only repaints caused by the
        // steps.
        view.installEventFilter(&repainted);
        int partialRepaints = 0;
        QStringList traces;
        for (const auto &[name, change] : steps) {
            // Cleared per step, so the partial-repaint check sees this change alone.
            repainted.region = QRegion();
            change();
            if (QTest::currentTestFailed())
                return;
            fixture::settle(view);
            // An empty region (nothing repainted) and a whole-window region are both excluded:
            // only a repaint of part of the window counts.
            if (!repainted.region.isEmpty() && repainted.region != QRegion(view.rect()))
                ++partialRepaints;
            QImage shown, whole;
            // Looked at twice: the session timer may have changed a text that is
            // not painted yet; a trace stays.
            for (int look = 0; look < 2 && (look == 0 || shown != whole); ++look) {
                if (look > 0)
                    fixture::settle(view);
                // grabWindow reads the pixels the window system holds, while QWidget::grab renders
                // the widgets anew; both are converted to RGB32 so that a difference in format
                // alone cannot make them unequal.
                shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
                whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            }
            QCOMPARE(shown.size(), whole.size());
            if (shown == whole)
                continue;
            // Grows to the bounding rectangle of all differing pixels as each one is united in.
            QRect differing;
            QPoint worst;
            // Starts at -1 so that the first differing pixel becomes the worst one even if its
            // channel distance is 0.
            int worstDistance = -1;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
                    if (a == b)
                        continue;
                    differing |= QRect(x, y, 1, 1);
                    // The distance is the largest per-channel difference, e.g. (10,200,30) against
                    // (12,180,30) gives 20.
                    const int d = std::max(
                        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                    if (d > worstDistance) {
                        worstDistance = d;
                        worst = QPoint(x, y);
                    }
                }
            // Built from the theme and the step name with spaces replaced, e.g.
            // repaint-sport-theme-flipped, to which -shown.png and -whole.png are appended.
            const QString stem = rendersDir()
                + QStringLiteral("/repaint-%1-%2")
                      .arg(sport ? "sport" : "normal", QString::fromUtf8(name).replace(' ', '-'));
            (void)shown.save(stem + "-shown.png");
            (void)whole.save(stem + "-whole.png");
            traces << QStringLiteral("after \"%1\" %2 × %3 pixels at (%4, %5) differ; (%6, %7) is %8 where %9 belongs")
                          .arg(QString::fromUtf8(name))
                          .arg(differing.width())
                          .arg(differing.height())
                          .arg(differing.x())
                          .arg(differing.y())
                          .arg(worst.x())
                          .arg(worst.y())
                          .arg(QColor(shown.pixel(worst)).name(), QColor(whole.pixel(worst)).name());
            qWarning().noquote() << traces.last();
            // Forces a full repaint, so a trace left by this step is not carried into the next
            // step's comparison.
            view.repaint(); // the next change starts from a clean window
        }
        QVERIFY2(partialRepaints > 0, "every change repainted the whole window: nothing partial was compared");
        // Collects every differing step into one failure, quoting the first trace.
        QVERIFY2(traces.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 changes left traces (above), first %3")
                                .arg(traces.size())
                                .arg(steps.size())
                                .arg(traces.value(0))));
    }
};

TAMBREL_TEST_MAIN(TestRepaint, QApplication)
#include "tst_repaint.moc"
