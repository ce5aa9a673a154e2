#pragma once

#include <QHash>
#include <QString>

class ServerState;

// What the operator hears of jobs that the unzip thread postpones because our side could not do its
// part: the reason once on stderr and one message in the window, which names the job waiting
// longest and is taken down once every such job has landed. On the event loop.
class UnpackFailureNotices {
public:
    // serverState must outlive the notices.
    explicit UnpackFailureNotices(ServerState &serverState) : state(serverState) {}

    // The job juuid numbered jobnumber was postponed for the reason line.
    void Postponed(const QString &juuid, const QString &jobnumber, const QString &line);
    // The job juuid has landed.
    void Landed(const QString &juuid);

private:
    void Show(const QString &jobnumber);

    ServerState &state;
    // The postponed jobs the operator has been told about: juuid to job number.
    QHash<QString, QString> told;
};
