/*
 * Parses the server's arguments with a Qt parser that knows only help and version, then prints
 * what they ask for and hands back an exit status, or none to go on serving.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kUsageError = 2;

// The hint points at --help, and the 2 returned is the status the caller exits with for misuse.
int UsageError(const QString &error) {
    std::fprintf(stderr, "quorvanta-server: %s\nTry 'quorvanta-server --help' for more information.\n",
                 qUtf8Printable(error));
    return kUsageError;
}

} // namespace

std::optional<int> HandleCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Receives clients' job uploads over TLS, unpacks them into job folders\n"
                       "and reports them to the central service. Settings are read from\n"
                       "$XDG_CONFIG_HOME/Quorvanta/server.ini; see quorvanta-server(1)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // parse, unlike process, neither prints nor exits, so an unknown option comes back here as
    // status 2 with the parser's own message.
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    // Only the parser knows Qt's own options: it prints them and exits 0.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                    qUtf8Printable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Only the first stray argument is named: for the arguments 'a b' the message reads Unexpected
    // argument 'a'.
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    return std::nullopt;
}
