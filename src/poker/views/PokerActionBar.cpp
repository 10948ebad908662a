/*
 * Builds the bottom strip of the poker page: the hand-strength labels, the raise slider and the
 * fold, call, raise and deal buttons, all refreshed on the game's changed signal.
 * PokerActionButton is a painted button that can stay enabled while it holds the focus even though
 * its action is unavailable, and its accessible interface reports the real state.
 * PokerKeyboardShortcuts maps the bare f, c, r and Return keys to the same actions through the
 * same gates. The raise amount keeps to a 50-point grid between a minimum raise and the largest
 * reachable target, and placeFocus moves the focus among the controls as they become available.
 */
#include "poker/views/PokerActionBar.h"

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerPalette.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"
#include "ui/SystemColors.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace PokerPaint;

namespace {

// Plain text only, so names and amounts are never read as markup. The colour is set through the
// palette's window-text role.
QLabel *makeLabel(const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// An action button as a reader knows it: a button named by its title, disabled
// while its action is not available even when it keeps the focus.
class ActionButtonAccessible final : public QAccessibleWidget
{
public:
    // The factory below creates this for every PokerActionButton.
    explicit ActionButtonAccessible(PokerActionButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        // An explicit accessible name wins; otherwise the title names the button.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Reports the button as disabled while its action is unavailable, even when the widget
        // stays enabled to hold the focus.
        s.disabled = s.disabled || !button()->isAvailable();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        // A press from assistive technology clicks only when the button is both enabled and
        // available; any other action goes to the base class.
        if (name != pressAction())
            QAccessibleWidget::doAction(name);
        else if (button()->isEnabled() && button()->isAvailable())
            button()->click();
    }

private:
    PokerActionButton *button() const { return static_cast<PokerActionButton *>(widget()); }
};

// Returns null for any other object, leaving Qt to find another interface.
QAccessibleInterface *actionButtonFactory(const QString &, QObject *object)
{
    if (auto *button = qobject_cast<PokerActionButton *>(object))
        return new ActionButtonAccessible(button);
    return nullptr;
}

} // namespace

// --- PokerActionButton ---

PokerActionButton::PokerActionButton(QString icon, QColor tint, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_tint(std::move(tint))
{
    // The factory is installed once per process, however many buttons are made.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(actionButtonFactory); });
    setFixedSize(88, 46);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab and pressed with Space; f, c, r and Return stay the
    // page's shortcuts, which the window matches before a focused button sees a key.
    setFocusPolicy(Qt::StrongFocus);
}

void PokerActionButton::setTitle(const QString &title)
{
    // Repaints only when the title actually changes.
    if (text() != title) {
        setText(title);
        update();
    }
}

void PokerActionButton::setAvailable(bool available)
{
    // Remembered so the code below can tell whether setEnabled changed anything Qt reports by
    // itself.
    const bool wasEnabled = isEnabled();
    const bool changed = available != m_available;
    m_available = available;
    // Disabling the focused widget would send Qt's focus on along the chain.
    setEnabled(available || window()->focusWidget() == this);
    // setEnabled above runs even when availability is unchanged, so a button that lost the focus
    // in the meantime is disabled here.
    if (!changed)
        return;
    update();
    // Covers a change of availability that left isEnabled as it was, such as a focused button
    // staying enabled.
    if (isEnabled() == wasEnabled) {
        // Qt tells readers of its own enabled state only.
        QAccessible::State states;
        states.disabled = true;
        QAccessibleStateChangeEvent event(this, states);
        QAccessible::updateAccessibility(&event);
    }
}

void PokerActionButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    // Gone elsewhere in the window (not with the window's activation): the
    // action that is not available is disabled now.
    if (!m_available && window()->focusWidget() != this)
        setEnabled(false);
}

void PokerActionButton::keyPressEvent(QKeyEvent *event)
{
    // When unavailable, the key goes to QWidget, so Space cannot press a button that is enabled
    // only to keep the focus.
    if (m_available)
        QAbstractButton::keyPressEvent(event);
    else
        QWidget::keyPressEvent(event); // no press
}

bool PokerActionButton::hitButton(const QPoint &pos) const
{
    // Mouse presses miss an unavailable button even while it is enabled.
    return m_available && QAbstractButton::hitButton(pos);
}

void PokerActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Drawn dimmed when the action is unavailable, even if the widget is enabled for the focus.
    const bool enabled = isEnabled() && m_available;
    p.setOpacity(enabled ? 1.0 : 0.52);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(white(enabled ? 0.18 : 0.06), 1));
    const QColor fill = enabled ? withOpacity(m_tint, 0.78) : white(0.08);
    p.setBrush(fill);
    p.drawPath(roundedRect(r, 8));
    // The focus ring takes the fill colour at the painter's current opacity.
    focusRing(p, *this, 8, withOpacity(fill, p.opacity()));

    // Icon and title, 3 apart, centred as one block.
    QFont titleFont = Fonts::font(10, QFont::Bold);
    double px = 10;
    const double maxWidth = width() - 8;
    // Shrinks the title by 0.25 px at a time, down to 7.2 px (72% of 10), until it fits the width
    // less 8. Text that still does not fit is elided below.
    while (px > 10 * 0.72 + 1e-9 && QFontMetricsF(titleFont).horizontalAdvance(text()) > maxWidth) {
        px = std::max(10 * 0.72, px - 0.25);
        Fonts::setPixelSize(titleFont, px);
    }
    const QFontMetricsF tm(titleFont);
    const double iconH = 15;
    // The block is the 15-pixel icon, a 3-pixel gap and one text line; top centres that block in
    // the button's height.
    const double blockH = iconH + 3 + tm.height();
    const double top = (height() - blockH) / 2;
    Symbols::draw(p, QRectF(0, top, width(), iconH), m_icon, 13, Qt::white);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    const QString title = tm.elidedText(text(), Qt::ElideRight, maxWidth);
    p.drawText(QRectF(4, top + iconH + 3, maxWidth, tm.height()), Qt::AlignCenter, title);
}

