/*
 * Builds the card shown over the table when a hand ends: a fixed-width card centred in a
 * translucent overlay, holding an icon, a title, a gold hand-type capsule and a pot line. Three
 * areas follow (failed with retry, syncing with spinner, settled with next hand), and setValues
 * shows exactly one of them, as chosen by settlementCase. The buttons forward clicks to callbacks
 * given later through setOnRetry and setOnNext. paintEvent dims the whole overlay and draws the
 * card's background, shadow and gold border beneath the card's child widgets.
 */
#include "poker/views/PokerResultOverlay.h"

#include "poker/views/PokerPalette.h"
#include "poker/views/PokerWidgets.h"

#include "ui/Fonts.h"
#include "ui/SystemColors.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

using namespace PokerPaint;

namespace {

// The hand type on a gold capsule.
class CapsuleLabel final : public QLabel
{
public:
    // Plain text keeps a hand-type string from being read as rich text. The horizontal margins
    // leave room for the capsule's round ends, and the black text is set to read on the gold fill.
    explicit CapsuleLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(Fonts::font(13, QFont::Bold));
        setContentsMargins(12, 5, 12, 5);
        setAlignment(Qt::AlignCenter);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(pokerGold());
            p.drawPath(capsule(QRectF(rect())));
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

PokerResultOverlay::PokerResultOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const SystemColors &colors = SystemColors::dark();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("resultCard"));
    // The width is fixed at 430 and the outer layout centres the card. paintEvent reads the card's
    // geometry to place the background it draws.
    m_card->setFixedWidth(430);
    outer->addWidget(m_card, 0, Qt::AlignCenter);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(13);

    m_icon = new PokerSymbolView(QStringLiteral("trophy.fill"), 40, pokerGold(), m_card);
    m_icon->setObjectName(QStringLiteral("resultIcon"));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = makePokerLabel(Fonts::font(24, QFont::Bold), Qt::white, m_card, true);
    m_title->setObjectName(QStringLiteral("resultTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);

    m_handType = new CapsuleLabel(m_card);
    m_handType->setObjectName(QStringLiteral("resultHandType"));
    column->addWidget(m_handType, 0, Qt::AlignHCenter);

    m_potLine = makePokerLabel(Fonts::font(12, QFont::Medium), white(0.66), m_card, true);
    m_potLine->setObjectName(QStringLiteral("resultPotLine"));
    m_potLine->setAlignment(Qt::AlignCenter);
    column->addWidget(m_potLine);

    // Failed: the error and the retry button.
    m_failedArea = new QWidget(m_card);
    auto *failed = new QVBoxLayout(m_failedArea);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(13);
    m_error = new PokerIconLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                                 Fonts::font(11, QFont::DemiBold), colors.orange, true, m_failedArea);
    m_error->setObjectName(QStringLiteral("resultError"));
    m_error->setCentered();
    m_retry = new PokerProminentButton(QStringLiteral("arrow.clockwise"), QStringLiteral("重试结算 / Retry"),
                                       colors.blue, Fonts::font(13), m_failedArea);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    failed->addWidget(m_error);
    failed->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addWidget(m_failedArea);

    // Syncing: a small progress indicator and the text.
    m_syncingArea = new QWidget(m_card);
    auto *syncing = new QHBoxLayout(m_syncingArea);
    syncing->setContentsMargins(0, 0, 0, 0);
    syncing->setSpacing(8);
    m_syncingText = makePokerLabel(Fonts::font(11, QFont::Medium), white(0.72), m_syncingArea);
    m_syncingText->setObjectName(QStringLiteral("resultSyncing"));
    syncing->addStretch(1);
    syncing->addWidget(new PokerSpinner(m_syncingArea), 0, Qt::AlignVCenter);
    syncing->addWidget(m_syncingText, 0, Qt::AlignVCenter);
    syncing->addStretch(1);
    column->addWidget(m_syncingArea);

    // Settled: the receipt and the next-hand button.
    m_settledArea = new QWidget(m_card);
    auto *settled = new QVBoxLayout(m_settledArea);
    settled->setContentsMargins(0, 0, 0, 0);
    settled->setSpacing(13);
    m_receipt = makePokerLabel(Fonts::font(11, QFont::Medium), colors.green, m_settledArea, true);
    m_receipt->setObjectName(QStringLiteral("resultReceipt"));
    m_receipt->setAlignment(Qt::AlignCenter);
    m_next = new PokerProminentButton(QStringLiteral("arrow.right"), QStringLiteral("下一手 / Next Hand"),
                                      colors.orange, Fonts::font(13, QFont::Bold), m_settledArea);
    m_next->setObjectName(QStringLiteral("nextHandButton"));
    settled->addWidget(m_receipt);
    settled->addWidget(m_next, 0, Qt::AlignHCenter);
    column->addWidget(m_settledArea);

    // The callback is checked at click time, so setOnRetry or setOnNext may come after
    // construction or never. A click with no callback does nothing.
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_onNext)
            m_onNext();
    });
}

