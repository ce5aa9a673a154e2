/*
 * Tests ServicePost, which sends one ready-made HTTP request over TLS and reads the reply, against
 * an in-process service double on loopback. The fixture starts the double with the shared loopback
 * identity and trusts only that certificate. Each test queues a scripted reply for get_jobs and
 * posts the same fixed request. The outcome tells apart a reply read to its end, a refused or
 * untrusted connection, a silent service, a close without an answer and a reply over the size
 * limit.
 */
#include "service/ServicePost.h"
#include "core/ServerState.h"
#include "service/ServiceReply.h"

#include "ServiceDouble.h"
#include "ServiceIdentity.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
using Identity = ServiceIdentity;

const Identity &Loopback() {
    return ServiceIdentity::Loopback();
}

// The request needs only a valid request line and a body of its declared length; the double
// recognises get_jobs from the path.
const QByteArray kRequest = "POST /3.1/get_jobs.php HTTP/1.0\r\nContent-length: 2\r\n\r\nhi";

// Blocks until the post finishes. inactivity is how long the post may go without receiving a byte
// before it ends as TimedOut.
ServicePost::Result Post(quint16 port, QList<QSslCertificate> trusted,
                         std::chrono::milliseconds inactivity = 5s) {
    ServicePost post(OutsideEffects{}.clock);
    return QCoro::waitFor(post.Send("127.0.0.1", port, kRequest, trusted, inactivity));
}

class ServicePostTest : public testing::Test {
protected:
    ServicePost::Result Post(std::chrono::milliseconds inactivity = 5s) {
        return ::Post(service.Port(), {Loopback().certificate}, inactivity);
    }

    // Built before SetUp runs; every test in the fixture shares the one loopback certificate and
    // key, made once.
    ServiceDouble service{Loopback().certificate, Loopback().key};

    void SetUp() override { ASSERT_TRUE(service.Listen()) << service.ErrorString().toStdString(); }
};

TEST_F(ServicePostTest, SendsTheRequestAndReadsTheReplyUntilClose) {
    service.Queue("get_jobs", ScriptedReply::Xml("<reply status=\"successful\"/>"));
    const auto result = Post();
    EXPECT_EQ(result.outcome, ServicePost::Outcome::Closed);
    EXPECT_EQ(ServiceReply::Body(result.reply), "<reply status=\"successful\"/>");
    ASSERT_EQ(service.Requests().size(), 1);
    EXPECT_EQ(service.Requests()[0].raw, kRequest);
}

TEST_F(ServicePostTest, CloseNotifyEndsTheReplyWhileTheServiceWaitsForOurClose) {
    const QByteArray body = "<reply status=\"successful\"/>";
    // The double sends the reply and a TLS close_notify, then keeps the TCP connection open, so
    // only the close_notify can mark the end of the reply.
    service.Queue("get_jobs", ScriptedReply::CloseNotifyAndWait(body));
    // Without the close_notify the post would only end at its inactivity deadline.
    const auto result = Post(20s);
    EXPECT_EQ(result.outcome, ServicePost::Outcome::Closed);
    EXPECT_EQ(ServiceReply::Body(result.reply), body);
    EXPECT_TRUE(result.lastByteAt.isValid());
}

TEST_F(ServicePostTest, AReplyOfManyReadsArrivesWholeWhicheverWayTheServiceEnds) {
    QByteArray body = "<reply status=\"successful\">";
    // Grows the body past 1 MiB in small job elements so the reply arrives over many reads. Each
    // element carries the body size at that moment, which keeps the pieces distinct.
    while (body.size() < 1024 * 1024)
        body += "<job><v>" + QByteArray::number(body.size()) + "</v></job>";
    body += "</reply>";
    for (const bool closeNotify : {false, true}) {
        SCOPED_TRACE(closeNotify ? "close_notify, then waits" : "TCP close");
        service.Queue("get_jobs",
                      closeNotify ? ScriptedReply::CloseNotifyAndWait(body) : ScriptedReply::Xml(body));
        const auto result = Post(20s);
        EXPECT_EQ(result.outcome, ServicePost::Outcome::Closed);
        // Compared with == inside EXPECT_TRUE, so a failure does not print two megabyte bodies.
        EXPECT_TRUE(ServiceReply::Body(result.reply) == body);
    }
}

