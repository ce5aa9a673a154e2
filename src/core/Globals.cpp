/*
 * Setup runs once at start. It first fills the version texts and translations, then applies the
 * debug override and identity tokens, then makes the run token and the data folders. Debug
 * settings come only from an override file that passes the ownership checks, and its identity
 * tokens must be plain names. Otherwise the identity comes from required settings, and
 * StartupError stops start-up when those settings are missing.
 */
#include "core/Globals.h"

#include "core/DebugOverride.h"
#include "core/FileName.h"
#include "core/Folders.h"
#include "core/MessageLabel.h"
#include "core/ServerState.h"
#include "core/StartupError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Globals {

namespace {

// The debug-override file's text, or nullopt when it is absent or not to be trusted: it must be a
// regular file (not a link) owned by the running user and writable by nobody else.
std::optional<QString> ReadTrustedOverrideFile(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // An absent file returns quietly, since that is the usual case.
    if (::lstat(native.constData(), &info) != 0)
        return std::nullopt;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK stops a FIFO from blocking. The
    // checks below run on this descriptor, so the file that is checked is the file that is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        if (fd >= 0)
            ::close(fd);
        qWarning().noquote() << "Ignoring" << path
                             << "- it must be a regular file owned by this user and writable by nobody else";
        return std::nullopt;
    }
    QFile file;
    // AutoCloseHandle hands the descriptor to QFile, which closes it. If the open fails, the
    // descriptor is still closed by hand on the next line.
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        qWarning().noquote() << "Ignoring" << path << "-" << file.errorString();
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// A token from the override file is used only when it is one safe file-name component, since the
// first names the temporary folder.
QString TrustedToken(const QString &token, const char *which) {
    // An empty token passes through, so the caller falls back to the setting.
    if (token.isEmpty() || IsSafeFileName(token))
        return token;
    qWarning().noquote() << "Ignoring the" << which
                         << "token of the debug-override file: it is not a plain name";
    return {};
}

void MakeFolder(const QString &path) {
    if (const QString reason = MakeFolders(path); !reason.isEmpty())
        throw StartupError(QStringLiteral("Cannot create the folder %1: %2").arg(path, reason));
}

} // namespace

void Setup(ServerState &state) {
    state.OS = QSysInfo::prettyProductName();
    state.appversion = OneLine(QCoreApplication::applicationVersion());
    state.translator.InitTranslations();
    CheckForDebugMode(state);
    // This is the UUID's 16 bytes as 32 lowercase hex digits.
    state.runToken = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    MakeFolder(dataFolder);
    MakeFolder(QDir(dataFolder).filePath(QStringLiteral("Quorvanta")));
}

void CheckForDebugMode(ServerState &state) {
    DebugOverride fields;
    const Settings &settings = state.settings;
    // The file being present and trusted is enough to turn on debug mode, even when all its fields
    // are blank.
    if (const auto text = ReadTrustedOverrideFile(settings.BesideApp(debugOverrideFileName))) {
        state.log.DEBUGMODE = true;
        fields = DebugOverride::Parse(*text);
        if (fields.level)
            state.log.DEBUGLEVEL = *fields.level;
        if (!fields.host.isEmpty())
            state.DEBUGQVSERVER = fields.host;
        if (!fields.port.isEmpty())
            state.DEBUGQVPORT = fields.port;
    }
    // When no file was read, both tokens are empty and the settings are used.
    const QString suuid = TrustedToken(fields.suuid, "first");
    const QString suuid2 = TrustedToken(fields.suuid2, "second");
    // The first token names the temporary folder, so the setting must also be a plain name. The
    // second token only has to be present.
    if (suuid.isEmpty()) {
        Settings::Require(settings.suuid, QStringLiteral("identity/suuid"));
        if (!IsSafeFileName(settings.suuid))
            throw StartupError(
                QStringLiteral("Setting identity/suuid in %1 is not a plain name").arg(Settings::FilePath()),
                StartupError::Cause::Settings);
    }
    if (suuid2.isEmpty())
        Settings::Require(settings.suuid2, QStringLiteral("identity/suuid2"));
    state.REALSUUID = suuid.isEmpty() ? settings.suuid : suuid;
    state.REALSUUID2 = suuid2.isEmpty() ? settings.suuid2 : suuid2;
}

QString OneLine(const QString &text) {
    QString line = text;
    // CRLF is replaced first, so "a\r\nb" becomes "a b" rather than having two blanks.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.trimmed();
}

} // namespace Globals
