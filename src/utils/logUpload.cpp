/*
 * Uploads the encrypted log archive. buildLogArchive packs it and identityHeaders picks the
 * account's identity. ApiClient::sendWithFailover then sends it as a PUT to the configured log
 * upload endpoints in turn and reports the outcome to done. With no logs or no logged-in identity,
 * done is called at once and nothing is sent.
 */
#include "logUpload.h"

#include "backend/authHandler.h"
#include "logArchive.h"
#include "logger/logStream.h"
#include "network/apiClient.h"
#include "network/remoteConfig.h"

#include <QMap>
#include <QUrl>

#include <memory>

namespace {

// Identity header names; the area header always carries kPhoneArea beside a telephone.
constexpr char kPhoneHeader[] = "X-Auth-Phone";
constexpr char kPhoneAreaHeader[] = "X-Auth-Phone-Area";
constexpr char kPhoneArea[] = "86";
constexpr char kEmailHeader[] = "X-Auth-Email";
constexpr int kUploadTransferTimeoutMs = 15000;
// The HTTP status for rate limiting, the only failure reported with a retry delay.
constexpr int kTooManyRequests = 429;

// Exactly one identity: the telephone when the account has one.
QMap<QByteArray, QByteArray> identityHeaders(const AuthHandler &auth)
{
    // An account with both a telephone and an email sends only the telephone.
    if (!auth.userTelephone().isEmpty())
        return {{kPhoneHeader, auth.userTelephone().toUtf8()}, {kPhoneAreaHeader, kPhoneArea}};
    if (!auth.userEmail().isEmpty())
        return {{kEmailHeader, auth.userEmail().toUtf8()}};
    return {};
}

} // namespace

void uploadLogs(QObject *context, std::function<void(LogUploadOutcome, int)> done)
{
    const QByteArray archive = buildLogArchive();
    // Both early outcomes are decided before any request is made.
    if (archive.isEmpty()) {
        Logger() << "uploadLogs: no encrypted logs available for upload";
        done(LogUploadOutcome::NoLogs, 0);
        return;
    }
    const QMap<QByteArray, QByteArray> headers = identityHeaders(*AuthHandler::instance());
    if (headers.isEmpty()) {
        Logger() << "uploadLogs: no logged-in user; skipping upload";
        done(LogUploadOutcome::NotLoggedIn, 0);
        return;
    }

    // Copied once and shared by every endpoint that is tried.
    const auto body = std::make_shared<const QByteArray>(archive);
    // Called once for each endpoint tried; every request is built from the same shared body and
    // headers.
    const auto makeRequest = [body, headers](const QString &endpoint) {
        NetworkRequest request;
        request.method = "PUT";
        request.url = QUrl(endpoint, QUrl::TolerantMode);
        request.body = *body;
        request.headers = headers;
        request.transferTimeoutMs = kUploadTransferTimeoutMs;
        request.attemptTimeoutMs = 0;
        return request;
    };
    ApiClient::sendWithFailover(RemoteConfig::instance()->logUploadUrls(), makeRequest,
        // Only no answer or a gateway error moves on: a refusal such as 401,
        // 413 or 429 is the server's word, and no other endpoint is asked.
        ApiClient::isHealthy, context,
        [size = archive.size(), done = std::move(done)](const NetworkResult &result) {
            // Any result without an error counts as uploaded.
            if (!result.error) {
                Logger() << "uploadLogs: uploaded " << size << " bytes";
                done(LogUploadOutcome::Uploaded, 0);
                return;
            }
            const NetworkError &error = *result.error;
            Logger() << "uploadLogs: upload failed: " << QString::fromUtf8(error.message)
                     << " qtError=" << error.qtErrorCode << " httpStatus=" << error.httpStatus
                     << " termination=" << error.termination;
            // A 429 passes on the server's retry-after seconds; every other failure reports Failed
            // with 0.
            if (error.httpStatus == kTooManyRequests)
                done(LogUploadOutcome::RateLimited, error.retryAfterSeconds);
            else
                done(LogUploadOutcome::Failed, 0);
        });
}
