#pragma once

#include <QString>

// The commands the window and the periodic threads queue for the central service; each call
// queues one command and returns at once. The central-service thread implements it.
class CentralService {
public:
    virtual ~CentralService() = default;

    virtual void GetTranslations() = 0;
    virtual void GetJobs() = 0;
    virtual void GetClients() = 0;
    virtual void CheckPort() = 0;
    // juuids: the jobs accepted in one pass, separated by commas.
    virtual void AckJob(const QString &juuids) = 0;
    virtual void AddJob(const QString &juuid, const QString &bytes, const QString &progress,
                        const QString &status) = 0;
    // cuuids: the clients removed in one pass, separated by commas.
    virtual void DelClient(const QString &cuuids) = 0;
    // The history of the last days.
    virtual void GetJobs(int days) = 0;
    // Always asks the service to send the client its details (send = "1").
    virtual void AddClient(const QString &name, const QString &email, const QString &lang) = 0;
    // send 1 asks the service to send the details again (Resend); any other value does not.
    virtual void ModClient(const QString &cuuid, const QString &name, const QString &email,
                           const QString &lang, int send) = 0;
    virtual void AuthServer(const QString &lanip) = 0;
};
