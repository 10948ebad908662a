#pragma once

#include "dashboard/widgets/ThemedWidget.h"

class QHBoxLayout;

// The tab switchers' chrome: the tile colour at 0.76 in a rounded rectangle, outlined.
class SwitcherChrome : public ThemedWidget
{
    Q_OBJECT
public:
    explicit SwitcherChrome(const CockpitTheme &theme, QWidget *parent = nullptr);
    QHBoxLayout *row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
};
