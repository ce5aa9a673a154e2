#pragma once

#include <QUrl>

#include <functional>

// Opens links in the desktop's default program. Only http, https and mailto links are opened;
// anything else is refused. Tests replace the opener to see what would open.
namespace LinkOpener {

using Opener = std::function<void(const QUrl &)>;

bool IsAllowed(const QUrl &url);
// Returns whether the link was handed to the opener.
bool Open(const QString &link);
// An empty opener restores the desktop's.
void SetOpener(Opener opener);

} // namespace LinkOpener
