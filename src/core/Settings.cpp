#include "core/Settings.h"

#include "core/StartupError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace Settings {

QString FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvanta/server.ini");
}

void Load() {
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
    appDir = ini.value(QStringLiteral("paths/app_dir"), QCoreApplication::applicationDirPath()).toString();
    if (ini.status() != QSettings::NoError)
        throw StartupError(QStringLiteral("Cannot read the settings file %1").arg(path));
}

void Require(const QString &value, const QString &name) {
    if (value.isEmpty())
        throw StartupError(QStringLiteral("Missing setting %1 in %2").arg(name, FilePath()));
}

QString BesideApp(const QString &name) {
    return QDir(appDir).filePath(name);
}

} // namespace Settings
