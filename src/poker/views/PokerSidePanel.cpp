/*
 * Builds the column beside the table and keeps it in step with a shared PokerGame. The game's
 * logsChanged signal drives rebuildLog, which deletes every row and rebuilds them from the game's
 * log. The view scrolls to the newest row only when the number of entries changed. The game's
 * tipTextChanged signal drives refreshTip, which shows or hides the tip together with its divider.
 * The ranks toggle flips m_showRanks, shows or hides the list and animates the chevron between 0
 * and 90 degrees. Holding the game by shared_ptr keeps it alive for as long as the panel exists.
 */
#include "poker/views/PokerSidePanel.h"

#include "poker/engine/PokerGame.h"
#include "poker/engine/PokerHandEvaluator.h"
#include "poker/views/PokerPalette.h"
#include "poker/views/PokerWidgets.h"

#include "ui/Fonts.h"
#include "ui/SlimScrollBarStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace PokerPaint;

namespace {

// One log entry drawn as a small card: a bold gold title and, only when the entry has detail text,
// a dimmer second label beneath it.
class LogRow final : public QWidget
{
public:
    LogRow(const PokerLogEntry &entry, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("logRow"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 7, 8, 7);
        column->setSpacing(2);
        auto *title = makePokerLabel(Fonts::font(10, QFont::Bold), pokerGold(), this, true);
        title->setObjectName(QStringLiteral("logTitle"));
        title->setText(entry.title);
        column->addWidget(title);
        if (!entry.detail.isEmpty()) {
            auto *detail = makePokerLabel(Fonts::font(10), white(0.68), this, true);
            detail->setObjectName(QStringLiteral("logDetail"));
            detail->setText(entry.detail);
            column->addWidget(detail);
        }
    }

protected:
    // Paints only the faint rounded background; the labels in the layout draw over it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.045));
        p.drawPath(roundedRect(QRectF(rect()), 6));
    }
};

// A button with no painted face of its own: the label and chevron placed in its child layout
// supply what is seen, and its paint only adds the focus ring.
class RanksToggle final : public QAbstractButton
{
public:
    explicit RanksToggle(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setCheckable(true); // a reader tells whether the list is open
        setAccessibleName(QStringLiteral("牌型 / Hand Ranks"));
        setAccessibleDescription(QStringLiteral("九种牌型，从强到弱 / The nine hand categories, strongest first"));
    }
    // A fixed hint of 224 by 18 gives the row its height whatever the children report.
    QSize sizeHint() const override { return {224, 18}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        focusRing(p, *this, 5);
    }
};

} // namespace

