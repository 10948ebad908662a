/*
 * Lays out the room's posts as one tall column whose height is every post's height plus 8-pixel
 * gaps, while only posts in or near view get widgets. setMessages reuses rows by id and starts
 * measureSome, which measures rows at the current width within 6 ms per event-loop turn; placeRows
 * then assigns tops from measured or estimated heights. placeRows and ancestor move, resize or
 * show events call updateRows, which makes widgets for rows in the wanted area at once and drops
 * the rest in a later turn. Both estimates and measurements come from metricsFor, which lays out
 * one hidden prototype row per width.
 */
#include "community/views/CommunityPostList.h"

#include "community/views/CommunityTexts.h"
#include "community/views/CommunityWidgets.h"
#include "system/WallClock.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// How long one turn of the event loop may spend measuring posts.
constexpr qint64 measureBudgetNs = 6'000'000;

// The rect is inset by half a pixel so the 1-pixel outline lands on pixel centres and stays inside
// the widget; corners have an 8-pixel radius.
void paintRowBox(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &outline)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

// One post: a rounded box in the field colours.
class RowBox : public QWidget
{
public:
    RowBox(const QColor &fill, const QColor &outline, QWidget *parent)
        : QWidget(parent), m_fill(fill), m_outline(outline)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRowBox(painter, QRectF(rect()), m_fill, m_outline);
    }

private:
    QColor m_fill;
    QColor m_outline;
};

// The post's menu button: the ellipsis symbol and nothing else (no frame, no
// menu arrow), with the focus mark while the keyboard brought it the focus.
class MenuButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

    QSize sizeHint() const override { return {19, 19}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect box(QPoint(0, 0), QSize(16, 16));
        // The 16×16 icon is centred in whatever rect the button gets; the button asks for 19×19,
        // but makeRow fixes its width at 18.
        icon().paint(&painter, QRect(rect().center() - box.center(), box.size()));
        FocusRing::paintIfShown(painter, *this, 5, {palette().color(QPalette::Highlight), QColor(Qt::white)});
    }
};

} // namespace

QString CommunityPostList::shownText(const QString &text)
{
    // Lengths here are UTF-16 units, so the limit is on storage, not on visible characters.
    if (text.size() <= maximumShownLength)
        return text;
    const QString head = text.left(maximumShownLength);
    // The last character of the head may have been cut in two: keep the ones before it.
    const int whole = CommunityTexts::characterCount(head) - 1;
    // For a 2500-unit post, head is its first 2000 units; if those hold n characters, kept is the
    // first n - 1 of them. A head of a single character is kept whole.
    QString kept = whole > 0 ? CommunityTexts::clampedText(head, whole) : head;
    // If clamping left nothing or ended on a high surrogate, fall back to the raw head, shortened
    // by one unit when it ends on an unpaired high surrogate.
    if (kept.isEmpty() || (kept.back().isHighSurrogate()))
        kept = head.left(head.back().isHighSurrogate() ? head.size() - 1 : head.size());
    // U+2026 is the ellipsis, so the result can be one unit longer than maximumShownLength.
    return kept + QChar(0x2026);
}

CommunityPostList::CommunityPostList(const CommunityPalette &palette, QWidget *parent)
    : QWidget(parent), m_palette(palette), m_textFont(Fonts::font(TextStyle::Callout)),
      m_lineSpacing(QFontMetricsF(m_textFont).lineSpacing())
{
    // Height-for-width lets the enclosing layout call heightForWidth at the width it offers.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_menuIcon = CommunityWidgets::symbolIcon(QStringLiteral("ellipsis"), 13, palette.secondaryText());
    // Both timers are zero-interval single shots: their work runs in the next turn of the event
    // loop, and starting a pending one just restarts it.
    m_fillTimer.setSingleShot(true);
    m_fillTimer.setInterval(0);
    connect(&m_fillTimer, &QTimer::timeout, this, [this] { makeAndDropRows(true); });
    m_measureTimer.setSingleShot(true);
    m_measureTimer.setInterval(0);
    connect(&m_measureTimer, &QTimer::timeout, this, &CommunityPostList::measureSome);
    watchAncestors();
}

