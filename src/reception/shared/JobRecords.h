#pragma once

#include <QString>

// Small records about jobs that outlive a restart: one file per juuid in a folder of their own,
// each holding one short text.
namespace JobRecords {

// Records text for juuid in folder (made when missing) through a temporary file that is synced
// before it takes the name, and syncs the folder, so that the record survives a power cut. Empty
// when done, else what failed: the step, the path and the system's reason.
QString Write(const QString &folder, const QString &juuid, const QString &text);
// The text recorded for juuid in folder; empty when there is none.
QString Read(const QString &folder, const QString &juuid);
// Removes juuid's record from folder: empty when it is gone or was never there, else what failed:
// the step, the path and the system's reason.
QString Remove(const QString &folder, const QString &juuid);

} // namespace JobRecords
