#include "networkHandler.h"

#include "buildConfig.h"
#include "contextGuard.h"
#include "dns/appDnsProxy.h"
#include "logger/logStream.h"
#include "requestDiagnostic.h"
#include "singleAttemptUpload.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr auto kPropertyRequestId = "app.requestId";
constexpr auto kPropertyTermination = "app.requestTerminationReason";
constexpr auto kTerminationLostReply = "reply_destroyed_before_finished";
constexpr qint64 kErrorBodyReadLimit = 65536;

std::atomic<quint64> requestCounter {0};

// Details of the "request_finished" event; written once per request.
void logRequestFinished(RequestDiagnostic &diagnostic, int qtError, int httpStatus,
    const QString &termination, bool contextAlive, const QString &errorText,
    const QUrl &responseUrl, const QByteArray &redirectLocation)
{
    if (diagnostic.finishedLogged)
        return;
    diagnostic.finishedLogged = true;

    QJsonObject details {
        {QStringLiteral("outcome"),
            qtError == 0 ? QStringLiteral("success") : QStringLiteral("failure")},
        {QStringLiteral("layer"), QStringLiteral("transport")},
        {QStringLiteral("durationMs"), diagnostic.elapsedMs()},
        {QStringLiteral("httpStatus"), httpStatus},
        {QStringLiteral("qtErrorCode"), qtError},
        {QStringLiteral("termination"), termination},
        {QStringLiteral("consumerAlive"), contextAlive},
    };
    if (!errorText.isEmpty())
        details.insert(QStringLiteral("error"), errorText);
    const QString encodedResponseUrl = QString::fromUtf8(responseUrl.toEncoded(QUrl::FullyEncoded));
    if (!redirectLocation.isEmpty()) {
        const QUrl target = responseUrl.resolved(QUrl::fromEncoded(redirectLocation));
        details.insert(QStringLiteral("responseUrl"), encodedResponseUrl);
        details.insert(QStringLiteral("redirectLocation"), QString::fromUtf8(redirectLocation));
        details.insert(QStringLiteral("redirectTargetUrl"),
            QString::fromUtf8(target.toEncoded(QUrl::FullyEncoded)));
    } else if (qtError == QNetworkReply::TooManyRedirectsError
        || qtError == QNetworkReply::InsecureRedirectError) {
        details.insert(QStringLiteral("responseUrl"), encodedResponseUrl);
    }
    diagnostic.log(QStringLiteral("request_finished"), details);
}

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The diagnostic end of a reply.
void finishReply(QNetworkReply *reply, RequestDiagnostic &diagnostic, const ContextGuard &context)
{
    const int qtError = int(reply->error());
    const int httpStatus = httpStatusOf(reply);
    QByteArray location;
    if (qtError != 0) {
        location = reply->rawHeader("Location");
        if (location.isEmpty())
            location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute)
                           .toUrl()
                           .toEncoded(QUrl::FullyEncoded);
    }
    const QString errorText = qtError != 0 ? reply->errorString() : QString();

    QString termination = reply->property(kPropertyTermination).toString();
    if (termination.isEmpty()) {
        if (qtError == QNetworkReply::NoError)
            termination = QStringLiteral("completed");
        else if (qtError == QNetworkReply::TimeoutError)
            termination = QStringLiteral("qt_timeout");
        else if (qtError == QNetworkReply::OperationCanceledError)
            termination = QStringLiteral("unattributed_cancellation");
        else if (httpStatus >= 400)
            termination = QStringLiteral("http_error");
        else
            termination = QStringLiteral("network_error");
    }
    logRequestFinished(diagnostic, qtError, httpStatus, termination, context.alive(), errorText,
        reply->url(), location);
}

// Whether a failed reply's error still leaves open that the server got the
// request: everything except failures that happen before a byte is sent.
bool errorMayFollowDelivery(int qtError)
{
    switch (qtError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return false;
    default:
        return true;
    }
}

