#pragma once

#include <QString>

#include <optional>

// The fields of the debug-override file. An absent field is empty (level: nullopt) and leaves its
// setting at the default.
struct DebugOverride {
    QString suuid;
    QString suuid2;
    std::optional<int> level;
    QString host;
    QString port;

    // Every line end is deleted, then the text is split at ":"; fields after the fifth are ignored
    // and blanks are kept. A level that does not begin with a number is 0.
    static DebugOverride Parse(const QString &text);
};
