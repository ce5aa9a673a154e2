#pragma once

#include <string>

// Gives each closed standard stream a stand-in on which every write fails: otherwise the next file
// the command opens (the archive being written, say) would take its number, and what is meant for
// the terminal would be written into it. False with errno when no stand-in could be opened.
bool HoldClosedStandardStreams();

// What a command prints on stdout. Each call answers 0, or the system's error number when the
// output could not be written, so that a command whose output was lost fails instead of
// succeeding unheard.
int WriteToStandardOutput(const std::string &text);
// Writes out what is buffered; 0 or the system's error number.
int FlushStandardOutput();
