#pragma once

#include <string>

namespace qvzip {

// Bytes as they show on one line of a tab-separated table or in a message: a tab, a line end and a
// backslash as \t, \n and \\, any other control character and any byte outside well-formed UTF-8
// as \xHH. Every name from an archive or the file system goes through it before it is shown.
std::string PrintableText(const std::string &bytes);

} // namespace qvzip
