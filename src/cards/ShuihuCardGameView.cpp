/*
 * Builds the card game page: a stats bar, a draw panel with the card stage and draw button, an
 * album grid with a filter, and a disclaimer. The account, points and collection all live in
 * CommunityAccountStore. The view keeps only the selection, filter, last receipt, feedback text,
 * drawing flag and stage angle. render() pushes all of this into the child widgets and runs on
 * every store change and after each local change. Syncs and draws run as QCoro coroutines that
 * hold QPointers and check the page still exists after each await. The stage turns through
 * setCardRotation, which animates from the shown values to new targets.
 */
#include "cards/ShuihuCardGameView.h"

#include "cards/CardPainting.h"
#include "system/PreciseSleep.h"
#include "ui/Fonts.h"
#include "ui/SlimScrollBarStyle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>
#include <cmath>
#include <utility>

using namespace CardPainting;
using namespace std::chrono_literals;

namespace {

// The album's scroll area. After a Tab moves the focus on, a plain scroll area
// scrolls to show the widget that last had the focus inside it: here that is the
// whole grid, even when the focus has just left it, so the grid would jump to
// its middle. The grid scrolls itself, to show the card the keys move to.
class CollectionScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    // Calls QWidget's version directly, passing over QScrollArea's override, which is the one that
    // scrolls to the last focused child.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Plain text keeps card and store strings from being read as rich text. The colour is set through
// the label's WindowText palette entry.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

void setLabelColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A one-line title that keeps its font wherever it has room and is lowered
// (down to `minimumScale`) where the row it stands in is narrower: the album's
// header beside the 270-wide filter in a small window.
class FittedTitle final : public QLabel
{
public:
    // m_font is the natural font and is kept apart from the current font, which resizeEvent may
    // replace with a scaled copy.
    FittedTitle(const QString &text, const QFont &font, const QColor &colour, double minimumScale, QWidget *parent)
        : QLabel(text, parent), m_font(font), m_minimumScale(minimumScale)
    {
        setTextFormat(Qt::PlainText);
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        setPalette(palette);
    }

    // The width asked for is always the natural font's width, whatever font is current, so a
    // layout offers full size whenever it can.
    QSize sizeHint() const override { return {naturalWidth(), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        // The smallest width is the natural width at minimumScale, rounded up, plus 1: a 300-wide
        // title at 0.7 gives 211.
        return {int(std::ceil(naturalWidth() * m_minimumScale)) + 1, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Recomputed on every resize against the contents width. At scale 1 or more the natural
        // font comes back, and a new font is set only when it differs from the current one.
        const double scale = fittingScale(text(), m_font, contentsRect().width(), m_minimumScale);
        const QFont wanted = scale >= 1.0 ? m_font : scaled(m_font, scale);
        if (wanted != font())
            setFont(wanted);
    }

private:
    int naturalWidth() const
    {
        const QMargins m = contentsMargins();
        // Includes the contents margins, since sizeHint is compared with the whole label while
        // resizeEvent fits only the contents rectangle.
        return int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(text()))) + m.left() + m.right();
    }

    QFont m_font;
    double m_minimumScale;
};

// A 1×42 vertical line that separates the metrics in the stats bar.
QWidget *rule(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedSize(1, 42);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,36);"));
    return line;
}

QString panelStyle(const QString &name)
{
    // The id selector applies the rule only to the widget with that object name, not to the labels
    // and buttons inside the panel.
    return QStringLiteral("#%1 { background-color: rgba(255,255,255,143); border: 1px solid rgba(0,0,0,41); "
                          "border-radius: 6px; }")
        .arg(name);
}

} // namespace

ShuihuCardGameView::ShuihuCardGameView(std::function<void()> onOpenCommunity, QWidget *parent)
    : ShuihuCardGameView(CommunityAccountStore::shared(), std::move(onOpenCommunity), parent)
{}

