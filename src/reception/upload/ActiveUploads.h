#pragma once

#include "core/CaseInsensitiveMap.h"

#include <QPointer>

class UploadConnection;

// One listener's uploads at work, on the main loop.
struct ActiveUploads {
    // The connection that currently receives each juuid's archive. A new connection for the same
    // juuid takes over: the sender has given up on the old one, which may linger half-open.
    CaseInsensitiveMap<QPointer<UploadConnection>> receivers;
    // Counts the partial files' openings in the order they are decided.
    quint64 openings = 0;
};
