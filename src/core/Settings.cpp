#include "core/Settings.h"

#include "core/StartupError.h"
#include "platform/files/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kAppDirKey = QStringLiteral("paths/app_dir");
constexpr auto kInSettings = StartupError::Cause::Settings;

// The text after "key=" in the file's [section], as written. The INI reader splits a value at
// every unquoted comma, which a folder path must not suffer.
QString RawValue(const QString &path, const QString &section, const QString &key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString current;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2).trimmed();
        else if (current == section && line.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return line.section(QLatin1Char('='), 1).trimmed();
    }
    return {};
}

// Without the setting, job data goes to the user's data folder: the executable's folder is a
// system folder once the server is installed.
QString AppDir(const QSettings &ini, const QString &path) {
    if (!ini.contains(kAppDirKey))
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Quorvanta");
    const QVariant value = ini.value(kAppDirKey);
    if (value.typeId() == QMetaType::QStringList)
        return RawValue(path, QStringLiteral("paths"), QStringLiteral("app_dir"));
    return value.toString();
}

// The folder must exist or be creatable, and take new files. A folder made here is synced with the
// one above it before anything in it counts.
void CheckAppDir(const QString &dir, const QString &path) {
    if (dir.isEmpty())
        throw StartupError(QStringLiteral("Setting %1 in %2 is empty").arg(kAppDirKey, path), kInSettings);
    const std::filesystem::path native = QFile::encodeName(dir).toStdString();
    if (const qvfiles::WriteOutcome made = qvfiles::MakeFoldersDurably(native); made.error != 0)
        throw StartupError(
            QStringLiteral("Setting %1 in %2: %3")
                .arg(kAppDirKey, path, QString::fromLocal8Bit(qvfiles::Describe(made, native))),
            kInSettings);
    if (!QFileInfo(dir).isDir() || !QFileInfo(dir).isWritable())
        throw StartupError(QStringLiteral("Setting %1 in %2 is not a folder this user can write to: %3")
                               .arg(kAppDirKey, path, dir),
                           kInSettings);
}

} // namespace

QString Settings::FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvanta/server.ini");
}

void Settings::Load() {
    const QString path = FilePath();
    if (QFile::exists(path))
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QSettings ini(path, QSettings::IniFormat);
    suuid = ini.value(QStringLiteral("identity/suuid")).toString();
    suuid2 = ini.value(QStringLiteral("identity/suuid2")).toString();
    serviceHost = ini.value(QStringLiteral("service/host")).toString();
    caFile = ini.value(QStringLiteral("service/ca_file")).toString();
    pemFileIsDefault = !ini.contains(QStringLiteral("tls/pem_file"));
    pemFile = pemFileIsDefault ? QFileInfo(path).dir().filePath(QStringLiteral("server.pem"))
                               : ini.value(QStringLiteral("tls/pem_file")).toString();
    appDir = AppDir(ini, path);
    if (ini.status() != QSettings::NoError)
        throw StartupError(QStringLiteral("Cannot read the settings file %1").arg(path), kInSettings);
    CheckAppDir(appDir, path);
}

void Settings::Require(const QString &value, const QString &name) {
    if (value.isEmpty())
        throw StartupError(QStringLiteral("Missing setting %1 in %2").arg(name, FilePath()), kInSettings);
}

QString Settings::BesideApp(const QString &name) const {
    return QDir(appDir).filePath(name);
}
