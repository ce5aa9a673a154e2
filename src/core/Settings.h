#pragma once

#include <QString>

// What the operator configures in $XDG_CONFIG_HOME/Quorvanta/server.ini.
struct Settings {
    // identity/suuid and identity/suuid2: the server identity tokens.
    QString suuid;
    QString suuid2;
    // service/host: the central service's host in normal mode.
    QString serviceHost;
    // service/ca_file: certificate authorities trusted besides the system's (optional).
    QString caFile;
    // tls/pem_file: the listener's certificate followed by its RSA key; server.pem beside the
    // settings file when not set.
    QString pemFile;
    // True when tls/pem_file is not set: the default file is then created once when missing.
    bool pemFileIsDefault = false;
    // paths/app_dir: the folder that stands for "beside the application"; $XDG_DATA_HOME/Quorvanta
    // when not set.
    QString appDir;

    static QString FilePath();
    // Reads the settings file (a missing file reads as empty) and makes it readable by its owner
    // only. Throws StartupError when paths/app_dir is empty or no folder this user can write to (it
    // is created when missing).
    void Load();
    // Throws StartupError naming the setting and the file when value is empty.
    static void Require(const QString &value, const QString &name);
    // The path of a file or folder beside the application.
    QString BesideApp(const QString &name) const;
};
