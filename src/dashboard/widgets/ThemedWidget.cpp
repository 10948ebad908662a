/*
 * Keeps its own copy of the construction theme for painting.
 */
#include "dashboard/widgets/ThemedWidget.h"

ThemedWidget::ThemedWidget(const CockpitTheme &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
{}
