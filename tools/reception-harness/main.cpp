// qv-reception-harness: runs the upload listener alone, with the server identity token, one client
// and a fresh certificate, as if the central service had sent the port and the client list.
// Prints "ready" and the certificate file once it listens; SIGTERM ends it.
#include "core/Certificate.h"
#include "core/Client.h"
#include "core/Globals.h"
#include "core/Server.h"
#include "platform/qt/QuitOnSignal.h"
#include "reception/TCPServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Runs the upload listener with a given token and client.");
    parser.addHelpOption();
    const QCommandLineOption port("port", "Port to listen on.", "port");
    const QCommandLineOption data("data", "Folder for the temporary upload folders.", "folder");
    const QCommandLineOption token("token", "The server identity token.", "token");
    const QCommandLineOption cuuid("cuuid", "The one client's identifier.", "cuuid");
    parser.addOptions({port, data, token, cuuid});
    parser.process(app);
    // All four options are required; showHelp prints the help and exits the process with status 1.
    if (!parser.isSet(port) || !parser.isSet(data) || !parser.isSet(token) || !parser.isSet(cuuid))
        parser.showHelp(1);
    QuitOnSignal();

    Globals::REALSUUID = parser.value(token);
    // The upload folders lie under DATA/Quorvanta/TOKEN, e.g. --data /tmp --token abc gives
    // /tmp/Quorvanta/abc, with ZIP inside it; mkpath creates every missing level at once.
    Server::tempfolder = QDir(parser.value(data)).filePath(QStringLiteral("Quorvanta/") + Globals::REALSUUID);
    Server::unzipFolder = QDir(Server::tempfolder).filePath(QStringLiteral("ZIP"));
    QDir().mkpath(Server::unzipFolder);
    const QString certificateFile = QDir(Server::tempfolder).filePath(QStringLiteral("qv.crt"));
    QFile certificate(certificateFile);
    // A failed open or write ends with status 1 before any listener starts, since the ready line
    // below names this file for the caller to read.
    if (!certificate.open(QIODevice::WriteOnly) ||
        certificate.write(Certificate::ForCertificateFile(Certificate::Generate())) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(certificateFile));
        return 1;
    }
    certificate.close();

    // Registering the client and setting firstGetClientsRan take the place of a client list
    // fetched from the service.
    auto client = std::make_shared<Client>();
    client->cuuid = parser.value(cuuid);
    client->name = QStringLiteral("Harness client");
    client->AddToStack();
    Server::firstGetClientsRan = true;

    TCPServer listener;
    // The global holds the address of this local, which stays valid because the event loop runs
    // inside this scope.
    Server::QuorvantaListener = &listener;
    // A port value that is not a number becomes 0 through toUShort.
    listener.ListenOnPort(parser.value(port).toUShort());
    if (!listener.IsListening()) {
        std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(parser.value(port)));
        return 1;
    }
    std::printf("ready %s\n", qPrintable(certificateFile));
    // When stdout is a pipe it is fully buffered, so without this flush a waiting caller would not
    // see the ready line until exit.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
