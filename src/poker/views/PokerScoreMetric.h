#pragma once

// One metric of the poker page's header: a tinted symbol beside a small title
// and a large value.

#include <QColor>
#include <QWidget>

class PokerSymbolView;
class QLabel;

class PokerScoreMetric final : public QWidget
{
    Q_OBJECT
public:
    PokerScoreMetric(const QString &icon, const QString &title, const QColor &tint, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;
    QString title() const;

private:
    PokerSymbolView *m_icon;
    QLabel *m_title;
    QLabel *m_value;
};
