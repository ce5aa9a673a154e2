#pragma once

#include <QString>

#include <functional>

class QComboBox;

// The process-wide helpers that need the window system.
namespace Globals {

// Fills a language pop-up with the display names of the offered languages, sorted, and selects the
// last row equal to current (none when no row is).
void PopulateLanguagePopups(QComboBox *menu, const QString &current);

// True while this application is the active one.
bool Frontmost();
// Replaces the frontmost test (tests); an empty function restores the application's state.
void SetFrontmostSource(std::function<bool()> source);

} // namespace Globals
