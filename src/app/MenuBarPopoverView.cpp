#include "app/MenuBarPopoverView.h"

#include "app/AppIcon.h"
#include "app/PopoverButtonStyle.h"
#include "app/StatusLevels.h"
#include "app/WindowSystem.h"
#include "desktop/DesktopColorScheme.h"
#include "monitoring/AppState.h"
#include "monitoring/TextFormatters.h"
#include "ui/Decoration.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/ShrinkingLabel.h"
#include "ui/Symbols.h"
#include "ui/SystemColors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

const SystemColors &colorsFor(const QWidget *w)
{
    return SystemColors::forDark(StatusLevels::isDark(w->palette()));
}

QColor faded(QColor c, double opacity)
{
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

QLabel *makeLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setTextColor(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

QIcon symbolIcon(const QString &name, double px, const QColor &color)
{
    QIcon icon;
    for (int scale : {1, 2}) {
        const int side = static_cast<int>(std::ceil(px)) * scale;
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        Symbols::draw(p, QRectF(0, 0, std::ceil(px), std::ceil(px)), name, px, color);
        p.end();
        pm.setDevicePixelRatio(scale);
        icon.addPixmap(pm);
    }
    return icon;
}

// The header: icon tile, the two names and the running badge. The tile and the
// badge's dot are decorations with places of their own in the rows (so the rows'
// spacing lies between them and the texts); only the texts reach a screen reader.
class PopoverHeader : public QWidget
{
public:
    explicit PopoverHeader(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto *tile = new Decoration(
            [this](QPainter &p, const QRectF &r) {
                p.setRenderHint(QPainter::Antialiasing);
                QPainterPath tilePath;
                tilePath.addRoundedRect(r, 8, 8);
                p.fillPath(tilePath, faded(colorsFor(this).controlBackground, 0.78));
                const QRectF iconRect = r.adjusted(4, 4, -4, -4);
                p.drawImage(iconRect, AppIcon::image(static_cast<int>(iconRect.width() * devicePixelRatioF())));
            },
            this);
        tile->setObjectName(QStringLiteral("iconTile"));
        tile->setFixedSize(32, 32);
        row->addWidget(tile, 0, Qt::AlignVCenter);

        auto *names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(makeLabel(QStringLiteral("岚舟"), Fonts::font(TextStyle::Headline), this));
        m_english = makeLabel(QStringLiteral("Tambrel"), Fonts::font(TextStyle::Caption2), this);
        names->addWidget(m_english);
        row->addLayout(names);
        row->addStretch(1);

        m_badge = new QWidget(this);
        m_badge->setObjectName(QStringLiteral("runningBadge"));
        auto *badgeRow = new QHBoxLayout(m_badge);
        badgeRow->setContentsMargins(8, 5, 8, 5);
        badgeRow->setSpacing(5);
        auto *dot = new Decoration(
            [this](QPainter &p, const QRectF &r) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(colorsFor(this).green);
                p.drawEllipse(r);
            },
            m_badge);
        dot->setObjectName(QStringLiteral("runningDot"));
        dot->setFixedSize(7, 7);
        badgeRow->addWidget(dot, 0, Qt::AlignVCenter);
        m_running = makeLabel(QStringLiteral("运行中"), Fonts::font(TextStyle::Caption2), m_badge);
        badgeRow->addWidget(m_running);
        row->addWidget(m_badge, 0, Qt::AlignVCenter);
        applyColors();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange)
            applyColors();
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath badgePath;
        badgePath.addRoundedRect(QRectF(m_badge->geometry()), 8, 8);
        p.fillPath(badgePath, faded(colorsFor(this).controlBackground, 0.62));
    }

private:
    // The texts in the light or dark system colours of the palette they sit on.
    void applyColors()
    {
        const SystemColors &colors = colorsFor(this);
        setTextColor(m_english, colors.secondaryLabel);
        setTextColor(m_running, colors.secondaryLabel);
    }

    QWidget *m_badge;
    QLabel *m_english;
    QLabel *m_running;
};

