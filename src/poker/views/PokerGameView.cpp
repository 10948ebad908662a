/*
 * Builds the poker page: a header of points, today's winnings, the daily-limit gauge, the hand
 * number, and sound and refresh buttons; the table and action bar beside a side panel; a
 * disclaimer; and three covers laid over the whole page. Static rules (canDeal, tableNotice,
 * cover, settlementErrorMessage, dailyLimitProgress) work on one PokerPageInputs snapshot, so
 * refresh decides everything from the same values. The store's and the game's changed signals lead
 * to refresh. A pending hand is settled by a coroutine that starts on a later event-loop turn;
 * m_settlingHandID keeps one settlement at a time, and QPointers let each coroutine notice a page
 * or store destroyed while it waits.
 */
#include "poker/views/PokerGameView.h"

#include "poker/PokerSoundPlayer.h"
#include "poker/engine/PokerGame.h"
#include "poker/views/PokerActionBar.h"
#include "poker/views/PokerPalette.h"
#include "poker/views/PokerResultOverlay.h"
#include "poker/views/PokerScoreMetric.h"
#include "poker/views/PokerSidePanel.h"
#include "poker/views/PokerTableView.h"
#include "poker/views/PokerWidgets.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"
#include "ui/SystemColors.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace PokerPaint;

namespace {

// A wrapped, centred text at most 420 wide: as wide as its longest line needs.
void setCardMessage(QLabel *label, const QString &text)
{
    label->setText(text);
    // The width is the text's one-line advance plus 4 px, clamped to 1..420. A 200 px message fits
    // on one line at 204; a 600 px one is held to 420 and wraps.
    const int natural = int(QFontMetricsF(label->font()).horizontalAdvance(text)) + 4;
    label->setFixedWidth(std::clamp(natural, 1, 420));
}

const SystemColors &colors()
{
    // Every colour on this page comes from the dark system palette, whatever appearance the
    // application uses.
    return SystemColors::dark();
}

// A borderless button showing one symbol in a 30 × 30 frame.
class SymbolButton final : public QAbstractButton
{
public:
    explicit SymbolButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setSymbol(const QString &name, const QColor &color)
    {
        // refresh sets the symbol on every pass; skipping unchanged values avoids repainting each
        // time.
        if (name == m_name && color == m_color)
            return;
        m_name = name;
        m_color = color;
        update();
    }
    QString symbol() const { return m_name; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A disabled button is drawn at 40 % opacity.
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        Symbols::draw(p, QRectF(rect()), m_name, 15, m_color);
        focusRing(p, *this, 8);
    }

private:
    QString m_name;
    QColor m_color;
};

// The capsule bar of the daily-limit gauge.
class GaugeBar final : public QWidget
{
public:
    explicit GaugeBar(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(7);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.1));
        p.drawPath(capsule(QRectF(rect())));
        // The fill is at least 3 px wide, so zero progress still shows a sliver. The gradient
        // spans the full bar, so the colour at the fill's end depends on the progress: green near
        // 0, orange near 1.
        const double w = std::max(width() * m_progress, 3.0);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, colors().green);
        g.setColorAt(0.5, colors().yellow);
        g.setColorAt(1, colors().orange);
        p.setBrush(g);
        p.drawPath(capsule(QRectF(0, 0, w, height())));
    }

private:
    double m_progress = 0;
};

// A cover over the whole page: black 0.62 and a card in the middle.
class CoverCard final : public QWidget
{
public:
    // The inner card is centred by the outer layout. paintEvent draws the card's background from
    // card->geometry(), so the card widget itself paints nothing.
    explicit CoverCard(QWidget *parent) : QWidget(parent)
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        card = new QWidget(this);
        outer->addWidget(card, 0, Qt::AlignCenter);
        column = new QVBoxLayout(card);
        column->setContentsMargins(28, 28, 28, 28);
        column->setSpacing(14);
        column->setAlignment(Qt::AlignHCenter);
    }
    QWidget *card;
    QVBoxLayout *column;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), black(0.62));
        const QRectF r = QRectF(card->geometry());
        shadow(p, r, 8, black(0.45), 24, QPointF(0, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0.08f, 0.095f, 0.11f));
        p.drawPath(roundedRect(r, 8));
        p.setPen(QPen(white(0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8));
    }
};

