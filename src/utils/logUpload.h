#pragma once

#include <functional>

class QObject;

// How an upload of the encrypted logs ended.
enum class LogUploadOutcome {
    Uploaded = 0, // the archive was accepted
    NoLogs = 1, // there was nothing to pack
    NotLoggedIn = 2, // no account identity to name the archive by
    RateLimited = 3, // HTTP 429; the seconds to wait come with it
    Failed = 4, // anything else
};

// Packs the encrypted logs and sends them by PUT, named by the signed-in
// account (its telephone, else its e-mail), over the log-upload endpoints of
// the remote configuration with failover on 502, 503, 504 and on no answer.
// `done` runs exactly once: before this returns when there are no logs or no
// identity, otherwise later on the main thread with `context` alive. The
// seconds are the answer's Retry-After with RateLimited and 0 otherwise.
void uploadLogs(QObject *context, std::function<void(LogUploadOutcome, int)> done);