// The card's bar as a screen reader finds it: a progress bar named by what it
// measures and the value as the card shows it. The card paints it.
class CardBar : public QProgressBar
{
public:
    explicit CardBar(QWidget *parent) : QProgressBar(parent)
    {
        setRange(0, 1000);
        setTextVisible(false);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// ---- CockpitMetricCard ----

CockpitMetricCard::CockpitMetricCard(const MenuBarCockpitMetric &metric, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("card.") + metric.title);
    setMinimumHeight(72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(7);
    column->addStretch(1);

    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    m_title = makeLabel(metric.title, Fonts::font(TextStyle::Caption, QFont::DemiBold), this);
    m_subtitle = makeLabel(metric.subtitle, Fonts::font(TextStyle::Caption2), this);
    names->addWidget(m_title);
    names->addWidget(m_subtitle);
    top->addLayout(names);
    top->addSpacing(4);
    top->addStretch(1);
    m_value = new ShrinkingLabel(this);
    m_value->setObjectName(QStringLiteral("value"));
    m_value->setFont(Fonts::monospacedDigits(Fonts::pixelSize(TextStyle::Callout), QFont::DemiBold));
    m_value->setMinimumScale(0.72);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(m_value, 1, Qt::AlignTop);
    column->addLayout(top);

    // A widget, not a spacer item: a layout adds no spacing next to a spacer.
    m_bar = new CardBar(this);
    m_bar->setObjectName(QStringLiteral("bar"));
    m_bar->setFixedHeight(4);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_bar);
    column->addStretch(1);

    applyColors();
    setMetric(metric);
}

void CockpitMetricCard::applyColors()
{
    const SystemColors &colors = colorsFor(this);
    setTextColor(m_subtitle, colors.secondaryLabel);
    m_value->setColor(colors.label);
}

void CockpitMetricCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void CockpitMetricCard::setMetric(const MenuBarCockpitMetric &metric)
{
    const bool changed = !(metric == m_metric);
    m_metric = metric;
    m_title->setText(metric.title);
    m_subtitle->setText(metric.subtitle);
    m_value->setText(metric.value);
    // What the card shows, not the bar's fill: an absent figure reads "Not reported", not "0%".
    setAccessibleDescription(metric.value);
    m_bar->setValue(static_cast<int>(std::lround(std::clamp(metric.progress, 0.0, 1.0) * 1000)));
    QString shown = metric.value;
    m_bar->setFormat(shown.replace(QLatin1Char('%'), QStringLiteral("%%")));
    m_bar->setAccessibleName(metric.title + QLatin1Char(' ') + metric.subtitle + QStringLiteral(": ") + metric.value);
    if (changed)
        update();
}

QRectF CockpitMetricCard::barRect() const
{
    return QRectF(m_bar->geometry());
}

void CockpitMetricCard::paintEvent(QPaintEvent *)
{
    const SystemColors &colors = colorsFor(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, faded(colors.controlBackground, 0.72));
    p.setPen(QPen(faded(colors.separator, 0.24), 1));
    p.drawPath(path);

    // The small linear progress bar: a rounded track with the tinted fill.
    const QRectF track = barRect();
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 2, 2);
    p.fillPath(trackPath, faded(colors.label, 0.12));
    if (m_metric.progress > 0) {
        QRectF fill = track;
        fill.setWidth(track.width() * std::clamp(m_metric.progress, 0.0, 1.0));
        QPainterPath fillPath;
        fillPath.addRoundedRect(fill, std::min(2.0, fill.width() / 2), 2);
        p.fillPath(fillPath, m_metric.tint);
    }
}

// ---- MenuBarPopoverView ----

MenuBarPopoverView::MenuBarPopoverView(AppState &state, std::function<void()> openDashboard, QList<GridColumn> columns,
                                       QWidget *parent)
    : QWidget(parent), m_state(state), m_openDashboard(std::move(openDashboard))
{
    setFixedWidth(300);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    stack->addWidget(new PopoverHeader(this));

    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    if (columns.isEmpty())
        columns = {GridColumn{}};
    grid->setHorizontalSpacing(static_cast<int>(columns.first().spacing));
    for (int c = 0; c < columns.size(); ++c) {
        grid->setColumnMinimumWidth(c, static_cast<int>(columns[c].minimumWidth));
        grid->setColumnStretch(c, 1);
    }
    const auto metrics = menuBarCockpitMetrics();
    for (int i = 0; i < metrics.size(); ++i) {
        auto *card = new CockpitMetricCard(metrics[i], this);
        m_cards << card;
        grid->addWidget(card, i / columns.size(), i % columns.size());
    }
    stack->addLayout(grid);

    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setFixedHeight(1);
    stack->addWidget(m_divider);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    const QFont small = Fonts::font(TextStyle::Subheadline);
    m_open = new QPushButton(symbolIcon(QStringLiteral("gauge.with.dots.needle.bottom.50percent"), 12, Qt::white),
                             QStringLiteral("打开 / Open"), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setFont(small);
    m_open->setDefault(true);
    m_quit = new QPushButton(QStringLiteral("退出 / Quit"), this);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    m_quit->setFont(small);
    for (QPushButton *b : {m_open, m_quit}) {
        PopoverButtonStyle::apply(b);
        b->setIconSize(QSize(12, 12));
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    stack->addLayout(buttons);
    // The blue Open button would hide the style's own focus frame: both buttons
    // carry the application's mark, in the blue of the popover's appearance,
    // against the colour their faces are drawn in (the palette's, by their style).
    for (QPushButton *b : {m_open, m_quit})
        FocusRing::overlay(b, 4, [this, b] {
            return FocusRing::colours(colorsFor(this).blue, palette().color(QPalette::Window),
                                      b->palette().color(QPalette::Button));
        });
    applyColors();

    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_openDashboard)
            m_openDashboard();
    });
    connect(m_quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    connect(&m_state, &AppState::changed, this, &MenuBarPopoverView::stateChanged);
}

