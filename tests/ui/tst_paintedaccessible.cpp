/*
 * Tests how a painted widget exposes its drawn parts to accessibility. PaintedStrip keeps one
 * press counter per part; stripFactory gives each strip a StripAccessible, which makes a
 * StripPartAccessible per index through the base class's part cache and keeps them by index. The
 * tests install the factory first, then check that parts are reused, know their parent and window,
 * press only their own counter, are remade after the registry deletes them, and vanish with their
 * strip while an unrelated registered interface stays.
 */
#include "ui/PaintedAccessible.h"

#include "TestHome.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

// A widget that paints `count` parts and counts the presses of each.
class PaintedStrip : public QWidget
{
    Q_OBJECT
public:
    // One counter per part, all starting at zero; the list's size is the part count that the
    // accessible interfaces read.
    explicit PaintedStrip(int count) : m_presses(count, 0) {}
    int count() const { return int(m_presses.size()); }
    void setCount(int count) { m_presses.resize(count, 0); }
    // The index must be below count(); StripPartAccessible::press checks isValid() before calling
    // this.
    void press(int index) { ++m_presses[index]; }
    // value() gives 0 for an index out of range, so asking about a part that was never made is
    // harmless.
    int presses(int index) const { return m_presses.value(index); }

private:
    QList<int> m_presses;
};

namespace {

// Gives null when the object is null or is not a PaintedStrip, so every caller below checks the
// result before use.
PaintedStrip *liveStrip(QObject *object)
{
    return qobject_cast<PaintedStrip *>(object);
}

class StripPartAccessible final : public PressablePartAccessible
{
public:
    StripPartAccessible(PaintedStrip *strip, int index) : PressablePartAccessible(strip), m_index(index) {}
    int index() const { return m_index; }

    // A part stays valid only while its strip still exists and its index is below the current
    // count, so shrinking the count through setCount invalidates the higher parts.
    bool isValid() const override
    {
        const PaintedStrip *strip = liveStrip(widgetObject());
        return strip && m_index < strip->count();
    }
    QString text(QAccessible::Text t) const override
    {
        // Only the Name text is given, as "part N"; an invalid part or any other text kind yields
        // an empty string.
        return isValid() && t == QAccessible::Name ? QStringLiteral("part %1").arg(m_index) : QString();
    }
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }

protected:
    QWidget *liveWidget() const override { return liveStrip(widgetObject()); }
    void press() override
    {
        // Checking validity here keeps a stale part from indexing past the end of the counters.
        if (PaintedStrip *strip = liveStrip(widgetObject()); strip && isValid())
            strip->press(m_index);
    }

private:
    int m_index;
};

class StripAccessible final : public PaintedWidgetAccessible
{
public:
    // The strip itself is a Grouping, and its children are the button-role parts.
    explicit StripAccessible(PaintedStrip *strip) : PaintedWidgetAccessible(strip, QAccessible::Grouping) {}

    int childCount() const override
    {
        const PaintedStrip *strip = liveStrip(object());
        return strip ? strip->count() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        PaintedStrip *strip = liveStrip(object());
        if (!strip || index < 0 || index >= strip->count())
            return nullptr;
        // Asking for the same index twice returns the same interface, as the first test checks;
        // after the registry deletes a part, the lambda builds it again.
        return part(index, [&] { return new StripPartAccessible(strip, index); });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A part of another strip, the other strip's own interface and a LoosePart all give -1
        // here, as the tests check.
        const auto *part = dynamic_cast<const StripPartAccessible *>(ownPart(child));
        return part ? part->index() : -1;
    }
    // Lists the indices whose parts are currently kept, so the tests can watch the cache fill and
    // empty.
    QList<qint64> keptKeys() const
    {
        QList<qint64> keys;
        for (const auto &[key, part] : keptParts())
            keys << key;
        return keys;
    }
};

// Returning null for any other class leaves those widgets to the other factories.
QAccessibleInterface *stripFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PaintedStrip"))
        if (auto *strip = liveStrip(object))
            return new StripAccessible(strip);
    return nullptr;
}

