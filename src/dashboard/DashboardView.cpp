#include "dashboard/DashboardView.h"

#include "dashboard/CockpitPage.h"
#include "dashboard/widgets/StatusCenterPanel.h"
#include "dashboard/widgets/StatusDot.h"
#include "dashboard/widgets/SwitcherChrome.h"
#include "dashboard/widgets/TabButton.h"
#include "dashboard/widgets/ThemedWidget.h"
#include "monitoring/AppState.h"
#include "system/Settings.h"
#include "ui/FocusRing.h"
#include "ui/PaintingHelpers.h"
#include "ui/SlimScrollBarStyle.h"
#include "ui/SystemColors.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVariantAnimation>

namespace {

constexpr int animationMs = 180;
constexpr std::array<DashboardPage, 4> pageOrder{DashboardPage::cockpit, DashboardPage::community, DashboardPage::poker,
                                                 DashboardPage::shuihuCards};

// The header box: the header fill, a sheen towards the accent and a hairline outline.
class DashboardHeader : public ThemedWidget
{
public:
    using ThemedWidget::ThemedWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        m_background.draw(p, *this, event->region(), 0, [this](QPainter &p, const QRectF &r) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_theme.headerFill());
            p.drawPath(Painting::roundedRect(r, 10));
            Painting::drawSheen(p, r, 10, withOpacity(Qt::white, 0.06), Qt::transparent,
                                withOpacity(m_theme.accent(), 0.08));
            Painting::strokeOutline(p, r, 10, m_theme.hairline());
        });
    }
};

// The scrolling content; it paints the panels' shadows under them. A shadow
// reaches beyond its panel, where the toolkit repaints nothing when the panel
// (or a widget holding it) moves, resizes, hides or goes: the content keeps
// where it drew each shadow and repaints the old and the new place on every
// such change, so a partial repaint leaves what a whole one would.
class DashboardContent : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        StatusCenterPanel::paintShadows(p, this, event->region());
    }

    bool event(QEvent *event) override
    {
        // A page comes in polished before it shows; a layout request follows
        // any widget added further down, and only after such an addition can
        // the walk find a panel it does not know (most requests follow a
        // figure that got wider).
        if (event->type() == QEvent::ChildAdded)
            m_added = true;
        if (event->type() == QEvent::ChildPolished || (event->type() == QEvent::LayoutRequest && m_added))
            followShadows();
        return QWidget::event(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: followShadows(); break;
        case QEvent::ChildPolished:
            if (!qobject_cast<StatusCenterPanel *>(watched))
                followShadows(); // perhaps a new panel
            break;
        case QEvent::Destroy:
            if (const auto it = m_shadows.constFind(watched); it != m_shadows.cend()) {
                update(*it);
                m_shadows.erase(it);
            }
            break;
        default: break;
        }
        return false;
    }

private:
    // Finds the panels below the content (not inside panels, which hold none),
    // watches each and the widgets between it and the content, and repaints
    // every shadow that is not where it was drawn: its old and its new place.
    void followShadows()
    {
        m_added = false;
        QHash<const QObject *, QRect> shadows;
        const auto collect = [&](const auto &self, QObject *parent) -> void {
            for (QObject *child : parent->children()) {
                auto *panel = qobject_cast<StatusCenterPanel *>(child);
                if (!panel) {
                    if (child->isWidgetType()) {
                        m_additions.watch(child);
                        self(self, child);
                    }
                    continue;
                }
                QRect place;
                if (panel->isVisibleTo(this))
                    place =
                        StatusCenterPanel::shadowBounds(QRectF(panel->mapTo(this, QPoint(0, 0)), QSizeF(panel->size())))
                            .toAlignedRect();
                shadows.insert(panel, place);
                if (m_shadows.contains(panel))
                    continue;
                for (QWidget *w = panel; w && w != this; w = w->parentWidget())
                    w->installEventFilter(this);
            }
        };
        collect(collect, this);
        QRegion dirty;
        for (auto it = m_shadows.cbegin(); it != m_shadows.cend(); ++it)
            if (shadows.value(it.key()) != it.value())
                dirty += it.value();
        for (auto it = shadows.cbegin(); it != shadows.cend(); ++it)
            if (m_shadows.value(it.key()) != it.value())
                dirty += it.value();
        m_shadows = std::move(shadows);
        if (!dirty.isEmpty())
            update(dirty);
    }

    // Tells of a widget added anywhere the walk went, so that the next layout
    // request walks again; it hears nothing else.
    class Additions : public QObject
    {
    public:
        explicit Additions(bool &added) : m_added(added) {}
        void watch(QObject *widget)
        {
            if (m_watched.contains(widget))
                return;
            m_watched.insert(widget);
            widget->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded)
                m_added = true;
            else if (event->type() == QEvent::Destroy)
                m_watched.remove(watched);
            return false;
        }

    private:
        bool &m_added;
        // Names only, never followed.
        QSet<const QObject *> m_watched;
    };

    // Where each panel's shadow was last drawn (empty while hidden), by panel;
    // the keys only name panels and are never followed.
    QHash<const QObject *, QRect> m_shadows;
    // Whether a widget was added since the last walk (at first: the walk is owed).
    bool m_added = true;
    Additions m_additions{m_added};
};

