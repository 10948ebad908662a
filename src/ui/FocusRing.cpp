#include "ui/FocusRing.h"

#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWidget>

namespace {

// Hears every focus-in event of the application, before the widget does, and
// records on its window whether the keyboard brought it.
class KeyboardUse final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: window->setAttribute(Qt::WA_KeyboardFocusChange, true); break;
        case Qt::MouseFocusReason: window->setAttribute(Qt::WA_KeyboardFocusChange, false); break;
        default: break; // the program moved it, the window came back: as it was
        }
        return false;
    }
};

// The mark over a widget it does not paint itself: repainted with the focus.
class Overlay final : public QWidget
{
public:
    Overlay(QWidget *target, double radius, std::function<FocusRing::Colours()> colours)
        : QWidget(target), m_radius(radius), m_colours(std::move(colours))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        setGeometry(target->rect());
        hide();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        case QEvent::FocusIn: // the application's filter has recorded the keyboard's use by now
        case QEvent::FocusOut: follow(); break;
        case QEvent::ChildAdded:
            if (isVisible())
                raise();
            break;
        default: break;
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        FocusRing::paint(painter, rect(), m_radius, m_colours());
    }

private:
    void follow()
    {
        const bool shown = FocusRing::shows(*parentWidget());
        if (shown) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        setVisible(shown);
    }

    double m_radius;
    std::function<FocusRing::Colours()> m_colours;
};

} // namespace

namespace FocusRing {

Colours colours(const CockpitTheme &theme)
{
    return {theme.accent(), QColor(Qt::white)};
}

void follow()
{
    static QPointer<KeyboardUse> filter;
    if (filter || !qApp)
        return;
    filter = new KeyboardUse(qApp);
    qApp->installEventFilter(filter);
}

bool shows(const QWidget &widget)
{
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter &painter, const QRectF &rect, double radius, const Colours &colours)
{
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.ring, 2));
    painter.drawPath(Painting::roundedRect(rect.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1)));
    painter.setPen(QPen(colours.edge, 1));
    painter.drawPath(Painting::roundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), std::max(0.0, radius - 2.5)));
    painter.restore();
}

void paintIfShown(QPainter &painter, const QWidget &widget, double radius, const Colours &colours)
{
    if (shows(widget))
        paint(painter, widget.rect(), radius, colours);
}

void overlay(QWidget *widget, double radius, std::function<Colours()> colours)
{
    follow();
    new Overlay(widget, radius, std::move(colours));
}

} // namespace FocusRing
