#pragma once

// Painted widgets that show one text (the shrinking value label, the Touch Bar
// segments) are static texts for screen readers, named by their accessible
// name. Call from their constructors; installs once.
namespace AccessibleText {

void install();

} // namespace AccessibleText