// m_turn is parented to this view. build() runs before connect and render(), because render writes
// into the widgets that build creates.
ShuihuCardGameView::ShuihuCardGameView(CommunityAccountStore &store, std::function<void()> onOpenCommunity,
                                       QWidget *parent)
    : QWidget(parent), m_store(&store), m_onOpenCommunity(std::move(onOpenCommunity)),
      m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("shuihuCardGameView"));
    const auto &status = store.shuihuStatus();
    // Seeded from the current status, so later store changes ask for a default selection only when
    // the count really changes.
    m_seenUniqueCount = status ? std::optional<qint64>(status->uniqueCount) : std::nullopt;

    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setEasingCurve(QEasingCurve::InOutQuad);

    build();
    connect(&store, &CommunityAccountStore::changed, this, &ShuihuCardGameView::onStoreChanged);
    render();
}

ShuihuCardGameView::~ShuihuCardGameView() = default;

void ShuihuCardGameView::build()
{
    // 630 high; a taller draw panel (the sign-in link under the button) makes the
    // page grow rather than squeeze the stage.
    setMinimumHeight(630);
    // With a fixed vertical policy, the page keeps its own height and layouts around it cannot
    // stretch or squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The page paints its own parchment gradient, so text, base and tooltip colours are fixed to
    // light-theme values whatever the system theme is.
    QPalette light = palette();
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::ToolTipBase, Qt::white);
    light.setColor(QPalette::ToolTipText, Qt::black);
    setPalette(light);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    page->addWidget(statsBar());

    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,41);"));
    page->addWidget(divider);

    // Main row.
    auto *main = new QHBoxLayout();
    main->setContentsMargins(14, 14, 14, 14);
    main->setSpacing(14);

    main->addWidget(drawSlot());

    main->addWidget(collectionSlot(), 1);

    auto *mainRow = new QWidget(this);
    mainRow->setLayout(main);
    // 28 covers the row's 14-pixel top and bottom margins.
    mainRow->setMinimumHeight(int(contentHeight()) + 28);
    page->addWidget(mainRow);

    auto *disclaimer = plainLabel(
        QStringLiteral(
            "积分仅供娱乐且不可兑换现金。108 张卡出现概率相同；属性为依据小说事迹的相对评分，并非官方数值。 / Points have no cash value. All 108 cards have equal odds; ratings are editorial estimates based on the novel."),
        Fonts::font(10, QFont::Normal), black(0.48), this);
    disclaimer->setObjectName(QStringLiteral("disclaimer"));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    disclaimer->setContentsMargins(16, 0, 16, 10);
    // Stretch 1 gives any height left over to the disclaimer, so the rows above keep their sizes.
    page->addWidget(disclaimer, 1);
}

