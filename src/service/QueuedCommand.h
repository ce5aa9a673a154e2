#pragma once

#include "service/FormFields.h"

#include <QString>

// One command waiting for the central service: its name, which names the script it is posted
// to, and its own form fields. The identity fields are added when it is posted.
struct QueuedCommand {
    QString command;
    FormFields data;
};