CommunityPostList::~CommunityPostList() = default;

void CommunityPostList::setMessages(const QList<CommunityMessage> &messages)
{
    // Match the new posts to the rows by id; a changed post gets a new row.
    QHash<QString, qsizetype> byId;
    byId.reserve(qsizetype(m_rows.size()));
    // Inserting from the back means that for a duplicated id, the earliest row's index is the one
    // left in the hash.
    for (qsizetype i = qsizetype(m_rows.size()) - 1; i >= 0; --i)
        byId.insert(m_rows[size_t(i)].message.id, i);
    std::vector<bool> kept(m_rows.size(), false);
    std::vector<Row> rows;
    rows.reserve(size_t(messages.size()));
    for (const CommunityMessage &message : messages) {
        const auto found = byId.constFind(message.id);
        // An old row is reused at most once (kept), and only if the post compares equal. An edited
        // post therefore gets fresh text, name and units and loses its cached height.
        if (found != byId.constEnd() && !kept[size_t(*found)] && m_rows[size_t(*found)].message == message) {
            kept[size_t(*found)] = true;
            rows.push_back(std::move(m_rows[size_t(*found)]));
            continue;
        }
        Row row;
        row.message = message;
        row.text = shownText(message.text);
        row.name = shownText(message.displayName());
        // Each line break adds 40 units on top of its own one: a 100-unit text with 2 breaks gets
        // 180.
        row.units = int(row.text.size() + row.text.count(QLatin1Char('\n')) * 40);
        rows.push_back(std::move(row));
    }
    // Widgets of old rows that were not carried over are released; reused rows take their widgets
    // with them.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!kept[i])
            dropWidget(m_rows[i]);
    m_rows = std::move(rows);
    // Measuring restarts from the first row; measure returns at once for rows already measured at
    // this width.
    m_cursor = 0;
    measureSome();
}

void CommunityPostList::updateRelativeTimes()
{
    const QDateTime now = WallClock::now();
    for (const Row &row : m_rows) {
        // Rows without a widget are skipped; makeRow writes the current relative time when it
        // builds one.
        if (!row.widget)
            continue;
        if (auto *time = row.widget->findChild<CommunityText *>(QStringLiteral("messageTime")))
            time->setText(CommunityTexts::relativeTime(row.message.createdAt, now));
    }
}

// MARK: heights

const CommunityPostList::Metrics &CommunityPostList::metricsFor(int width) const
{
    // Two-entry cache: a hit in the second slot is swapped to the front, so on return the width
    // just asked for is in m_metrics[0].
    if (m_metrics[0].width == width)
        return m_metrics[0];
    if (m_metrics[1].width == width)
        std::swap(m_metrics[0], m_metrics[1]);
    if (m_metrics[0].width == width)
        return m_metrics[0];
    // The prototype is built once from a one-letter sample row, then detached from this widget so
    // it never shows in the column. const_cast is needed because makeRow is not const.
    if (!m_prototype) {
        Row sample;
        sample.message.id = QStringLiteral("prototype");
        sample.name = sample.text = QStringLiteral("x");
        m_prototype.reset(const_cast<CommunityPostList *>(this)->makeRow(sample));
        m_prototype->setParent(nullptr);
        // Polishing the row and each child applies style and fonts before any size is read.
        m_prototype->ensurePolished();
        for (QWidget *child : m_prototype->findChildren<QWidget *>())
            child->ensurePolished();
        m_prototypeText = m_prototype->findChild<CommunityText *>(QStringLiteral("messageText"));
    }
    QLayout *layout = m_prototype->layout();
    layout->invalidate();
    // With a one-letter text, the layout's height is the row's height with exactly one text line.
    const int oneLine = layout->heightForWidth(width);
    // Setting the geometry lays the children out, so the text widget's width read below is the
    // width the text wraps at.
    layout->setGeometry(QRect(0, 0, width, oneLine));
    Metrics metrics;
    metrics.width = width;
    // base is everything but the text: a 62-pixel one-line row with an 18-pixel line leaves a base
    // of 44.
    metrics.base = oneLine - CommunityText::linesHeight(1, m_textFont);
    metrics.textWidth = std::max(1, m_prototypeText->width());
    // Chinese text runs about twice as wide as the average Latin letter.
    metrics.unitsPerLine = std::max(1.0, metrics.textWidth / (QFontMetricsF(m_textFont).averageCharWidth() * 1.6));
    // The previous front entry moves to the second slot, and the older one is discarded.
    m_metrics[1] = m_metrics[0];
    m_metrics[0] = metrics;
    return m_metrics[0];
}