// The bar over the page: the points, the cards collected, today's draws, the
// progress through the album and the refresh button.
QWidget *ShuihuCardGameView::statsBar()
{
    auto *stats = new QWidget(this);
    stats->setObjectName(QStringLiteral("statsBar"));
    stats->setAttribute(Qt::WA_StyledBackground);
    stats->setStyleSheet(QStringLiteral("#statsBar { background-color: rgba(255,255,255,133); "
                                        "border-top-left-radius: 8px; border-top-right-radius: 8px; }"));
    auto *statsRow = new QHBoxLayout(stats);
    statsRow->setContentsMargins(0, 5, 0, 5);
    statsRow->setSpacing(0);
    m_points = new ShuihuScoreMetric(QStringLiteral("seal.fill"), QStringLiteral("账户积分 / Points"),
                                     rgb(0.68, 0.08, 0.08), stats);
    m_points->setObjectName(QStringLiteral("pointsMetric"));
    m_unique = new ShuihuScoreMetric(QStringLiteral("rectangle.stack.fill"), QStringLiteral("已集齐 / Unique"),
                                     rgb(0.05, 0.35, 0.32), stats);
    m_unique->setObjectName(QStringLiteral("uniqueMetric"));
    m_draws = new ShuihuScoreMetric(QStringLiteral("clock.fill"), QStringLiteral("今日抽卡 / Draws Today"),
                                    rgb(0.10, 0.28, 0.58), stats);
    m_draws->setObjectName(QStringLiteral("drawsMetric"));
    m_progress = new ShuihuProgressColumn(stats);
    m_progress->setObjectName(QStringLiteral("progressColumn"));
    m_refresh = new ShuihuSymbolButton(ShuihuSymbolButton::Style::borderless, stats);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setFixedSize(30, 30);
    m_refresh->setToolTip(QStringLiteral("同步卡册 / Refresh collection"));
    m_refresh->setAccessibleName(QStringLiteral("同步卡册 / Refresh collection"));
    // A click only asks the store to refresh; the new numbers arrive through the store's changed
    // signal and render().
    connect(m_refresh, &QAbstractButton::clicked, this, &ShuihuCardGameView::refreshCollection);
    statsRow->addWidget(m_points);
    statsRow->addWidget(rule(stats));
    statsRow->addWidget(m_unique);
    statsRow->addWidget(rule(stats));
    statsRow->addWidget(m_draws);
    statsRow->addWidget(rule(stats));
    // The progress column takes all width the three metrics and the button leave.
    statsRow->addWidget(m_progress, 1);
    statsRow->addWidget(m_refresh);
    statsRow->addSpacing(12);
    return stats;
}

// The draw panel at the left: its title and cost, the card stage, the status line,
// the draw button and the sign-in link, at the top of a slot of its own width.
QWidget *ShuihuCardGameView::drawSlot()
{
    auto *slot = new QWidget(this);
    // 350 fixed; the album slot beside it, with stretch 1, takes the rest of the row's width.
    slot->setFixedWidth(350);
    auto *drawSlotLayout = new QVBoxLayout(slot);
    drawSlotLayout->setContentsMargins(0, 0, 0, 0);
    auto *drawPanel = new QWidget(slot);
    drawPanel->setObjectName(QStringLiteral("drawPanel"));
    drawPanel->setAttribute(Qt::WA_StyledBackground);
    drawPanel->setStyleSheet(panelStyle(QStringLiteral("drawPanel")));
    auto *drawColumn = new QVBoxLayout(drawPanel);
    drawColumn->setContentsMargins(14, 14, 14, 14);
    drawColumn->setSpacing(11);

    auto *drawHeader = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(plainLabel(QStringLiteral("聚义抽卡台"), Fonts::font(19, QFont::Black, FontDesign::Rounded),
                                 Qt::black, drawPanel));
    titles->addWidget(plainLabel(QStringLiteral("HERO MUSTER · EQUAL ODDS"),
                                 Fonts::font(10, QFont::Bold, FontDesign::Monospaced), black(0.5), drawPanel));
    drawHeader->addLayout(titles);
    drawHeader->addStretch(1);
    auto *cost = plainLabel(QStringLiteral("★ ") + formatPoints(1000) + QStringLiteral(" 积分"),
                            Fonts::font(12, QFont::Bold, FontDesign::Monospaced), Qt::black, drawPanel);
    cost->setObjectName(QStringLiteral("costBadge"));
    cost->setContentsMargins(8, 5, 8, 5);
    // The badge hugs its text: one line of the 12-pixel font (its ascent and
    // descent, not the taller line box of the CJK fallback) with 5 above and
    // below and 8 on the sides; the row centres it instead of stretching it.
    {
        const QFontMetricsF metrics(cost->font());
        cost->setAlignment(Qt::AlignCenter);
        // Width is the text's advance plus 8 on each side. Height is ascent plus descent plus 5
        // above and below, both rounded up.
        cost->setFixedSize(int(std::ceil(metrics.horizontalAdvance(cost->text()))) + 16,
                           int(std::ceil(metrics.ascent() + metrics.descent())) + 10);
    }
    cost->setAttribute(Qt::WA_StyledBackground);
    cost->setStyleSheet(QStringLiteral("#costBadge { background-color: rgba(0,0,0,20); border-radius: 4px; }"));
    drawHeader->addWidget(cost, 0, Qt::AlignVCenter);
    drawColumn->addLayout(drawHeader);

    m_stage = new ShuihuCardStage(drawPanel);
    m_stage->setObjectName(QStringLiteral("cardStage"));
    // Centred at its own size rather than stretched to the panel's width.
    drawColumn->addWidget(m_stage, 0, Qt::AlignHCenter);

    m_status = plainLabel(QString(), Fonts::font(11, QFont::Medium), black(0.55), drawPanel);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    // The line keeps at least 30 pixels whether or not it has text.
    m_status->setMinimumHeight(30);
    drawColumn->addWidget(m_status);

    m_drawButton = new ShuihuSymbolButton(ShuihuSymbolButton::Style::prominent, drawPanel);
    m_drawButton->setObjectName(QStringLiteral("drawButton"));
    m_drawButton->setTint(rgb(0.70, 0.07, 0.06));
    m_drawButton->setFontPixels(14, QFont::Bold);
    m_drawButton->setMinimumHeight(36);
    connect(m_drawButton, &QAbstractButton::clicked, this, &ShuihuCardGameView::drawCard);
    drawColumn->addWidget(m_drawButton);

    m_signIn = new ShuihuSymbolButton(ShuihuSymbolButton::Style::link, drawPanel);
    m_signIn->setObjectName(QStringLiteral("signInLink"));
    m_signIn->setSymbol(QStringLiteral("person.crop.circle.badge.checkmark"));
    m_signIn->setText(QStringLiteral("前往登录 / Go to Sign In"));
    m_signIn->setFontPixels(12, QFont::Normal);
    connect(m_signIn, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty; a click then does nothing.
        if (m_onOpenCommunity)
            m_onOpenCommunity();
    });
    drawColumn->addWidget(m_signIn, 0, Qt::AlignHCenter);

    drawSlotLayout->addWidget(drawPanel);
    drawSlotLayout->addStretch(1);
    return slot;
}