// The callback end of a reply.
NetworkResult makeResult(QNetworkReply *reply, const RequestDiagnostic &diagnostic,
    bool sentObserved, bool assumeSentOnError)
{
    NetworkResult result;
    result.requestId = diagnostic.requestId;
    result.httpStatus = httpStatusOf(reply);
    const int qtError = int(reply->error());

    if (sentObserved || result.httpStatus >= 1)
        result.requestSent = true;
    else if (qtError == QNetworkReply::ContentReSendError)
        result.requestSent = true;
    else
        result.requestSent = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (assumeSentOnError && qtError != 0 && errorMayFollowDelivery(qtError))
        result.requestSent = true;

    if (qtError == QNetworkReply::NoError) {
        result.body = reply->readAll();
        return result;
    }

    NetworkError error;
    error.qtErrorCode = qtError;
    error.httpStatus = result.httpStatus;
    error.retryAfterSeconds = retryAfterSeconds(
        reply->rawHeader("Retry-After"), reply->rawHeader("Date"), QDateTime::currentDateTimeUtc());
    error.termination = reply->property(kPropertyTermination).toString();

    const qint64 available = qMax<qint64>(0, reply->bytesAvailable());
    QJsonObject details {
        {QStringLiteral("responseBodyBytes"), available},
        {QStringLiteral("responseContentType"),
            sanitizeHeaderValue(reply->rawHeader("Content-Type"))},
        {QStringLiteral("responseBodyOmitted"), available > 0},
    };
    const QString replyRequestId = reply->property(kPropertyRequestId).toString();
    if (!replyRequestId.isEmpty())
        details.insert(QStringLiteral("requestId"), replyRequestId);
    const QString serverRequestId = sanitizeHeaderValue(reply->rawHeader("X-Request-ID"));
    if (!serverRequestId.isEmpty())
        details.insert(QStringLiteral("serverRequestId"), serverRequestId);
    const QString cfRay = sanitizeHeaderValue(reply->rawHeader("CF-Ray"));
    if (!cfRay.isEmpty())
        details.insert(QStringLiteral("cfRay"), cfRay);

    // The back end's own message, when the answer carries one, tells the user
    // more than the transport's text.
    QString message = reply->errorString();
    QString source = QStringLiteral("transport");
    QString reason;
    if (available <= 0) {
        reason = QStringLiteral("empty_body");
    } else if (available <= kErrorBodyReadLimit) {
        reason = QStringLiteral("body_unavailable");
        if (reply->isOpen() && reply->isReadable()) {
            const QByteArray body = reply->read(kErrorBodyReadLimit);
            const QJsonDocument document = QJsonDocument::fromJson(body);
            reason = QStringLiteral("non_json");
            if (document.isObject()) {
                reason = QStringLiteral("json_without_message");
                const QJsonObject object = document.object();
                const QJsonValue code = object.value(QStringLiteral("code"));
                if (code.isDouble())
                    details.insert(QStringLiteral("backendCode"), code);
                const QString backendMessage = object.value(QStringLiteral("msg")).toString();
                if (!backendMessage.trimmed().isEmpty()) {
                    message = backendMessage;
                    source = QStringLiteral("backend_msg");
                    reason = QStringLiteral("json_message");
                }
            } else if (document.isArray()) {
                reason = QStringLiteral("json_without_message");
            }
        }
    } else {
        reason = QStringLiteral("body_too_large");
    }
    if (message.isEmpty()) {
        message = result.httpStatus < 1
            ? QStringLiteral("Network request failed (Qt error %1)").arg(qtError)
            : QStringLiteral("HTTP %1 request failed").arg(result.httpStatus);
    }
    details.insert(QStringLiteral("bodySummaryReason"), reason);
    details.insert(QStringLiteral("errorMessageSource"), source);
    details.insert(
        QStringLiteral("messageTruncated"), message.size() > NetworkError::kMessageLimit);
    error.message = truncateText(message, NetworkError::kMessageLimit).toUtf8();
    error.details = details;
    result.error = error;
    return result;
}

} // namespace

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

