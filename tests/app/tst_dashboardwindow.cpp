// The dashboard window on small screens: it opens wholly on the screen's
// available area, and what does not fit is reached by scrolling with the wheel.
//
// The test runs on three offscreen screens side by side: 1280 x 720, a
// 1920 x 1080 panel at scale 2 (960 x 540 logical) and 1920 x 1080.

#include "../dashboard/DashboardFixture.h"
#include "TestHome.h"

#include "app/DashboardWindow.h"
#include "app/WindowSystem.h"
#include "dashboard/DashboardView.h"
#include "dashboard/widgets/CacheDirectoryRow.h"
#include "system/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

const QByteArray screensConfig = R"({
    "screens": [
        {"name": "hd", "x": 0, "y": 0, "width": 1280, "height": 720},
        {"name": "small", "x": 1280, "y": 0, "width": 960, "height": 540, "dpr": 2},
        {"name": "wide", "x": 2240, "y": 0, "width": 1920, "height": 1080}
    ]
})";

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

QString rendersDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Turns the wheel over the viewport, one notch at a time, until the bar stops
// moving; returns the notches that moved it.
int wheelToEnd(QAbstractScrollArea &area, Qt::Orientation orientation)
{
    QWidget *viewport = area.viewport();
    QScrollBar *bar = orientation == Qt::Vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
    const QPointF at = QRectF(viewport->rect()).center();
    int moved = 0;
    for (int notch = 0; notch < 400; ++notch) {
        const int before = bar->value();
        const QPoint angle = orientation == Qt::Vertical ? QPoint(0, -120) : QPoint(-120, 0);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
        if (bar->value() == before)
            break;
        ++moved;
    }
    return moved;
}