// The album at the right: its title, the filter and the scrolling grid of cards.
QWidget *ShuihuCardGameView::collectionSlot()
{
    auto *slot = new QWidget(this);
    auto *collectionSlotLayout = new QVBoxLayout(slot);
    collectionSlotLayout->setContentsMargins(0, 0, 0, 0);
    auto *collectionPanel = new QWidget(slot);
    collectionPanel->setObjectName(QStringLiteral("collectionPanel"));
    collectionPanel->setAttribute(Qt::WA_StyledBackground);
    collectionPanel->setStyleSheet(panelStyle(QStringLiteral("collectionPanel")));
    auto *collectionColumn = new QVBoxLayout(collectionPanel);
    collectionColumn->setContentsMargins(14, 14, 14, 14);
    collectionColumn->setSpacing(10);
    auto *collectionHeader = new QHBoxLayout();
    auto *collectionTitles = new QVBoxLayout();
    collectionTitles->setSpacing(2);
    // In a small window the title gives way to the filter beside it, by its font size.
    auto *albumTitle = new FittedTitle(QStringLiteral("水浒一百单八将卡册 / Water Margin 108"),
                                       Fonts::font(17, QFont::Bold), Qt::black, 0.7, collectionPanel);
    albumTitle->setObjectName(QStringLiteral("albumTitle"));
    collectionTitles->addWidget(albumTitle);
    collectionTitles->addWidget(plainLabel(QStringLiteral("天罡 36 · 地煞 72 · 重复卡保留张数"),
                                           Fonts::font(10, QFont::Medium), black(0.5), collectionPanel));
    collectionHeader->addLayout(collectionTitles);
    collectionHeader->addStretch(1);
    QStringList segments;
    // Segment i is allFilters[i], and the index signal maps back through the same array, so
    // control and filter always agree.
    for (CollectionFilter f : ShuihuAlbum::allFilters)
        segments << ShuihuAlbum::segmentTitle(f);
    m_filterControl = new ShuihuSegmentedControl(segments, collectionPanel);
    m_filterControl->setObjectName(QStringLiteral("filterControl"));
    m_filterControl->setAccessibleName(QStringLiteral("筛选 / Filter"));
    connect(m_filterControl, &ShuihuSegmentedControl::currentIndexChanged, this,
            [this](int index) { setFilter(ShuihuAlbum::allFilters[size_t(index)]); });
    collectionHeader->addWidget(m_filterControl);
    collectionColumn->addLayout(collectionHeader);

    m_scroll = new CollectionScrollArea(collectionPanel);
    m_scroll->setObjectName(QStringLiteral("collectionScroll"));
    // Fixed at 400; the grid scrolls inside it rather than growing the page.
    m_scroll->setFixedHeight(400);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid is the Tab stop, not the area around it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Only the area and the grid are styled: a style-sheet rule that reached the
    // scroll bar would draw it in the style sheet's own old look.
    m_scroll->setStyleSheet(
        QStringLiteral("#collectionScroll { background-color: rgba(0,0,0,9); border: 1px solid rgba(0,0,0,26); "
                       "border-radius: 5px; } #collectionGrid { background: transparent; }"));
    // The album is parchment in both themes: the thumb is drawn in its dark ink.
    SlimScrollBarStyle::apply(m_scroll, Qt::black);
    // Created without a parent; setWidget makes the scroll area its owner.
    m_grid = new ShuihuCollectionGrid();
    m_grid->setObjectName(QStringLiteral("collectionGrid"));
    m_grid->setAccessibleName(QStringLiteral("卡册 / Collection"));
    m_scroll->setWidget(m_grid);
    // Neither the viewport nor the grid fills its background, so the tinted style of
    // collectionScroll shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_grid->setAutoFillBackground(false);
    connect(m_grid, &ShuihuCollectionGrid::cellClicked, this, &ShuihuCardGameView::selectCard);
    connect(m_grid, &ShuihuCollectionGrid::currentCellMoved, this, [this](const QRect &cell) {
        // Margins of half the cell plus 4 around its centre keep the whole cell, and 4 pixels
        // beyond it, in view.
        m_scroll->ensureVisible(cell.center().x(), cell.center().y(), cell.width() / 2 + 4, cell.height() / 2 + 4);
    });
    collectionColumn->addWidget(m_scroll);
    collectionSlotLayout->addWidget(collectionPanel);
    collectionSlotLayout->addStretch(1);
    return slot;
}

