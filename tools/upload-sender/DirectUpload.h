#pragma once

#include "UploadSender.h"

namespace UploadSender {

// How the direct sender's connection ends.
enum class DirectEnd {
    AfterComplete,         // once "complete" has arrived
    CloseNotifyAtLastByte, // a TLS close_notify and a FIN as the last byte leaves, without waiting
    FinAtLastByte,         // a FIN without close_notify as the last byte leaves
    ResetAtLastByte,       // a reset (SO_LINGER 0) once the server's system has acknowledged the last byte
};

// Uploads the whole job on a blocking socket, writing the file through OpenSSL from one reused
// buffer. Speaks the same protocol as Upload() without Qt's socket buffers in the way, so the
// benchmark measures the server rather than the sender. Blocks the calling thread. An end other
// than AfterComplete leaves without an answer and marks the outcome cut.
UploadOutcome UploadDirect(const SenderEndpoint &endpoint, const UploadJob &job,
                           std::chrono::milliseconds answerTimeout, DirectEnd end = DirectEnd::AfterComplete);

} // namespace UploadSender
