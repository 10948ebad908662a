#pragma once

#include "ui/CockpitTheme.h"

#include <QAbstractButton>
#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QString>

// A small button with a symbol and a one-line text that shrinks to fit:
// `Prominent` is filled with its tint, `Bordered` is a light tinted bezel.
class TintedButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { Prominent, Bordered };

    TintedButton(const CockpitTheme &theme, Style style, const QString &symbol, const QString &text, const QColor &tint,
                 double minimumScale, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSizeF contentSize(double scale) const;

    CockpitTheme m_theme;
    Style m_style;
    QString m_symbol;
    QColor m_tint;
    double m_minimumScale;
};