void ShuihuCardGameView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on pixel centres so it is drawn sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, rgb(0.94, 0.89, 0.72));
    gradient.setColorAt(1, rgb(0.84, 0.77, 0.58));
    const QPainterPath shape = roundedRect(r, 8);
    painter.fillPath(shape, gradient);
    painter.strokePath(shape, QPen(black(0.25), 1));
}

// ---- Computed values

std::optional<ShuihuCardDefinition> ShuihuCardGameView::featuredCard() const
{
    // Delegates to ShuihuAlbum, picking from the last receipt and the selected id.
    return ShuihuAlbum::featuredCard(m_lastReceipt, m_selectedCardID);
}

QColor ShuihuCardGameView::feedbackColor() const
{
    return ShuihuAlbum::feedbackColor(m_lastReceipt);
}

QString ShuihuCardGameView::drawStatusText() const
{
    return ShuihuAlbum::drawStatusText(ShuihuAlbum::StoreView::of(*m_store));
}

bool ShuihuCardGameView::canDraw() const
{
    // m_isDrawing is passed in, so a draw in progress blocks another one.
    return ShuihuAlbum::canDraw(ShuihuAlbum::StoreView::of(*m_store), m_isDrawing);
}

QList<ShuihuCardDefinition> ShuihuCardGameView::filteredCards() const
{
    return ShuihuAlbum::filteredCards(m_store->shuihuStatus(), m_filter);
}

