#pragma once

#include <string>
#include <string_view>

namespace qvfiles {

// A text encoding known by its iconv name. The default-made encoding is "none".
class TextEncoding {
public:
    TextEncoding() = default;
    explicit TextEncoding(std::string iconvName) : name_(std::move(iconvName)) {}

    const std::string &Name() const { return name_; }
    bool IsNone() const { return name_.empty(); }
    bool operator==(const TextEncoding &) const = default;

private:
    std::string name_;
};

// Converts texts between two encodings. A text that does not convert completely gives "".
class TextConverter {
public:
    TextConverter(const TextEncoding &from, const TextEncoding &to);
    ~TextConverter();
    TextConverter(const TextConverter &) = delete;
    TextConverter &operator=(const TextConverter &) = delete;

    // False when the platform has no conversion between the two encodings.
    bool IsValid() const;
    std::string Convert(std::string_view text) const;

private:
    void *handle_;
};

} // namespace qvfiles