PokerSidePanel::PokerSidePanel(std::shared_ptr<PokerGame> game, bool showRanks, QWidget *parent)
    : QWidget(parent), m_game(std::move(game)), m_showRanks(showRanks)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    column->addWidget(new PokerIconLabel(QStringLiteral("list.bullet.rectangle"), QStringLiteral("牌局记录 / Hand Log"),
                                         Fonts::font(13, QFont::Bold), Qt::white, false, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("logArea"));
    m_scroll->setAccessibleName(QStringLiteral("牌局记录 / Hand Log"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without auto-fill the viewport paints nothing, so the panel's dark fill shows through behind
    // the rows.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The viewport forwards the focus to the area, so both would tell readers
    // they hold it; a click on the log still focuses the area, its nearest Tab stop.
    m_scroll->viewport()->setFocusProxy(nullptr);
    m_logContent = new QWidget;
    m_logContent->setAutoFillBackground(false);
    m_logLayout = new QVBoxLayout(m_logContent);
    m_logLayout->setContentsMargins(0, 0, 0, 0);
    m_logLayout->setSpacing(6);
    m_scroll->setWidget(m_logContent);
    // The log lies on the panel's own background.
    m_logContent->setAutoFillBackground(false);
    // Clearing the Window and Base roles keeps the scroll area itself from painting an opaque
    // block over the panel.
    QPalette clear = m_scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    SlimScrollBarStyle::apply(m_scroll, Qt::white); // the panel is dark in both themes
    focusOverlay(m_scroll, 6);
    // Stretch factor 1 gives the log all the height the fixed parts leave, so opening the ranks
    // list or showing a tip makes the log shorter instead of making the panel taller.
    column->addWidget(m_scroll, 1);

    column->addWidget(makePokerDivider(white(0.10), this));

    // The ranks toggle: label, flexible space, chevron.
    auto *toggle = new RanksToggle(this);
    toggle->setObjectName(QStringLiteral("ranksToggle"));
    auto *toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    const QFont toggleFont = Fonts::font(11, QFont::DemiBold);
    auto *toggleLabel = new PokerIconLabel(QStringLiteral("info.circle"), QStringLiteral("牌型 / Hand Ranks"),
                                           toggleFont, Qt::white, false, toggle);
    // The label and chevron ignore the mouse, so a click anywhere on the row reaches the toggle
    // button itself.
    toggleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron = new PokerSymbolView(QStringLiteral("chevron.right"), 11, Qt::white, toggle);
    m_chevron->setObjectName(QStringLiteral("ranksChevron"));
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The chevron starts at its final angle (90 when open), so building the panel never plays the
    // animation.
    m_chevron->setRotation(m_showRanks ? 90 : 0);
    toggleRow->addWidget(toggleLabel);
    toggleRow->addStretch(1);
    toggleRow->addWidget(m_chevron);
    m_toggle = toggle;
    toggle->setChecked(m_showRanks);
    column->addWidget(toggle);

    m_ranks = new QWidget(this);
    m_ranks->setObjectName(QStringLiteral("ranksList"));
    auto *ranks = new QVBoxLayout(m_ranks);
    ranks->setContentsMargins(0, 0, 0, 0);
    ranks->setSpacing(4);
    // Counting down from 8 puts the strongest category first, numbered 9, and the weakest last,
    // numbered 1. handCategoryNames() must therefore hold at least nine entries.
    for (int index = 8; index >= 0; --index) {
        auto *row = new QWidget(m_ranks);
        row->setObjectName(QStringLiteral("rankRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(7);
        auto *number = makePokerLabel(Fonts::font(8, QFont::Bold), Qt::black, row);
        number->setObjectName(QStringLiteral("rankNumber"));
        number->setText(QString::number(index + 1));
        number->setAlignment(Qt::AlignCenter);
        number->setFixedSize(15, 15);
        // A radius of 7 on the 15 by 15 label turns the gold background into a round badge.
        number->setStyleSheet(
            QStringLiteral("background-color: %1; border-radius: 7px; color: black;").arg(pokerGold().name()));
        auto *name = makePokerLabel(Fonts::font(9), white(0.72), row);
        name->setObjectName(QStringLiteral("rankName"));
        name->setText(handCategoryNames().at(index));
        h->addWidget(number);
        h->addWidget(name, 1);
        ranks->addWidget(row);
    }
    m_ranks->setVisible(m_showRanks);
    column->addWidget(m_ranks);

    // The tip and its divider are hidden together by refreshTip whenever the tip text is empty.
    m_tipDivider = makePokerDivider(white(0.10), this);
    m_tip = new PokerIconLabel(QStringLiteral("lightbulb.fill"), QString(), Fonts::font(9), white(0.55), true, this);
    m_tip->setObjectName(QStringLiteral("tip"));
    column->addWidget(m_tipDivider);
    column->addWidget(m_tip);

    m_chevronAnimation = new QVariantAnimation(this);
    m_chevronAnimation->setDuration(180);
    m_chevronAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each interpolated value from the animation is written straight to the chevron's rotation.
    connect(m_chevronAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_chevron->setRotation(v.toDouble()); });
    // A click first flips the checkable button's own state; toggleRanks then flips m_showRanks and
    // sets the same checked state again, so the two stay equal.
    connect(toggle, &QAbstractButton::clicked, this, &PokerSidePanel::toggleRanks);

    // Using this as the context ends both connections when the panel is destroyed, even though the
    // shared game may live on.
    connect(m_game.get(), &PokerGame::logsChanged, this, &PokerSidePanel::rebuildLog);
    connect(m_game.get(), &PokerGame::tipTextChanged, this, &PokerSidePanel::refreshTip);
    // Taking the count before the first rebuild makes countChanged false there, so opening the
    // panel keeps the log at its top instead of scrolling.
    m_logCount = m_game->logs().size();
    rebuildLog();
    refreshTip();
}

// The animation restarts from the angle currently shown. For example, a second click while opening
// at 45 degrees turns the chevron from 45 back to 0 without a jump.
void PokerSidePanel::toggleRanks()
{
    m_showRanks = !m_showRanks;
    m_toggle->setChecked(m_showRanks);
    m_ranks->setVisible(m_showRanks);
    m_chevronAnimation->stop();
    m_chevronAnimation->setStartValue(m_chevron->rotation());
    m_chevronAnimation->setEndValue(m_showRanks ? 90.0 : 0.0);
    m_chevronAnimation->start();
}

void PokerSidePanel::rebuildLog()
{
    // Rows are rebuilt from the log; the engine keeps at most 120 entries.
    while (QLayoutItem *item = m_logLayout->takeAt(0)) {
        // The loop also takes the trailing stretch from the previous build; that item has no
        // widget, so only the item itself is freed.
        delete item->widget();
        delete item;
    }
    const auto &logs = m_game->logs();
    // An empty log shows a centred placeholder, pushed 42 pixels down, in place of rows.
    if (logs.empty()) {
        auto *empty = new QWidget(m_logContent);
        empty->setObjectName(QStringLiteral("logEmpty"));
        auto *v = new QVBoxLayout(empty);
        v->setContentsMargins(0, 42, 0, 0);
        v->setSpacing(7);
        auto *symbol = new PokerSymbolView(QStringLiteral("rectangle.stack"), 24, white(0.32), empty);
        auto *text = makePokerLabel(Fonts::font(11), white(0.32), empty);
        text->setText(QStringLiteral("等待发牌 / Ready"));
        v->addWidget(symbol, 0, Qt::AlignHCenter);
        v->addWidget(text, 0, Qt::AlignHCenter);
        m_logLayout->addWidget(empty);
    } else {
        for (const PokerLogEntry &entry : logs)
            m_logLayout->addWidget(new LogRow(entry, m_logContent));
    }
    // The final stretch packs the rows at the top when they do not fill the area.
    m_logLayout->addStretch(1);

    // Only a change in the number of entries scrolls. A rebuild with an unchanged count leaves the
    // reader's scroll position where it was.
    const bool countChanged = logs.size() != m_logCount;
    m_logCount = logs.size();
    if (countChanged && !logs.empty()) {
        // After the new rows are laid out, bring the last one to the bottom.
        QTimer::singleShot(0, this, [this] {
            m_logContent->adjustSize();
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
        });
    }
}

// An empty tip hides both the tip and the divider above it, so no stray line remains under the
// ranks list.
void PokerSidePanel::refreshTip()
{
    const QString tip = m_game->tipText();
    m_tip->setTitle(tip);
    m_tip->setVisible(!tip.isEmpty());
    m_tipDivider->setVisible(!tip.isEmpty());
}

// A translucent black fill darkens whatever lies behind the panel, and a one-pixel faint line down
// the left edge separates it from the table.
void PokerSidePanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), black(0.24));
    p.fillRect(QRectF(0, 0, 1, height()), white(0.08));
}
