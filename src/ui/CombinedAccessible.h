#pragma once

#include <QAccessibleWidget>

// A painted tile that screen readers read as one element: its name is the texts
// of its child widgets (their accessible names, in their order, those hidden
// from accessibility left out) joined with ", ", and the children themselves
// are not offered to the reader.
class CombinedAccessible : public QAccessibleWidget
{
public:
    explicit CombinedAccessible(QWidget *widget, QAccessible::Role role = QAccessible::StaticText);

    // The combined text of `widget`'s children.
    static QString combinedText(const QWidget *widget);

    QString text(QAccessible::Text t) const override;
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};
