/*
 * Splits the debug-override text into five colon-separated fields and reads the level field as a
 * saturating 32-bit integer.
 */
#include "core/DebugOverride.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

// The leading whole number of a text ("12abc" is 12, "3.9" is 3, "x" is 0), clamped to 32 bits.
int LeadingNumber(const QString &text) {
    // The pattern allows leading white space and one sign. It is static, so it is compiled only
    // once.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const auto match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong value = match.captured(1).toLongLong(&ok);
    // toLongLong fails only when the digits overflow 64 bits, and the result then saturates by
    // sign.
    if (!ok)
        return match.captured(1).startsWith(QLatin1Char('-')) ? std::numeric_limits<int>::min()
                                                              : std::numeric_limits<int>::max();
    // For example, "5000000000" becomes 2147483647.
    return int(
        std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

DebugOverride DebugOverride::Parse(const QString &text) {
    QString joined = text;
    // Removing line ends means a trailing newline does not end up in the port field.
    joined.remove(QLatin1Char('\r'));
    joined.remove(QLatin1Char('\n'));
    const QStringList fields = joined.split(QLatin1Char(':'));
    // Missing fields read as empty. For example, "a:b" leaves level, host and port unset.
    auto field = [&](int i) { return i < fields.size() ? fields[i] : QString(); };

    DebugOverride result;
    result.suuid = field(0);
    result.suuid2 = field(1);
    // An empty level stays nullopt, while "x" sets the level to 0.
    if (!field(2).isEmpty())
        result.level = LeadingNumber(field(2));
    result.host = field(3);
    result.port = field(4);
    return result;
}
