#pragma once

#include <QProxyStyle>

class QPushButton;

// The popover's push buttons: a flat face of exactly the button's palette
// colour (QPalette::Button) with rounded corners and a faint outline, a little
// darker while pressed; their labels and everything else are the base style's.
// Styles draw a button's face in a colour of their own (Fusion lightens and
// washes out a dark one, and blends the default button with the highlight), so
// a face in the palette's colour is what lets the blue Open button be the blue
// it is given, its white label and the focus mark about it keep their contrast
// against what shows.
class PopoverButtonStyle final : public QProxyStyle
{
    Q_OBJECT
public:
    // Gives `button` this look.
    static void apply(QPushButton *button);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    PopoverButtonStyle();
    // The style the buttons share; it lives as long as the application.
    static PopoverButtonStyle *shared();
};