// ---- Lifecycle

void ShuihuCardGameView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show loads; later shows leave the collection as it is, and account switches
    // are caught in onStoreChanged.
    if (m_loadedOnce)
        return;
    m_loadedOnce = true;
    const auto &account = m_store->account();
    m_syncedAccountKey = account ? std::optional(account->id) : std::nullopt;
    syncCollection();
}

void ShuihuCardGameView::onStoreChanged()
{
    // Before the first show no sync starts here. After it, any change of account id (sign-in,
    // sign-out or a switch) syncs once for the new key.
    if (m_loadedOnce) {
        const auto &account = m_store->account();
        const std::optional<QString> key = account ? std::optional(account->id) : std::nullopt;
        if (key != m_syncedAccountKey) {
            m_syncedAccountKey = key;
            syncCollection();
        }
    }
    const auto &status = m_store->shuihuStatus();
    const std::optional<qint64> unique = status ? std::optional(status->uniqueCount) : std::nullopt;
    if (m_seenUniqueCount != unique) {
        m_seenUniqueCount = unique;
        // A reaction to the change, run after the step that made it: a draw that
        // brings the first card selects it and turns the stage itself (animated)
        // before this default selection, which then finds a card selected.
        QMetaObject::invokeMethod(this, &ShuihuCardGameView::selectDefaultCard, Qt::QueuedConnection);
    }
    render();
}

QCoro::Task<void> ShuihuCardGameView::syncCollection()
{
    // A QPointer is passed so the coroutine can tell after its await whether the page was
    // destroyed.
    return runSync(QPointer(this));
}

QCoro::Task<void> ShuihuCardGameView::runSync(QPointer<ShuihuCardGameView> page)
{
    // Nothing happens for a signed-out store. The store is kept in its own QPointer before the
    // await, and the page is checked again after it.
    if (!page || !page->m_store || !page->m_store->isSignedIn())
        co_return;
    QPointer<CommunityAccountStore> store = page->m_store;
    co_await store->refreshShuihuStatus();
    if (page)
        page->selectDefaultCard();
}

QCoro::Task<void> ShuihuCardGameView::runRefresh(QPointer<CommunityAccountStore> store)
{
    // Only refreshes; selection and rendering follow from the store's changed signal through
    // onStoreChanged.
    if (store)
        co_await store->refreshShuihuStatus();
}

void ShuihuCardGameView::refreshCollection()
{
    runRefresh(m_store);
}

void ShuihuCardGameView::selectDefaultCard()
{
    // Does nothing when a card is already selected or no status has loaded. Otherwise it shows the
    // chosen card's face at once (180°, no animation).
    if (m_selectedCardID || !m_store->shuihuStatus())
        return;
    const auto id = ShuihuAlbum::defaultCardId(m_store->shuihuStatus());
    if (!id)
        return;
    m_selectedCardID = *id;
    setCardRotation(180, 0);
    render();
}

void ShuihuCardGameView::setFilter(CollectionFilter filter)
{
    // setCurrentIndex below may signal back into setFilter; this early return ends that second
    // call, since m_filter already holds the new value.
    if (m_filter == filter)
        return;
    m_filter = filter;
    const auto index = int(std::find(ShuihuAlbum::allFilters.begin(), ShuihuAlbum::allFilters.end(), filter)
                           - ShuihuAlbum::allFilters.begin());
    m_filterControl->setCurrentIndex(index);
    render();
}

void ShuihuCardGameView::selectCard(const ShuihuCardDefinition &card, qint64 copies)
{
    // Cells with no copies are not selectable. Clearing the receipt lets featuredCard fall back to
    // the selected id, and the face is shown at once.
    if (copies <= 0)
        return;
    m_selectedCardID = card.rank;
    m_lastReceipt.reset();
    setCardRotation(180, 0);
    m_feedback.reset();
    render();
}

