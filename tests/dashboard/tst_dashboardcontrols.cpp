// How the dashboard's shared controls look on every page, in both themes: the
// scroll bars of every scrolling area, disabled buttons, and every page in the
// smallest window.

#include "cards/ShuihuCardGameView.h"
#include "community/client/CommunityAccountStore.h"
#include "community/views/CommunityView.h"
#include "dashboard/DashboardView.h"
#include "poker/views/PokerGameView.h"
#include "system/Settings.h"
#include "ui/ShrinkingLabel.h"
#include "ui/SlimScrollBarStyle.h"

#include "DashboardFixture.h"
#include "TestHome.h"
#include "WaitLimits.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>
#include <semaphore>

namespace {

// The dashboard window on a 1024 x 600 screen: the screen less a panel of 30
// and the window's title, and a frame of up to 4 on each side.
constexpr QSize smallestWindow{1016, 540};

// The real pages, on an account store whose service answers nothing (a closed
// loopback port) and which finds no token.
struct RealPages : DashboardPageFactory
{
    CommunityAccountStore &store;
    explicit RealPages(CommunityAccountStore &s) : store(s) {}
    QWidget *makeCommunityPage(const DashboardPageContext &) override { return new CommunityView(store); }
    QWidget *makePokerPage(const DashboardPageContext &c) override
    {
        return new PokerGameView(store, PokerGameView::makeDefaultPokerGame(), c.openCommunity, 7500, 386, 464);
    }
    QWidget *makeShuihuCardsPage(const DashboardPageContext &c) override
    {
        return new ShuihuCardGameView(store, c.openCommunity);
    }
};

QString rendersDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A button's fill (sampled inside its rounded edge, left of its label) and the
// contrast of its label's strongest pixel against it.
struct ButtonLook
{
    QRgb fill = 0;
    double labelContrast = 0;
};

ButtonLook lookOf(const QImage &image)
{
    ButtonLook look;
    look.fill = image.pixel(4, image.height() / 2);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            look.labelContrast = std::max(look.labelContrast, contrast(image.pixel(x, y), look.fill));
    return look;
}

int spread(const QImage &image)
{
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
        }
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

} // namespace

class TestDashboardControls : public QObject
{
    Q_OBJECT

    std::unique_ptr<fixture::Services> m_services;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<CommunityAccountStore> m_store;

    // The dashboard on `page` in the theme, in a window of the cockpit's size, settled.
    std::unique_ptr<DashboardView> showPage(DashboardPage page, bool sport)
    {
        Settings::instance().setValue(DashboardView::sportThemeKey, sport);
        auto view = std::make_unique<DashboardView>(*m_state, nullptr, std::make_shared<RealPages>(*m_store));
        view->resize(1180, 820);
        view->show();
        view->selectPage(page);
        if (!QTest::qWaitForWindowExposed(view.get()) || !QTest::qWaitFor([&] { return !view->isAnimating(); }))
            return nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return view;
    }

private slots:
    void initTestCase()
    {
        // No Secret Service: the store never finds a token.
        const QString missing =
            QDir::tempPath() + QStringLiteral("/tambrel-no-such-bus-%1").arg(QCoreApplication::applicationPid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missing.toUtf8());
        CommunityAccountStore::Configuration configuration;
        configuration.serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        configuration.tokenService = QStringLiteral("tambrel.test.controls.none");
        m_store = std::make_unique<CommunityAccountStore>(configuration);
        m_services = std::make_unique<fixture::Services>();
        m_state = std::make_unique<AppState>(m_services->services());
        QVERIFY(fixture::refreshAndWait(*m_state));
    }

    void cleanupTestCase()
    {
        m_state.reset();
        m_store.reset();
        QTest::qWait(10); // deferred deletions of the clients
    }

    // Every scrolling area of every page has the one slim bar: no arrow or
    // first/last buttons, the slim extent, in both themes.
    void everyScrollAreaHasTheSlimBar_data()
    {
        QTest::addColumn<DashboardPage>("page");
        QTest::addColumn<bool>("sport");
        QTest::addColumn<int>("areas"); // at least
        for (bool sport : {false, true}) {
            const char *theme = sport ? "sport" : "normal";
            QTest::addRow("cockpit %s", theme) << DashboardPage::cockpit << sport << 1;
            QTest::addRow("community %s", theme) << DashboardPage::community << sport << 2; // page, draft editor
            QTest::addRow("poker %s", theme) << DashboardPage::poker << sport << 2; // page, hand log
            QTest::addRow("cards %s", theme) << DashboardPage::shuihuCards << sport << 2; // page, card grid
        }
    }

