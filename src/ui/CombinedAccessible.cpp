/*
 * Gives a widget one accessible name built from its children. The widget's own accessible name
 * wins; otherwise the name is the Name texts of its shown, non-window child widgets, joined with
 * ", ".
 */
#include "ui/CombinedAccessible.h"

#include <QWidget>

CombinedAccessible::CombinedAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role)
{}

QString CombinedAccessible::combinedText(const QWidget *widget)
{
    QStringList texts;
    for (QObject *child : widget->children()) {
        if (!child->isWidgetType())
            continue;
        auto *w = static_cast<QWidget *>(child);
        // A hidden child or a separate window is not part of the tile's text.
        if (w->isHidden() || w->isWindow())
            continue;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(w);
        // Left out: what is hidden from accessibility even where it is shown.
        if (!node || (node->state().invisible && w->isVisibleTo(widget)))
            continue;
        const QString name = node->text(QAccessible::Name);
        // A child with an empty name adds nothing, so no stray ", " appears. For example, names
        // "Score", "" and "12" give "Score, 12", and no named children give an empty string.
        if (!name.isEmpty())
            texts << name;
    }
    return texts.join(QStringLiteral(", "));
}

QString CombinedAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name) {
        if (const QString own = widget()->accessibleName(); !own.isEmpty())
            return own;
        return combinedText(widget());
    }
    return QAccessibleWidget::text(t);
}
