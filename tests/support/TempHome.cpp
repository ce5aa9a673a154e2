/*
 * Points HOME and the five XDG variables at folders inside a fresh QTemporaryDir for one object's
 * lifetime. The constructor records each variable's earlier value or absence before overwriting
 * it, and the destructor puts back or unsets every one. The write helpers put test files into that
 * tree, creating parent folders first, leaving each file readable and writable by its owner only,
 * and throwing when the open fails or the write comes up short.
 */
#include "support/TempHome.h"

#include "core/Globals.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

namespace qvtest {

namespace {

// These six are saved by the constructor, overwritten by it and restored by the destructor; a
// variable added here must also be given a value in the constructor.
const QByteArray variables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};

void WriteFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write is treated like a failed open, so a test cannot go on with a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

TempHome::TempHome() {
    if (!dir.isValid())
        throw std::runtime_error("cannot create a temporary home");
    for (const QByteArray &name : variables)
        saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    const QByteArray home = QFile::encodeName(dir.path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/config");
    qputenv("XDG_DATA_HOME", home + "/data");
    qputenv("XDG_CACHE_HOME", home + "/cache");
    qputenv("XDG_STATE_HOME", home + "/state");
    qputenv("XDG_RUNTIME_DIR", home + "/runtime");
    // Only the runtime folder is made here, owner-only (0700); config, data, cache and state are
    // left for the code under test to create.
    QDir().mkpath(dir.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(AppDir());
}

TempHome::~TempHome() {
    for (const auto &[name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

void TempHome::WriteSettings(const QByteArray &ini) const {
    WriteFile(SettingsFile(), ini);
}

void TempHome::WriteDefaultSettings(const QByteArray &extra) const {
    // extra is appended after the [paths] section, so keys in extra without their own section
    // header land in [paths].
    WriteSettings("[identity]\nsuuid=" + testSuuid.toLatin1() + "\nsuuid2=" + testSuuid2.toLatin1() +
                  "\n[service]\nhost=127.0.0.1\n[paths]\napp_dir=" + QFile::encodeName(AppDir()) + "\n" +
                  extra);
}

void TempHome::WriteDebugOverride(const QByteArray &text) const {
    WriteFile(QDir(AppDir()).filePath(Globals::debugOverrideFileName), text);
}

} // namespace qvtest