QList<MenuBarCockpitMetric> MenuBarPopoverView::menuBarCockpitMetrics() const
{
    return menuBarCockpitMetrics(m_state.system(), m_state.codexQuota(), colorsFor(this));
}

QList<MenuBarCockpitMetric> MenuBarPopoverView::menuBarCockpitMetrics(const SystemSnapshot &system,
                                                                      const CodexQuotaSnapshot &quota,
                                                                      const SystemColors &colors)
{
    const double diskUsed = StatusLevels::diskUsedPercent(system.diskCapacity);
    const auto tint = [&](StatusTone tone) { return StatusLevels::color(tone, colors); };
    return {
        {QStringLiteral("CPU"), QStringLiteral("处理器"), formatPercent(system.cpuUsage),
         StatusLevels::progress(system.cpuUsage), colors.blue},
        {QStringLiteral("Mem"), QStringLiteral("内存"), formatPercent(system.memoryUsedPercent),
         StatusLevels::progress(system.memoryUsedPercent), colors.teal},
        {QStringLiteral("Disk"), QStringLiteral("硬盘已用"), formatPercent(diskUsed), StatusLevels::progress(diskUsed),
         tint(StatusLevels::diskUsageTone(system.diskCapacity))},
        {QStringLiteral("Codex"), QStringLiteral("剩余额度"), formatPercent(quota.remainingPercent),
         StatusLevels::progress(quota.remainingPercent), tint(StatusLevels::codexQuotaTone(quota.remainingPercent))},
    };
}

// Hidden, the popover shows nothing: its cards take the figures when it opens.
void MenuBarPopoverView::stateChanged()
{
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    render();
}

void MenuBarPopoverView::showEvent(QShowEvent *event)
{
    if (m_stale)
        render();
    QWidget::showEvent(event);
}

// The divider, the buttons and the cards' tints in the light or dark system
// colours of the palette the view sits on.
void MenuBarPopoverView::applyColors()
{
    const SystemColors &colors = colorsFor(this);
    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::WindowText, colors.separator);
    m_divider->setPalette(dividerPalette);
    QPalette prominent = m_open->palette();
    prominent.setColor(QPalette::Button, colors.blue);
    prominent.setColor(QPalette::ButtonText, Qt::white);
    m_open->setPalette(prominent);
    m_quit->setIcon(symbolIcon(QStringLiteral("power"), 12, colors.label));
}

void MenuBarPopoverView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
        if (!m_cards.isEmpty())
            render();
    }
    QWidget::changeEvent(event);
}

void MenuBarPopoverView::render()
{
    m_stale = false;
    const auto metrics = menuBarCockpitMetrics();
    for (int i = 0; i < metrics.size() && i < m_cards.size(); ++i)
        m_cards[i]->setMetric(metrics[i]);
}

// ---- MenuBarPopover ----

