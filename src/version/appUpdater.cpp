/*
 * Downloads the newest release's package over HTTPS into a QSaveFile inside a fresh temporary
 * directory under the cache. Each piece is hashed as it arrives, and the file is committed only
 * when the reply is complete; its digest and format are then checked before the state becomes
 * "ready". Installing asks the connection service to stop the VPN and waits, through the service's
 * queued events or a zero-delay timer, until the connection is down. It then makes a sealed copy,
 * checks it again, starts it detached through its /proc descriptor path and quits. Every failure
 * goes through fail, which tears down the reply, timers and partial file and picks "idle" or
 * "ready" by whether a committed package remains.
 */
#include "version/appUpdater.h"

#include "dns/appDnsProxy.h"
#include "logger/logStream.h"
#include "network/networkHandler.h"
#include "utils/fileIo.h"
#include "version/updateConnection.h"
#include "version/versionChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Values of the state property. downloadUpdate moves to downloading, finishDownload to ready and
// installUpdate to installing; cancelDownload, offerDownloadPage and fail lead back to idle or
// ready.
const QString kStateIdle = QStringLiteral("idle");
const QString kStateDownloading = QStringLiteral("downloading");
const QString kStateReady = QStringLiteral("ready");
const QString kStateInstalling = QStringLiteral("installing");

// Each key is stored in m_errorKey and emitted with operationFailed, always through fail.
const QString kErrorUnavailable = QStringLiteral("update_unavailable");
const QString kErrorStorage = QStringLiteral("update_storage_failed");
const QString kErrorInvalidPackage = QStringLiteral("update_invalid_package");
const QString kErrorTimeout = QStringLiteral("update_download_timeout");
const QString kErrorDownload = QStringLiteral("update_download_failed");
const QString kErrorDisconnect = QStringLiteral("update_disconnect_failed");
const QString kErrorInstall = QStringLiteral("update_install_failed");

const QString kLogPrefix = QStringLiteral("[Updater]: ");
const QString kDisconnectSource = QStringLiteral("app_update");
const QString kPackageName = QStringLiteral("update.run");
const QString kUpdatesFolder = QStringLiteral("/updates");
const QString kReleaseTemplate = QStringLiteral("/release-XXXXXX");

// Passed to setTransferTimeout, which aborts a request when no bytes move for this long; the whole
// download has its own, longer limit in UpdaterOptions.
constexpr int kTransferTimeoutMs = 60000;
// 256 KiB: the reply buffers at most this much before readyRead has to drain it into the file.
constexpr qint64 kReadBufferBytes = 262144;
constexpr qint64 kMinimumPackageBytes = 64;
const QByteArray kElfMagic("\x7f"
                           "ELF",
    4);

// Paths of the client's own libraries and plug-ins, which the installer of
// another version must not load.
const char *const kRemovedVariables[] = {
    "LD_LIBRARY_PATH",
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QML_IMPORT_PATH",
    "QML2_IMPORT_PATH",
};

bool isUsableDownloadUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty();
}

// A Linux executable of at least 64 bytes; reads from the start of `file`.
bool hasInstallerFormat(QFile &file)
{
    // The size is checked before anything is read, and the read takes 4 bytes from the current
    // position, so callers must be at offset 0; packageMatchesRelease seeks back to 0 afterwards
    // so that its hash covers the whole file.
    return file.size() >= kMinimumPackageBytes && file.read(kElfMagic.size()) == kElfMagic;
}

// The program path under which a child of this process runs the file behind
// the descriptor `fd`, which it inherits.
QString descriptorProgramPath(int fd)
{
    // For example, descriptor 7 gives "/proc/self/fd/7". In the child, /proc/self names the child
    // itself, and the inherited descriptor keeps the same number, so the path resolves to the same
    // file.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// Starts from the client's full environment and removes only the names in kRemovedVariables;
// everything else passes to the installer unchanged.
QProcessEnvironment installerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : kRemovedVariables)
        environment.remove(QString::fromLatin1(name));
    return environment;
}

} // namespace

// False under a plain QCoreApplication or with no application object, since only a QGuiApplication
// has an application state.
bool UpdaterOptions::isApplicationActive()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

