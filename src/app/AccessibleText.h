#pragma once

// The Touch Bar segments, painted widgets that show one text, are static texts
// for screen readers, named by their accessible name. Call from their
// constructors; installs once.
namespace AccessibleText {

void install();

} // namespace AccessibleText
