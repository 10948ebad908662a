#pragma once

#include "ui/CockpitTheme.h"

#include <QAbstractButton>
#include <QSize>
#include <QString>

// A page or theme tab: a symbol and a one-line text on a rounded highlight when selected.
class TabButton : public QAbstractButton
{
    Q_OBJECT
public:
    struct Metrics
    {
        int horizontalPadding = 10;
        int verticalPadding = 6;
        double minimumScale = 1.0;
        int fixedWidth = 0; // 0: as wide as its content
        double selectedOpacity = 0.2;
    };

    TabButton(const CockpitTheme &theme, const QString &symbol, const QString &text, Metrics metrics,
              QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CockpitTheme m_theme;
    QString m_symbol;
    Metrics m_metrics;
    bool m_selected = false;
};
