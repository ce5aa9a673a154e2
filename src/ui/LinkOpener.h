#pragma once

#include <QUrl>

#include <functional>

// Opens links. Only http, https and mailto links are opened; anything else is refused.
namespace LinkOpener {

using Opener = std::function<void(const QUrl &)>;

bool IsAllowed(const QUrl &url);
// Hands an allowed link to opener, or to the desktop's default program when opener is empty.
// Returns whether the link was handed on.
bool Open(const QString &link, const Opener &opener);

} // namespace LinkOpener