// As CommunityText counts it.
int CommunityPostList::textHeight(int lines) const
{
    // Fewer than one line still takes one line, and the product is rounded up: 4 lines at
    // 17.5-pixel spacing take 70 pixels.
    return int(std::ceil(std::max(lines, 1) * m_lineSpacing));
}

int CommunityPostList::estimatedHeight(const Row &row, int width) const
{
    const Metrics &metrics = metricsFor(width);
    // Lines are units over unitsPerLine, rounded up: 180 units at 50 per line gives 4 lines.
    const int lines = int(std::ceil(row.units / metrics.unitsPerLine));
    return metrics.base + textHeight(lines);
}

int CommunityPostList::measuredHeight(const Row &row, int width) const
{
    const Metrics &metrics = metricsFor(width);
    // The real wrap of the shown text at the prototype's text width; it is slower than the
    // estimate, so measureSome paces it.
    const int lines = CommunityText::lineCount(row.text, m_textFont, metrics.textWidth, 0, false);
    return metrics.base + textHeight(lines);
}

void CommunityPostList::measure(Row &row)
{
    // A row already measured at the current width keeps its height.
    if (row.width == width())
        return;
    row.height = measuredHeight(row, width());
    row.width = width();
}

int CommunityPostList::heightForWidth(int width) const
{
    // Returning early for an empty list keeps m_rows.size() - 1 below from wrapping around.
    if (m_rows.empty())
        return 0;
    // At the current width, placeRows has already summed the heights into m_total.
    if (width == this->width() && width > 0)
        return m_total;
    // Summed in 64 bits and clamped to QWIDGETSIZE_MAX. Rows measured at this width use their
    // height, the others an estimate: rows of 100, 120 and 80 give 300 + 2 × 8 = 316.
    qint64 total = qint64(rowSpacing) * qint64(m_rows.size() - 1);
    for (const Row &row : m_rows)
        total += row.width == width ? row.height : estimatedHeight(row, width);
    return int(std::min<qint64>(total, QWIDGETSIZE_MAX));
}

