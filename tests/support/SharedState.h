#pragma once

namespace qvtest {

// Puts every property of Globals, Server, Translator and Settings back to its default, empties
// the debug log and restores the real clock. Call it at the start of each test that uses them.
void ResetSharedState();

} // namespace qvtest
