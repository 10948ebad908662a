#pragma once

// What screen readers see of the album's painted widgets: every card of the
// collection grid as a button of its own, named like the card it shows (the
// face's label for an owned card, the locked card's label otherwise), and the
// stage card as a graphic named by its face, the filter as a group of radio
// buttons, one per segment, and the album progress as one progress bar.
// Installed once per process by the widgets' constructors.
namespace ShuihuAlbumAccessibility {

void install();

} // namespace ShuihuAlbumAccessibility