TEST_F(ServicePostTest, ServiceClosingWithoutAnswerIsNoReply) {
    service.Queue("get_jobs", ScriptedReply::CloseWithoutAnswer());
    const auto result = Post();
    // The double closes after reading the request without sending a byte; that is reported as
    // NoReply with this exact message.
    EXPECT_EQ(result.outcome, ServicePost::Outcome::NoReply);
    EXPECT_EQ(result.error, "the service closed the connection without a reply");
    EXPECT_TRUE(result.reply.isEmpty());
}

TEST(ServicePost, CertificateThatIsNotTrustedOrNamesAnotherHostNeverReceivesARequest) {
    // Carries the same names as the loopback identity but has its own certificate and key, so only
    // trust tells the two apart.
    const Identity stranger({"localhost", "127.0.0.1"});
    const Identity otherName({"other.example"});
    struct Case {
        const char *name;
        const Identity &served;
        QList<QSslCertificate> trusted;
    } cases[] = {
        {"untrusted", stranger, {Loopback().certificate}},
        {"no extra authority", Loopback(), {}},
        {"wrong name", otherName, {otherName.certificate}},
    };
    // In each case the handshake must fail before the request is written, so the double records
    // nothing. untrusted serves a certificate missing from the trusted list. no extra authority
    // trusts an empty list. wrong name trusts the certificate, but it names other.example, not
    // 127.0.0.1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDouble served(c.served.certificate, c.served.key);
        ASSERT_TRUE(served.Listen());
        const auto result = Post(served.Port(), c.trusted);
        EXPECT_EQ(result.outcome, ServicePost::Outcome::ConnectFailed);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(served.Requests().isEmpty());
    }
}

TEST(ServicePost, RefusedConnectionFails) {
    QTcpServer closed;
    // Listening and then closing yields a port that was just free, so a connection to it is
    // refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(Post(port, {Loopback().certificate}).outcome, ServicePost::Outcome::ConnectFailed);
}

TEST_F(ServicePostTest, InactivityEndsThePostButASlowSteadyReplyIsRead) {
    service.Queue("get_jobs", ScriptedReply::Stall());
    // Stall never answers, so after 300 ms of silence the post ends as TimedOut.
    EXPECT_EQ(Post(300ms).outcome, ServicePost::Outcome::TimedOut);

    // Twenty pieces 150 ms apart take longer than the deadline, which only counts silence. The
    // deadline is many times one gap, so that a busy machine stretching a gap does not reach it.
    const QByteArray body = "<reply status=\"successful\" name=\"get_jobs\"/>";
    // Twenty pieces 150 ms apart take about 3000 ms, longer than the 2500 ms deadline, but no
    // single silence comes near it.
    service.Queue("get_jobs", ScriptedReply::Trickle(body, 20, 150));
    const auto result = Post(2500ms);
    EXPECT_EQ(result.outcome, ServicePost::Outcome::Closed);
    EXPECT_EQ(ServiceReply::Body(result.reply), body);
    // Releases the connection that the earlier Stall still holds open.
    service.CloseStalled();
}

TEST_F(ServicePostTest, ReplyOverTheLimitFails) {
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n";
    constexpr qint64 limit = 256 * 1024;
    for (const qint64 size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        // The reply's size is head plus body, so a body of size - head.size() makes the whole
        // reply exactly 262144 bytes, then 262145. The limit itself is read as Closed; one byte
        // more is TooLarge.
        service.Queue("get_jobs", ScriptedReply::Xml(QByteArray(size - head.size(), 'x')));
        ServicePost post(OutsideEffects{}.clock);
        post.maxReplyBytes = limit;
        const auto result =
            QCoro::waitFor(post.Send("127.0.0.1", service.Port(), kRequest, {Loopback().certificate}, 5s));
        EXPECT_EQ(result.outcome,
                  size > limit ? ServicePost::Outcome::TooLarge : ServicePost::Outcome::Closed);
    }
}
} // namespace
