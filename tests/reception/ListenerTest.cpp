#include "ReceptionFixture.h"

#include "core/Globals.h"
#include "core/Server.h"
#include "reception/SSLSocketWorker.h"
#include "reception/SocketProgressTimer.h"
#include "reception/UploadProtocol.h"
#include "support/WaitUntil.h"

#include <QSslKey>
#include <QTcpServer>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

using ListenerTest = ReceptionTest;

TEST_F(ListenerTest, ANewListenerHasPortZeroAndDoesNotListen) {
    TCPServer fresh;
    EXPECT_EQ(fresh.Port(), 0);
    EXPECT_FALSE(fresh.IsListening());
    fresh.ListenOnPort(0);
    EXPECT_FALSE(fresh.IsListening());
}

TEST_F(ListenerTest, EveryConnectionHasItsOwnDisabledProgressTimerAndTheSameCertificate) {
    std::unique_ptr<QSslSocket> first(listener->AddSSLWorker());
    std::unique_ptr<QSslSocket> second(listener->AddSSLWorker());
    const auto *a = static_cast<SSLSocketWorker *>(first.get());
    const auto *b = static_cast<SSLSocketWorker *>(second.get());
    ASSERT_TRUE(a->ProgressTimer() && b->ProgressTimer());
    EXPECT_NE(a->ProgressTimer(), b->ProgressTimer());
    for (const SSLSocketWorker *worker : {a, b}) {
        EXPECT_FALSE(worker->ProgressTimer()->isActive());
        EXPECT_FALSE(worker->ProgressTimer()->isSingleShot());
        EXPECT_EQ(worker->ProgressTimer()->interval(), 500);
        EXPECT_EQ(worker->ProgressTimer()->socket, worker);
        EXPECT_FALSE(worker->sslConfiguration().localCertificate().isNull());
        EXPECT_FALSE(worker->sslConfiguration().privateKey().isNull());
    }
    EXPECT_EQ(a->sslConfiguration().localCertificate(), b->sslConfiguration().localCertificate());
}

TEST_F(ListenerTest, AListenerErrorQueuesOneMessageAndStopsUntilAPortIsNamedAgain) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, FreePort()));
    listener->ListenOnPort(occupant.serverPort());
    EXPECT_FALSE(listener->IsListening());
    ASSERT_EQ(Globals::messageStack.size(), 1);
    const Message &message = Globals::messageStack.first();
    EXPECT_EQ(message.message, "error::server::" + QString::number(QAbstractSocket::AddressInUseError));
    EXPECT_EQ(message.priority, 10);
    EXPECT_EQ(message.destination, "default");

    occupant.close();
    listener->ListenOnPort(listener->Port());
    EXPECT_TRUE(listener->IsListening());
    listener->ListenOnPort(FreePort());
    EXPECT_TRUE(listener->IsListening());
    EXPECT_EQ(Globals::messageStack.size(), 1);
}

TEST_F(ListenerTest, FortyConnectionsAreServedAndTheFortyFirstWaits) {
    std::vector<std::unique_ptr<SenderConnection>> open;
    for (int i = 0; i < TCPServer::kMaximumConnections; ++i) {
        open.push_back(std::make_unique<SenderConnection>());
        ASSERT_TRUE(Run(open.back()->Open(Endpoint(), 5000ms)))
            << i << open.back()->ErrorText().toStdString();
    }
    ASSERT_TRUE(
        qvtest::WaitUntil([&] { return listener->ConnectionCount() == TCPServer::kMaximumConnections; }));

    // The forty-first is accepted by the system but gets no TLS handshake until a connection ends.
    SenderConnection waiting;
    EXPECT_FALSE(Run(waiting.Open(Endpoint(), 500ms)));
    EXPECT_TRUE(waiting.IsOpen());
    EXPECT_FALSE(waiting.IsEncrypted());
    open.front()->Close();
    ASSERT_TRUE(Run(waiting.WaitUntil([&] { return waiting.IsEncrypted(); }, 5000ms)));
    waiting.Send(UploadProtocol::ProbeText(qvtest::testSuuid));
    EXPECT_TRUE(Run(waiting.WaitClosed(5000ms)));
    EXPECT_EQ(waiting.AllReceived(), UploadProtocol::ProbeReply());
}
