#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace qvtest {

// Points HOME and the XDG folders at a fresh temporary folder for its lifetime, and puts the old
// values back afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString Path() const { return dir.path(); }
    QString ConfigHome() const { return dir.path() + QStringLiteral("/config"); }
    QString DataHome() const { return dir.path() + QStringLiteral("/data"); }
    QString AppDir() const { return dir.path() + QStringLiteral("/app"); }
    QString SettingsFile() const { return ConfigHome() + QStringLiteral("/Quorvanta/server.ini"); }

    // Writes server.ini (mode 0600) with the given INI text.
    void WriteSettings(const QByteArray &ini) const;
    // Writes server.ini with test tokens, a service host and paths/app_dir = AppDir().
    void WriteDefaultSettings(const QByteArray &extra = {}) const;
    // Writes the debug-override file into AppDir() with owner-only permissions.
    void WriteDebugOverride(const QByteArray &text) const;

private:
    QTemporaryDir dir;
    std::map<QByteArray, std::optional<QByteArray>> saved;
};

inline const QString testSuuid = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString testSuuid2 = QStringLiteral("fedcba9876543210fedcba9876543210");

} // namespace qvtest