void installExtraTrustedCertificates()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString path = BuildConfig::extraCaCertificatesFile();
        if (path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            Logger() << "[Network]: unable to read the extra CA file " << path;
            return;
        }
        const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        // Setting the list replaces the system roots, so they are kept in it.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
        QSslConfiguration::setDefaultConfiguration(configuration);
    });
}

NetworkHandler::NetworkHandler()
{
    installExtraTrustedCertificates();
    m_manager = makeSharedManager();
    // This object outlives the application object, but the network thread
    // of its managers must not: left running, it can still be reconnecting
    // a request while the process's static objects are destroyed.
    qAddPostRoutine(&NetworkHandler::shutDown);
}

QNetworkAccessManager *NetworkHandler::makeSharedManager()
{
    auto *manager = new QNetworkAccessManager(this);
    // Every manager of the process resolves host names the same way: through
    // the application's local DNS transport while it listens, else directly.
    AppDnsProxy::configureManager(manager);
    return manager;
}

void NetworkHandler::retireManager(QNetworkAccessManager *manager)
{
    m_retiredManagers.removeIf([](const QPointer<QNetworkAccessManager> &entry) { return !entry; });
    m_retiredManagers.append(manager);
    // Deleting a manager deletes its replies first, which frees a network
    // thread that waits on one of them, and only then ends its thread: once
    // no reply runs, nothing is lost and nothing waits long. Queued, so that
    // the reply's own handlers have all run.
    const auto deleteWhenIdle = [manager] {
        const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        if (std::all_of(replies.cbegin(), replies.cend(),
                [](const QNetworkReply *reply) { return reply->isFinished(); }))
            manager->deleteLater();
    };
    const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (reply->isFinished())
            continue;
        connect(reply, &QNetworkReply::finished, manager, deleteWhenIdle, Qt::QueuedConnection);
        connect(reply, &QObject::destroyed, manager, deleteWhenIdle, Qt::QueuedConnection);
    }
    deleteWhenIdle();
}

void NetworkHandler::shutDown()
{
    NetworkHandler *handler = instance();
    handler->m_inFlightReplies.clear();
    QList<QPointer<QNetworkAccessManager>> managers = std::exchange(handler->m_ownManagers, {});
    managers += std::exchange(handler->m_retiredManagers, {});
    for (const QPointer<QNetworkAccessManager> &manager : managers)
        delete manager.data();
    delete handler->m_manager;
    handler->m_manager = nullptr;
}

NetworkHandler *NetworkHandler::instance()
{
    // Never destroyed: requests and callbacks that run while the process
    // winds down still find it.
    static NetworkHandler *const handler = new NetworkHandler;
    return handler;
}

QNetworkAccessManager *NetworkHandler::sharedManager() const
{
    return m_manager;
}

void NetworkHandler::dispatch(const NetworkRequest &request, QObject *context, Callback callback)
{
    dispatch(request, context, std::move(callback), true);
}

