#pragma once

#include <string>

// Bytes as they show on one line of a tab-separated table: a tab, a line end and a backslash as
// \t, \n and \\, any other control character and any byte outside well-formed UTF-8 as \xHH.
std::string PrintableText(const std::string &bytes);