QSize CommunityPostList::sizeHint() const
{
    // Before the first layout the width is 0, so the hint is computed at 200.
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

QSize CommunityPostList::minimumSizeHint() const
{
    return {100, 0};
}

// Measures rows at the current width until the turn's budget is spent, then
// goes on in a later turn. Unmeasured rows are placed at estimated heights.
void CommunityPostList::measureSome()
{
    if (width() > 0) {
        QElapsedTimer clock;
        clock.start();
        // Each batch is cut off once 6 ms have passed; m_measureTimer carries the rest into later
        // turns.
        while (m_cursor < qsizetype(m_rows.size()) && clock.nsecsElapsed() < measureBudgetNs)
            measure(m_rows[size_t(m_cursor++)]);
    }
    // Rows are placed on every call, so each measured batch takes effect at once.
    placeRows();
    // At width 0 no timer is started; the next width change reaches measureSome through
    // resizeEvent.
    if (width() > 0 && m_cursor < qsizetype(m_rows.size()))
        m_measureTimer.start();
}

void CommunityPostList::placeRows()
{
    if (width() <= 0) {
        // Not laid out yet: the layout asks for heights at the width it offers.
        updateGeometry();
        return;
    }
    const int w = width();
    int previous = m_total;
    qint64 top = 0;
    for (Row &row : m_rows) {
        row.top = int(std::min<qint64>(top, QWIDGETSIZE_MAX));
        // An unmeasured row stores the estimate in height but keeps its old width, so measure
        // still replaces the estimate later.
        const int height = row.width == w ? row.height : estimatedHeight(row, w);
        if (row.width != w)
            row.height = height;
        top += height + rowSpacing;
    }
    // The total leaves out the gap after the last row and is clamped like the tops.
    m_total = m_rows.empty() ? 0 : int(std::min<qint64>(top - rowSpacing, QWIDGETSIZE_MAX));
    // The layout is told only when the total changed or the widget's height does not match it yet.
    if (m_total != previous || height() != m_total)
        updateGeometry();
    updateRows();
    update();
}

// MARK: the rows that exist

QRect CommunityPostList::seenArea() const
{
    // An empty result makes the wanted area empty too, so no row is made and a dropping pass drops
    // every widget.
    if (!isVisible() || width() <= 0)
        return {};
    // What the ancestors let through, in this widget's coordinates.
    QRect seen(QPoint(0, 0), QSize(width(), std::max(height(), m_total)));
    for (const QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // Each ancestor's rect is mapped into this widget's coordinates and intersected: a list
        // shifted 1200 pixels up inside a 500-pixel viewport sees y 1200 to 1699.
        seen &= QRect(-mapTo(ancestor, QPoint(0, 0)), ancestor->size());
        if (ancestor->isWindow())
            break;
    }
    return seen;
}

void CommunityPostList::updateRows()
{
    // This pass only makes and repositions rows; nothing is dropped here.
    makeAndDropRows(false);
    // Rows that left the view go in a later turn, once every layout has
    // settled: halfway through one, the geometry says too little.
    m_fillTimer.start();
}

void CommunityPostList::makeAndDropRows(bool dropping)
{
    // Guards against re-entry: geometry set below can trigger an ancestor's move or resize event,
    // which comes back through updateRows.
    if (m_updating)
        return;
    m_updating = true;
    QElapsedTimer clock;
    clock.start();
    const QRect seen = seenArea();
    // Half a screen more on each side, so that the keyboard can move on to
    // the next post and a short scroll finds its rows made.
    const QRect wanted = seen.isEmpty()
        ? QRect()
        : seen.adjusted(0, -std::max(seen.height() / 2, 200), 0, std::max(seen.height() / 2, 200));
    // A row reaches an area when its span overlaps it, and an empty area reaches no row. With a
    // 600-pixel view, the wanted area adds 300 above and below; with 300 pixels, it adds the
    // minimum of 200.
    const auto reaches = [](const Row &row, const QRect &area) {
        return !area.isEmpty() && row.top + row.height >= area.top() && row.top <= area.bottom();
    };
    // Rows about to be made are measured first; that moves the ones below them.
    auto first = std::partition_point(m_rows.begin(), m_rows.end(),
                                      [&](const Row &row) { return row.top + row.height < wanted.top(); });
    // The search above relies on tops growing row by row; moved records whether any row in the
    // wanted range had only an estimate.
    bool moved = false;
    for (auto it = first; !wanted.isEmpty() && it != m_rows.end() && it->top <= wanted.bottom(); ++it) {
        if (it->width != width()) {
            measure(*it);
            moved = true;
        }
    }
    // Measuring changed heights, so every top is recomputed, and the layout is told if the total
    // changed.
    if (moved) {
        qint64 top = 0;
        for (Row &row : m_rows) {
            row.top = int(std::min<qint64>(top, QWIDGETSIZE_MAX));
            top += row.height + rowSpacing;
        }
        const int total = m_rows.empty() ? 0 : int(std::min<qint64>(top - rowSpacing, QWIDGETSIZE_MAX));
        if (total != m_total) {
            m_total = total;
            updateGeometry();
        }
    }
    const int w = width();
    bool pending = false;
    bool made = false;
    for (Row &row : m_rows) {
        // Rows outside the wanted area lose their widget only on the deferred dropping pass.
        if (!reaches(row, wanted)) {
            if (dropping)
                dropWidget(row);
            continue;
        }
        if (!row.widget) {
            // Rows in sight at once; those around them while the turn's budget lasts.
            if (!reaches(row, seen) && clock.nsecsElapsed() > measureBudgetNs) {
                // A row skipped for lack of time sets pending, so the timer brings another pass.
                pending = true;
                continue;
            }
            row.widget = makeRow(row);
            // New widgets are placed at their row's top and height; existing ones are moved only
            // when their rect differs.
            row.widget->setGeometry(0, row.top, w, row.height);
            row.widget->show();
            made = true;
        } else if (row.widget->geometry() != QRect(0, row.top, w, row.height)) {
            row.widget->setGeometry(0, row.top, w, row.height);
        }
    }
    // Tab order is rebuilt only when new widgets appeared, linking each made row's menu button
    // after the previous one.
    if (made) {
        // Tab goes from post to post in the order they are listed.
        QWidget *previous = nullptr;
        for (const Row &row : m_rows) {
            if (!row.widget)
                continue;
            if (auto *button = row.widget->findChild<QToolButton *>(QStringLiteral("messageMenu"))) {
                if (previous)
                    QWidget::setTabOrder(previous, button);
                previous = button;
            }
        }
    }
    // A non-dropping pass always schedules a dropping one; a dropping pass repeats only while rows
    // are still waiting to be made.
    if (pending || !dropping)
        m_fillTimer.start();
    m_updating = false;
}

void CommunityPostList::dropWidget(Row &row)
{
    if (!row.widget)
        return;
    // Later: the row may be the one whose menu is running this.
    row.widget->hide();
    // hide removes it from view now and deletion waits for the event loop; clearing the pointer
    // marks the row as unmade.
    row.widget->deleteLater();
    row.widget = nullptr;
}

void CommunityPostList::watchAncestors()
{
    // Filters come off the previous chain first; a null QPointer belongs to an ancestor that no
    // longer exists.
    for (const QPointer<QWidget> &watched : std::as_const(m_watched))
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched << ancestor;
    }
}