void NetworkHandler::dispatch(
    const NetworkRequest &request, QObject *context, Callback callback, bool asynchronous)
{
    if (!m_manager) {
        // The process is ending and no event loop will run again: the caller
        // hears at once, so that a blocking sender does not wait forever.
        Logger() << "[Network]: request refused, the network transport has shut down";
        NetworkResult result;
        result.error =
            NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Request interrupted"));
        if (callback)
            callback(result);
        return;
    }
    const QString requestId = QString::number(++requestCounter);
    auto diagnostic = std::make_shared<RequestDiagnostic>(
        requestId, QString::fromLatin1(request.method), request.url);
    diagnostic->log(QStringLiteral("request_start"),
        QJsonObject {
            {QStringLiteral("transferTimeoutMs"), request.transferTimeoutMs},
            {QStringLiteral("attemptTimeoutMs"), request.attemptTimeoutMs},
            {QStringLiteral("asynchronous"), asynchronous},
            {QStringLiteral("tunnelActive"), tunnelActive.load()},
            {QStringLiteral("routeRecovery"), isRouteRecoveryActive()},
        });

    // Connections made before a route change may be stuck on the old path; a
    // manager of its own shares no connection, no cached lookup and no TLS
    // session with them.
    const bool loopback = isLoopbackHost(request.url);
    std::shared_ptr<QNetworkAccessManager> ownManager;
    QNetworkAccessManager *manager = m_manager;
    if (!loopback && (tunnelActive.load() || isRouteRecoveryActive())) {
        auto *own = new QNetworkAccessManager;
        m_ownManagers.removeIf([](const QPointer<QNetworkAccessManager> &entry) { return !entry; });
        m_ownManagers.append(own);
        // Freed when the request's last handler goes, unless shutDown()
        // freed it first.
        const QPointer<QNetworkAccessManager> guard(own);
        ownManager.reset(own, [guard](QNetworkAccessManager *) {
            if (guard)
                guard->deleteLater();
        });
        AppDnsProxy::configureManager(own);
        manager = own;
    }

    QNetworkRequest transportRequest(request.url);
    transportRequest.setTransferTimeout(request.transferTimeoutMs);
    if (isRouteRecoveryActive() || tunnelActive.load()) {
        transportRequest.setAttribute(
            QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
        transportRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        transportRequest.setRawHeader("Connection", "close");
    }
    transportRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        request.redirectMode == 0 ? QNetworkRequest::NoLessSafeRedirectPolicy
                                  : QNetworkRequest::ManualRedirectPolicy);
    if (!request.contentType.isEmpty())
        transportRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        transportRequest.setRawHeader(it.key(), it.value());

    QNetworkReply *reply = nullptr;
    const QByteArray &method = request.method;
    if (method == "GET" && request.body.isEmpty()) {
        reply = manager->get(transportRequest);
    } else if (method == "PUT") {
        reply = manager->put(transportRequest, request.body);
    } else if (method == "HEAD") {
        // Sent as a custom verb, a HEAD would wait for the body that its
        // answer's Content-Length announces and never gets. A body has no
        // meaning on a HEAD and is not sent.
        reply = manager->head(transportRequest);
    } else if (method == "GET") {
        reply = manager->sendCustomRequest(transportRequest, method, request.body);
    } else {
        // The body may be read once: a POST that the transport silently sent
        // again on a new connection could be applied twice by the server.
        QNetworkRequest uploadRequest = transportRequest;
        uploadRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        uploadRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        auto *upload = new SingleAttemptUpload(request.body);
        upload->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        reply = method == "POST" ? manager->post(uploadRequest, upload)
                                 : manager->sendCustomRequest(uploadRequest, method, upload);
        upload->setParent(reply);
        connect(reply, &QNetworkReply::metaDataChanged, upload, [reply, upload] {
            upload->setRewindAllowed(isAcceptableRedirect(
                httpStatusOf(reply), reply->rawHeader("Location"), reply->url()));
        });
        connect(reply, &QNetworkReply::redirected, upload,
            [upload] { upload->setRewindAllowed(false); });
    }

    reply->setProperty(kPropertyRequestId, requestId);

    if (request.attemptTimeoutMs > 0) {
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        deadline->setTimerType(Qt::PreciseTimer);
        deadline->setInterval(request.attemptTimeoutMs);
        connect(deadline, &QTimer::timeout, reply, [reply] {
            if (reply->isFinished())
                return;
            reply->setProperty(
                kPropertyTermination, QLatin1String(NetworkError::kTerminationDeadline));
            reply->abort();
        });
        connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
        deadline->start();
    }

    const ContextGuard guard(context);

    connect(reply, &QNetworkReply::finished, reply,
        [reply, diagnostic, guard] { finishReply(reply, *diagnostic, guard); });
    connect(reply, &QObject::destroyed, [diagnostic, guard] {
        logRequestFinished(*diagnostic, QNetworkReply::UnknownNetworkError, 0,
            QLatin1String(kTerminationLostReply), guard.alive(), QString(), QUrl(), QByteArray());
    });

    if (!loopback)
        trackReply(reply);

    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);

    auto sentObserved = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::requestSent, reply, [sentObserved] { *sentObserved = true; });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, sentObserved] {
        if (httpStatusOf(reply) > 0)
            *sentObserved = true;
    });
    connect(reply, &QNetworkReply::uploadProgress, reply,
        [reply, sentObserved](qint64 sent, qint64 total) {
            if (sent > 0 || (total == 0 && !reply->isFinished()))
                *sentObserved = true;
        });

    // A body-less request that is not a read may have had its effect even
    // when the connection broke before the answer.
    const bool assumeSentOnError = request.body.isEmpty() && method != "GET" && method != "HEAD"
        && method != "PUT" && method != "OPTIONS";

    QObject *receiver = context ? context : reply;
    connect(reply, &QNetworkReply::finished, receiver,
        [reply, diagnostic, sentObserved, assumeSentOnError, callback = std::move(callback),
            ownManager] {
            const NetworkResult result =
                makeResult(reply, *diagnostic, *sentObserved, assumeSentOnError);
            if (callback)
                callback(result);
        });
}

