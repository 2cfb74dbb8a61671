#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QTemporaryDir;
class UpdateConnection;

// Time limits of the self-updater, and how it tells whether the user is
// looking at the client (the application is the active one).
struct UpdaterOptions {
    // The whole download.
    int downloadTimeoutMs = 1800000;
    // Stopping the VPN before the installer starts.
    int cleanupDeadlineMs = 70000;
    std::function<bool()> applicationActive = isApplicationActive;
    // Makes the in-memory files of the sealed copy; null for memfd_create.
    int (*memfdCreate)(const char *name, unsigned int flags) = nullptr;

    static bool isApplicationActive();
};

// Downloads the Linux installer of the newest release that the version check
// found, keeps it as a checked package in the cache directory and installs
// it: stops the VPN, starts the installer as a process of its own and quits.
//
// A package is installed only when its SHA-256 digest matches the one that
// the version document names: it is hashed while it downloads, when the
// installation is asked for, and as the sealed copy that is started. State: "idle", "downloading", "ready", "installing";
// every failure leaves through one path with an error key ("update_...").
class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY stateChanged)
    // False once a package could not be started from a sealed copy in this
    // process: from then on the download page is offered instead, as for a
    // release without a digest.
    Q_PROPERTY(bool installsItself READ installsItself NOTIFY installsItselfChanged)

public:
    // The largest package accepted, announced, received or written.
    static constexpr qint64 kMaxPackageBytes = 1073741824;

    // `connectionService` (not owned) may be null when no VPN can run, so
    // there is nothing to stop.
    explicit AppUpdater(
        UpdateConnection *connectionService, QObject *parent = nullptr, UpdaterOptions options = {});
    ~AppUpdater() override;

    QString state() const { return m_state; }
    double progress() const { return m_progress; }
    QString errorKey() const { return m_errorKey; }
    bool installsItself() const { return m_installsItself; }
    // The checked package, "update.run" in its release directory; empty
    // when there is none.
    QString packagePath() const { return m_packagePath; }

    Q_INVOKABLE void downloadUpdate();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void installUpdate();

signals:
    void stateChanged();
    void progressChanged();
    void operationFailed(const QString &errorKey);
    void installsItselfChanged();
    // The package cannot be started: the interface opens the download page.
    void downloadPageRequested();

private:
    bool writeAvailableData();
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal);
    void finishDownload();
    // Starts with the ELF magic and is at least 64 bytes long.
    bool isValidUpdatePackage() const;
    // The file open at `fd` is an installer (as above) whose SHA-256 is the
    // digest the release named.
    bool packageMatchesRelease(int fd) const;
    void continueInstall();
    bool connectionDown() const;
    void installationResult(bool started);
    void offerDownloadPage(const QString &reason);
    void discardReply();
    void setState(const QString &state);
    void fail(const QString &errorKey, const QString &detail);

    UpdateConnection *m_connectionService;
    UpdaterOptions m_options;
    QString m_state;
    QString m_errorKey;
    QString m_packagePath;
    QString m_releaseVersion;
    // Lower-case hex SHA-256 that the release named for the package.
    QString m_expectedSha256;
    double m_progress = -1.0;
    qint64 m_bytesWritten = 0;
    QCryptographicHash m_packageHash {QCryptographicHash::Sha256};
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QNetworkAccessManager> m_networkManager;
    std::unique_ptr<QSaveFile> m_packageFile;
    std::unique_ptr<QTemporaryDir> m_releaseDir;
    QTimer m_downloadTimer;
    QTimer m_cleanupDeadlineTimer;
    bool m_installerLaunched = false;
    bool m_installsItself = true;
};
