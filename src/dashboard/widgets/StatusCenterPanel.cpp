/*
 * A titled panel: a header of title and subtitle over a body layout that callers fill through
 * body(), with addDivider inserting hairlines. paintEvent draws the fill, sheen and outline, but
 * the shadow reaches past the panel, so the holding widget calls paintShadows first. That call
 * finds the panels among the host's widgets, skips hidden ones and those whose shadow misses the
 * exposed region, and draws the rest. shadowBounds and paintShadows share one blur and offset, so
 * the skip test matches what is drawn.
 */
#include "dashboard/widgets/StatusCenterPanel.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/Decoration.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QPaintEvent>
#include <QPainter>

using namespace WidgetHelpers;

StatusCenterPanel::StatusCenterPanel(const CockpitTheme &theme, const QString &title, const QString &subtitle,
                                     QWidget *parent)
    : ThemedWidget(theme, parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    auto *header = new QVBoxLayout;
    header->setSpacing(2);
    m_title = makeLabel(this, styleFont(TextStyle::Headline), theme.primaryText(), 1.0, 4);
    m_subtitle = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText(), 1.0, 4);
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    stack->addLayout(header);
    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    // Stretch 1 gives any extra height to the body; the header keeps its own.
    stack->addLayout(m_body, 1);
}

void StatusCenterPanel::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

QString StatusCenterPanel::subtitle() const
{
    return m_subtitle->text();
}

void StatusCenterPanel::addDivider()
{
    auto *divider =
        new Decoration([theme = m_theme](QPainter &p, const QRectF &r) { p.fillRect(r, theme.hairline()); }, this);
    // One point high and as wide as the body allows: a hairline.
    divider->setFixedHeight(1);
    divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_body->addWidget(divider);
}

namespace {
constexpr double panelShadowBlur = 12;
constexpr QPointF panelShadowOffset(0, 8);
} // namespace

QRectF StatusCenterPanel::shadowBounds(const QRectF &rect)
{
    // The same blur and offset the shadow is drawn with, so a skipped shadow would have drawn
    // nothing inside `exposed`.
    return Painting::shadowBounds(rect, panelShadowBlur, panelShadowOffset);
}

void StatusCenterPanel::paintShadows(QPainter &painter, QWidget *host, const QRegion &exposed)
{
    // Panels hold no panels: the search does not walk down into their contents
    // (nearly every widget of the page), in the order a full search gives.
    QList<StatusCenterPanel *> panels;
    // The generic lambda takes itself as `self`, since a lambda cannot call itself by name.
    const auto collect = [&panels](const auto &self, const QObject *parent) -> void {
        for (QObject *child : parent->children()) {
            // A panel is taken but not entered; other widgets are entered; non-widget children are
            // passed over.
            if (auto *panel = qobject_cast<StatusCenterPanel *>(child))
                panels << panel;
            else if (child->isWidgetType())
                self(self, child);
        }
    };
    collect(collect, host);
    for (StatusCenterPanel *panel : std::as_const(panels)) {
        // A panel hidden itself, or under a hidden widget between it and the host, casts no
        // shadow.
        if (!panel->isVisibleTo(host))
            continue;
        // The panel's rectangle in host coordinates, which is what the host's painter uses.
        const QRectF r(panel->mapTo(host, QPoint(0, 0)), QSizeF(panel->size()));
        // A shadow wholly outside what is repainted would be clipped away anyway.
        if (!exposed.intersects(shadowBounds(r).toAlignedRect()))
            continue;
        // The radius of 10 matches the panel's corner radius in paintEvent.
        Painting::drawShadow(painter, r, 10, withOpacity(Qt::black, 0.28), panelShadowBlur, panelShadowOffset, exposed);
    }
}

void StatusCenterPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    m_background.draw(p, *this, event->region(), 0, [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 10, m_theme.panelFill());
        Painting::drawSheen(p, r, 10, withOpacity(Qt::white, 0.055), Qt::transparent,
                            withOpacity(m_theme.accent(), 0.035));
        Painting::strokeOutline(p, r, 10, m_theme.hairline());
    });
}