QWidget *verticalDivider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedSize(1, 42);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, white(0.1));
    line->setPalette(pal);
    return line;
}

// Runs fn on a later turn of the event loop.
void later(std::function<void()> fn)
{
    // A queued call on the application object runs fn once the current call chain has returned to
    // the event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

// --- pure rules ---

bool PokerGameView::canDeal(const PokerPageInputs &in)
{
    // Dealing needs every condition at once: signed in, status loaded, a balance and a daily
    // remainder of at least 1, the last hand finished, the game not locked and no hand waiting for
    // settlement.
    if (!in.isSignedIn)
        return false;
    if (!in.pokerStatus)
        return false;
    if (!in.account || in.account->pointsBalance < 1)
        return false;
    if (in.pokerStatus->dailyRemaining < 1)
        return false;
    if (!in.finished)
        return false;
    if (in.locked)
        return false;
    return !in.hasPendingSettlement;
}

std::optional<PokerTableNotice> PokerGameView::tableNotice(const PokerPageInputs &in)
{
    // The notices are checked in order of precedence: syncing (restoring, or signed in with no
    // status yet), then sign-in, then no points, then the daily limit. An unfinished, locked or
    // pending hand gives no notice; those only block canDeal.
    if (in.isRestoring || (in.isSignedIn && !in.pokerStatus))
        return PokerTableNotice{QStringLiteral("正在同步积分 / Syncing Points"),
                                QStringLiteral("正在读取账户余额与今日赢分记录。"),
                                QStringLiteral("arrow.triangle.2.circlepath"), colors().cyan};
    if (!in.isSignedIn)
        return PokerTableNotice{QStringLiteral("登录后进入积分牌桌 / Sign In to Play"),
                                QStringLiteral("牌桌直接使用岚舟账户积分，输完后不能继续游戏。"),
                                QStringLiteral("person.crop.circle.badge.exclamationmark"), colors().orange};
    if (!in.account || in.account->pointsBalance < 1)
        return PokerTableNotice{QStringLiteral("积分已用完 / No Points Left"),
                                QStringLiteral("保持岚舟运行可继续获得积分，余额大于 0 后即可再次发牌。"),
                                QStringLiteral("gauge.with.dots.needle.0percent"), colors().red};
    if (!in.pokerStatus || in.pokerStatus->dailyRemaining < 1)
        return PokerTableNotice{QStringLiteral("今日赢分已达 7,500 / Daily Limit Reached"),
                                QStringLiteral("为保持公平，今天不能再开始新牌局；额度将在中国时区次日 00:00 重置。"),
                                QStringLiteral("checkmark.seal.fill"), colors().green};
    return std::nullopt;
}

PokerGameView::Cover PokerGameView::cover(bool hasResult, bool hasPendingSettlement, bool isSignedIn, bool hasNotice)
{
    // A result outranks the pending card, and the pending card shows only while signed in. A
    // pending hand while signed out falls through to the notice.
    if (hasResult)
        return Cover::result;
    if (hasPendingSettlement && isSignedIn)
        return Cover::pendingSettlement;
    if (hasNotice)
        return Cover::notice;
    return Cover::none;
}

QString PokerGameView::settlementErrorMessage(const CommunityCallError &error)
{
    // An error that is not a service error is reported as a network failure. Only two server codes
    // get a message of their own; every other error gets the generic retry message.
    const std::optional<CommunityServiceError> service = serviceError(error);
    if (!service)
        return QStringLiteral("网络连接失败，请重试 / Network error. Please retry.");
    if (service->kind() == CommunityServiceError::Kind::server) {
        if (service->code() == QLatin1String("login_required"))
            return QStringLiteral("登录已失效，请重新登录 / Session expired. Please sign in again.");
        if (service->code() == QLatin1String("invalid_hand_delta"))
            return QStringLiteral("牌局数据未通过校验 / Hand result was rejected.");
    }
    return QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry.");
}

double PokerGameView::dailyLimitProgress(const std::optional<PokerPointsStatus> &status, qint64 fallback)
{
    // The status's limit is used when there is one, otherwise the fallback. A limit below 1 gives
    // 0, which avoids dividing by zero. With no status, the amount won counts as 0. Example: 3,000
    // won of 7,500 gives 0.4; winnings above the limit clamp to 1.
    const qint64 limit = status ? status->dailyLimit : fallback;
    if (limit < 1)
        return 0;
    const qint64 won = status ? status->dailyWon : 0;
    return std::clamp(double(won) / double(limit), 0.0, 1.0);
}

// --- the page ---

std::shared_ptr<PokerGame> PokerGameView::makeDefaultPokerGame()
{
    // Every game this helper makes has the sound player attached before it is returned.
    auto game = PokerGame::makeDefault();
    PokerSoundPlayer::attach(*game);
    return game;
}

PokerGameView::PokerGameView(CommunityAccountStore &account, std::shared_ptr<PokerGame> game,
                             std::function<void()> onOpenCommunity, qint64 dailyLimitFallback, double tableHeight,
                             double playAreaHeight, QWidget *parent)
    : QWidget(parent), m_store(&account), m_game(std::move(game)), m_onOpenCommunity(std::move(onOpenCommunity)),
      m_dailyLimitFallback(dailyLimitFallback), m_tableHeight(tableHeight), m_playAreaHeight(playAreaHeight)
{
    setFixedHeight(600);
    // A click on the page takes the focus (off a field elsewhere), but Tab
    // passes on to the page's buttons.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("积分牌桌 / Poker"));
    setAttribute(Qt::WA_TranslucentBackground);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildHeader());
    page->addWidget(makePokerDivider(white(0.09), this));

    auto *tableRow = new QWidget(this);
    // The row is the play area's height plus 24 for its 12 px top and bottom margins.
    tableRow->setFixedHeight(int(m_playAreaHeight) + 24);
    auto *row = new QHBoxLayout(tableRow);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto *play = new QWidget(tableRow);
    auto *playColumn = new QVBoxLayout(play);
    playColumn->setContentsMargins(0, 0, 0, 0);
    playColumn->setSpacing(8);
    m_table = new PokerTableView(m_game, play);
    m_table->setFixedHeight(int(m_tableHeight));
    m_actionBar = new PokerActionBar(m_game, play);
    m_actionBar->setFixedHeight(70);
    m_actionBar->setOnDeal([this] { deal(); });
    playColumn->addWidget(m_table);
    playColumn->addWidget(m_actionBar);
    playColumn->addStretch(1);
    m_sidePanel = new PokerSidePanel(m_game, false, tableRow);
    // The side panel is exactly the play area's height, beside the table and the 70 px action bar.
    m_sidePanel->setFixedSize(248, int(m_playAreaHeight));
    row->addWidget(play, 1, Qt::AlignTop);
    row->addWidget(m_sidePanel, 0, Qt::AlignTop);
    page->addWidget(tableRow);

    auto *disclaimer = makePokerLabel(Fonts::font(10), white(0.38), this);
    disclaimer->setText(QStringLiteral(
        "岚舟积分 · 仅供娱乐 · 不可兑换现金 / Tambrel points are for entertainment only and have no cash value"));
    disclaimer->setAlignment(Qt::AlignCenter);
    disclaimer->setContentsMargins(0, 0, 0, 10);
    page->addStretch(1);
    page->addWidget(disclaimer);

    // Covers, front to back in the order of precedence.
    m_noticeCover = buildNoticeCard();
    m_pendingCover = buildPendingCard();
    // The overlay's next button deals through deal(), which checks canDeal again; its retry button
    // goes through settlePendingHand.
    m_resultOverlay = new PokerResultOverlay(this);
    m_resultOverlay->setObjectName(QStringLiteral("resultOverlay"));
    m_resultOverlay->setOnNext([this] { deal(); });
    m_resultOverlay->setOnRetry([this] { settlePendingHand(); });

    m_shortcuts = new PokerKeyboardShortcuts(m_game, this);
    m_shortcuts->setOnDeal([this] { deal(); });
    // The shortcuts deal through the same deal() as the buttons, so a key cannot deal when a
    // button could not.
    m_shortcuts->install(this);

    // The current account id and balance are recorded first, so the first storeChanged compares
    // against real values and does not report a change that did not happen.
    if (m_store->account()) {
        m_accountId = m_store->account()->id;
        m_balance = m_store->account()->pointsBalance;
    }
    connect(m_store.data(), &CommunityAccountStore::changed, this, &PokerGameView::storeChanged);
    connect(m_game.get(), &PokerGame::changed, this, &PokerGameView::gameChanged);
    // A hand already pending when the page is built is recorded as seen, so gameChanged does not
    // settle it; refreshAndRestore settles it after the first show.
    m_seenPendingHand = pendingHandID(*m_game);
    refresh();
}

