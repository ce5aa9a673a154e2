#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Archives made by independent tools, and folder listings to compare extracted trees.
namespace archivetools {

using Files = QList<std::pair<QString, QByteArray>>;

// Runs a program to its end in folder; its standard output, or an empty text on failure.
QByteArray RunTool(const QString &program, const QStringList &arguments, const QString &folder = {});

// An archive made by Info-ZIP zip at path, with its entries in the order given; a name ending in
// "/" is a folder.
bool MakeZip(const QString &path, const Files &files, const QStringList &options = {});
// An archive made by Python's zipfile with entries named exactly as given, stored.
bool MakePythonZip(const QString &path, const Files &entries);

// One line per item below folder, sorted: "d path" or "f path size md5".
QString Listing(const QString &folder);
// The listing of what Info-ZIP unzip extracts from the archive.
QString UnzipListing(const QString &archive);

} // namespace archivetools
