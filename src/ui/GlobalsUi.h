#pragma once

#include <QString>

class QComboBox;
class Translator;
struct OutsideEffects;

// The helpers that need the window system.
namespace Globals {

// Fills a language pop-up with the display names of the offered languages, sorted, and selects the
// last row equal to current (none when no row is).
void PopulateLanguagePopups(QComboBox *menu, const Translator &translator, const QString &current);

// True while this application is the active one; effects.frontmost answers instead when it is set.
bool Frontmost(const OutsideEffects &effects);

} // namespace Globals
