#pragma once

#include "core/Job.h"
#include "platform/thread/QVThread.h"
#include "reception/unpack/FinishedJobRecords.h"
#include "reception/unpack/UnpackFailureNotices.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <filesystem>
#include <memory>

class ServerState;
class UnsyncedFolders;
class UnzipAlert;

// Takes finished uploads off the unzip stack, oldest first, one per pass, and turns each into a
// job folder beside the application: the archive unpacked into a hidden staging folder, the
// instructions file re-encoded, the folder renamed into place under a free name from the job
// number (N, N-1, N-2, ...), the archive kept in the "ZIP" folder beside it under the same name,
// and the job marked "completed". A damaged or refused archive is an outcome (the error note, or
// the alert); when our side cannot do its part (a full disk, a write or move that fails, an
// archive file it cannot open or read) the job stays "unzipping" with its archive waiting, goes to
// the back of the stack and is tried again, and the operator hears of it once. Before its first
// pass it recovers what an earlier run left unfinished. Kill stops it within the current step: the
// alert is dismissed, the unpacking and a copy stop between chunks, the system archive tool is
// killed; what was left half-done is recovered at the next start.
class UnzipThread : public QVThread {
    Q_OBJECT

public:
    static constexpr int kWaitForJobsMs = 500;
    static constexpr int kPassPeriodMs = 10000;

    // unzipAlert shows "Error: " failures of the zip library. Both it and serverState must outlive
    // the thread. unsyncedFolders is shared with the listener.
    UnzipThread(ServerState &serverState, UnzipAlert &unzipAlert,
                std::shared_ptr<UnsyncedFolders> unsyncedFolders, QObject *parent = nullptr);

    // Queues again the archives that wait in the temporary "ZIP" folder, and completes jobs whose
    // archive is recorded as kept. Runs once, after the first job list.
    void Recover();
    // The system archive tool when it is on PATH, else empty.
    QString checkDittoAvailability() const;
    QCoro::Task<> UnZipWithDitto(QString ditto, QString zip, QString dest);
    QCoro::Task<> UnZip(QString zip, QString dest);
    // Leaves the error note "__ERROR__.txt" in the job folder.
    void WriteZipError(const QString &dest);
    // Whether folder holds the error note and nothing else.
    static bool HoldsOnlyTheErrorNote(const QString &folder);
    // Rewrites the job's instructions file in the system's text encoding, off the event loop.
    QCoro::Task<> CorrectInstructionsEncoding(QString dest);

protected:
    QCoro::Task<> Event_Run() override;

private:
    QCoro::Task<> RemoveLeftovers();
    QCoro::Task<> RemoveStagingLeftovers();
    // Keeps stagingLeft set, and says so once, when a staging folder was not removed whole.
    void NoteStagingLeft(bool removed);
    // Whether the archive of juuid was kept and none waits under its name.
    bool IsKeptAlready(const QString &juuid) const;
    QCoro::Task<> ProcessZip(JobPtr entry);
    // The name of the job folder, or empty when failure is set; a name with failure set is placed,
    // but the jobs folder is not synced yet.
    QCoro::Task<QString> UnpackIntoPlace(JobPtr entry, QString jobsFolder, QString keptZipFolder);
    QCoro::Task<> Unpack(QString zip, QString dest, QString jobsFolder);
    QCoro::Task<> SyncToDisk(QString path, int (*sync)(const std::filesystem::path &));
    QCoro::Task<> KeepArchive(JobPtr entry, QString name, QString keptZipFolder);
    void Postpone(const JobPtr &entry);
    QString JobsFolder() const;
    QString KeptZipFolder() const;
    void Log(const QString &text, int level);

    ServerState &state;
    UnzipAlert &alert;
    std::shared_ptr<UnsyncedFolders> unsynced;
    // Set by Kill; the work running off the event loop reads it between entries and chunks.
    std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);
    // Set while a staging folder in the jobs folder could not be removed whole.
    bool stagingLeft = false;
    // Why our side could not finish the current job; empty while nothing failed.
    QString failure;
    // Why an archive was not unpacked, when the archive itself is at fault: its job folder is placed
    // holding the error note when noted is set, else empty.
    struct NotUnpacked {
        QString reason;
        bool noted = false;
    };
    // What placing the folder of a job that waits to be kept found of it, for the pass that lands it.
    NotUnpacked PlacedEarlier(const QString &juuid, const QString &folder) const;
    // Of the job in hand; empty reason while its archive was unpacked.
    NotUnpacked notUnpacked;
    // Of the jobs whose folder is placed but that wait to land, by juuid.
    QHash<QString, NotUnpacked> placedNotUnpacked;
    UnpackFailureNotices notices;
    FinishedJobRecords finishedRecords;
    // The waiting archives whose failure to open has been shown, until their job lands.
    QSet<QString> alertShown;
};
