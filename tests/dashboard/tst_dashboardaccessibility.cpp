// A screen reader reading the dashboard while it is built, refreshed and
// rebuilt: every accessibility event is read back as the platform bridge reads
// it, and the whole tree is walked again and again, also through the ids of
// earlier walks. Meant to run under AddressSanitizer as well: a node of a
// widget that is already gone must never be reached.

#include "dashboard/CockpitPage.h"
#include "dashboard/DashboardView.h"
#include "system/Settings.h"

#include "DashboardFixture.h"
#include "TestHome.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace {

int eventsRead = 0;

// What the AT-SPI bridge does with an event: find the node, its parent and its place.
void readEvent(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface || !iface->isValid())
        return;
    ++eventsRead;
    iface->text(QAccessible::Name);
    iface->role();
    iface->state();
    if (QAccessibleInterface *parent = iface->parent()) {
        parent->indexOfChild(iface);
        parent->childCount();
    }
}

// A client that walks the tree and keeps the ids it saw, to ask for them later.
struct Walker
{
    QWidget *root = nullptr;
    QSet<QAccessible::Id> seen;
    int nodes = 0;

    void read(QAccessibleInterface *node, int depth)
    {
        if (!node || !node->isValid() || depth > 60)
            return;
        ++nodes;
        seen.insert(QAccessible::uniqueId(node));
        node->text(QAccessible::Name);
        node->text(QAccessible::Description);
        node->role();
        node->state();
        node->rect();
        if (QAccessibleInterface *parent = node->parent())
            parent->indexOfChild(node);
        const int n = node->childCount();
        for (int i = 0; i < n; ++i)
            read(node->child(i), depth + 1);
    }

    void walk()
    {
        // The nodes of the earlier walks, asked for by their ids.
        for (QAccessible::Id id : std::as_const(seen)) {
            QAccessibleInterface *old = QAccessible::accessibleInterface(id);
            if (old && old->isValid()) {
                old->text(QAccessible::Name);
                old->childCount();
                if (QAccessibleInterface *parent = old->parent())
                    parent->indexOfChild(old);
            }
        }
        read(QAccessible::queryAccessibleInterface(root), 0);
    }
};

// The tree a reader sees below `node`: each node's depth, role and name.
void describe(QAccessibleInterface *node, int depth, QStringList &out)
{
    if (!node || !node->isValid() || depth > 60)
        return;
    out << QStringLiteral("%1%2 %3")
               .arg(QString(depth, QLatin1Char(' ')))
               .arg(int(node->role()))
               .arg(node->text(QAccessible::Name));
    const int n = node->childCount();
    for (int i = 0; i < n; ++i)
        describe(node->child(i), depth + 1, out);
}

QStringList describe(QWidget *root)
{
    QStringList out;
    describe(QAccessible::queryAccessibleInterface(root), 0, out);
    return out;
}

} // namespace

class TestDashboardAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // With a platform bridge at hand (an AT-SPI bus under X), the bridge reads the events.
        if (!qEnvironmentVariableIsSet("TAMBREL_TEST_PLATFORM_ACCESSIBILITY"))
            QAccessible::installUpdateHandler(readEvent);
        QAccessible::setActive(true);
    }

    void readingWhileTheDashboardIsBuiltAndRebuilt()
    {
        Settings::instance().remove(DashboardView::sportThemeKey);
        fixture::Services services;
        services.analyzer->setEntries({});
        AppState state(services.services());

        DashboardView view(state);
        view.resize(1180, 820);
        Walker walker;
        walker.root = &view;
        QTimer walking;
        QObject::connect(&walking, &QTimer::timeout, [&] { walker.walk(); });
        walking.start(0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(50);

        // The first refresh replaces the empty cache row with the folders.
        services.analyzer->setEntries({{QDir::homePath() + "/.cache", 1300 * fixture::MiB},
                                       {QDir::homePath() + "/.gradle/caches", 640 * fixture::MiB}});
        QVERIFY(fixture::refreshAndWait(state));
        QTest::qWait(50);
        services.analyzer->setEntries({{QDir::homePath() + "/.npm/_cacache", 210 * fixture::MiB}});
        QVERIFY(fixture::refreshAndWait(state));
        QTest::qWait(50);

        // Theme flips and page changes rebuild the content.
        for (bool sport : {true, false, true}) {
            view.setSportThemeEnabled(sport);
            QTest::qWait(30);
            QVERIFY(fixture::refreshAndWait(state));
            QTest::qWait(30);
        }
        for (DashboardPage page :
             {DashboardPage::community, DashboardPage::cockpit, DashboardPage::poker, DashboardPage::cockpit}) {
            view.selectPage(page);
            QTest::qWait(30);
        }
        view.setSportThemeEnabled(false);
        QTest::qWait(250);
        walking.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        walker.walk();
        qInfo("active %d, %d events, %d nodes", QAccessible::isActive(), eventsRead, walker.nodes);

        // After all of it, a reader finds what it finds in a dashboard built
        // anew in the same state: nothing left over, nothing missing.
        DashboardView fresh(state);
        fresh.resize(view.size());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCoreApplication::processEvents();
        const QStringList seen = describe(&view);
        QVERIFY2(seen.size() > 100, qPrintable(QString::number(seen.size())));
        QCOMPARE(seen, describe(&fresh));
    }
};

TAMBREL_TEST_MAIN(TestDashboardAccessibility, QApplication)
#include "tst_dashboardaccessibility.moc"
