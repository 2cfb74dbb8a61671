#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// Version texts: dot-separated decimal numbers, each within the 32-bit range,
// optionally followed by a pre-release part after "-" and a build part after
// "+", which play no part in comparisons. Fills `numbers` and returns true
// for a readable text.
bool parseVersion(const QString &text, QList<int> &numbers);
// -1, 0 or 1 as `left` is older than, the same as or newer than `right`,
// number by number with missing numbers read as 0; 0 when either text is
// unreadable.
int compareVersions(const QString &left, const QString &right);
// An http or https URL with a host and without user information; `strict`
// (for download addresses) also asks for https and no fragment.
bool isAcceptableUpdateUrl(const QString &text, bool strict);
// The whole seconds, rounded up, left of the 30 s cooldown after a check
// that finished `elapsedMs` ago; 0 from the 30 s mark on.
int cooldownRemainingSeconds(qint64 elapsedMs);
// A SHA-256 digest as 64 hex digits, in lower case; empty when `text` is not
// one.
QString readPackageDigest(const QString &text);

// Decides whether this build may still be used and what the newest release
// is, from the version document that the remote configuration names. The
// check fails open: only a complete answer whose minimum version is readable
// and newer than this build blocks the client. A check by hand may follow at
// most once every 30 seconds.
//
// The document also vouches for the Linux package of the newest release with
// its SHA-256 digest; without one the client offers the download page
// instead of installing the package itself.
class VersionChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool checked READ checked NOTIFY checkedChanged)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updateRequiredChanged)
    Q_PROPERTY(bool canUseApp READ canUseApp NOTIFY canUseAppChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString minimumVersion READ minimumVersion NOTIFY minimumVersionChanged)
    Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY updateUrlChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY latestVersionChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY latestVersionChanged)
    Q_PROPERTY(bool latestCheckSucceeded READ latestCheckSucceeded NOTIFY latestVersionChanged)
    Q_PROPERTY(bool metadataFetchSucceeded READ metadataFetchSucceeded NOTIFY
            metadataFetchSucceededChanged)
    Q_PROPERTY(int checkCooldownRemaining READ checkCooldownRemaining NOTIFY checkCooldownChanged)
    Q_PROPERTY(bool downloadVerifiable READ downloadVerifiable NOTIFY latestVersionChanged)

public:
    // The 30 s between a finished check and the next check by hand.
    static constexpr qint64 kCooldownMs = 30000;

    // The process-wide object, made on first use.
    static VersionChecker *instance();
    // The process uses instance(); tests build their own.
    explicit VersionChecker(QObject *parent = nullptr);

    bool isChecking() const { return m_isChecking; }
    bool checked() const { return m_checked; }
    bool updateRequired() const { return m_updateRequired; }
    bool canUseApp() const { return m_checked && !m_updateRequired; }
    QString currentVersion() const;
    QString minimumVersion() const { return m_minimumVersion; }
    QString updateUrl() const { return m_updateUrl; }
    QString errorMessage() const { return m_errorMessage; }
    QString latestVersion() const { return m_latestVersion; }
    QString downloadUrl() const { return m_downloadUrl; }
    // SHA-256 of the package at downloadUrl, 64 lower-case hex digits; empty
    // when the document names none.
    QString downloadSha256() const { return m_downloadSha256; }
    bool updateAvailable() const { return m_updateAvailable; }
    bool latestCheckSucceeded() const { return m_latestCheckSucceeded; }
    bool metadataFetchSucceeded() const { return m_metadataFetchSucceeded; }
    int checkCooldownRemaining() const;
    // The newest release can be downloaded and checked against its digest,
    // so the client may install it itself.
    bool downloadVerifiable() const
    {
        return !m_downloadUrl.isEmpty() && !m_downloadSha256.isEmpty();
    }

public slots:
    void checkMinimumSupportedVersion();
    // Ignored while the cooldown after the last check runs.
    void checkForUpdates();
    void exitApplication() const;

signals:
    void isCheckingChanged();
    void checkedChanged();
    void updateRequiredChanged();
    void canUseAppChanged();
    void minimumVersionChanged();
    void updateUrlChanged();
    void errorMessageChanged();
    void latestVersionChanged();
    void metadataFetchSucceededChanged();
    void checkCooldownChanged();
    void checkFinished(bool manual);

private:
    void startCheck(bool manual);
    void applyVersionResponse(const QJsonObject &document);
    void finishWithError(const QString &reason);
    void finishCheck(bool success);
    void setLatestRelease(
        const QString &version, const QString &downloadLink, const QString &digest, bool ok);
    // Writes one of the members that canUseApp depends on (or isChecking),
    // emitting its signal and then canUseAppChanged when that value moved.
    void setGateFlag(bool &member, bool value, void (VersionChecker::*changed)());
    void setText(QString &member, const QString &value, void (VersionChecker::*changed)());
    void cooldownTick();

    bool m_isChecking = false;
    bool m_checked = false;
    bool m_updateRequired = false;
    QString m_minimumVersion;
    QString m_updateUrl;
    QString m_errorMessage;
    QString m_latestVersion;
    QString m_downloadUrl;
    QString m_downloadSha256;
    bool m_updateAvailable = false;
    bool m_latestCheckSucceeded = false;
    bool m_metadataFetchSucceeded = false;
    bool m_checkIsManual = false;
    QElapsedTimer m_checkCooldownClock;
    QTimer m_checkCooldownTimer;
};
