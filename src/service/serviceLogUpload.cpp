/*
 * Starts a log upload unless one is already running, keeps isUploadingLogs in step with it, and
 * turns the uploader's outcome into a success signal or a failure signal with a short reason code.
 */
#include "service.h"

#include "utils/logUpload.h"

void service::uploadLogs()
{
    // The flag is the only guard against overlapping uploads.
    if (m_uploadingLogs)
        return;
    m_uploadingLogs = true;
    emit isUploadingLogsChanged();
    ::uploadLogs(this, [this](LogUploadOutcome outcome, int retryAfterSeconds) {
        // The flag is cleared before the result is emitted, so a handler of either signal can
        // start another upload at once.
        m_uploadingLogs = false;
        emit isUploadingLogsChanged();
        switch (outcome) {
        case LogUploadOutcome::Uploaded:
            emit logUploadSucceeded();
            break;
        case LogUploadOutcome::NoLogs:
            emit logUploadFailed(QStringLiteral("no_logs"), 0);
            break;
        case LogUploadOutcome::NotLoggedIn:
            emit logUploadFailed(QStringLiteral("not_logged_in"), 0);
            break;
        case LogUploadOutcome::RateLimited:
            // Only a rate limit passes on the uploader's delay; every other failure reports 0
            // seconds.
            emit logUploadFailed(QStringLiteral("rate_limited"), retryAfterSeconds);
            break;
        case LogUploadOutcome::Failed:
            emit logUploadFailed(QStringLiteral("failed"), 0);
            break;
        }
    });
}