PokerResultOverlay::SettlementCase PokerResultOverlay::settlementCase(const PokerResultOverlayValues &values)
{
    // The order decides ties. Values carrying both an error and a pending settlement show the
    // failed area with its retry, not the syncing one.
    if (values.errorMessage)
        return SettlementCase::failed;
    if (values.settlement)
        return SettlementCase::syncing;
    return SettlementCase::settled;
}

QString PokerResultOverlay::titleText(const PokerHandResult &result)
{
    return result.isYou ? QStringLiteral("你赢了这一手 / You Won") : result.winnerName + QStringLiteral(" 获胜 / Wins");
}

QString PokerResultOverlay::potLine(const PokerHandResult &result)
{
    // The pot is formatted by the default QLocale. For example, 12500 under an English locale
    // reads "底池 12,500 PTS · " followed by the reason.
    return QStringLiteral("底池 ") + QLocale().toString(result.potAmount) + QStringLiteral(" PTS · ") + result.reason;
}

void PokerResultOverlay::setValues(const PokerResultOverlayValues &values)
{
    const PokerHandResult &result = values.result;
    if (result.isYou)
        m_icon->setSymbol(QStringLiteral("trophy.fill"), pokerGold());
    else
        m_icon->setSymbol(QStringLiteral("flag.checkered"), white(0.82));
    m_title->setText(titleText(result));
    m_handType->setText(result.handType);
    m_potLine->setText(potLine(result));

    const SettlementCase c = settlementCase(values);
    m_failedArea->setVisible(c == SettlementCase::failed);
    m_syncingArea->setVisible(c == SettlementCase::syncing);
    m_settledArea->setVisible(c == SettlementCase::settled);
    // With no error the title is set to an empty string, so a message from an earlier failure does
    // not stay in the hidden area.
    m_error->setTitle(values.errorMessage.value_or(QString()));
    m_retry->setEnabled(values.canRetry);
    // One receiptMessage feeds both the syncing text and the receipt, each with its own default.
    // Only the area made visible above shows it.
    m_syncingText->setText(values.receiptMessage.value_or(QStringLiteral("正在同步积分 / Syncing points")));
    m_receipt->setText(values.receiptMessage.value_or(QStringLiteral("积分已同步 / Points synced")));
    m_next->setEnabled(values.canContinue);
    update();
}

void PokerResultOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A black fill at 66% opacity dims the table under the whole overlay before the card is drawn.
    p.fillRect(rect(), black(0.66));
    const QRectF card = QRectF(m_card->geometry());
    // The shadow is drawn before the card fill so it lies underneath. It spreads over 28 pixels
    // and is moved 14 pixels down.
    shadow(p, card, 8, black(0.55), 28, QPointF(0, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.07f, 0.085f, 0.10f));
    p.drawPath(roundedRect(card, 8));
    p.setPen(QPen(withOpacity(pokerGold(), 0.42), 1));
    p.setBrush(Qt::NoBrush);
    // The border path is inset by half a pixel so the 1-pixel antialiased line lands on whole
    // pixels inside the card's edge.
    p.drawPath(roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8));
}