// --- PokerKeyboardShortcuts ---

PokerKeyboardShortcuts::PokerKeyboardShortcuts(std::shared_ptr<PokerGame> game, QObject *parent)
    : QObject(parent), m_game(std::move(game))
{}

void PokerKeyboardShortcuts::install(QWidget *page)
{
    // Window-level shortcuts owned by the page: they act wherever the focus is in
    // the page's window, and only while the page itself is shown (Qt enables a
    // shortcut only while its widget is visible). Without modifier keys: a
    // sequence of the bare key does not match the key pressed with a modifier (the
    // keypad's Enter falls back to the bare Enter).
    const auto add = [&](QKeySequence sequence, int key) {
        auto *shortcut = new QShortcut(sequence, page);
        shortcut->setContext(Qt::WindowShortcut);
        // Holding a key down repeats its action.
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, [this, key] { handleKey(key, Qt::NoModifier); });
    };
    add(QKeySequence(Qt::Key_F), Qt::Key_F);
    add(QKeySequence(Qt::Key_C), Qt::Key_C);
    add(QKeySequence(Qt::Key_R), Qt::Key_R);
    add(QKeySequence(Qt::Key_Return), Qt::Key_Return);
    add(QKeySequence(Qt::Key_Enter), Qt::Key_Enter);
}

bool PokerKeyboardShortcuts::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Only the keypad flag is ignored; any other modifier leaves the key unhandled.
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    PokerGame &game = *m_game;
    switch (key) {
    case Qt::Key_F:
        // Returns true even when the action cannot run, so the key still counts as handled.
        if (game.canAct())
            PokerActionBar::perform(game, PokerActionType::fold);
        return true;
    case Qt::Key_C:
        if (game.canAct())
            PokerActionBar::perform(game, PokerActionType::call);
        return true;
    case Qt::Key_R:
        // Raise uses raiseAvailable, which needs both a turn and room for a minimum raise.
        if (PokerActionBar::raiseAvailable(game))
            PokerActionBar::perform(game, PokerActionType::raise);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Deal needs both the bar's deal permission and a handler.
        if (m_canDeal && m_onDeal)
            m_onDeal();
        return true;
    default: return false;
    }
}

// --- PokerActionBar ---