MenuBarPopover::MenuBarPopover(MenuBarPopoverView *content)
    : QWidget(nullptr,
              WindowSystem::isWayland() ? Qt::Dialog | Qt::FramelessWindowHint : Qt::Popup | Qt::FramelessWindowHint),
      m_content(content), m_ownWindow(WindowSystem::isWayland())
{
    setObjectName(QStringLiteral("menuBarPopover"));
    // A screen reader names the window as the Wayland one is titled.
    setAccessibleName(ownWindowTitle);
    // Untitled, Qt would name the window after the application, as the dashboard
    // is named: a task list would show a second dashboard.
    if (m_ownWindow)
        setWindowTitle(ownWindowTitle);
    setAttribute(Qt::WA_TranslucentBackground);
    // A fixed size also tells a tiling compositor to float the window rather than tile it.
    setFixedSize(300, 300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    content->setParent(this);
    layout->addWidget(content);
    layout->addStretch(1);
}

QPoint MenuBarPopover::placement(const QRect &anchor, const QPoint &cursor, const QRect &screen, QSize size)
{
    QPoint at;
    if (anchor.isValid() && !anchor.isEmpty()) {
        at = QPoint(anchor.x() + anchor.width() / 2 - size.width() / 2, anchor.bottom() + 1 + 4);
        // A panel at the bottom of the screen: open upwards instead.
        if (screen.isValid() && at.y() + size.height() > screen.bottom() + 1)
            at.setY(anchor.top() - 4 - size.height());
    } else {
        at = QPoint(cursor.x() - size.width() / 2, cursor.y() + 8);
        if (screen.isValid() && at.y() + size.height() > screen.bottom() + 1)
            at.setY(cursor.y() - 8 - size.height());
    }
    if (screen.isValid()) {
        at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    }
    return at;
}

void MenuBarPopover::showRelativeTo(const QRect &anchor, QWidget *owner)
{
    if (!m_ownWindow) {
        const QPoint cursor = QCursor::pos();
        QScreen *screen = nullptr;
        if (anchor.isValid() && !anchor.isEmpty())
            screen = QGuiApplication::screenAt(anchor.center());
        if (!screen)
            screen = QGuiApplication::screenAt(cursor);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        move(placement(anchor, cursor, area, size()));
    }
    // A window of its own is placed by the compositor: Wayland tells a client
    // neither where its tray icon is nor where the pointer is outside its windows.
    // Its owner is told to the compositor when the window is mapped (a parent
    // toplevel), and a hidden popover is unmapped: the owner is set for each showing.
    if (m_ownWindow) {
        winId();
        if (QWindow *window = windowHandle())
            window->setTransientParent(owner && owner->window()->windowHandle() ? owner->window()->windowHandle()
                                                                                : nullptr);
    }
    m_hadFocus = false;
    show();
    raise();
    activateWindow();
}

bool MenuBarPopover::justClosed() const
{
    return m_closedAt.isValid() && m_closedAt.elapsed() < 250;
}

void MenuBarPopover::dismiss()
{
    m_dismissing = true;
    hide();
    m_dismissing = false;
}

void MenuBarPopover::hideEvent(QHideEvent *event)
{
    if (m_dismissing)
        m_closedAt.invalidate();
    else
        m_closedAt.start();
    m_hadFocus = false;
    QWidget::hideEvent(event);
}

void MenuBarPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopover::followColorScheme(DesktopColorScheme *scheme)
{
    if (m_colorScheme)
        disconnect(m_colorScheme, nullptr, this, nullptr);
    m_colorScheme = scheme;
    if (scheme)
        connect(scheme, &DesktopColorScheme::changed, this, &MenuBarPopover::applyColorScheme);
    applyColorScheme();
}

// The platform theme's palette when it is as light or dark as the desktop
// prefers (or the desktop says nothing); otherwise the system colours' own
// palette of the preferred appearance. Qt 6.4's themes do not follow the
// portal's preference by themselves.
void MenuBarPopover::applyColorScheme()
{
    const bool themeDark = StatusLevels::isDark(QGuiApplication::palette());
    bool dark = themeDark;
    if (m_colorScheme) {
        switch (m_colorScheme->scheme()) {
        case DesktopColorScheme::Scheme::PreferDark: dark = true; break;
        case DesktopColorScheme::Scheme::PreferLight: dark = false; break;
        case DesktopColorScheme::Scheme::NoPreference: break;
        }
    }
    setPalette(dark == themeDark ? QPalette() : SystemColors::palette(dark));
    update();
}

void MenuBarPopover::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && m_colorScheme)
        applyColorScheme();
    // A window of its own sees no click outside it: it closes when the focus
    // goes elsewhere, as a popup closes on a click elsewhere. A tray click that
    // took the focus on its way is then the click that closed it.
    if (event->type() == QEvent::ActivationChange && m_ownWindow && isVisible()) {
        if (isActiveWindow())
            m_hadFocus = true;
        else if (m_hadFocus)
            hide();
    }
    QWidget::changeEvent(event);
}

void MenuBarPopover::paintEvent(QPaintEvent *)
{
    // A translucent fill of the window colour stands in for the popover's material.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96);
    p.fillPath(path, fill);
    p.setPen(QPen(faded(colorsFor(this).separator, 2.0), 1));
    p.drawPath(path);
}
