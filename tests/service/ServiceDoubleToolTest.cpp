/*
 * Runs the service double as a separate program against a temporary folder of reply files, then
 * checks what each file makes it answer and what it logs, using the real request builder and post.
 * The tool announces its port on its first output line and writes its certificate authority to a
 * file. Both must be read before any post, because the posts trust only that authority. Seven
 * posts follow, each matched against the file it should select. The request log is read back once
 * all seven entries are in.
 */
#include "core/ServerState.h"
#include "service/ServicePost.h"
#include "service/ServiceReply.h"
#include "service/ServiceRequest.h"
#include "support/WaitUntil.h"

#include "ServiceDouble.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Writes one reply file. As the posts below show, the file name picks the command, and a suffix
// such as -history, .once or .hold picks which request it answers or how.
void Write(const QString &path, const QByteArray &data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The demo's double: replies from a folder, the certificate written out, requests logged.
TEST(ServiceDoubleTool, ServesRepliesFromAFolderAndLogsRequestsWithoutSecrets) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("replies");
    const QString replies = dir.filePath("replies");
    // get_jobs-history.xml answers only the get_jobs that carries history=30, so the field value
    // takes part in the choice of file.
    Write(replies + "/get_jobs.xml", "<reply status=\"successful\" name=\"get_jobs\"/>");
    Write(replies + "/get_jobs-history.xml",
          "<reply status=\"successful\" name=\"get_jobs\" history=\"30\"/>");
    // %now% is filled with the tool's current time when it answers, as the date pattern checked
    // below shows.
    Write(replies + "/auth_server.xml",
          "<reply status=\"successful\" name=\"auth_server\"><now>%now%</now></reply>");
    // A .hold file makes the tool answer nothing at all; its content is not used.
    Write(replies + "/add_job.hold", "");
    // A .once file answers a single request; later ones get the tool's default reply.
    Write(replies + "/get_clients.once.xml", "<reply status=\"error\" name=\"get_clients\" code=\"busy\"/>");

    QProcess tool;
    // --replies is the folder searched for reply files, --ca-out receives the authority
    // certificate, and --log gets one JSON line per request.
    tool.start(QV_SERVICE_DOUBLE_EXECUTABLE, {"--replies", replies, "--ca-out", dir.filePath("ca.pem"),
                                              "--log", dir.filePath("requests.log")});
    ASSERT_TRUE(tool.waitForStarted());
    // Waits up to 30 s for the first output line, which must carry the port; without it there is
    // nothing to connect to.
    ASSERT_TRUE(tool.waitForReadyRead(30000));
    const auto match = QRegularExpression("listening on (\\d+)").match(QString::fromUtf8(tool.readLine()));
    ASSERT_TRUE(match.hasMatch());
    const quint16 port = match.captured(1).toUShort();
    // The only certificate the posts trust; the file must hold exactly one.
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir.filePath("ca.pem"));
    ASSERT_EQ(ca.size(), 1);

    const auto send = [&](const QString &command, const FormFields &fields,
                          std::chrono::milliseconds patience) {
        // Debug mode (true) makes the address use the given host and port rather than a configured
        // host, so the post reaches the tool on loopback.
        const auto address =
            ServiceAddress::ForCommand(command, true, "127.0.0.1", QString::number(port), {});
        const QByteArray request =
            ServiceRequest::BuildRequest(address, ServiceRequest::BuildFormBody(fields));
        ServicePost attempt(OutsideEffects{}.clock);
        return QCoro::waitFor(attempt.Send("127.0.0.1", port, request, ca, patience));
    };
    const auto post = [&](const QString &command, const FormFields &fields) {
        // Every normal post must end with the tool closing the connection; only the body after the
        // HTTP head is compared.
        const auto result = send(command, fields, 10s);
        EXPECT_EQ(result.outcome, ServicePost::Outcome::Closed);
        return ServiceReply::Body(result.reply);
    };
    const FormFields tokens{{"suuid", "0123"}, {"suuid2", "secret-token"}};
    FormFields history = tokens;
    history.Set("history", "30");
    EXPECT_EQ(post("get_jobs", tokens), "<reply status=\"successful\" name=\"get_jobs\"/>");
    EXPECT_EQ(post("get_jobs", history), "<reply status=\"successful\" name=\"get_jobs\" history=\"30\"/>");
    EXPECT_TRUE(QRegularExpression("<now>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</now>")
                    .match(QString::fromUtf8(post("auth_server", tokens)))
                    .hasMatch());
    // No file exists for check_port, so the tool falls back to its built-in success reply, which
    // carries an XML declaration and a trailing line end.
    EXPECT_EQ(post("check_port", tokens), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<reply status=\"successful\" name=\"check_port\"/>\n");
    // A reply for one request, then the usual one.
    EXPECT_EQ(post("get_clients", tokens), "<reply status=\"error\" name=\"get_clients\" code=\"busy\"/>");
    EXPECT_EQ(post("get_clients", tokens), ServiceDouble::SuccessfulReply("get_clients"));
    // A held request gets no byte until the client gives up.
    const auto held = send("add_job", tokens, 500ms);
    EXPECT_EQ(held.outcome, ServicePost::Outcome::TimedOut);
    EXPECT_TRUE(held.reply.isEmpty());
    const auto logLines = [&] {
        QFile log(dir.filePath("requests.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().trimmed().split('\n') : QList<QByteArray>();
    };
    // Seven posts were sent: two get_jobs, auth_server, check_port, two get_clients and the held
    // add_job. The wait covers the tool writing its log after answering, including the entry for
    // the held request.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return logLines().size() == 7; }, 30000));
    tool.kill();
    tool.waitForFinished();

    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 7);
    // The second line is the get_jobs with history. Its fields keep the order they were sent in,
    // with suuid and suuid2 masked as *** and history kept as it is.
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(second["command"].toString(), "get_jobs");
    EXPECT_EQ(second["requestLine"].toString(), "POST /3.1/get_jobs.php HTTP/1.0");
    EXPECT_EQ(second["fields"].toArray(), QJsonArray({QJsonArray{"suuid", "***"}, QJsonArray{"suuid2", "***"},
                                                      QJsonArray{"history", "30"}}));
    for (const QByteArray &line : lines)
        EXPECT_FALSE(line.contains("secret-token"));
}
} // namespace