// Lets the scroll area hear of a new layout of its content only when the
// content's own size hints changed. Any relayout inside the content (a figure
// that got wider, every few refreshes) asks the scroll area too, which then lays
// out its bars and repaints the whole window; with the same hints its answer
// would be the same size and place, so the request ends here.
class ContentHintsGate : public QObject
{
public:
    explicit ContentHintsGate(QScrollArea *scroll) : QObject(scroll), m_scroll(scroll)
    {
        scroll->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::LayoutRequest || watched != m_scroll->viewport())
            return false;
        const Hints now = hints();
        const bool same = m_last && *m_last == now;
        m_last = now;
        return same;
    }

private:
    struct Hints
    {
        const QWidget *content = nullptr;
        QSize viewport, hint, minimumHint, minimum, maximum;
        QSizePolicy policy;
        int heightForViewport = -1;
        bool operator==(const Hints &) const = default;
    };
    Hints hints() const
    {
        Hints h;
        const QWidget *content = m_scroll->widget();
        h.content = content;
        h.viewport = m_scroll->viewport()->size();
        if (content) {
            h.hint = content->sizeHint();
            h.minimumHint = content->minimumSizeHint();
            h.minimum = content->minimumSize();
            h.maximum = content->maximumSize();
            h.policy = content->sizePolicy();
            if (content->hasHeightForWidth())
                h.heightForViewport = content->heightForWidth(h.viewport.width());
        }
        return h;
    }

    QScrollArea *m_scroll;
    std::optional<Hints> m_last;
};

} // namespace

DashboardView::DashboardView(AppState &state, QWidget *parent, std::shared_ptr<DashboardPageFactory> pages)
    : QWidget(parent), m_state(state), m_pages(pages ? std::move(pages) : DashboardPageFactory::makeDefault())
{
    setObjectName(QStringLiteral("DashboardView"));
    m_sportThemeEnabled = Settings::instance().boolValue(sportThemeKey, false);

    // The page scrolls, both ways, wherever it is larger than the window; the
    // window sets its own size and minimum, bounded by its screen.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("dashboardScroll"));
    SlimScrollBarStyle::apply(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    new ContentHintsGate(m_scroll);
    // The scroll area is a Tab stop of its own only while there is something to
    // scroll (the arrow and page keys move the page): every control inside
    // brings the page along when the focus reaches it.
    m_scroll->setAccessibleName(QStringLiteral("仪表盘内容 / Dashboard content"));
    FocusRing::overlay(m_scroll, 0, [this] { return FocusRing::colours(theme()); });
    // A control that Tab (or a shortcut) brings is shown whole, its mark with it.
    FocusRing::keepInView(m_scroll);
    const auto followScrolling = [this] {
        const bool scrolls =
            m_scroll->verticalScrollBar()->maximum() > 0 || m_scroll->horizontalScrollBar()->maximum() > 0;
        m_scroll->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    };
    followScrolling();
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, followScrolling);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, followScrolling);

    rebuildContent();
    connect(&Settings::instance(), &Settings::userDefaultsChanged, this, &DashboardView::followStoredTheme);
}