bool CommunityPostList::event(QEvent *event)
{
    switch (event->type()) {
    // A new parent means a new ancestor chain to watch.
    case QEvent::ParentChange: watchAncestors(); break;
    case QEvent::Show:
        // One pass now and one in the next turn, after the layouts triggered by showing have run.
        QTimer::singleShot(0, this, &CommunityPostList::updateRows);
        updateRows();
        break;
    default: break;
    }
    return QWidget::event(event);
}

bool CommunityPostList::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        // Scrolling moves an ancestor: make the rows that came into view.
        updateRows();
        break;
    // An ancestor changing parent changes the chain above this widget too.
    case QEvent::ParentChange: watchAncestors(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void CommunityPostList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width voids every measurement, and an unfinished pass is restarted as well; a
    // height-only change just refreshes which rows exist.
    if (event->size().width() != event->oldSize().width() || m_cursor < qsizetype(m_rows.size())) {
        m_cursor = 0;
        measureSome();
    } else {
        updateRows();
    }
}

void CommunityPostList::paintEvent(QPaintEvent *event)
{
    // Rows without a widget yet (for a moment, while scrolling) show their box.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = event->rect();
    // Same fill and outline as RowBox, so the placeholder looks like the row before its content
    // appears.
    const QColor fill = CommunityPalette::withOpacity(m_palette.fieldBackground(), 0.72);
    // Only rows overlapping the exposed rect are visited, found by binary search on their tops.
    auto it = std::partition_point(m_rows.begin(), m_rows.end(),
                                   [&](const Row &row) { return row.top + row.height < area.top(); });
    for (; it != m_rows.end() && it->top <= area.bottom(); ++it)
        if (!it->widget)
            paintRowBox(painter, QRectF(0, it->top, width(), it->height), fill, m_palette.outline());
}

