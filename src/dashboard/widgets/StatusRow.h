#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QColor>
#include <QString>

class Decoration;
class ShrinkingLabel;

// A coloured dot beside a title, a value and a detail.
class StatusRow : public ThemedWidget
{
    Q_OBJECT
public:
    explicit StatusRow(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, const QString &detail, const QColor &color);
    QString valueText() const;
    QString detailText() const;
    // The width the row needs to show its one-line title whole.
    int wholeTitleWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_dot = nullptr;
    QColor m_color;
};