DashboardView::~DashboardView() = default;

QString DashboardView::tabText(DashboardPage page)
{
    switch (page) {
    case DashboardPage::cockpit: return QStringLiteral("驾驶舱 / Cockpit");
    case DashboardPage::community: return QStringLiteral("用户交流 / Community");
    case DashboardPage::poker: return QStringLiteral("积分牌桌 / Poker");
    case DashboardPage::shuihuCards: return QStringLiteral("水浒卡册 / Cards");
    }
    return {};
}

QString DashboardView::tabSymbol(DashboardPage page)
{
    switch (page) {
    case DashboardPage::cockpit: return QStringLiteral("gauge.with.dots.needle.bottom.50percent");
    case DashboardPage::community: return QStringLiteral("person.2.fill");
    case DashboardPage::poker: return QStringLiteral("suit.spade.fill");
    case DashboardPage::shuihuCards: return QStringLiteral("rectangle.stack.fill");
    }
    return {};
}

bool DashboardView::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void DashboardView::selectPage(DashboardPage page)
{
    if (page == m_selectedPage)
        return;
    m_selectedPage = page;
    for (size_t i = 0; i < pageOrder.size(); ++i)
        m_tabs[i]->setSelected(pageOrder[i] == page);
    showSelectedPage();
    emit selectedPageChanged(page);
}

void DashboardView::openCommunity()
{
    selectPage(DashboardPage::community);
}

std::function<void()> DashboardView::openCommunityAction()
{
    QPointer<DashboardView> guard(this);
    return [guard] {
        if (guard)
            guard->openCommunity();
    };
}

void DashboardView::setSportThemeEnabled(bool enabled)
{
    const bool changed = enabled != m_sportThemeEnabled;
    m_sportThemeEnabled = enabled;
    // Written on every click: the write announces the change the refresh scheduler follows.
    Settings::instance().setValue(sportThemeKey, enabled);
    if (changed) {
        rebuildContent();
        emit sportThemeChanged(enabled);
    }
}

void DashboardView::followStoredTheme()
{
    const bool stored = Settings::instance().boolValue(sportThemeKey, false);
    if (stored == m_sportThemeEnabled)
        return;
    m_sportThemeEnabled = stored;
    rebuildContent();
    emit sportThemeChanged(stored);
}

void DashboardView::rebuildContent()
{
    if (QWidget *old = m_scroll->takeWidget()) {
        // Deferred: the click that flipped the theme may still be running inside it.
        old->hide();
        old->deleteLater();
    }
    m_pills = nullptr;
    m_page = nullptr;
    const CockpitTheme t = theme();
    applyPalette();

    m_content = new DashboardContent;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(18, 18, 18, 18);

    auto *header = new DashboardHeader(t, m_content);
    header->setObjectName(QStringLiteral("dashboardHeader"));
    m_headerLayout = new QVBoxLayout(header);
    m_headerLayout->setSpacing(12);
    auto *topBar = new QHBoxLayout;
    topBar->setSpacing(8);

    auto *pageSwitcher = new SwitcherChrome(t, header);
    pageSwitcher->setObjectName(QStringLiteral("pageSwitcher"));
    for (size_t i = 0; i < pageOrder.size(); ++i) {
        const DashboardPage page = pageOrder[i];
        auto *tab = new TabButton(t, tabSymbol(page), tabText(page), TabButton::Metrics{}, pageSwitcher);
        tab->setSelected(page == m_selectedPage);
        connect(tab, &QAbstractButton::clicked, this, [this, page] { selectPage(page); });
        pageSwitcher->row()->addWidget(tab);
        m_tabs[i] = tab;
    }
    topBar->addWidget(pageSwitcher);
    topBar->addSpacing(10);
    topBar->addStretch(1);

    auto *themeSwitcher = new SwitcherChrome(t, header);
    themeSwitcher->setObjectName(QStringLiteral("themeSwitcher"));
    themeSwitcher->setToolTip(QStringLiteral("切换主界面主题 / Toggle dashboard theme"));
    const struct
    {
        const char *text;
        const char *symbol;
        bool sport;
        double selectedOpacity;
    } themes[] = {{"Normal 模式", "macwindow", false, 0.2},
                  {"Sport 模式", "gauge.with.dots.needle.67percent", true, 0.32}};
    for (size_t i = 0; i < 2; ++i) {
        const auto &spec = themes[i];
        TabButton::Metrics metrics{9, 5, 0.72, 112, spec.selectedOpacity};
        auto *tab =
            new TabButton(t, QString::fromUtf8(spec.symbol), QString::fromUtf8(spec.text), metrics, themeSwitcher);
        tab->setSelected(spec.sport == m_sportThemeEnabled);
        const bool sport = spec.sport;
        connect(tab, &QAbstractButton::clicked, this, [this, sport] { setSportThemeEnabled(sport); });
        themeSwitcher->row()->addWidget(tab);
        m_themeTabs[i] = tab;
    }
    topBar->addWidget(themeSwitcher);
    auto *running =
        new StatusDot(t, QStringLiteral("运行中 / Active"), SystemColors::forDark(t.sportMode).green, header);
    running->setObjectName(QStringLiteral("runningIndicator"));
    topBar->addWidget(running);
    m_headerLayout->addLayout(topBar);

    m_contentLayout->addWidget(header);
    m_contentLayout->addStretch(1);

    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    showSelectedPage();
    fadeIn(m_content);
}