// ---- Draw flow

void ShuihuCardGameView::drawCard()
{
    if (!canDraw())
        return;
    // Each click gets a fresh lower-case UUID without braces, which is passed to the store with
    // the draw request.
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    m_isDrawing = true;
    m_lastReceipt.reset();
    m_feedback.reset();
    // Turns the stage to its back (0°) over 180 ms while the request runs.
    setCardRotation(0, 180);
    // Read before render(), because render disables the button and Qt moves focus away from a
    // disabled widget.
    const bool drawHadFocus = m_drawButton->hasFocus();
    render();
    // The button is disabled while the draw runs, which moves its focus on to the
    // next widget; it comes back when the draw ends, unless the user moved it.
    m_focusAfterDraw = nullptr;
    if (drawHadFocus)
        m_focusAfterDraw = QApplication::focusWidget() ? QApplication::focusWidget() : m_drawButton;
    runDraw(QPointer(this), m_store, requestID);
}

QCoro::Task<void> ShuihuCardGameView::runDraw(QPointer<ShuihuCardGameView> page, QPointer<CommunityAccountStore> store,
                                              QString requestID)
{
    // Starts as a cancellation error, which stands as the result when the store no longer exists.
    std::expected<ShuihuDrawReceipt, CommunityCallError> result =
        std::unexpected(CommunityCallError(CommunityCancellation{}));
    if (store)
        result = co_await store->drawShuihuCard(requestID);
    if (!page)
        co_return;
    if (result) {
        page->m_lastReceipt = *result;
        page->m_selectedCardID = result->cardId;
        // Turns to the face over 620 ms; the 650 ms wait below lets the turn finish before the
        // feedback text appears and the button comes back.
        page->setCardRotation(180, 620);
        page->render();
        co_await PreciseSleep::sleepFor(650ms);
        if (!page)
            co_return;
        page->m_feedback = ShuihuAlbum::resultText(*result);
        page->m_isDrawing = false;
    } else {
        page->m_feedback = ShuihuAlbum::drawFailureText(result.error());
        // On failure the stage shows a face if one is still featured, otherwise the back, without
        // animation.
        page->setCardRotation(page->featuredCard() ? 180 : 0, 0);
        page->m_isDrawing = false;
    }
    page->render();
    page->restoreDrawFocus();
    // Emitted after both outcomes, once the page has rendered and focus has been handled.
    emit page->drawFinished();
}

void ShuihuCardGameView::restoreDrawFocus()
{
    // std::exchange clears the parked widget, so focus is restored at most once per draw.
    const QPointer<QWidget> parked = std::exchange(m_focusAfterDraw, nullptr);
    if (!parked || !m_drawButton->isEnabled() || !m_drawButton->isVisible())
        return;
    // Only while the focus is still where the disabled button left it.
    QWidget *now = QApplication::focusWidget();
    // Focus moves back only if it still rests where disabling left it, or nowhere at all when the
    // parked widget was the button itself.
    if (now == parked || (now == nullptr && parked == m_drawButton))
        m_drawButton->setFocus(Qt::OtherFocusReason);
}

// ---- Stage turn

void ShuihuCardGameView::setCardRotation(double degrees, int animationMs)
{
    m_cardRotation = degrees;
    const auto [targetBack, targetFace] = ShuihuCardStage::sideOpacities(degrees);
    // Stopping the animation and dropping its earlier handler means a new turn starts from the
    // angle and opacities shown at this moment, even in the middle of a turn.
    m_turn->stop();
    disconnect(m_turn, &QVariantAnimation::valueChanged, this, nullptr);
    if (animationMs <= 0) {
        m_shownAngle = degrees;
        m_shownBack = targetBack;
        m_shownFace = targetFace;
        updateStage();
        return;
    }
    const double fromAngle = m_shownAngle, fromBack = m_shownBack, fromFace = m_shownFace;
    m_turn->setDuration(animationMs);
    // The start values are captured by copy, and p runs from 0 to 1 along the ease curve. From 0°
    // to 180°, p = 0.5 shows 90°.
    connect(m_turn, &QVariantAnimation::valueChanged, this, [=, this](const QVariant &value) {
        const double p = value.toDouble();
        m_shownAngle = fromAngle + (degrees - fromAngle) * p;
        m_shownBack = fromBack + (targetBack - fromBack) * p;
        m_shownFace = fromFace + (targetFace - fromFace) * p;
        updateStage();
    });
    m_turn->start();
}

