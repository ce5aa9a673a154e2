#pragma once

#include <QString>

// The vendor's notice and addresses. The two Help addresses are translation keys: the central
// service may send other addresses for them.
namespace VendorLinks {

inline const QString notice = QString::fromUtf8("\u00A9 Quorvanta");
inline const QString webAddress = QStringLiteral("https://www.quorvanta.com/");
inline const QString helpPageKey = QStringLiteral("https://www.quorvanta.com/help/");
inline const QString supportMailKey = QStringLiteral("mailto:support@quorvanta.com");

} // namespace VendorLinks