AppUpdater::AppUpdater(UpdateConnection *connectionService, QObject *parent, UpdaterOptions options)
    : QObject(parent), m_connectionService(connectionService), m_options(std::move(options)),
      m_state(kStateIdle)
{
    // Single-shot, so each deadline fires at most once per start and is stopped again in fail.
    m_downloadTimer.setSingleShot(true);
    m_cleanupDeadlineTimer.setSingleShot(true);
    connect(&m_downloadTimer, &QTimer::timeout, this, [this] { fail(kErrorTimeout, QString()); });
    connect(&m_cleanupDeadlineTimer, &QTimer::timeout, this,
        [this] { fail(kErrorDisconnect, QStringLiteral("VPN cleanup deadline exceeded")); });
    // Without a service no events are subscribed; connectionDown then reports down at once.
    if (!m_connectionService)
        return;
    UpdateConnection::Events events;
    events.changed = [this] { continueInstall(); };
    // A connection failure counts only while installing and before the installer starts; at any
    // other time it is ignored.
    events.failed = [this](const QString &error) {
        if (m_state == kStateInstalling && !m_installerLaunched)
            fail(kErrorDisconnect, error);
    };
    // The service would not let the application exit during an installation, so the installation
    // ends with kErrorDisconnect.
    events.exitBlocked = [this] {
        if (m_state == kStateInstalling)
            fail(kErrorDisconnect, QString());
    };
    m_connectionService->subscribeUpdateEvents(this, std::move(events));
}

AppUpdater::~AppUpdater()
{
    // Disconnecting before abort matters: abort emits finished, which must not reach
    // finishDownload or fail on an object being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
    // A QSaveFile destroyed without commit discards its data. The directory is removed unless
    // installationResult turned off auto-removal. The manager goes last because it owns the reply.
    m_packageFile.reset();
    m_releaseDir.reset();
    m_networkManager.reset();
}

void AppUpdater::setState(const QString &state)
{
    m_state = state;
    emit stateChanged();
}

// The same disconnect-then-abort order as the destructor. deleteLater is used because the reply
// may be the sender of the signal being handled, as when fail is reached from writeAvailableData
// during readyRead.
void AppUpdater::discardReply()
{
    if (!m_reply)
        return;
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void AppUpdater::downloadUpdate()
{
    // Ignored while busy. From "ready" a new download starts, and resetting m_releaseDir below
    // removes the previous package.
    if (m_state == kStateDownloading || m_state == kStateInstalling)
        return;

    const VersionChecker *release = VersionChecker::instance();
    if (release->isChecking() || !release->metadataFetchSucceeded()
        || !release->updateAvailable() || !isUsableDownloadUrl(release->downloadUrl())) {
        fail(kErrorUnavailable, QString());
        return;
    }
    // Nothing ties a package to the provider but the digest in the version
    // document; without one the interface offers the download page instead.
    if (release->downloadSha256().isEmpty()) {
        fail(kErrorUnavailable, QStringLiteral("No package digest in the version document"));
        return;
    }

    // m_packagePath is cleared first because fail stays "ready" whenever a path exists; a storage
    // failure below must therefore end in "idle", not point at the old package.
    m_errorKey.clear();
    m_packagePath.clear();
    m_packageFile.reset();
    m_releaseDir.reset();

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString updates = cache + kUpdatesFolder;
    if (cache.isEmpty() || !QDir().mkpath(updates)) {
        fail(kErrorStorage, QString());
        return;
    }
    // The Xs become random characters, for example ".../updates/release-a1B2c3", so each attempt
    // gets its own directory, removed with its contents when reset.
    m_releaseDir = std::make_unique<QTemporaryDir>(updates + kReleaseTemplate);
    if (!m_releaseDir->isValid()) {
        fail(kErrorStorage, QString());
        return;
    }
    m_packagePath = m_releaseDir->filePath(kPackageName);
    m_packageFile = std::make_unique<QSaveFile>(m_packagePath);
    // Unbuffered: each piece reaches the file as it is written, so a short
    // write shows at once and a failed one is never committed.
    if (!m_packageFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(kErrorStorage, m_packageFile->errorString());
        return;
    }

    // The version and digest are copied now, so every later check compares against the release
    // that was actually downloaded, even if another version check runs meanwhile. A progress of -1
    // means the size is unknown.
    m_releaseVersion = release->latestVersion();
    m_expectedSha256 = release->downloadSha256();
    m_packageHash.reset();
    m_bytesWritten = 0;
    m_progress = -1.0;

    installExtraTrustedCertificates();
    m_networkManager = std::make_unique<QNetworkAccessManager>();
    AppDnsProxy::configureManager(m_networkManager.get());

    const QUrl url(release->downloadUrl(), QUrl::StrictMode);
    QNetworkRequest request(url);
    // Redirects are followed but never from https to http; Accept-Encoding identity keeps the
    // received bytes equal to the hashed package and comparable with Content-Length in
    // finishDownload.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Connection", "close");

    m_reply = m_networkManager->get(request);
    // Streamed to the file in pieces rather than gathered in memory.
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &AppUpdater::writeAvailableData);
    connect(m_reply, &QNetworkReply::finished, this, &AppUpdater::finishDownload);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &AppUpdater::updateProgress);

    Logger() << kLogPrefix << "Download started version=" << m_releaseVersion
             << " url=" << url.toString();
    // Bounds the whole transfer; on timeout the constructor's handler calls fail with
    // kErrorTimeout.
    m_downloadTimer.start(m_options.downloadTimeoutMs);
    emit progressChanged();
    setState(kStateDownloading);
}