PokerActionBar::PokerActionBar(std::shared_ptr<PokerGame> game, QWidget *parent)
    : QWidget(parent), m_game(std::move(game))
{
    // Lets the partly transparent black fill drawn in paintEvent show what lies behind the bar.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("牌局操作 / Actions"));
    const SystemColors &colors = SystemColors::dark();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto *handBox = new QWidget(this);
    handBox->setFixedWidth(175);
    auto *handColumn = new QVBoxLayout(handBox);
    handColumn->setContentsMargins(0, 0, 0, 0);
    handColumn->setSpacing(3);
    auto *handTitle = makeLabel(Fonts::font(10, QFont::DemiBold), white(0.48), handBox);
    handTitle->setText(QStringLiteral("当前牌力 / Hand"));
    m_handLabel = makeLabel(Fonts::font(15, QFont::Bold), Qt::white, handBox);
    m_handLabel->setObjectName(QStringLiteral("handLabel"));
    m_handHint = makeLabel(Fonts::font(10), white(0.52), handBox);
    m_handHint->setObjectName(QStringLiteral("handHint"));
    handColumn->addWidget(handTitle);
    handColumn->addWidget(m_handLabel);
    handColumn->addWidget(m_handHint);
    row->addWidget(handBox, 0, Qt::AlignVCenter);

    m_raiseControl = new QWidget(this);
    m_raiseControl->setObjectName(QStringLiteral("raiseControl"));
    auto *raiseColumn = new QVBoxLayout(m_raiseControl);
    raiseColumn->setContentsMargins(0, 0, 0, 0);
    raiseColumn->setSpacing(4);
    m_raiseCaption = makeLabel(Fonts::font(11, QFont::DemiBold, FontDesign::Rounded), pokerGold(), m_raiseControl);
    m_raiseCaption->setObjectName(QStringLiteral("raiseCaption"));
    m_slider = new QSlider(Qt::Horizontal, m_raiseControl);
    m_slider->setObjectName(QStringLiteral("raiseSlider"));
    m_slider->setMinimumWidth(120);
    m_slider->setMaximumWidth(200);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    focusOverlay(m_slider, 4);
    // The arrow keys step along the 50-point grid the raise amount keeps to.
    m_slider->setSingleStep(50);
    m_slider->setPageStep(50);
    QPalette sliderPalette = m_slider->palette();
    sliderPalette.setColor(QPalette::Highlight, colors.green);
    m_slider->setPalette(sliderPalette);
    raiseColumn->addWidget(m_raiseCaption);
    raiseColumn->addWidget(m_slider);
    row->addWidget(m_raiseControl, 0, Qt::AlignVCenter);
    m_raiseSpace = new QWidget(this);
    m_raiseSpace->setMinimumWidth(8);
    m_raiseSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretching spacer pushes the buttons to the right and takes up the room the raise
    // control leaves when it is hidden.
    row->addWidget(m_raiseSpace, 1);

    m_fold = new PokerActionButton(QStringLiteral("xmark"), colors.red, this);
    m_fold->setObjectName(QStringLiteral("foldButton"));
    m_fold->setTitle(QStringLiteral("弃牌 / Fold"));
    // The call button's title comes from the game in refresh.
    m_call = new PokerActionButton(QStringLiteral("checkmark"), colors.blue, this);
    m_call->setObjectName(QStringLiteral("callButton"));
    m_raise = new PokerActionButton(QStringLiteral("arrow.up"), colors.green, this);
    m_raise->setObjectName(QStringLiteral("raiseButton"));
    m_raise->setTitle(QStringLiteral("加注 / Raise"));
    m_deal = new PokerActionButton(QStringLiteral("rectangle.stack.fill"), colors.orange, this);
    m_deal->setObjectName(QStringLiteral("dealButton"));
    for (auto *b : {m_fold, m_call, m_raise, m_deal})
        row->addWidget(b, 0, Qt::AlignVCenter);

    // Clicks go through perform, the same turn check the keys use.
    connect(m_fold, &QAbstractButton::clicked, this, [this] { perform(*m_game, PokerActionType::fold); });
    connect(m_call, &QAbstractButton::clicked, this, [this] { perform(*m_game, PokerActionType::call); });
    connect(m_raise, &QAbstractButton::clicked, this, [this] { perform(*m_game, PokerActionType::raise); });
    connect(m_deal, &QAbstractButton::clicked, this, [this] {
        if (m_onDeal)
            m_onDeal();
    });
    // Slider moves reach the game only after raiseAmountFor snaps them to the grid and the range.
    // refresh blocks this signal while it sets the slider.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int v) { m_game->setRaiseAmount(raiseAmountFor(*m_game, v)); });
    // Every change in the game reruns refresh, which updates the texts, availability and focus.
    connect(m_game.get(), &PokerGame::changed, this, &PokerActionBar::refresh);
    refresh();
}

void PokerActionBar::setCanDeal(bool canDeal)
{
    m_canDeal = canDeal;
    // The focus is placed before the deal button's availability changes, so the focus can leave it
    // while it is still enabled.
    placeFocus(m_fold->isAvailable(), m_call->isAvailable(), m_raise->isAvailable(), canDeal, false);
    m_deal->setAvailable(canDeal);
}

