#pragma once

#include <string>
#include <string_view>

namespace qvzip {

bool IsPlainAscii(std::string_view text);
// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates.
bool IsValidUtf8(std::string_view text);
// The longest start of `text` of at most `maxBytes` bytes that does not end inside a UTF-8
// character.
std::string CutUtf8(const std::string &text, size_t maxBytes);

} // namespace qvzip