// Drains all buffered data and returns false once the download is no longer live or has just
// failed. It is called on each readyRead and once more from finishDownload to pick up the tail.
bool AppUpdater::writeAvailableData()
{
    if (!m_reply || !m_packageFile || m_state != kStateDownloading)
        return false;
    const QByteArray data = m_reply->readAll();
    // Checked before writing, so nothing past the limit reaches disk: 1,073,741,000 bytes written
    // plus a 1,000-byte piece exceeds 1,073,741,824 and fails.
    if (m_bytesWritten + data.size() > kMaxPackageBytes) {
        fail(kErrorInvalidPackage, QStringLiteral("Package exceeds size limit"));
        return false;
    }
    if (m_packageFile->write(data) != data.size()) {
        fail(kErrorStorage, m_packageFile->errorString());
        return false;
    }
    m_bytesWritten += data.size();
    // Only written bytes are hashed, so the digest describes exactly the file.
    m_packageHash.addData(data);
    return true;
}

void AppUpdater::updateProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // An announced total over the limit fails before the body arrives.
    if (bytesTotal > kMaxPackageBytes || bytesReceived > kMaxPackageBytes) {
        fail(kErrorInvalidPackage, QStringLiteral("Package exceeds size limit"));
        return;
    }
    double value = -1.0;
    // A bytesTotal of -1 (unknown) or 0 leaves -1, which means indeterminate; 250 of 1000 gives
    // 0.25.
    if (bytesTotal >= 1)
        value = qBound(0.0, double(bytesReceived) / double(bytesTotal), 1.0);
    // The 1.0 offset makes qFuzzyCompare usable near zero; changes too small to show emit nothing.
    if (qFuzzyCompare(1.0 + value, 1.0 + m_progress))
        return;
    m_progress = value;
    emit progressChanged();
}

void AppUpdater::finishDownload()
{
    // Does nothing after cancel or fail. The final drain must succeed before completeness is
    // judged.
    if (!m_reply || m_state != kStateDownloading)
        return;
    if (!writeAvailableData())
        return;

    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool lengthKnown = false;
    // A missing or unparsable Content-Length counts as 0, so the length comparison is skipped.
    qint64 contentLength = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&lengthKnown);
    if (!lengthKnown)
        contentLength = 0;
    const bool encoded = !m_reply->rawHeader("Content-Encoding").isEmpty();
    // The status must be exactly 200 and at least one byte must have arrived. When
    // Content-Encoding is set, the length counts encoded bytes, so it is not compared. For
    // example, a length of 5000 with 4990 written fails with "HTTP 200, bytes 4990/5000: ...".
    const bool complete = status == 200 && m_reply->error() == QNetworkReply::NoError
        && m_bytesWritten > 0 && (contentLength <= 0 || encoded || m_bytesWritten == contentLength);
    if (!complete) {
        fail(kErrorDownload,
            QStringLiteral("HTTP %1, bytes %2/%3: %4")
                .arg(status)
                .arg(m_bytesWritten)
                .arg(contentLength)
                .arg(m_reply->errorString()));
        return;
    }

    // The reply has finished, so no abort is needed. Clearing m_reply keeps discardReply in fail
    // from touching it.
    m_downloadTimer.stop();
    m_reply->deleteLater();
    m_reply = nullptr;

    // Only now does a file exist at packagePath, and it is whole.
    if (!m_packageFile->commit()) {
        fail(kErrorStorage, m_packageFile->errorString());
        return;
    }
    m_packageFile.reset();

    // toHex yields lower case, matching m_expectedSha256, which readPackageDigest lower-cased.
    const QString digest = QString::fromLatin1(m_packageHash.result().toHex());
    if (digest != m_expectedSha256 || !isValidUpdatePackage()) {
        // The file is removed and the path cleared, so fail finds no package, drops the directory
        // and returns to "idle".
        QFile::remove(m_packagePath);
        m_packagePath.clear();
        fail(kErrorInvalidPackage,
            digest != m_expectedSha256 ? QStringLiteral("Package digest mismatch")
                                       : QStringLiteral("Unexpected package format"));
        return;
    }

    m_progress = 1.0;
    Logger() << kLogPrefix << "Download complete version=" << m_releaseVersion
             << " bytes=" << m_bytesWritten;
    emit progressChanged();
    setState(kStateReady);
    // Installs at once only while the client is active; otherwise the package waits in "ready" for
    // installUpdate.
    if (m_options.applicationActive())
        installUpdate();
}

