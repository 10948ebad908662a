#pragma once

#include <QColor>

// The community page's colour set for the Normal and the Sport theme. The
// colours are derived from sportMode, never stored.
struct CommunityPalette
{
    bool sportMode = false;

    QColor accent() const;
    QColor primaryText() const;
    QColor secondaryText() const;
    QColor panelBackground() const;
    QColor headerBackground() const;
    QColor fieldBackground() const;
    QColor outline() const;

    // The page's own colours, the same in both themes.
    static QColor points();
    static QColor online();
    static QColor errorTint();

    // The palette of the current "dashboardSportThemeEnabled" setting.
    static CommunityPalette fromSettings();

    // `color` with its alpha multiplied by `opacity`.
    static QColor withOpacity(QColor color, double opacity);

    bool operator==(const CommunityPalette &) const = default;
};
