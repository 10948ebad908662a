#include "dashboard/CockpitPage.h"
#include "dashboard/DashboardView.h"
#include "system/Settings.h"
#include "ui/ShrinkingLabel.h"

#include "DashboardFixture.h"
#include "DashboardViewFixture.h"
#include "TestHome.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>

namespace {

// Gathers, from the whole application, the layout requests that reach `window`
// or a widget inside it: each is a layout of that widget computed again.
class LayoutRequests : public QObject
{
public:
    explicit LayoutRequests(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }

    QStringList receivers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::LayoutRequest || !watched->isWidgetType() || !m_window)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != m_window && !m_window->isAncestorOf(widget))
            return false;
        QString name = QString::fromUtf8(widget->metaObject()->className());
        if (!widget->objectName().isEmpty())
            name += QLatin1Char('#') + widget->objectName();
        receivers << name;
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

// The label of `view` showing `text`, if one does.
ShrinkingLabel *labelShowing(const DashboardView &view, const QString &text)
{
    for (ShrinkingLabel *label : view.findChildren<ShrinkingLabel *>())
        if (label->text() == text && label->isVisible())
            return label;
    return nullptr;
}

} // namespace

class TestRelayout : public QObject
{
    Q_OBJECT
private slots:
    void init() { Settings::instance().remove(DashboardView::sportThemeKey); }

    // A refresh whose figures changed, some to one digit more, shows the new
    // texts in the boxes the old ones had where they fit there whole: no widget
    // of the window is laid out again. A figure that needs more room than its
    // box has still gets it.
    void newFiguresThatFitTheirBoxesLayNothingOut_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::newRow("normal") << false;
        QTest::newRow("sport") << true;
    }

    void newFiguresThatFitTheirBoxesLayNothingOut()
    {
        QFETCH(bool, sport);
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        fixture::Services services;
        services.monitor->readStep = 4 * fixture::MiB;
        services.monitor->writeStep = 3 * fixture::MiB;
        services.monitor->cpu = 7;
        AppState state(services.services());
        QVERIFY(fixture::refreshAndWait(state));
        DashboardView view(state, nullptr, std::make_shared<fixture::PlainPages>());
        view.resize(1400, 1000);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        fixture::settle(view);
        const auto refresh = [&] {
            QVERIFY(fixture::refreshAndWait(state));
            fixture::settle(view);
        };
        // The rates are learnt from a second sample.
        refresh();
        refresh();
        QVERIFY(labelShowing(view, QStringLiteral("7%")));
        QVERIFY(labelShowing(view, QStringLiteral("9 MB"))); // written since launch

        LayoutRequests requests(&view);
        {
            std::lock_guard lock(services.monitor->mutex);
            services.monitor->cpu = 37;
        }
        refresh();
        QVERIFY(labelShowing(view, QStringLiteral("37%")));
        QVERIFY(labelShowing(view, QStringLiteral("12 MB")));
        QVERIFY2(requests.receivers.isEmpty(), qPrintable(requests.receivers.join(QStringLiteral(", "))));

        // A folder's size, in a box as wide as its text, grows: the box grows
        // with it and the figure shows whole.
        const QString longer = QStringLiteral("1023.9 MB");
        QList<CacheEstimate::Entry> entries = services.analyzer->entries;
        entries[1].bytes = quint64(1023.9 * double(fixture::MiB));
        services.analyzer->setEntries(entries);
        refresh();
        ShrinkingLabel *wider = labelShowing(view, longer);
        QVERIFY(wider);
        QVERIFY(!requests.receivers.isEmpty());
        QVERIFY(!wider->isElided());
        QCOMPARE(wider->fittedScale(), 1.0);
    }
};

TAMBREL_TEST_MAIN(TestRelayout, QApplication)
#include "tst_relayout.moc"
