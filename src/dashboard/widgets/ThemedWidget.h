#pragma once

#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QWidget>

// A dashboard widget that keeps its theme.
//
// The small reusable views of the dashboard (this folder) each draw in the theme
// they were built with (a theme flip rebuilds them); texts are child labels so
// screen readers read them, decorations are painted and never reach accessibility.
class ThemedWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ThemedWidget(const CockpitTheme &theme, QWidget *parent = nullptr);
    const CockpitTheme &theme() const { return m_theme; }

protected:
    CockpitTheme m_theme;
    Painting::BackgroundCache m_background;
};
