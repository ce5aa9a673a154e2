/*
 * Helps tests build zip archives with outside tools and compare the trees that come out of them.
 * RunTool runs a program and returns its output. MakeZip writes the given files into a temporary
 * folder and runs zip there. MakePythonZip passes its entries to a Python zipfile script. Listing
 * sums up a folder one line per item, and UnzipListing extracts an archive with unzip into a
 * temporary folder and lists that folder.
 */
#include "ArchiveTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace archivetools {

QByteArray RunTool(const QString &program, const QStringList &arguments, const QString &folder) {
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // A run that lasts past 30 seconds, crashes or exits non-zero counts as a failure and returns
    // empty.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    // The appended space keeps a successful run with no output non-empty, so callers can judge
    // success by isEmpty alone.
    return process.readAllStandardOutput() + ' ';
}

bool MakeZip(const QString &path, const Files &files, const QStringList &options) {
    QTemporaryDir source;
    QStringList arguments = options;
    // The archive path is made absolute because zip runs with the temporary folder as its working
    // directory.
    arguments << QStringLiteral("-q") << QFileInfo(path).absoluteFilePath();
    // Names join the arguments in the order given, so zip stores entries in that order. A name
    // ending in '/' only gets its folder made, with no file written.
    for (const auto &[name, content] : files) {
        const QString item = source.filePath(name);
        arguments << name;
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(item);
            continue;
        }
        QDir().mkpath(QFileInfo(item).absolutePath());
        QFile out(item);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return false;
    }
    return !RunTool(QStringLiteral("zip"), arguments, source.path()).isEmpty();
}

bool MakePythonZip(const QString &path, const Files &entries) {
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for name, data in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                          "        z.writestr(name, bytes.fromhex(data))\n");
    // Contents travel as hex so that any bytes survive the command line. The script pairs the
    // names in argv[2::2] with the data in argv[3::2].
    QStringList arguments{QStringLiteral("-c"), script, path};
    for (const auto &[name, content] : entries)
        arguments << name << QString::fromLatin1(content.toHex());
    // The system's interpreter starts faster than a version manager's shim.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    return !RunTool(python, arguments).isEmpty();
}

QString Listing(const QString &folder) {
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        // A symlink, even one to a folder, is listed as a file line, with whatever reading it
        // yields.
        if (info.isDir() && !info.isSymLink()) {
            lines << QStringLiteral("d ") + relative;
            continue;
        }
        QFile file(path);
        // An item that cannot be read gives empty content and is listed with size 0.
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        lines << QStringLiteral("f %1 %2 %3")
                     .arg(relative)
                     .arg(content.size())
                     .arg(QString::fromLatin1(
                         QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    }
    // Sorting makes the text independent of iteration order, so two trees with the same content
    // compare equal.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

QString UnzipListing(const QString &archive) {
    QTemporaryDir out;
    // The result of unzip is not checked, so a failed extraction shows up as an empty or partial
    // listing.
    RunTool(QStringLiteral("unzip"), {QStringLiteral("-qq"), archive, QStringLiteral("-d"), out.path()});
    return Listing(out.path());
}

} // namespace archivetools
