#pragma once

#include "UploadSender.h"
#include "core/ServerState.h"
#include "reception/upload/TCPServer.h"
#include "support/TempHome.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A listener on a free loopback port with the server's state set as the login and the first
// client list leave it: the test token, the temporary folders with "qv.crt", and one client.
class ReceptionTest : public ::testing::Test {
protected:
    static inline const QString kCuuid = QStringLiteral("c-0001");
    static inline const QString kClientName = QStringLiteral("Client One");

    void SetUp() override;
    void TearDown() override;

    // Sets target up as SetUp does the test's state, with its folders in dataHome and appDir.
    static void Prepare(ServerState &target, const QString &dataHome, const QString &appDir);
    SenderEndpoint Endpoint() const;
    static SenderEndpoint EndpointOf(const ServerState &target, const TCPServer &server);
    UploadJob JobFor(const QString &juuid, const QString &file,
                     const QString &jobnumber = QStringLiteral("1234")) const;
    // A file of size bytes with varied content in a scratch folder.
    QString MakeFile(const QString &name, qint64 size) const;
    QString PartialFile(const QString &juuid) const;
    QString WaitingArchive(const QString &juuid) const;
    // Lets the event loop run for ms milliseconds.
    static void Pump(int ms);
    static quint16 FreePort();

    template <typename T> static T Run(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    // Fresh for each test; made before the objects under test, which keep a reference to it.
    ServerState state;
    std::unique_ptr<qvtest::TempHome> home;
    QTemporaryDir scratch;
    // Shared by the listener and an unzip thread, as in the server.
    std::shared_ptr<UnsyncedFolders> unsynced = std::make_shared<UnsyncedFolders>();
    std::unique_ptr<TCPServer> listener;
    static constexpr ConnectionTimeouts kPatientTimeouts{.handshakeMs = 60000, .headerMs = 60000};
};

QByteArray ReadFile(const QString &path);
// The first line the server sends that is not a progress line; empty when a wait for a line
// times out or the connection ends first.
std::optional<ReceivedLine> NextLineAfterProgress(SenderConnection &connection,
                                                  std::chrono::milliseconds timeout);
