/*
 * Parses a link strictly, lets through only valid URLs whose scheme, compared without letter case,
 * is http, https or mailto, and hands them to the given opener or the desktop default.
 */
#include "ui/LinkOpener.h"

#include <QDesktopServices>

namespace LinkOpener {

bool IsAllowed(const QUrl &url) {
    // Lower-casing lets a link written as HTTPS: or Mailto: pass.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

bool Open(const QString &link, const Opener &opener) {
    const QUrl url(link, QUrl::StrictMode);
    if (!IsAllowed(url))
        return false;
    if (opener)
        opener(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

} // namespace LinkOpener