void PokerActionBar::placeFocus(bool fold, bool call, bool raise, bool deal, bool newHand)
{
    QWidget *focus = QApplication::focusWidget();
    // Does nothing unless some widget has the focus and the bar is shown.
    if (!focus || !isVisible())
        return;
    // Focus outside the bar is pulled in only at a new hand and only within the same window. Focus
    // already on an available control, or on the slider while raise is available, stays where it
    // is.
    if (!isAncestorOf(focus)) {
        if (!newHand || focus->window() != window())
            return;
    } else if ((focus == m_fold && fold) || (focus == m_call && call) || (focus == m_raise && raise)
               || (focus == m_deal && deal) || (focus == m_slider && raise)) {
        return;
    }
    // Preference order: call, fold, raise, then deal.
    const std::pair<PokerActionButton *, bool> order[] = {
        {m_call, call}, {m_fold, fold}, {m_raise, raise}, {m_deal, deal}};
    for (const auto &[action, available] : order) {
        if (available) {
            // Available now, so that it can take the focus before the others change.
            action->setAvailable(true);
            action->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // None is: an action keeps the focus it has, and the slider, about to hide,
    // hands it to its action (still enabled, it keeps it).
    if (focus == m_slider)
        m_raise->setFocus(Qt::OtherFocusReason);
}

std::pair<double, double> PokerActionBar::raiseRange(const PokerGame &game)
{
    // Example: a level of 120 with a largest target of 1,030 gives lower 170 and upper 1,030
    // floored to 1,000. When the largest target is below lower, the range collapses to lower.
    const qint64 lower = std::max<qint64>(game.currentBet() + 50, 50);
    qint64 t = std::max<qint64>(game.currentBet() + 50, game.maxRaiseTarget());
    t = std::max<qint64>(t, 50);
    qint64 upper = t / 50 * 50;
    if (upper < lower)
        upper = lower;
    return {double(lower), double(upper)};
}

bool PokerActionBar::raiseAvailable(const PokerGame &game)
{
    // Needs a turn, and a largest target of at least the level plus 50 (50 at minimum), the same
    // lower bound raiseRange uses.
    return game.canAct() && game.maxRaiseTarget() >= std::max<qint64>(game.currentBet() + 50, 50);
}

double PokerActionBar::sliderValue(const PokerGame &game)
{
    const auto [lower, upper] = raiseRange(game);
    // Clamps the game's stored amount into the range without snapping it to the grid.
    return std::min(std::max(game.raiseAmount(), lower), upper);
}

double PokerActionBar::raiseAmountFor(const PokerGame &game, double v)
{
    const auto [lower, upper] = raiseRange(game);
    // Example: with a range of 170 to 1,000, a value of 163 rounds to 150 and is clamped up to
    // 170, and 987 rounds to 1,000. A lower bound off the grid, like 170, is kept as it is.
    const double grid = std::round(v / 50) * 50;
    return std::min(std::max(grid, lower), upper);
}

void PokerActionBar::perform(PokerGame &game, PokerActionType action)
{
    // Drops the action when it is not the human's turn, whether it came from a click or a key.
    if (!game.canAct())
        return;
    game.humanAction(action);
}

void PokerActionBar::refresh()
{
    const PokerGame &game = *m_game;
    m_handLabel->setText(game.handLabel());
    m_handHint->setText(game.handHint());
    const bool canAct = game.canAct();
    const bool raise = raiseAvailable(game);
    // A new hand number lets placeFocus pull the focus into the bar from elsewhere in the window.
    const bool newHand = game.handNo() != m_shownHand;
    m_shownHand = game.handNo();
    // Runs before availability is updated below, so the focus moves off a control before that
    // control can be disabled.
    placeFocus(canAct, canAct, raise, m_canDeal, newHand);
    m_raiseControl->setVisible(raise);
    if (raise) {
        const auto [lower, upper] = raiseRange(game);
        const double value = sliderValue(game);
        // Blocks valueChanged, so setting the range and value does not write an amount back to the
        // game.
        const QSignalBlocker block(m_slider);
        m_slider->setRange(int(lower), int(upper));
        m_slider->setValue(int(value));
        m_raiseCaption->setText(QStringLiteral("加注至 ") + QLocale().toString(qint64(value))
                                + QStringLiteral(" / Raise"));
        m_slider->setAccessibleName(m_raiseCaption->text());
    }
    m_fold->setAvailable(canAct);
    m_call->setAvailable(canAct);
    m_call->setTitle(game.callButtonTitle());
    m_raise->setAvailable(raise);
    // Titled Deal while the hand number is below 1, Next after that.
    m_deal->setTitle(game.handNo() < 1 ? QStringLiteral("发牌 / Deal") : QStringLiteral("下一手 / Next"));
    m_deal->setAvailable(m_canDeal);
}

void PokerActionBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Partly transparent black over the whole bar, with a faint 1-pixel line along the top edge.
    p.fillRect(rect(), black(0.28));
    p.fillRect(QRectF(0, 0, width(), 1), white(0.08));
}