// MARK: one row

QWidget *CommunityPostList::makeRow(const Row &source)
{
    const CommunityPalette &palette = m_palette;
    const CommunityMessage &message = source.message;
    // The row is a child of this list and is placed by setGeometry in makeAndDropRows, not by a
    // layout.
    auto *row = new RowBox(CommunityPalette::withOpacity(palette.fieldBackground(), 0.72), palette.outline(), this);
    row->setObjectName(QStringLiteral("messageRow"));
    row->setProperty("messageId", message.id);
    row->setProperty("authorKey", message.authorKey);
    row->setProperty("createdAt", message.createdAt);
    row->setAccessibleName(source.name);
    row->setAccessibleDescription(source.text);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(new CommunityAvatar(source.name, CommunityPalette::online(), 30, row), 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *name =
        new CommunityText(source.name, Fonts::font(TextStyle::Callout, QFont::DemiBold), palette.primaryText(), 1, row);
    name->setObjectName(QStringLiteral("messageName"));
    name->setSingleLine(true);
    header->addWidget(name, 0, Qt::AlignVCenter);
    auto *time = new CommunityText(CommunityTexts::relativeTime(message.createdAt, WallClock::now()),
                                   Fonts::font(TextStyle::Caption2), palette.secondaryText(), 1, row);
    // The object names messageTime, messageText and messageMenu are the ones updateRelativeTimes,
    // metricsFor and the tab-order pass look up.
    time->setObjectName(QStringLiteral("messageTime"));
    time->setSingleLine(true);
    header->addWidget(time, 0, Qt::AlignVCenter);
    header->addStretch(1);

    auto *menuButton = new MenuButton(row);
    menuButton->setObjectName(QStringLiteral("messageMenu"));
    menuButton->setIcon(m_menuIcon);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setFocusPolicy(Qt::StrongFocus);
    // Fixed at 18 pixels wide, one less than MenuButton's size hint.
    menuButton->setFixedWidth(18);
    menuButton->setToolTip(QStringLiteral("举报 / Report"));
    menuButton->setAccessibleName(QStringLiteral("举报 / Report"));
    menuButton->setAccessibleDescription(source.name);
    auto *menu = new QMenu(menuButton);
    auto *reportMenu = menu->addMenu(QStringLiteral("举报 / Report"));
    reportMenu->setObjectName(QStringLiteral("reportMenu"));
    for (const CommunityReportReason reason : allCommunityReportReasons()) {
        QAction *action = reportMenu->addAction(CommunityTexts::reportReasonTitle(reason));
        action->setObjectName(QStringLiteral("report.") + rawValue(reason));
        // The message is captured by value, so the action still reports the right post after the
        // list changes.
        connect(action, &QAction::triggered, this, [this, message, reason] { emit reportRequested(message, reason); });
    }
    QAction *block = menu->addAction(QStringLiteral("屏蔽此用户 / Block user"));
    block->setObjectName(QStringLiteral("blockAction"));
    block->setProperty("destructive", true);
    const QString authorKey = message.authorKey;
    connect(block, &QAction::triggered, this, [this, authorKey] { emit blockRequested(authorKey); });
    menuButton->setMenu(menu);
    header->addWidget(menuButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The body uses m_textFont, whose line spacing textHeight and the estimates assume.
    auto *text = new CommunityText(source.text, m_textFont, palette.primaryText(), 0, row);
    text->setObjectName(QStringLiteral("messageText"));
    column->addWidget(text);
    layout->addLayout(column, 1);
    return row;
}
