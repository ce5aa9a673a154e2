// qv-service-double: serves canned replies of the central service over HTTPS for demos and
// manual tests, and logs every request it receives as one JSON line.
//
// Replies come from a folder: "<command>-<field>.xml" when the request carries that field (such
// as get_jobs-history.xml), else "<command>.xml", else a plain successful reply. "%now%" in a
// reply becomes the current local date and time. In place of ".xml", ".once.xml" answers one
// request and is then removed, before ".xml" is looked at; ".hold" holds the request unanswered
// until the client ends the connection.
#include "ServiceDouble.h"
#include "TestCertificate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace {
// Fields whose values the log replaces with "***"; their names are still logged.
const QStringList kSecretFields = {"suuid", "suuid2"};

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tries candidate names in order: names with a field first, in the order FieldNames() returns,
// then the bare command. For command get_jobs with field history this looks for
// get_jobs-history.hold, .once.xml and .xml, then get_jobs.hold, .once.xml and .xml. The first hit
// decides.
ScriptedReply ReplyFromFolder(const QDir &folder, const RecordedRequest &request) {
    QStringList candidates;
    for (const QString &field : request.FieldNames())
        candidates << request.command + "-" + field;
    candidates << request.command;
    for (const QString &name : candidates) {
        // .hold is checked before any reply file of the same name, so it wins even when a reply
        // file sits next to it.
        if (folder.exists(name + ".hold"))
            return ScriptedReply::Stall();
        QString file = name + ".once.xml";
        if (!folder.exists(file))
            file = name + ".xml";
        if (!folder.exists(file))
            continue;
        QByteArray body = ReadFile(folder.filePath(file));
        // The one-shot file is removed only after it has been read. If removal fails this is only
        // reported, and the same file answers the next request too.
        if (file.endsWith(".once.xml") && !QFile::remove(folder.filePath(file)))
            std::fprintf(stderr, "qv-service-double: cannot remove %s\n", qPrintable(folder.filePath(file)));
        // Every occurrence is replaced with the time at which the reply is built.
        body.replace("%now%", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toUtf8());
        return ScriptedReply::Xml(body);
    }
    return ScriptedReply::Xml(ServiceDouble::SuccessfulReply(request.command));
}

// Builds one compact JSON line. Headers and fields become arrays of [name, value] pairs, so their
// order and any repeated names are kept.
QByteArray LogLine(const RecordedRequest &request) {
    QJsonArray headers;
    for (const auto &[name, value] : request.headers)
        headers.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
    QJsonArray fields;
    for (const auto &[name, value] : request.fields)
        fields.append(QJsonArray{name, kSecretFields.contains(name) ? QString("***") : value});
    const QJsonObject line{{"time", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                           {"command", request.command},
                           {"requestLine", QString::fromUtf8(request.requestLine)},
                           {"headers", headers},
                           {"fields", fields}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
}

// QSaveFile replaces the target only on commit, so a failed or short write leaves the old file as
// it was.
bool WriteFile(const QString &path, const QByteArray &data) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// Prints the message and returns 1, which each caller returns from main as the exit status.
int Fail(const QString &text) {
    std::fprintf(stderr, "qv-service-double: %s\n", qPrintable(text));
    return 1;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("A stand-in for the central service over HTTPS.");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "Port to listen on (0: any free port).", "port", "0"},
        {"pem", "PEM file with the certificate followed by its key; without it one is generated.", "file"},
        {"ca-out", "Where to write the generated certificate, for the server's service/ca_file.", "file"},
        {"replies", "Folder of canned XML replies.", "folder"},
        {"log", "File that receives one JSON line per request.", "file"},
    });
    parser.process(app);

    QByteArray certificatePem;
    QByteArray keyPem;
    if (parser.isSet("pem")) {
        // --pem names one file that holds the certificate followed by its key, so both parsers are
        // given the whole file.
        certificatePem = keyPem = ReadFile(parser.value("pem"));
    } else {
        const TestCertificate generated = TestCertificate::Generate({"localhost", "127.0.0.1"});
        certificatePem = generated.certificatePem;
        keyPem = generated.keyPem;
    }
    const QSslCertificate certificate(certificatePem);
    const QSslKey key(keyPem, QSsl::Rsa);
    if (certificate.isNull() || key.isNull())
        return Fail("no usable certificate and key");
    // Only the certificate is written, never the key.
    if (parser.isSet("ca-out") && !WriteFile(parser.value("ca-out"), certificate.toPem()))
        return Fail("cannot write " + parser.value("ca-out"));

    ServiceDouble service(certificate, key);
    if (parser.isSet("replies")) {
        const QDir folder(parser.value("replies"));
        service.SetResponder(
            [folder](const RecordedRequest &request) { return ReplyFromFolder(folder, request); });
    }
    // Without --log the file name is empty and the file stays closed, which makes the logging slot
    // below do nothing.
    QFile log(parser.value("log"));
    if (parser.isSet("log") && !log.open(QIODevice::Append))
        return Fail("cannot open " + log.fileName());
    QObject::connect(&service, &ServiceDouble::requestReceived, &app, [&log](const RecordedRequest &request) {
        if (log.isOpen()) {
            log.write(LogLine(request));
            log.flush();
        }
    });
    // Only the loopback address is served. With port 0 the system picks a port, which is why the
    // bound port is printed.
    if (!service.Listen(QHostAddress::LocalHost, parser.value("port").toUShort()))
        return Fail("cannot listen: " + service.ErrorString());
    std::printf("listening on %u\n", service.Port());
    // Flushed at once so that a process reading stdout through a pipe sees the port without
    // waiting for a full buffer.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