PokerGameView::~PokerGameView() = default;

QWidget *PokerGameView::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, black(0.24));
    header->setPalette(pal);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 5, 12, 5);
    row->setSpacing(0);

    m_pointsMetric = new PokerScoreMetric(QStringLiteral("person.crop.circle.fill"),
                                          QStringLiteral("账户积分 / Points"), Qt::white, header);
    m_pointsMetric->setObjectName(QStringLiteral("pointsMetric"));
    m_wonMetric = new PokerScoreMetric(QStringLiteral("chart.line.uptrend.xyaxis"),
                                       QStringLiteral("今日赢得 / Won Today"), colors().green, header);
    m_wonMetric->setObjectName(QStringLiteral("wonMetric"));
    m_handMetric = new PokerScoreMetric(QStringLiteral("rectangle.stack.fill"), QStringLiteral("牌局 / Hand"),
                                        colors().orange, header);
    m_handMetric->setObjectName(QStringLiteral("handMetric"));

    // refresh finds the bar by its object name "gaugeBar", so that name must stay as set here.
    m_gauge = new QWidget(header);
    m_gauge->setObjectName(QStringLiteral("dailyLimitGauge"));
    m_gauge->setMinimumHeight(66);
    m_gauge->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *gauge = new QVBoxLayout(m_gauge);
    gauge->setContentsMargins(16, 0, 16, 0);
    gauge->setSpacing(7);
    gauge->addStretch(1);
    auto *gaugeTop = new QHBoxLayout;
    gaugeTop->addWidget(new PokerIconLabel(QStringLiteral("gauge.with.dots.needle.67percent"),
                                           QStringLiteral("每日额度 / Daily Limit"), Fonts::font(11, QFont::DemiBold),
                                           white(0.55), false, m_gauge));
    gaugeTop->addStretch(1);
    m_gaugePercent = makePokerLabel(Fonts::font(12, QFont::Bold, FontDesign::Rounded), colors().orange, m_gauge);
    m_gaugePercent->setObjectName(QStringLiteral("gaugePercent"));
    gaugeTop->addWidget(m_gaugePercent);
    gauge->addLayout(gaugeTop);
    auto *bar = new GaugeBar(m_gauge);
    bar->setObjectName(QStringLiteral("gaugeBar"));
    gauge->addWidget(bar);
    m_gaugeRemaining = makePokerLabel(Fonts::font(11, QFont::Medium), white(0.78), m_gauge);
    m_gaugeRemaining->setObjectName(QStringLiteral("gaugeRemaining"));
    gauge->addWidget(m_gaugeRemaining);
    gauge->addStretch(1);

    auto *sound = new SymbolButton(header);
    sound->setObjectName(QStringLiteral("soundButton"));
    m_soundButton = sound;
    // The button only toggles the game's sound; its symbol and tool tip follow on the next
    // refresh.
    connect(sound, &QAbstractButton::clicked, this, [this] { m_game->toggleSound(); });
    auto *refreshButton = new SymbolButton(header);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setToolTip(QStringLiteral("同步积分 / Refresh points"));
    refreshButton->setAccessibleName(refreshButton->toolTip());
    m_refreshButton = refreshButton;
    connect(refreshButton, &QAbstractButton::clicked, this, [this] { refreshPoints(); });

    row->addWidget(m_pointsMetric, 1);
    row->addWidget(verticalDivider(header), 0, Qt::AlignVCenter);
    row->addWidget(m_wonMetric, 1);
    row->addWidget(verticalDivider(header), 0, Qt::AlignVCenter);
    row->addWidget(m_gauge, 1);
    row->addWidget(verticalDivider(header), 0, Qt::AlignVCenter);
    row->addWidget(m_handMetric, 1);
    row->addWidget(sound, 0, Qt::AlignVCenter);
    row->addWidget(refreshButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget *PokerGameView::buildNoticeCard()
{
    auto *cover = new CoverCard(this);
    cover->setObjectName(QStringLiteral("noticeCard"));
    // The notice card is built with placeholder content; refresh replaces the icon, title and
    // message.
    m_noticeIcon = new PokerSymbolView(QStringLiteral("person.crop.circle.badge.exclamationmark"), 34, colors().orange,
                                       cover->card);
    m_noticeIcon->setObjectName(QStringLiteral("noticeIcon"));
    m_noticeTitle = makePokerLabel(Fonts::font(TextStyle::Title2, QFont::Bold), Qt::white, cover->card);
    m_noticeTitle->setObjectName(QStringLiteral("noticeTitle"));
    m_noticeTitle->setAlignment(Qt::AlignCenter);
    m_noticeMessage = makePokerLabel(Fonts::font(TextStyle::Callout), white(0.68), cover->card, true);
    m_noticeMessage->setObjectName(QStringLiteral("noticeMessage"));
    m_noticeMessage->setAlignment(Qt::AlignCenter);
    auto *signIn = new PokerProminentButton(QStringLiteral("person.crop.circle.badge.checkmark"),
                                            QStringLiteral("前往登录 / Go to Sign In"), colors().blue,
                                            Fonts::font(13, QFont::DemiBold), cover->card);
    signIn->setObjectName(QStringLiteral("signInButton"));
    m_signInButton = signIn;
    connect(signIn, &QAbstractButton::clicked, this, [this] {
        // The callback is optional; without one the sign-in button does nothing.
        if (m_onOpenCommunity)
            m_onOpenCommunity();
    });
    cover->column->addWidget(m_noticeIcon, 0, Qt::AlignHCenter);
    cover->column->addWidget(m_noticeTitle, 0, Qt::AlignHCenter);
    cover->column->addWidget(m_noticeMessage, 0, Qt::AlignHCenter);
    cover->column->addWidget(signIn, 0, Qt::AlignHCenter);
    return cover;
}

QWidget *PokerGameView::buildPendingCard()
{
    auto *cover = new CoverCard(this);
    cover->setObjectName(QStringLiteral("pendingSettlementCard"));
    m_pendingIcon = new PokerSymbolView(QStringLiteral("arrow.triangle.2.circlepath"), 34, colors().cyan, cover->card);
    m_pendingIcon->setObjectName(QStringLiteral("pendingIcon"));
    auto *title = makePokerLabel(Fonts::font(TextStyle::Title2, QFont::Bold), Qt::white, cover->card);
    title->setText(QStringLiteral("正在恢复牌局结算 / Restoring Settlement"));
    title->setAlignment(Qt::AlignCenter);
    m_pendingMessage = makePokerLabel(Fonts::font(TextStyle::Callout), white(0.68), cover->card, true);
    m_pendingMessage->setObjectName(QStringLiteral("pendingMessage"));
    m_pendingMessage->setAlignment(Qt::AlignCenter);
    m_pendingSpinner = new PokerSpinner(cover->card);
    auto *retry = new PokerProminentButton(QStringLiteral("arrow.clockwise"), QStringLiteral("重试结算 / Retry"),
                                           colors().blue, Fonts::font(13), cover->card);
    retry->setObjectName(QStringLiteral("pendingRetryButton"));
    m_pendingRetry = retry;
    connect(retry, &QAbstractButton::clicked, this, [this] { settlePendingHand(); });
    cover->column->addWidget(m_pendingIcon, 0, Qt::AlignHCenter);
    cover->column->addWidget(title, 0, Qt::AlignHCenter);
    cover->column->addWidget(m_pendingMessage, 0, Qt::AlignHCenter);
    cover->column->addWidget(m_pendingSpinner, 0, Qt::AlignHCenter);
    cover->column->addWidget(retry, 0, Qt::AlignHCenter);
    return cover;
}

PokerPageInputs PokerGameView::inputs() const
{
    PokerPageInputs in;
    // Without a store, the sign-in and account fields stay as PokerPageInputs initialises them.
    if (m_store) {
        in.isSignedIn = m_store->isSignedIn();
        in.isRestoring = m_store->isRestoring();
        in.account = m_store->account();
        in.pokerStatus = m_store->pokerStatus();
    }
    in.finished = m_game->finished();
    in.locked = m_game->locked();
    in.hasPendingSettlement = m_game->pendingSettlement().has_value();
    return in;
}

bool PokerGameView::canDeal() const
{
    return canDeal(inputs());
}

void PokerGameView::deal()
{
    // Every deal path checks canDeal again here, so a stale button or key cannot start a hand. The
    // account is checked because startHand needs its balance and id.
    if (!canDeal() || !m_store || !m_store->account())
        return;
    const CommunityAccount account = *m_store->account();
    m_game->startHand(account.pointsBalance, account.id);
}

std::optional<PokerTableNotice> PokerGameView::tableNotice() const
{
    return tableNotice(inputs());
}

PokerGameView::Cover PokerGameView::cover() const
{
    return cover(m_game->lastResult().has_value(), m_game->pendingSettlement().has_value(),
                 m_store && m_store->isSignedIn(), tableNotice().has_value());
}

double PokerGameView::dailyLimitProgress() const
{
    return dailyLimitProgress(m_store ? m_store->pokerStatus() : std::nullopt, m_dailyLimitFallback);
}

void PokerGameView::settlePendingHand()
{
    // The refresh runs only when a settlement actually started, so the retry button is disabled
    // while the request is in flight.
    if (startSettlement())
        refresh();
}

bool PokerGameView::startSettlement()
{
    const auto &pending = m_game->pendingSettlement();
    // At most one settlement runs at a time. runSettlement clears m_settlingHandID when it ends.
    if (!pending || m_settlingHandID)
        return false;
    m_settlingHandID = pending->id;
    // The request starts on a later turn, outside whatever published the hand.
    later([page = QPointer<PokerGameView>(this), store = m_store, game = m_game, p = *pending] {
        runSettlement(page, store, game, p);
    });
    return true;
}

std::optional<QString> PokerGameView::pendingHandID(const PokerGame &game)
{
    const auto &pending = game.pendingSettlement();
    return pending ? std::optional<QString>(pending->id) : std::nullopt;
}

void PokerGameView::gameChanged()
{
    // A hand that has just ended, or one the account left pending, is settled at once.
    const std::optional<QString> pending = pendingHandID(*m_game);
    // std::exchange records the new id and returns the previous one. Settlement starts only for a
    // pending id that is present and differs from the last one seen, so repeated changed signals
    // for the same hand start nothing.
    if (std::exchange(m_seenPendingHand, pending) != pending && pending)
        startSettlement();
    refresh();
}

QCoro::Task<void> PokerGameView::runSettlement(QPointer<PokerGameView> page, QPointer<CommunityAccountStore> store,
                                               std::shared_ptr<PokerGame> game, PendingPokerSettlement pending)
{
    // The result starts as a cancellation error, so a store that is already gone still ends in
    // settlementFailed and the hand is not left silently unsettled.
    std::expected<PokerSettlementReceipt, CommunityCallError> result =
        std::unexpected(CommunityCallError(CommunityCancellation{}));
    if (store)
        result = co_await store->settlePokerHand(pending.id, pending.requestedDelta);
    if (result)
        game->applySettlement(*result);
    else
        game->settlementFailed(settlementErrorMessage(result.error()));
    // The page may have been destroyed during the await. Only a live page clears its in-flight id,
    // refreshes and emits settlementFinished.
    if (page) {
        page->m_settlingHandID.reset();
        page->refresh();
        emit page->settlementFinished();
    }
}

void PokerGameView::startRefreshAndRestore()
{
    refreshAndRestore(QPointer<PokerGameView>(this), m_store, m_game);
}

QCoro::Task<void> PokerGameView::refreshAndRestore(QPointer<PokerGameView> page, QPointer<CommunityAccountStore> store,
                                                   std::shared_ptr<PokerGame> game)
{
    if (!store)
        co_return;
    // A signed-out account leaves the game with a balance of 0. A signed-in one refreshes the
    // status first, then binds the game to the account, syncs the balance and settles any pending
    // hand.
    if (!store->isSignedIn()) {
        game->syncBalance(0);
    } else {
        co_await store->refreshPokerStatus();
        // The store is checked again because it may have been destroyed while refreshPokerStatus
        // was awaited.
        if (store && store->account()) {
            game->bindAccount(store->account()->id);
            game->syncBalance(store->account() ? store->account()->pointsBalance : 0);
            if (game->pendingSettlement() && page)
                page->settlePendingHand();
        }
    }
    // refreshAndRestoreFinished is emitted on every path except a store missing at the start.
    if (page)
        emit page->refreshAndRestoreFinished();
}

void PokerGameView::pointsBalanceChanged(std::optional<qint64> balance)
{
    // Signing out passes no balance, which the game receives as 0.
    m_game->syncBalance(balance.value_or(0));
}

void PokerGameView::refreshPoints()
{
    runRefresh(m_store, m_game);
}

// The same status refresh as refreshAndRestore, but without binding the account or settling a
// pending hand.
QCoro::Task<void> PokerGameView::runRefresh(QPointer<CommunityAccountStore> store, std::shared_ptr<PokerGame> game)
{
    if (!store)
        co_return;
    co_await store->refreshPokerStatus();
    // The store may have been destroyed during the await.
    if (!store)
        co_return;
    game->syncBalance(store->account() ? store->account()->pointsBalance : 0);
}

void PokerGameView::storeChanged()
{
    if (!m_store)
        return;
    const auto &account = m_store->account();
    const std::optional<QString> id = account ? std::optional<QString>(account->id) : std::nullopt;
    const std::optional<qint64> balance = account ? std::optional<qint64>(account->pointsBalance) : std::nullopt;
    // Both changes are measured against the values recorded on the previous call or in the
    // constructor.
    const bool idChanged = id != m_accountId;
    const bool balanceChanged = balance != m_balance;
    m_accountId = id;
    m_balance = balance;
    // Before the first show, showEvent runs the first refresh and restore, so a change of account
    // triggers one only after that.
    if (idChanged && m_shownOnce)
        startRefreshAndRestore();
    if (balanceChanged)
        pointsBalanceChanged(balance);
    // refresh runs on every store change, even when neither the id nor the balance changed, since
    // sign-in, restoring and syncing state also feed the page.
    refresh();
}

void PokerGameView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show takes the focus and starts the first refresh and restore.
    if (!m_shownOnce) {
        m_shownOnce = true;
        setFocus(Qt::OtherFocusReason);
        startRefreshAndRestore();
    }
}