QWidget *DashboardView::makePage()
{
    const DashboardPageContext context{theme(), openCommunityAction()};
    switch (m_selectedPage) {
    case DashboardPage::cockpit: return new CockpitPage(m_state, theme());
    case DashboardPage::community: return m_pages->makeCommunityPage(context);
    case DashboardPage::poker: return m_pages->makePokerPage(context);
    case DashboardPage::shuihuCards: return m_pages->makeShuihuCardsPage(context);
    }
    return nullptr;
}

void DashboardView::showSelectedPage()
{
    for (QPointer<QWidget> *old : {&m_page, &m_pills}) {
        if (*old) {
            (*old)->hide();
            (*old)->deleteLater(); // a page's view lives only while it is selected
            *old = nullptr;
        }
    }
    const bool cockpit = m_selectedPage == DashboardPage::cockpit;
    m_headerLayout->setContentsMargins(10, 8, 10, cockpit ? 12 : 8);
    m_contentLayout->setSpacing(cockpit ? 16 : 8);
    if (cockpit) {
        auto *pills = new SummaryPillsGrid(m_state, theme(), m_headerLayout->parentWidget());
        pills->setObjectName(QStringLiteral("summaryPills"));
        m_headerLayout->addWidget(pills);
        pills->show();
        m_pills = pills;
    }
    QWidget *page = makePage();
    if (page) {
        page->setParent(m_content);
        m_contentLayout->insertWidget(1, page);
        page->show();
        m_page = page;
        fadeIn(page);
    }
}

void DashboardView::fadeIn(QWidget *widget)
{
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(animationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QPointer<QWidget> target(widget);
    QPointer<QGraphicsOpacityEffect> fade(effect);
    connect(animation, &QVariantAnimation::valueChanged, effect, [fade](const QVariant &v) {
        if (fade)
            fade->setOpacity(v.toDouble());
    });
    const auto finish = [target, fade] {
        if (target && fade && target->graphicsEffect() == fade)
            target->setGraphicsEffect(nullptr);
    };
    connect(animation, &QVariantAnimation::finished, this, finish);
    connect(animation, &QObject::destroyed, this, finish);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DashboardView::applyPalette()
{
    const QPalette palette = theme().widgetPalette();
    setPalette(palette);
    if (QWidget *w = window(); w && w != this)
        w->setPalette(palette);
}

bool DashboardView::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        if (QWidget *w = window(); w && w != this && w->palette() != palette())
            w->setPalette(palette());
    return QWidget::event(event);
}

void DashboardView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const CockpitTheme t = theme();
    m_background.draw(p, *this, event->region(), t.sportMode ? 1 : 0, [&t](QPainter &p, const QRectF &r) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, t.backgroundStart());
        g.setColorAt(1, t.backgroundEnd());
        p.fillRect(r, g);
    });
}
