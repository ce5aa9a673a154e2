#pragma once

#include "UploadSender.h"

namespace UploadSender {

// Uploads the whole job on a blocking socket, writing the file through OpenSSL from one reused
// buffer. Speaks the same protocol as Upload() without Qt's socket buffers in the way, so the
// benchmark measures the server rather than the sender. Blocks the calling thread.
UploadOutcome UploadDirect(const SenderEndpoint &endpoint, const UploadJob &job,
                           std::chrono::milliseconds answerTimeout);

} // namespace UploadSender