void ShuihuCardGameView::updateStage()
{
    m_stage->setTurn(m_shownAngle, m_shownBack, m_shownFace);
}

// ---- Rendering

void ShuihuCardGameView::render()
{
    const auto &store = *m_store;
    const auto &status = store.shuihuStatus();
    const auto &account = store.account();

    // Without an account or status, the bar shows 0 points, "0 / 108" and "0 / 10" draws.
    m_points->setValue(formatPoints(account ? account->pointsBalance : 0));
    m_unique->setValue(QString::number(status ? status->uniqueCount : 0) + QStringLiteral(" / 108"));
    m_draws->setValue(QString::number(status ? status->drawsUsed : 0) + QStringLiteral(" / ")
                      + QString::number(status ? status->dailyLimit : 10));
    m_progress->setProgress(status ? status->uniqueCount : 0, ShuihuAlbum::progressPercent(status),
                            ShuihuAlbum::rewardText(status));
    m_refresh->setSymbol(store.isShuihuSyncing() ? QStringLiteral("hourglass") : QStringLiteral("arrow.clockwise"));
    m_refresh->setEnabled(store.isSignedIn() && !store.isShuihuSyncing());

    const auto featured = featuredCard();
    // Copies are looked up only when a card is featured; with no card the stage gets 0 copies.
    m_stage->setFace(featured, featured ? ShuihuAlbum::stageCopies(status, m_lastReceipt, featured->rank) : 0);
    m_stage->setDrawing(m_isDrawing);
    updateStage();

    // Feedback from the last draw or failure takes the status line over from the generic status
    // text until it is cleared.
    if (m_feedback) {
        m_status->setText(*m_feedback);
        m_status->setFont(Fonts::font(11, QFont::DemiBold));
        setLabelColour(m_status, feedbackColor());
    } else {
        m_status->setText(drawStatusText());
        m_status->setFont(Fonts::font(11, QFont::Medium));
        setLabelColour(m_status, black(0.55));
    }

    if (m_isDrawing) {
        m_drawButton->setSymbol(QStringLiteral("sparkles"));
        m_drawButton->setText(QStringLiteral("聚义星光中… / Drawing…"));
    } else {
        m_drawButton->setSymbol(QStringLiteral("rectangle.stack.badge.plus"));
        m_drawButton->setText(QStringLiteral("消耗 1,000 积分抽一张 / Draw One Card"));
    }
    // canDraw already accounts for a running draw, so the button stays disabled until runDraw
    // clears m_isDrawing.
    m_drawButton->setEnabled(canDraw());
    m_signIn->setVisible(!store.isSignedIn());

    QList<ShuihuCollectionGrid::Cell> cells;
    for (const ShuihuCardDefinition &card : filteredCards())
        cells.append({card, ShuihuAlbum::ownedCopies(status, card.rank)});
    // The grid is reset only when a rank or copy count differs, so changes to points or the sync
    // flag leave the grid and its scroll position alone.
    const bool same = cells.size() == m_shownCells.size()
        && std::equal(cells.begin(), cells.end(), m_shownCells.begin(),
                      [](const auto &a, const auto &b) { return a.card.rank == b.card.rank && a.copies == b.copies; });
    if (!same) {
        m_shownCells = cells;
        m_grid->setCells(std::move(cells));
    }
    // Emitted at the end of every render, whether or not anything visible changed.
    emit stateChanged();
}
