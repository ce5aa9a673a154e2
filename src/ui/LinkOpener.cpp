#include "ui/LinkOpener.h"

#include <QDesktopServices>

namespace LinkOpener {

namespace {

Opener &CurrentOpener() {
    static Opener opener;
    return opener;
}

} // namespace

bool IsAllowed(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

bool Open(const QString &link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!IsAllowed(url))
        return false;
    if (CurrentOpener())
        CurrentOpener()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void SetOpener(Opener opener) {
    CurrentOpener() = std::move(opener);
}

} // namespace LinkOpener
