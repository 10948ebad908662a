/*
 * Links painted parts back to their widget and lets the widget's interface cache its parts. Each
 * part is registered with QAccessible, and its id is stored under the widget's key. The part is
 * looked up again by that id and accepted only while it is still a PaintedPartAccessible owned by
 * the same widget.
 */
#include "ui/PaintedAccessible.h"

#include <QWindow>

QWindow *PaintedPartAccessible::window() const
{
    // A gone widget gives null, so window() and parent() report nothing rather than reading a dead
    // object.
    const QWidget *widget = liveWidget();
    return widget ? widget->window()->windowHandle() : nullptr;
}

QAccessibleInterface *PaintedPartAccessible::parent() const
{
    QWidget *widget = liveWidget();
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

void *PressablePartAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Only the action interface is offered; every other type answers null.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

void PressablePartAccessible::doAction(const QString &name)
{
    // Any name other than the press action is ignored.
    if (name == pressAction())
        press();
}

PaintedWidgetAccessible::~PaintedWidgetAccessible()
{
    // An id may by now name another interface or none at all; only parts this widget still owns
    // are deleted, so nothing is deleted twice.
    for (const QAccessible::Id id : std::as_const(m_partIds))
        if (ownPart(QAccessible::accessibleInterface(id)))
            QAccessible::deleteAccessibleInterface(id);
}

const PaintedPartAccessible *PaintedWidgetAccessible::ownPart(const QAccessibleInterface *child) const
{
    const auto *part = dynamic_cast<const PaintedPartAccessible *>(child);
    // Owners are compared as pointers only. A part of another widget, or an interface of another
    // type, gives null.
    return part && part->owner() == m_owner ? part : nullptr;
}

QList<std::pair<qint64, QAccessibleInterface *>> PaintedWidgetAccessible::keptParts() const
{
    QList<std::pair<qint64, QAccessibleInterface *>> parts;
    for (auto it = m_partIds.cbegin(); it != m_partIds.cend(); ++it)
        if (QAccessibleInterface *part = QAccessible::accessibleInterface(it.value()); ownPart(part))
            parts.append({it.key(), part});
    return parts;
}

QAccessibleInterface *PaintedWidgetAccessible::keptPart(qint64 key) const
{
    const auto it = m_partIds.constFind(key);
    if (it == m_partIds.cend())
        return nullptr;
    // The cache may have dropped the part, so the id is resolved anew on each lookup.
    QAccessibleInterface *kept = QAccessible::accessibleInterface(it.value());
    return ownPart(kept) ? kept : nullptr;
}

QAccessibleInterface *PaintedWidgetAccessible::keepPart(qint64 key, PaintedPartAccessible *part) const
{
    // Registering hands the part to the accessibility cache. Calling again with the same key
    // replaces the stored id.
    m_partIds.insert(key, QAccessible::registerAccessibleInterface(part));
    return part;
}