bool AppUpdater::isValidUpdatePackage() const
{
    QFile file(m_packagePath);
    return file.open(QIODevice::ReadOnly) && hasInstallerFormat(file);
}

bool AppUpdater::packageMatchesRelease(int fd) const
{
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An empty expected digest fails. The shared descriptor offset is rewound because the
    // descriptor may have been read before. DontCloseHandle leaves the descriptor owned by the
    // caller. addData reads the file to its end.
    if (m_expectedSha256.isEmpty() || ::lseek(fd, 0, SEEK_SET) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
        || !hasInstallerFormat(file) || !file.seek(0) || !hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == m_expectedSha256;
}

void AppUpdater::cancelDownload()
{
    // Only a running download can be cancelled. The uncommitted file is discarded, the directory
    // removed and the error cleared, so the state returns to "idle" without operationFailed.
    if (m_state != kStateDownloading)
        return;
    m_downloadTimer.stop();
    discardReply();
    m_packageFile.reset();
    m_releaseDir.reset();
    m_packagePath.clear();
    m_errorKey.clear();
    Logger() << kLogPrefix << "Download cancelled";
    setState(kStateIdle);
}

void AppUpdater::installUpdate()
{
    if (m_state != kStateReady)
        return;
    // The package on disk is checked against the digest again before the VPN is touched. On a
    // mismatch the path is cleared, so fail ends in "idle".
    const UniqueFd package = openRegularFileForReading(m_packagePath);
    if (!package.isValid() || !packageMatchesRelease(package.get())) {
        m_packagePath.clear();
        fail(kErrorInvalidPackage, QString());
        return;
    }
    // While the service is exiting nothing happens and the state stays "ready".
    if (m_connectionService && m_connectionService->isExiting())
        return;

    m_errorKey.clear();
    m_installerLaunched = false;
    // The service is told before forceDisconnect, so that it starts no connection while the
    // installation is under way.
    if (m_connectionService)
        m_connectionService->setUpdateInstalling(true);
    setState(kStateInstalling);
    // If the connection is not down in time, the handler set in the constructor fails with
    // kErrorDisconnect.
    m_cleanupDeadlineTimer.start(m_options.cleanupDeadlineMs);
    // Also when nothing runs: the service then has nothing to stop.
    if (m_connectionService)
        m_connectionService->forceDisconnect(kDisconnectSource);
    // Runs once the service has handled the request, even when it emits
    // nothing because nothing was running.
    QTimer::singleShot(0, this, &AppUpdater::continueInstall);
}

// Down when there is no service, or when none of its flags is set; an exiting service counts as
// not down.
bool AppUpdater::connectionDown() const
{
    const UpdateConnection *service = m_connectionService;
    return !service
        || !(service->isExiting() || service->isConnected() || service->isConnecting()
            || service->isDisconnecting() || service->connectionCleanupRequired());
}

void AppUpdater::continueInstall()
{
    // Reached from every change event and from the zero-delay timer, often several times. The
    // launched flag stops a later event from starting a second installer.
    if (m_state != kStateInstalling || m_installerLaunched)
        return;
    if (!connectionDown())
        return;
    // The connection is down, so the deadline no longer applies.
    m_cleanupDeadlineTimer.stop();

    // The installer takes over the screen; it starts only while the user is
    // looking at the client. Otherwise the package waits for the button.
    if (!m_options.applicationActive()) {
        // No error here: the installing flag is released and the package stays "ready".
        if (m_connectionService)
            m_connectionService->setUpdateInstalling(false);
        setState(kStateReady);
        return;
    }

    m_installerLaunched = true;
    // The package has lain in the cache since it was checked, where anything
    // running as this user can change it, also between a check and a start
    // by name. So what starts is a sealed copy of it in memory, checked once
    // more: the bytes checked are the bytes that run.
    const UniqueFd package = openRegularFileForReading(m_packagePath);
    if (!package.isValid()) {
        m_packagePath.clear();
        fail(kErrorInvalidPackage, QStringLiteral("Package gone before launch"));
        return;
    }
    // Sets owner read/write/execute on the cached package. The result is required in the launch
    // condition below, so a failed chmod ends with kErrorInstall.
    const bool executable = ::fchmod(package.get(), S_IRWXU) == 0;
    const UniqueFd installer =
        sealedCopy(package.get(), kPackageName.toUtf8().constData(), m_options.memfdCreate);
    // A failed copy is not reported as an error; the download page is offered instead, with the
    // errno text as the reason.
    if (!installer.isValid()) {
        offerDownloadPage(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (!packageMatchesRelease(installer.get())) {
        m_packagePath.clear();
        fail(kErrorInvalidPackage, QStringLiteral("Package changed before launch"));
        return;
    }

    // startDetached does not need the QProcess object afterwards, so a local object is enough. The
    // program is the copy's descriptor path, with no arguments and the release directory as
    // working directory.
    QProcess process;
    process.setProcessEnvironment(installerEnvironment());
    process.setProgram(descriptorProgramPath(installer.get()));
    process.setArguments({});
    process.setWorkingDirectory(m_releaseDir->path());
    // The installer inherits the copy and runs from it; it is inheritable
    // only for the moment of the start and closed as soon as that returns.
    const bool started = executable && ::fchmod(installer.get(), S_IRWXU) == 0
        && ::fcntl(installer.get(), F_SETFD, 0) == 0 && process.startDetached();
    installationResult(started);
}

void AppUpdater::offerDownloadPage(const QString &reason)
{
    // Nothing but the sealed copy may start (see continueInstall), and this
    // kernel would not make one (vm.memfd_noexec=2 answers EACCES): the
    // package is of no use here, and the user installs from the download
    // page as for a release without a digest.
    Logger() << kLogPrefix << "Package could not be copied for launch (" << reason
             << "); offering the download page";
    // Drops the package and removes its directory, so nothing is left to install. installsItself
    // stays false for the rest of the process, and the state goes to "idle" with no error key
    // before downloadPageRequested.
    m_installerLaunched = false;
    m_packagePath.clear();
    m_releaseDir.reset();
    if (m_connectionService)
        m_connectionService->setUpdateInstalling(false);
    m_errorKey.clear();
    if (m_installsItself) {
        m_installsItself = false;
        emit installsItselfChanged();
    }
    setState(kStateIdle);
    emit downloadPageRequested();
}

void AppUpdater::installationResult(bool started)
{
    // The package is still on disk, so fail leaves the state "ready" and the user can try again.
    if (!started) {
        fail(kErrorInstall, QString());
        return;
    }
    // The installer runs from the release directory after the client exits.
    m_releaseDir->setAutoRemove(false);
    Logger() << kLogPrefix
             << "System installer opened for downloaded release=" << m_releaseVersion;
    QCoreApplication::quit();
}

void AppUpdater::fail(const QString &errorKey, const QString &detail)
{
    // Everything transient is torn down first. The directory is kept only while a committed
    // package still exists at the path. A timeout mid-download has a path but no file there,
    // because QSaveFile writes to a temporary name until commit, so it ends "idle". An install or
    // disconnect failure keeps the file and ends "ready".
    m_downloadTimer.stop();
    m_cleanupDeadlineTimer.stop();
    discardReply();
    m_packageFile.reset();
    if (m_packagePath.isEmpty() || !QFileInfo::exists(m_packagePath)) {
        m_packagePath.clear();
        m_releaseDir.reset();
    }
    m_installerLaunched = false;
    if (m_connectionService)
        m_connectionService->setUpdateInstalling(false);
    m_errorKey = errorKey;
    Logger() << kLogPrefix << errorKey << ' ' << detail;
    // stateChanged also notifies errorKey, so the new key is visible before operationFailed.
    setState(m_packagePath.isEmpty() ? kStateIdle : kStateReady);
    emit operationFailed(m_errorKey);
}
