#pragma once

#include <QString>

class ServerState;

// What the unzip thread takes up again at its start from an earlier run, on the event loop.
namespace UnpackRecovery {

// Queues again the archives that wait in the temporary "ZIP" folder, and completes jobs whose
// archive is recorded as kept in keptZipFolder.
void Recover(ServerState &state, const QString &keptZipFolder);

} // namespace UnpackRecovery