// A part of nobody's, to stand in the cache where a strip's part was.
class LoosePart final : public QAccessibleInterface
{
public:
    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return QStringLiteral("loose"); }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }
};

} // namespace

class TestPaintedAccessible : public QObject
{
    Q_OBJECT

private slots:
    // The factory must be installed before any query, or the strips would get default interfaces
    // without parts.
    void initTestCase() { QAccessible::installFactory(stripFactory); }
    void cleanupTestCase() { QAccessible::removeFactory(stripFactory); }

    // Asking again gives the same part; each part knows its place, its parent
    // and its window; another strip's part is no child of this one.
    void partsAreMadeOnceAndKnowTheirStrip()
    {
        PaintedStrip strip(3), other(3);
        strip.show();
        // The strip is shown first so that its parts report a window handle.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&strip);
        QVERIFY(iface);
        QCOMPARE(iface->childCount(), 3);
        QAccessibleInterface *second = iface->child(1);
        QVERIFY(second);
        QCOMPARE(iface->child(1), second);
        QCOMPARE(second->text(QAccessible::Name), QStringLiteral("part 1"));
        QCOMPARE(iface->indexOfChild(second), 1);
        QCOMPARE(second->parent(), iface);
        QCOMPARE(second->window(), strip.windowHandle());
        QVERIFY(!iface->child(3));

        QAccessibleInterface *foreign = QAccessible::queryAccessibleInterface(&other)->child(1);
        QVERIFY(foreign && foreign != second);
        QCOMPARE(iface->indexOfChild(foreign), -1);
        QCOMPARE(iface->indexOfChild(QAccessible::queryAccessibleInterface(&other)), -1);
    }

    // The press action presses its own part, and nothing for another action.
    void pressActsOnItsPart()
    {
        PaintedStrip strip(3);
        QAccessibleInterface *part = QAccessible::queryAccessibleInterface(&strip)->child(2);
        QAccessibleActionInterface *actions = part->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        // Any action other than press is ignored, so no counter changes.
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QCOMPARE(strip.presses(2), 0);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(strip.presses(2), 1);
        QCOMPARE(strip.presses(1), 0);
    }

    // A part the cache has deleted meanwhile is made again when asked for; the
    // parts go with the strip, and an interface of another's stays.
    void partsGoWithTheStrip()
    {
        auto strip = std::make_unique<PaintedStrip>(3);
        // The static_cast holds because stripFactory made this interface.
        auto *iface = static_cast<StripAccessible *>(QAccessible::queryAccessibleInterface(strip.get()));
        const QAccessible::Id first = QAccessible::uniqueId(iface->child(0));
        const QAccessible::Id lastId = QAccessible::uniqueId(iface->child(2));
        // Only children 0 and 2 were asked for, so only those two are kept.
        QCOMPARE(iface->keptKeys(), (QList<qint64>{0, 2}));

        // Deleting a part through the registry also drops it from the strip's kept parts.
        QAccessible::deleteAccessibleInterface(lastId);
        QCOMPARE(iface->keptKeys(), QList<qint64>{0});
        QAccessibleInterface *again = iface->child(2);
        QVERIFY(again);
        QCOMPARE(again->text(QAccessible::Name), QStringLiteral("part 2"));
        QCOMPARE(iface->indexOfChild(again), 2);
        QCOMPARE(iface->keptKeys(), (QList<qint64>{0, 2}));
        const QAccessible::Id againId = QAccessible::uniqueId(again);

        auto *loose = new LoosePart;
        const QAccessible::Id looseId = QAccessible::registerAccessibleInterface(loose);
        QCOMPARE(iface->indexOfChild(loose), -1);
        // Destroying the strip unregisters its parts' ids, while the loose interface stays
        // registered until the test deletes it itself.
        strip.reset();
        QVERIFY(!QAccessible::accessibleInterface(first));
        QVERIFY(!QAccessible::accessibleInterface(againId));
        QCOMPARE(QAccessible::accessibleInterface(looseId), loose);
        QAccessible::deleteAccessibleInterface(looseId);
    }
};

TAMBREL_TEST_MAIN(TestPaintedAccessible, QApplication)

#include "tst_paintedaccessible.moc"
