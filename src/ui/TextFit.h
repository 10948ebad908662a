#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

// How far a text shrinks to fit its room: the one search that shrinking labels
// and painted buttons share, so that both lower a font by the same steps.
namespace TextFit {

// The font is lowered in steps of this much of its size.
inline constexpr double scaleStep = 0.02;

// The scale to draw a text at. The scales tried are 1, 1 - step, 1 - 2 step, ...
// down to the smallest not below `minimumScale`; the first at which `fits(scale)`
// holds is taken, else `minimumScale` (the text is then elided). `fits` answers
// the same for a scale every time it is asked.
//
// `estimate`, when given, is the scale near which the text would just fit (a single
// line shrinks in proportion to its font): the search then starts next to it and
// steps from there, instead of measuring every scale from the top.
template <typename Fits>
double scale(double minimumScale, Fits &&fits, std::optional<double> estimate = std::nullopt)
{
    const int last = std::max(0, int(std::floor((1.0 - minimumScale + 1e-9) / scaleStep)));
    const auto scaleAt = [](int k) { return 1.0 - k * scaleStep; };
    int k = 0;
    bool fit = fits(1.0);
    if (!fit && estimate && last > 0) {
        k = std::clamp(int(std::ceil((1.0 - *estimate) / scaleStep - 1e-9)), 1, last);
        fit = fits(scaleAt(k));
        if (fit) {
            // Up towards 1 while the next larger scale still fits.
            while (k > 1 && fits(scaleAt(k - 1)))
                --k;
            return scaleAt(k);
        }
    }
    // Down from k, one step at a time.
    while (!fit && k < last)
        fit = fits(scaleAt(++k));
    if (!fit && minimumScale < 1.0)
        return minimumScale;
    return scaleAt(k);
}

} // namespace TextFit