void PokerGameView::refresh()
{
    const PokerPageInputs in = inputs();
    const bool dealable = canDeal(in);
    const std::optional<PokerTableNotice> notice = tableNotice(in);
    const PokerGame &game = *m_game;

    // The action bar and the shortcuts get the same answer, so a key works exactly when the Deal
    // button does.
    m_actionBar->setCanDeal(dealable);
    m_shortcuts->setCanDeal(dealable);

    // Header.
    m_pointsMetric->setValue(formatPoints(in.account ? in.account->pointsBalance : 0));
    m_wonMetric->setValue(formatPoints(in.pokerStatus ? in.pokerStatus->dailyWon : 0) + QStringLiteral(" / ")
                          + formatPoints(in.pokerStatus ? in.pokerStatus->dailyLimit : m_dailyLimitFallback));
    const double progress = dailyLimitProgress(in.pokerStatus, m_dailyLimitFallback);
    // The percentage is truncated: a progress of 0.999 shows 99 %.
    m_gaugePercent->setText(QString::number(int(progress * 100)) + QStringLiteral("%"));
    // The cast assumes the child named "gaugeBar" exists, as buildHeader creates it.
    static_cast<GaugeBar *>(m_gauge->findChild<QWidget *>(QStringLiteral("gaugeBar")))->setProgress(progress);
    const QString remaining = formatPoints(in.pokerStatus ? in.pokerStatus->dailyRemaining : 0);
    m_gaugeRemaining->setText(QStringLiteral("剩余 ") + remaining + QStringLiteral(" 分 / ") + remaining
                              + QStringLiteral(" remaining"));
    // Before the first hand (hand number 0) the metric shows READY.
    m_handMetric->setValue(game.handNo() == 0 ? QStringLiteral("READY")
                                              : QStringLiteral("#") + QString::number(game.handNo()));
    auto *sound = static_cast<SymbolButton *>(m_soundButton);
    if (game.soundOn()) {
        sound->setSymbol(QStringLiteral("speaker.wave.2.fill"), pokerGold());
        sound->setToolTip(QStringLiteral("关闭音效 / Mute sound"));
    } else {
        sound->setSymbol(QStringLiteral("speaker.slash.fill"), white(0.45));
        sound->setToolTip(QStringLiteral("开启音效 / Enable sound"));
    }
    sound->setAccessibleName(sound->toolTip());
    const bool syncing = m_store && m_store->isPokerSyncing();
    static_cast<SymbolButton *>(m_refreshButton)
        ->setSymbol(syncing ? QStringLiteral("hourglass") : QStringLiteral("arrow.clockwise"), white(0.8));
    // Points can be refreshed only while signed in, not already syncing, and between hands.
    m_refreshButton->setEnabled(in.isSignedIn && !syncing && game.finished());

    // Covers.
    const Cover c = cover(game.lastResult().has_value(), in.hasPendingSettlement, in.isSignedIn, notice.has_value());
    if (c == Cover::result) {
        PokerResultOverlayValues v;
        v.result = *game.lastResult();
        v.settlement = game.pendingSettlement();
        v.receiptMessage = game.settlementMessage();
        v.errorMessage = game.settlementError();
        v.canContinue = dealable;
        // Retry is offered only while a hand is pending and no settlement is in flight.
        v.canRetry = in.hasPendingSettlement && !m_settlingHandID;
        m_resultOverlay->setValues(v);
    }
    // The notice card is filled while it is the visible cover, and reset to empty text while there
    // is no notice. A notice hidden behind another cover keeps whatever it last showed.
    if (c == Cover::notice || !notice) {
        const PokerTableNotice shown = notice.value_or(PokerTableNotice{
            QString(), QString(), QStringLiteral("person.crop.circle.badge.exclamationmark"), colors().orange});
        m_noticeIcon->setSymbol(shown.icon, shown.tint);
        m_noticeTitle->setText(shown.title);
        setCardMessage(m_noticeMessage, shown.message);
        m_signInButton->setVisible(!in.isSignedIn);
    }
    if (c == Cover::pendingSettlement) {
        const auto &error = game.settlementError();
        if (error)
            m_pendingIcon->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), colors().orange);
        else
            m_pendingIcon->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"), colors().cyan);
        // An error replaces the default message, and the retry button takes the spinner's place.
        // Retry stays disabled while a settlement is in flight.
        setCardMessage(
            m_pendingMessage,
            error.value_or(QStringLiteral("上次牌局尚未完成服务器结算，完成前不能开始新牌局。/ The previous hand "
                                          "must settle before another can begin.")));
        m_pendingSpinner->setVisible(!error);
        m_pendingRetry->setVisible(error.has_value());
        m_pendingRetry->setEnabled(!m_settlingHandID);
    }
    // At most one cover is visible at a time, the one cover() chose.
    m_resultOverlay->setVisible(c == Cover::result);
    m_pendingCover->setVisible(c == Cover::pendingSettlement);
    m_noticeCover->setVisible(c == Cover::notice);
    layoutCovers();
    update();
}

void PokerGameView::layoutCovers()
{
    // Each cover is stretched over the page and raised in turn: notice, then pending, then result,
    // so the result overlay ends on top.
    for (QWidget *cover : {m_noticeCover, m_pendingCover, static_cast<QWidget *>(m_resultOverlay)}) {
        cover->setGeometry(rect());
        cover->raise();
    }
}

void PokerGameView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCovers();
}

void PokerGameView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting the rectangle by half a pixel puts the 1 px border on pixel centres.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor::fromRgbF(0.055f, 0.065f, 0.075f));
    g.setColorAt(1, QColor::fromRgbF(0.018f, 0.022f, 0.026f));
    p.setPen(QPen(white(0.1), 1));
    p.setBrush(g);
    p.drawPath(roundedRect(r, 8));
}