NetworkResult waitForResult(
    const std::function<void(QObject *context, NetworkHandler::Callback callback)> &send)
{
    QEventLoop loop;
    std::optional<NetworkResult> stored;
    send(&loop, [&stored, &loop](const NetworkResult &result) {
        stored = result;
        loop.quit();
    });
    if (!stored)
        loop.exec();
    // Someone else ended the loop, for instance the application quitting.
    if (!stored)
        throw NetworkError(
            QNetworkReply::OperationCanceledError, QStringLiteral("Request interrupted"));
    if (stored->error)
        throw NetworkError(*stored->error);
    return *stored;
}

NetworkResult NetworkHandler::sendBlocking(const NetworkRequest &request)
{
    return waitForResult([this, &request](QObject *context, Callback callback) {
        dispatch(request, context, std::move(callback), false);
    });
}

void NetworkHandler::trackReply(QNetworkReply *reply)
{
    m_inFlightReplies.removeIf(
        [](const QPointer<QNetworkReply> &entry) { return entry.isNull() || entry->isFinished(); });
    m_inFlightReplies.append(reply);
}

void NetworkHandler::clearConnectionCaches()
{
    AppDnsProxy::clearApplicationCache();
    NetworkHandler *handler = instance();
    if (!handler->m_manager)
        return;
    // Not QNetworkAccessManager::clearConnectionCache(): that ends the
    // manager's network thread and waits for it here, up to 5 s. That thread
    // hands a few of a reply's signals to this thread and waits until they
    // are delivered (the end of a TLS handshake, an authentication question);
    // with one on its way it cannot end, and the window freezes for the full
    // 5 s. Its requests are dropped, too, and fail only at their time-out. A
    // new manager shares nothing with the old one and waits for nothing.
    QNetworkAccessManager *previous = std::exchange(handler->m_manager, handler->makeSharedManager());
    handler->retireManager(previous);
}

void NetworkHandler::abortInFlightRequests()
{
    AppDnsProxy::clearApplicationCache();
    const QList<QPointer<QNetworkReply>> taken = std::exchange(instance()->m_inFlightReplies, {});
    for (const QPointer<QNetworkReply> &entry : taken) {
        if (entry.isNull())
            continue;
        QNetworkReply *reply = entry.data();
        // Queued, so that the abort runs after the caller has returned and
        // the reply's handlers see a consistent state.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isFinished())
                    return;
                reply->setProperty(
                    kPropertyTermination, QLatin1String(NetworkError::kTerminationRouteChanged));
                reply->abort();
            },
            Qt::QueuedConnection);
    }
}