// The area's page-wide scroll view: the one straight inside the dashboard view.
QScrollArea *pageScroll(DashboardWindow &window)
{
    auto *view = qobject_cast<DashboardView *>(window.content());
    return view ? view->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

class TestDashboardWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<fixture::Services> m_services;
    std::unique_ptr<AppState> m_state;

    static DashboardContentFactory dashboard()
    {
        return [](AppState &state, QWidget *parent) -> QWidget * { return new DashboardView(state, parent); };
    }

    // A window on `screen`, shown and settled (the page's fade over).
    std::unique_ptr<DashboardWindow> showOn(QScreen *screen, const DashboardContentFactory &factory)
    {
        auto window = std::make_unique<DashboardWindow>(*m_state, factory);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setScreen(screen);
        window->placeOnScreen();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        if (auto *view = qobject_cast<DashboardView *>(window->content()))
            if (!QTest::qWaitFor([view] { return !view->isAnimating(); }))
                return nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return window;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(screenNamed(QStringLiteral("hd")));
        QCOMPARE(screenNamed(QStringLiteral("small"))->geometry().size(), QSize(960, 540));
        m_services = std::make_unique<fixture::Services>();
        // Five cache folders: the Cache card's rows end well below 720.
        m_services->analyzer->setEntries({{QDir::homePath() + "/.cache", 1300 * fixture::MiB},
                                          {QDir::homePath() + "/.gradle/caches", 640 * fixture::MiB},
                                          {QDir::homePath() + "/.npm/_cacache", 210 * fixture::MiB},
                                          {QDir::homePath() + "/.m2/repository", 96 * fixture::MiB},
                                          {QDir::homePath() + "/.local/state", 12 * fixture::MiB}});
        m_state = std::make_unique<AppState>(m_services->services());
        QVERIFY(fixture::refreshAndWait(*m_state));
        QVERIFY(fixture::refreshAndWait(*m_state));
    }

    void cleanupTestCase() { m_state.reset(); }

    void init() { Settings::instance().remove(DashboardView::sportThemeKey); }

    void cleanup() { WindowSystem::setPlatformNameOverride({}); }

    // On Wayland Qt knows no frame the compositor draws (the window's title bar
    // went above a screen 800 high: 829 high at y = -36), and the available
    // area is the whole output, panels included. The window leaves room for a
    // title bar and a panel of the sizes measured there (36 and 44), opens at
    // its designed size where that room is left, and is never moved.
    void waylandLeavesRoomForFrameAndPanel_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("designedSize");
        QTest::newRow("1920 x 1080") << "wide" << true;
        QTest::newRow("1280 x 720") << "hd" << false;
        QTest::newRow("960 x 540 at scale 2") << "small" << false;
    }

    void waylandLeavesRoomForFrameAndPanel()
    {
        QFETCH(QString, screen);
        QFETCH(bool, designedSize);
        WindowSystem::setPlatformNameOverride(QStringLiteral("wayland"));
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        QCOMPARE(target->availableGeometry(), target->geometry());
        auto window = showOn(target, dashboard());
        QVERIFY(window);
        const QSize output = target->geometry().size();
        const QSize size = window->size();
        qInfo("%s: output %dx%d, window %dx%d", qPrintable(screen), output.width(), output.height(), size.width(),
              size.height());
        QVERIFY2(size.height() + 36 + 44 <= output.height(), qPrintable(QString::number(size.height())));
        QVERIFY(size.width() <= output.width());
        QVERIFY(window->minimumSize().height() <= size.height());
        if (designedSize)
            QCOMPARE(size, DashboardWindow::contentSize);
        QVERIFY(!window->testAttribute(Qt::WA_Moved));
    }

    // The opening size and the minimum are 1180 x 820 and 1040 x 620 where the
    // screen has room, never more than its available area (the minimum half of
    // it in a direction the designed one does not fit); the frame lies wholly
    // on the screen, centred in its available area.
    void opensWhollyOnItsScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("opening"); // before the frame is taken off
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("1920 x 1080") << "wide" << QSize(1180, 820) << QSize(1040, 620);
        QTest::newRow("1280 x 720") << "hd" << QSize(1180, 720) << QSize(1040, 620);
        QTest::newRow("960 x 540 at scale 2") << "small" << QSize(960, 540) << QSize(478, 268);
    }

    void opensWhollyOnItsScreen()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, opening);
        QFETCH(QSize, minimum);
        QScreen *target = screenNamed(screen);
        QVERIFY(target);
        auto window = showOn(target, dashboard());
        QVERIFY(window);
        const QRect area = target->availableGeometry();
        const QRect frame = window->frameGeometry();
        const QSize frameExtra = frame.size() - window->size();
        qInfo("%s: available %s, window %s, frame %s", qPrintable(screen), qPrintable(describe(area)),
              qPrintable(describe(window->geometry())), qPrintable(describe(frame)));
        QCOMPARE(window->screen(), target);
        QVERIFY2(area.contains(frame), qPrintable(describe(frame) + " on " + describe(area)));
        const auto fitted = [&](QSize size) {
            return size.width() > area.width() - frameExtra.width()
                    || size.height() > area.height() - frameExtra.height()
                ? size.boundedTo(area.size() - frameExtra)
                : size;
        };
        QCOMPARE(window->size(), fitted(opening));
        QCOMPARE(window->minimumSize(), minimum.width() < 1040 ? minimum : fitted(minimum));
        QVERIFY2((frame.center() - area.center()).manhattanLength() <= 2,
                 qPrintable(describe(frame) + " on " + describe(area)));
    }

    // The page scrolls with the wheel to its last row, the Cache card's last
    // folder, and (where the page is wider than the window) to its right edge.
    void lastRowIsReachable_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("sport");
        QTest::newRow("1280 x 720 sport") << "hd" << true;
        QTest::newRow("1280 x 720 normal") << "hd" << false;
        QTest::newRow("960 x 540 sport") << "small" << true;
        QTest::newRow("960 x 540 normal") << "small" << false;
    }

    void lastRowIsReachable()
    {
        QFETCH(QString, screen);
        QFETCH(bool, sport);
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        auto window = showOn(screenNamed(screen), dashboard());
        QVERIFY(window);
        QScrollArea *scroll = pageScroll(*window);
        QVERIFY(scroll);
        QWidget *viewport = scroll->viewport();

        const auto rows = scroll->widget()->findChildren<CacheDirectoryRow *>();
        QCOMPARE(rows.size(), 5);
        CacheDirectoryRow *last = *std::max_element(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        const auto shownInViewport = [&](QWidget *w) { return QRect(w->mapTo(viewport, QPoint()), w->size()); };
        // At first the last row lies below the window's bottom edge.
        QVERIFY(!viewport->rect().contains(shownInViewport(last)));
        QVERIFY(scroll->verticalScrollBar()->isVisible());

        QVERIFY(wheelToEnd(*scroll, Qt::Vertical) > 0);
        QCOMPARE(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
        if (scroll->horizontalScrollBar()->maximum() > 0) {
            QVERIFY(scroll->horizontalScrollBar()->isVisible());
            QVERIFY(wheelToEnd(*scroll, Qt::Horizontal) > 0);
            QCOMPARE(scroll->horizontalScrollBar()->value(), scroll->horizontalScrollBar()->maximum());
        }
        // The row's bottom and right edges are now inside the window, which is
        // wholly on its screen.
        const QRect shown = shownInViewport(last);
        QVERIFY2(viewport->rect().contains(QPoint(shown.right(), shown.bottom())),
                 qPrintable(describe(shown) + " in " + describe(viewport->rect())));
        QVERIFY2(viewport->rect().contains(QPoint(std::max(shown.left(), 0), shown.top())),
                 qPrintable(describe(shown) + " in " + describe(viewport->rect())));
        QVERIFY(screenNamed(screen)->availableGeometry().contains(window->frameGeometry()));

        const QImage picture = window->grab().toImage();
        QVERIFY(picture.save(rendersDir()
                             + QStringLiteral("/window-%1-%2-scrolled.png").arg(screen, sport ? "sport" : "normal")));
    }
};

int main(int argc, char **argv)
{
    TestHome home;
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly) || config.write(screensConfig) != screensConfig.size())
        return 2;
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDashboardWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_dashboardwindow.moc"
