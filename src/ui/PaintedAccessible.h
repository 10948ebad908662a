#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <utility>

// What screen readers see of a widget that paints its parts itself (the album's
// grid and filter, the poker table): an interface per painted part, with no
// QObject of its own, and the widget's interface, which makes each part when a
// reader first asks for it, keeps it in the accessibility cache and deletes it
// there when the widget goes.

// One painted part of a widget. It has no children; its window and parent are
// the widget's while the widget stands.
class PaintedPartAccessible : public QAccessibleInterface
{
public:
    explicit PaintedPartAccessible(QWidget *widget) : m_widget(widget), m_owner(widget) {}

    // The widget it belongs to, for identity only (never dereferenced).
    const QObject *owner() const { return m_owner; }

    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // The widget while it stands as the type that paints the part, else null:
    // once the widget's own destructor has run, nothing is read from it.
    virtual QWidget *liveWidget() const = 0;
    // The widget as long as it exists at all, for liveWidget() to check.
    QObject *widgetObject() const { return m_widget.data(); }

private:
    QPointer<QObject> m_widget;
    const QObject *m_owner;
};

// A part that a reader can press (a card, a segment of the filter): its one
// action is QAccessibleActionInterface's press action.
class PressablePartAccessible : public PaintedPartAccessible, public QAccessibleActionInterface
{
public:
    using PaintedPartAccessible::PaintedPartAccessible;

    void *interface_cast(QAccessible::InterfaceType type) override;
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    // What the press does, if the part still stands.
    virtual void press() = 0;
};

// The interface of the widget that paints the parts. Each part is kept under a
// key of the widget's choosing (what the part follows: a card's rank, a
// segment's index) and made again only if the cache no longer holds it. The
// parts live exactly as long as this interface, which the cache deletes when the
// widget is destroyed; only parts still its own are deleted with it (at process
// exit the cache may have deleted them already, and their ids taken by others).
class PaintedWidgetAccessible : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;
    ~PaintedWidgetAccessible() override;

protected:
    // The part kept under `key`, or a new one from `make()`, kept from now on.
    template <typename Make>
    QAccessibleInterface *part(qint64 key, Make &&make) const
    {
        if (QAccessibleInterface *kept = keptPart(key))
            return kept;
        return keepPart(key, std::forward<Make>(make)());
    }
    // `child` if it is one of this widget's parts, else null.
    const PaintedPartAccessible *ownPart(const QAccessibleInterface *child) const;
    // The parts made so far and still held, with their keys, in the keys' order.
    QList<std::pair<qint64, QAccessibleInterface *>> keptParts() const;

private:
    QAccessibleInterface *keptPart(qint64 key) const;
    QAccessibleInterface *keepPart(qint64 key, PaintedPartAccessible *part) const;

    // The widget, for identity only: by the time the cache deletes this
    // interface the widget is gone and object() reads null.
    const QObject *m_owner = object();
    mutable QMap<qint64, QAccessible::Id> m_partIds;
};
