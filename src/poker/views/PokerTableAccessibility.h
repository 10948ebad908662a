#pragma once

// What a screen reader reads of the poker table, which is painted by one
// widget: each seat (name, stack, bet, the cards it shows), the pot, the board
// and the status line as accessible children of the table. Face-down cards
// read as face down, never as their value.

class PokerTableView;

namespace PokerTableAccessibility {

// Installs the factory that gives every PokerTableView its interface (once).
void install();
// Tells a reader which of the table's texts changed with the game.
void tableChanged(PokerTableView *table);

} // namespace PokerTableAccessibility
