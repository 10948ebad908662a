/*
 * Builds one header metric: a fixed-width tinted symbol, then a column with a dimmed small title
 * over a large bold value, and a stretch that keeps both at the left edge. The title is set once
 * here, while setValue and value only write and read the value label's text.
 */
#include "poker/views/PokerScoreMetric.h"

#include "poker/views/PokerPalette.h"
#include "poker/views/PokerWidgets.h"

#include "ui/Fonts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

PokerScoreMetric::PokerScoreMetric(const QString &icon, const QString &title, const QColor &tint, QWidget *parent)
    : QWidget(parent)
{
    // The 66-pixel minimum and the expanding horizontal policy let several metrics share a header
    // row without the large value being squeezed.
    setMinimumHeight(66);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    m_icon = new PokerSymbolView(icon, 16, tint, this);
    m_icon->setFixedWidth(24);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    m_title = makePokerLabel(Fonts::font(10, QFont::DemiBold), PokerPaint::white(0.5), this);
    m_title->setText(title);
    m_value = makePokerLabel(Fonts::font(16, QFont::Bold, FontDesign::Rounded), Qt::white, this);
    m_value->setObjectName(QStringLiteral("metricValue"));
    column->addWidget(m_title);
    column->addWidget(m_value);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addLayout(column);
    row->addStretch(1);
}

void PokerScoreMetric::setValue(const QString &value)
{
    m_value->setText(value);
}

QString PokerScoreMetric::value() const
{
    return m_value->text();
}

QString PokerScoreMetric::title() const
{
    return m_title->text();
}
