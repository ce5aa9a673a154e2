#pragma once

#include <string>

// What a command prints on stdout. Each call answers 0, or the system's error number when the
// output could not be written, so that a command whose output was lost fails instead of
// succeeding unheard.
int WriteToStandardOutput(const std::string &text);
// Writes out what is buffered; 0 or the system's error number.
int FlushStandardOutput();
