#include "reception/unpack/UnpackFailureNotices.h"

#include "core/Message.h"
#include "core/ServerState.h"

namespace {

// Short enough for the window's top line with the job number; the reason is in the log.
const QString kFailureMessage = QStringLiteral("Job %jobnumber% not unpacked yet: see the log");

} // namespace

// Every pass tries the job again: the reason reaches stderr, like the operator's message, once.
void UnpackFailureNotices::Postponed(const QString &juuid, const QString &jobnumber, const QString &line) {
    if (told.contains(juuid)) {
        state.log.Debug(line, 0);
        return;
    }
    state.log.Report(line, 0);
    told.insert(juuid, jobnumber);
    Show(jobnumber);
}

// The notice is taken down once its job has landed. All jobs share its key, so a notice of another
// job that still waits is put up again.
void UnpackFailureNotices::Landed(const QString &juuid) {
    if (!told.remove(juuid))
        return;
    Message clear;
    clear.message = kFailureMessage;
    clear.clear = true;
    clear.AddToStack(state.messageStack);
    if (!told.isEmpty())
        Show(told.cbegin().value());
}

// At priority 0, so that any later message in that line replaces it.
void UnpackFailureNotices::Show(const QString &jobnumber) {
    Message message;
    message.message = kFailureMessage;
    message.Parm(QStringLiteral("jobnumber"), jobnumber);
    message.shortenable = QStringLiteral("jobnumber");
    message.AddToStack(state.messageStack);
}