    void everyScrollAreaHasTheSlimBar()
    {
        QFETCH(DashboardPage, page);
        QFETCH(bool, sport);
        QFETCH(int, areas);
        auto view = showPage(page, sport);
        QVERIFY(view);
        const auto found = view->findChildren<QAbstractScrollArea *>();
        QVERIFY2(found.size() >= areas, qPrintable(QString::number(found.size())));
        for (QAbstractScrollArea *area : found) {
            for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
                const QString where = area->objectName() + QLatin1Char(' ')
                    + (bar->orientation() == Qt::Vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"));
                QStyleOptionSlider option;
                option.initFrom(bar);
                option.orientation = bar->orientation();
                option.state |= bar->orientation() == Qt::Horizontal ? QStyle::State_Horizontal : QStyle::State_None;
                option.minimum = 0;
                option.maximum = 1000;
                option.pageStep = 100;
                option.rect = bar->orientation() == Qt::Vertical ? QRect(0, 0, 10, 400) : QRect(0, 0, 400, 10);
                QCOMPARE(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, &option, bar),
                         SlimScrollBarStyle::extent);
                for (auto button : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                                    QStyle::SC_ScrollBarLast})
                    QVERIFY2(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, button, bar).isEmpty(),
                             qPrintable(where));
            }
        }
    }

    // The album's card grid, drawn: the bar is a slim thumb at the top and
    // nothing but the area's background at the far end, where arrow buttons were.
    void albumGridBarHasNoArrows_data()
    {
        QTest::addColumn<bool>("sport");
        QTest::newRow("normal") << false;
        QTest::newRow("sport") << true;
    }

    void albumGridBarHasNoArrows()
    {
        QFETCH(bool, sport);
        auto view = showPage(DashboardPage::shuihuCards, sport);
        QVERIFY(view);
        auto *grid = view->findChild<QAbstractScrollArea *>(QStringLiteral("collectionScroll"));
        QVERIFY(grid);
        QScrollBar *bar = grid->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);

        const QImage window = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect barRect(bar->mapTo(view.get(), QPoint()), bar->size());
        const QImage drawn = window.copy(barRect);
        QVERIFY(drawn.save(rendersDir() + QStringLiteral("/album-bar-%1.png").arg(sport ? "sport" : "normal")));
        // The far end, a square as wide as the bar, above the area's rounded
        // corner: where an arrow button would be.
        const QImage end = drawn.copy(0, drawn.height() - drawn.width() - 6, drawn.width(), drawn.width());
        QVERIFY2(spread(end) <= 6, qPrintable(QString::number(spread(end))));
        // The thumb is there, darker than the parchment behind it.
        const QRgb thumb =
            drawn.pixel(drawn.width() / 2, SlimScrollBarStyle::inset + SlimScrollBarStyle::minimumThumb / 2);
        const QRgb track = drawn.pixel(drawn.width() / 2, drawn.height() - drawn.width() / 2);
        QVERIFY2(luminance(thumb) < luminance(track) - 0.1,
                 qPrintable(QStringLiteral("%1 %2").arg(thumb, 0, 16).arg(track, 0, 16)));
        QVERIFY2(bar->width() <= SlimScrollBarStyle::extent, qPrintable(QString::number(bar->width())));
    }

    // Every page fits the width of the smallest dashboard window, that of a
    // 1024 x 600 screen less its panel and the window's frame: the page scrolls
    // only up and down, every widget lies within its parent and the window, no
    // text is cut that is not cut in the 1180 x 820 window too, and a label's
    // one line is as wide as its place.
    void everyPageFitsTheSmallestWindow_data()
    {
        QTest::addColumn<DashboardPage>("page");
        QTest::addColumn<bool>("sport");
        for (bool sport : {false, true}) {
            const char *theme = sport ? "sport" : "normal";
            QTest::addRow("cockpit %s", theme) << DashboardPage::cockpit << sport;
            QTest::addRow("community %s", theme) << DashboardPage::community << sport;
            QTest::addRow("poker %s", theme) << DashboardPage::poker << sport;
            QTest::addRow("cards %s", theme) << DashboardPage::shuihuCards << sport;
        }
    }

    void everyPageFitsTheSmallestWindow()
    {
        QFETCH(DashboardPage, page);
        QFETCH(bool, sport);
        auto view = showPage(page, sport);
        QVERIFY(view);
        const auto shownLabels = [&] {
            QList<ShrinkingLabel *> shown;
            for (ShrinkingLabel *label : view->findChildren<ShrinkingLabel *>())
                if (label->isVisibleTo(view.get()))
                    shown << label;
            return shown;
        };
        QSet<QString> cutInTheLargeWindow;
        for (ShrinkingLabel *label : shownLabels())
            if (label->isElided())
                cutInTheLargeWindow << label->text();

        view->resize(smallestWindow);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const QImage image = view->grab().toImage();
        QVERIFY(image.save(rendersDir()
                           + QStringLiteral("/smallest-%1-%2.png").arg(int(page)).arg(sport ? "sport" : "normal")));

        auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("dashboardScroll"));
        QVERIFY(scroll);
        QWidget *viewport = scroll->viewport();
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY2(scroll->widget()->width() <= viewport->width(),
                 qPrintable(QStringLiteral("%1 in %2").arg(scroll->widget()->width()).arg(viewport->width())));

        // Inside a scrolling area of the page only the area itself must fit.
        const auto scrolledInside = [&](QWidget *w) {
            for (QWidget *p = w->parentWidget(); p && p != scroll->widget(); p = p->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget()); area && area->viewport() == p)
                    return true;
            return false;
        };
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(view.get()) || w->isWindow() || scrolledInside(w))
                continue;
            const QString what = QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
            const QRect inParent = w->geometry();
            QVERIFY2(inParent.left() >= 0 && inParent.right() < w->parentWidget()->width(),
                     qPrintable(QStringLiteral("%1: %2..%3 in %4")
                                    .arg(what)
                                    .arg(inParent.left())
                                    .arg(inParent.right())
                                    .arg(w->parentWidget()->width())));
            const QRect inWindow(w->mapTo(viewport, QPoint()), w->size());
            QVERIFY2(inWindow.left() >= 0 && inWindow.right() < viewport->width(), qPrintable(what));
            if (auto *label = qobject_cast<QLabel *>(w);
                label && !label->wordWrap() && !label->text().isEmpty() && label->textFormat() == Qt::PlainText) {
                const double line = QFontMetricsF(label->font()).horizontalAdvance(label->text());
                QVERIFY2(line <= label->contentsRect().width() + 0.5,
                         qPrintable(QStringLiteral("%1: %2 of %3")
                                        .arg(label->text())
                                        .arg(line)
                                        .arg(label->contentsRect().width())));
            }
        }
        for (ShrinkingLabel *label : shownLabels())
            QVERIFY2(!label->isElided() || cutInTheLargeWindow.contains(label->text()), qPrintable(label->text()));
    }

    // A disabled button must look it in both themes: its label stands out much
    // less from its fill than when it is enabled, and its fill is not the
    // enabled one. The post button is disabled while the draft is empty, the
    // Clean button while a clean runs.
    void disabledButtonsLookDisabled_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("sport");
        for (const char *button : {"postButton", "cleanCacheButton"}) {
            QTest::addRow("%s normal", button) << QString::fromLatin1(button) << false;
            QTest::addRow("%s sport", button) << QString::fromLatin1(button) << true;
        }
    }

    void disabledButtonsLookDisabled()
    {
        QFETCH(QString, button);
        QFETCH(bool, sport);
        const bool post = button == QLatin1String("postButton");
        auto view = showPage(post ? DashboardPage::community : DashboardPage::cockpit, sport);
        QVERIFY(view);
        auto *control = view->findChild<QAbstractButton *>(button);
        QVERIFY(control);
        const auto picture = [&] {
            return view->grab(QRect(control->mapTo(view.get(), QPoint()), control->size())).toImage();
        };
        QImage enabled, disabled;
        if (post) {
            auto *editor = view->findChild<QPlainTextEdit *>(QStringLiteral("draftEditor"));
            QVERIFY(editor);
            QVERIFY(!control->isEnabled());
            disabled = picture();
            editor->setPlainText(QStringLiteral("你好 / hello"));
            QTRY_VERIFY_WITH_TIMEOUT(control->isEnabled(), WaitLimits::hangMilliseconds);
            enabled = picture();
        } else {
            std::binary_semaphore gate(0);
            m_services->analyzer->cleanGate = &gate;
            QVERIFY(control->isEnabled());
            enabled = picture();
            QTest::mouseClick(control, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!control->isEnabled(), WaitLimits::hangMilliseconds);
            disabled = picture();
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!m_state->isCleaningCache(), WaitLimits::hangMilliseconds);
            m_services->analyzer->cleanGate = nullptr;
        }
        const QString name = button + (sport ? QStringLiteral("-sport") : QStringLiteral("-normal"));
        QVERIFY(disabled.save(rendersDir() + QStringLiteral("/%1-disabled.png").arg(name)));
        QVERIFY(enabled.save(rendersDir() + QStringLiteral("/%1-enabled.png").arg(name)));

        const ButtonLook off = lookOf(disabled), on = lookOf(enabled);
        qInfo("%s: enabled label contrast %.2f on %06x, disabled %.2f on %06x", qPrintable(name), on.labelContrast,
              on.fill & 0xFFFFFF, off.labelContrast, off.fill & 0xFFFFFF);
        QVERIFY(on.labelContrast >= 3);
        QVERIFY2(off.labelContrast <= 0.65 * on.labelContrast, qPrintable(QString::number(off.labelContrast)));
        QVERIFY(contrast(off.fill, on.fill) >= 1.5);
    }
};

TAMBREL_TEST_MAIN(TestDashboardControls, QApplication)

#include "tst_dashboardcontrols.moc"
