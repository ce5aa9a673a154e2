#pragma once

#include <algorithm>
#include <string_view>

namespace qvzip {

// Texts compare ignoring the case of ASCII letters; other bytes compare as they are.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return fold((unsigned char)x) == fold((unsigned char)y);
           });
}

} // namespace qvzip
