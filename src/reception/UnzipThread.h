#pragma once

#include "core/Job.h"
#include "platform/thread/QVThread.h"

#include <QHash>
#include <QString>

class ServerState;
class UnzipAlert;

// Takes finished uploads off the unzip stack, oldest first, one per pass, and turns each into a
// job folder beside the application: the archive unpacked into a hidden staging folder, the
// instructions file re-encoded, the folder renamed into place under a free name from the job
// number (N, N-1, N-2, ...), the archive kept in the "ZIP" folder beside it under the same name,
// and the job marked "completed". Before its first pass it recovers what an earlier run left
// unfinished.
class UnzipThread : public QVThread {
    Q_OBJECT

public:
    static constexpr int kWaitForJobsMs = 500;
    static constexpr int kPassPeriodMs = 10000;

    // unzipAlert shows "Error: " failures of the zip library. Both it and serverState must outlive
    // the thread.
    UnzipThread(ServerState &serverState, UnzipAlert &unzipAlert, QObject *parent = nullptr);

    // Queues again the archives that wait in the temporary "ZIP" folder, and completes jobs whose
    // archive is already kept. Runs once, after the first job list.
    void Recover();
    // The system archive tool when it is on PATH, else empty.
    QString checkDittoAvailability() const;
    QCoro::Task<> UnZipWithDitto(QString ditto, QString zip, QString dest);
    QCoro::Task<> UnZip(QString zip, QString dest);
    // Leaves the error note "__ERROR__.txt" in the job folder.
    void WriteZipError(const QString &dest);
    // Rewrites the job's instructions file in the system's text encoding, off the event loop.
    QCoro::Task<> CorrectInstructionsEncoding(QString dest);

protected:
    QCoro::Task<> Event_Run() override;

private:
    void QueueForRecovery(const JobPtr &job);
    void CompleteIfKept(const JobPtr &job, const QString &keptZipFolder);
    QCoro::Task<> ProcessZip(JobPtr entry);
    QCoro::Task<> Unpack(QString zip, QString dest, QString jobsFolder);
    // Moves the waiting archive to kept and completes the job. When the move fails the archive
    // stays waiting and the job is queued again for another try.
    QCoro::Task<> KeepArchive(JobPtr entry, QString kept);
    void ReportUnplacedJob(const JobPtr &entry, const QString &jobsFolder, const QString &keptZipFolder,
                           const QString &error);
    void ShowFailure(const QString &jobnumber, const QString &reason);
    bool WriteNote(const QString &path);
    QString JobsFolder() const;
    QString KeptZipFolder() const;
    void Log(const QString &text, int level);

    ServerState &state;
    UnzipAlert &alert;
    // juuid -> where its archive is to be kept, for jobs in place whose archive could not be moved.
    QHash<QString, QString> unkeptArchives;
    // Set when the current job's error note could not be written.
    bool noteUnwritten = false;
};
