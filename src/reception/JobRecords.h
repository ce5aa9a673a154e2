#pragma once

#include <QString>

class ServerState;

// Small records about jobs that outlive a restart: in a folder of the server's temporary folder
// named for their kind, one file per juuid holding one text.
namespace JobRecords {

// Records text for juuid, through a temporary file; false when it cannot be written.
bool Write(const ServerState &state, const QString &kind, const QString &juuid, const QString &text);
// The text recorded for juuid; empty when there is none.
QString Read(const ServerState &state, const QString &kind, const QString &juuid);
void Remove(const ServerState &state, const QString &kind, const QString &juuid);

} // namespace JobRecords
