#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// A Touch Bar of our own: this hardware does not exist here, so the
// application keeps the bar and its items itself. A bar asks its delegate for
// an item the first time an identifier is needed and keeps it until released.
class TouchBarItem
{
public:
    TouchBarItem(QString identifier, QString customizationLabel, QWidget *view)
        : m_identifier(std::move(identifier)), m_customizationLabel(std::move(customizationLabel)), m_view(view)
    {}
    ~TouchBarItem() { delete m_view.data(); }

    const QString &identifier() const { return m_identifier; }
    const QString &customizationLabel() const { return m_customizationLabel; }
    QWidget *view() const { return m_view; } // owned by the item

private:
    QString m_identifier;
    QString m_customizationLabel;
    QPointer<QWidget> m_view;
};

class TouchBar;

class TouchBarDelegate
{
public:
    virtual ~TouchBarDelegate() = default;
    // A new item for `identifier`, or null when the delegate makes none.
    virtual std::unique_ptr<TouchBarItem> makeItem(TouchBar &bar, const QString &identifier) = 0;
};

class TouchBar
{
public:
    // A stretchable gap between items; the bar makes it itself.
    static inline const QString flexibleSpaceIdentifier = QStringLiteral("TouchBar.flexibleSpace");

    TouchBarDelegate *delegate = nullptr;
    QString customizationIdentifier;
    QStringList defaultItemIdentifiers;
    QStringList customizationAllowedItemIdentifiers;
    QStringList customizationRequiredItemIdentifiers;

    // The item for an identifier, made through the delegate on first request.
    // Null for identifiers the delegate does not know (and for the flexible space).
    TouchBarItem *itemForIdentifier(const QString &identifier);
    // Drops a made item and its view, as a bar does when it goes off screen.
    void releaseItem(const QString &identifier);

private:
    QHash<QString, std::shared_ptr<TouchBarItem>> m_items;
};
