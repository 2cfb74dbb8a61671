/*
 * Fetches a JSON version document from the remote configuration's version endpoints with failover.
 * From it the checker sets the minimum supported version, the newest release with its Linux
 * download link and SHA-256, and whether this build must update. Every property changes through
 * setText or setGateFlag, which emit only on a real change; setGateFlag also emits
 * canUseAppChanged when the gate flips. Each check ends in finishCheck, which starts a one-second
 * ticking cooldown that holds off manual re-checks. Network or parse failures leave the check
 * inconclusive and the app usable.
 */
#include "version/versionChecker.h"

#include "buildConfig.h"
#include "logger/logStream.h"
#include "network/apiClient.h"
#include "network/remoteConfig.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Members of the version document.
const QString kDocMinVersion = QStringLiteral("min_version");
const QString kDocLatestVersion = QStringLiteral("latest_version");
const QString kDocUpdateUrl = QStringLiteral("update_url");
const QString kDocDownloadUrls = QStringLiteral("download_urls");
// SHA-256 digests of the packages by platform, beside download_urls.
const QString kDocDownloadSha256 = QStringLiteral("download_sha256");
// The key looked up inside both download_urls and download_sha256.
const QString kDocPlatform = QStringLiteral("linux");

const QString kLogPrefix = QStringLiteral("[VersionChecker]: ");
const QString kMissingMinimumText = QStringLiteral("Version response is missing min_version");
const QString kInvalidMinimumText = QStringLiteral("Version response has an invalid min_version");
const QString kInvalidUpdateUrlText = QStringLiteral("Version response has an invalid update_url");
const QString kInvalidResponseText = QStringLiteral("Invalid version response");

// The same 15-second limit applies to the transfer and to each endpoint attempt.
constexpr int kRequestTimeoutMs = 15000;
constexpr int kCooldownTickMs = 1000;

// A core of dot-separated digits, with optional "-" and "+" parts made of alphanumeric pieces.
// "2.10.3-rc.1+b5" matches; "2..3", "v2.1" and "2.1-" do not. The pattern is built once.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[0-9]+(?:\.[0-9]+)*(?:-[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?(?:\+[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?$)"));
    return pattern;
}

// A member read as text: any other JSON type, or none, is empty.
QString documentText(const QJsonObject &document, const QString &key)
{
    return document.value(key).toString().trimmed();
}

QString platformEntry(const QJsonObject &document, const QString &key)
{
    return document.value(key).toObject().value(kDocPlatform).toString().trimmed();
}

// Builds the request for one endpoint; the builder is handed to sendWithFailover.
NetworkRequest versionRequest(const QString &endpoint)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = QUrl(endpoint, QUrl::TolerantMode);
    request.headers.insert("Accept", "application/json");
    request.transferTimeoutMs = kRequestTimeoutMs;
    request.attemptTimeoutMs = kRequestTimeoutMs;
    return request;
}

} // namespace

// Cuts at the first "+" or "-", so "1.20.3-beta" gives [1, 20, 3]. A part that overflows int, such
// as "99999999999", fails. On failure `numbers` is left untouched.
bool parseVersion(const QString &text, QList<int> &numbers)
{
    const QString trimmed = text.trimmed();
    if (!versionPattern().match(trimmed).hasMatch())
        return false;
    static const QRegularExpression suffix(QStringLiteral("[+-]"));
    const qsizetype cut = trimmed.indexOf(suffix);
    const QString core = cut < 0 ? trimmed : trimmed.left(cut);
    QList<int> parsed;
    for (const QString &part : core.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (part.isEmpty() || !ok || value < 0)
            return false;
        parsed.append(value);
    }
    if (parsed.isEmpty())
        return false;
    numbers = parsed;
    return true;
}

// Missing trailing parts count as 0, so "1.2" equals "1.2.0", and suffixes are ignored, so
// "1.2.0-rc" equals "1.2.0". "1.10" against "1.9" gives 1. If either side fails to parse the
// result is 0, which flags neither an update nor a requirement.
int compareVersions(const QString &left, const QString &right)
{
    QList<int> rightNumbers;
    QList<int> leftNumbers;
    if (!parseVersion(right, rightNumbers) || !parseVersion(left, leftNumbers))
        return 0;
    const qsizetype length = qMax(leftNumbers.size(), rightNumbers.size());
    for (qsizetype i = 0; i < length; ++i) {
        const int l = leftNumbers.value(i, 0);
        const int r = rightNumbers.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

// Strict, for download links: https only and no fragment. Lenient, for the update page: http is
// also allowed and fragments are kept. User info is always rejected.
bool isAcceptableUpdateUrl(const QString &text, bool strict)
{
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (strict && url.hasFragment())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || (!strict && scheme == QLatin1String("http"));
}

int cooldownRemainingSeconds(qint64 elapsedMs)
{
    // Rounds up: 1 ms left shows as 1 second, 0 left shows 0, and any overrun is clamped to 0.
    const qint64 seconds = (VersionChecker::kCooldownMs + 999 - elapsedMs) / 1000;
    return seconds < 0 ? 0 : int(seconds);
}

QString readPackageDigest(const QString &text)
{
    static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // Exactly 64 hex digits, lower-cased so it matches toHex output; anything else yields empty,
    // which means no digest.
    return digest.match(text).hasMatch() ? text.toLower() : QString();
}

VersionChecker *VersionChecker::instance()
{
    // Created on first use, without a parent.
    static VersionChecker checker;
    return &checker;
}

VersionChecker::VersionChecker(QObject *parent) : QObject(parent)
{
    // Ticks each second while a cooldown runs; cooldownTick stops it.
    m_checkCooldownTimer.setInterval(kCooldownTickMs);
    connect(&m_checkCooldownTimer, &QTimer::timeout, this, &VersionChecker::cooldownTick);
}

QString VersionChecker::currentVersion() const
{
    return BuildConfig::version();
}

int VersionChecker::checkCooldownRemaining() const
{
    // 0 until a check has finished.
    if (!m_checkCooldownClock.isValid())
        return 0;
    return cooldownRemainingSeconds(m_checkCooldownClock.elapsed());
}

void VersionChecker::setGateFlag(bool &member, bool value, void (VersionChecker::*changed)())
{
    if (member == value)
        return;
    // canUseApp is sampled before and after, so canUseAppChanged fires only on an actual flip, and
    // after the flag's own signal.
    const bool couldUseApp = canUseApp();
    member = value;
    (this->*changed)();
    if (canUseApp() != couldUseApp)
        emit canUseAppChanged();
}

void VersionChecker::setText(QString &member, const QString &value, void (VersionChecker::*changed)())
{
    if (member == value)
        return;
    member = value;
    (this->*changed)();
}

void VersionChecker::checkMinimumSupportedVersion()
{
    // The minimum check ignores the cooldown; only manual checks wait for it.
    startCheck(false);
}

void VersionChecker::checkForUpdates()
{
    if (checkCooldownRemaining() > 0)
        return;
    startCheck(true);
}

void VersionChecker::exitApplication() const
{
    QCoreApplication::quit();
}

void VersionChecker::startCheck(bool manual)
{
    // An overlapping call is ignored and keeps the running check's manual flag.
    if (m_isChecking)
        return;
    m_checkIsManual = manual;
    setText(m_errorMessage, QString(), &VersionChecker::errorMessageChanged);
    setGateFlag(m_isChecking, true, &VersionChecker::isCheckingChanged);

    const auto accept = [](const NetworkResult &result) {
        return !result.error && result.json().isObject();
    };
    // The callback parses the body again to get the object, and ends a failed request or a
    // non-object body through finishWithError.
    ApiClient::sendWithFailover(RemoteConfig::instance()->versionUrls(), versionRequest, accept,
        this, [this](const NetworkResult &result) {
            if (result.error) {
                finishWithError(result.error->userMessage());
                return;
            }
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                finishWithError(kInvalidResponseText);
                return;
            }
            applyVersionResponse(document.object());
        });
}

void VersionChecker::applyVersionResponse(const QJsonObject &document)
{
    // An unacceptable update_url leaves the previous page in place; the error text is set further
    // down.
    const QString updateUrlText = documentText(document, kDocUpdateUrl);
    const bool updateUrlAcceptable = isAcceptableUpdateUrl(updateUrlText, false);
    if (updateUrlAcceptable)
        setText(m_updateUrl, updateUrlText, &VersionChecker::updateUrlChanged);

    const QString latestText = documentText(document, kDocLatestVersion);
    const QString linuxLink = platformEntry(document, kDocDownloadUrls);
    const QString downloadLink = isAcceptableUpdateUrl(linuxLink, true) ? linuxLink : QString();
    const QString digest = readPackageDigest(platformEntry(document, kDocDownloadSha256));
    QList<int> numbers;
    // The newest release is applied before min_version is validated, so a document with a bad
    // minimum still updates it.
    setLatestRelease(latestText, downloadLink, digest, parseVersion(latestText, numbers));

    const QString minimumText = documentText(document, kDocMinVersion);
    // A missing or invalid minimum never blocks the app; it sets an error text, yet the fetch
    // counts as successful.
    if (minimumText.isEmpty() || !parseVersion(minimumText, numbers)) {
        setText(m_minimumVersion, QString(), &VersionChecker::minimumVersionChanged);
        setGateFlag(m_updateRequired, false, &VersionChecker::updateRequiredChanged);
        setText(m_errorMessage, minimumText.isEmpty() ? kMissingMinimumText : kInvalidMinimumText,
            &VersionChecker::errorMessageChanged);
        finishCheck(true);
        return;
    }

    setText(m_minimumVersion, minimumText, &VersionChecker::minimumVersionChanged);
    // A newest release older than the minimum would be no way out of the block.
    if (m_latestCheckSucceeded && compareVersions(latestText, minimumText) == -1)
        setLatestRelease(QString(), QString(), QString(), false);
    setText(m_errorMessage, updateUrlAcceptable ? QString() : kInvalidUpdateUrlText,
        &VersionChecker::errorMessageChanged);
    if (!m_errorMessage.isEmpty())
        Logger() << kLogPrefix << m_errorMessage;
    // For example, current 1.4.0 against a minimum of 1.5 compares -1, so an update is required;
    // an unparsable current version compares 0 and is not.
    setGateFlag(m_updateRequired, compareVersions(currentVersion(), minimumText) == -1,
        &VersionChecker::updateRequiredChanged);
    finishCheck(true);
}

void VersionChecker::setLatestRelease(
    const QString &version, const QString &downloadLink, const QString &digest, bool ok)
{
    // The digest is kept only together with a download link, so a release without a link also has
    // no digest. An update is available only when the newest version parses and is above the
    // current one. The signal is emitted on every call.
    m_latestVersion = ok ? version : QString();
    m_downloadUrl = ok ? downloadLink : QString();
    m_downloadSha256 = ok && !downloadLink.isEmpty() ? digest : QString();
    m_latestCheckSucceeded = ok;
    m_updateAvailable = ok && compareVersions(currentVersion(), version) == -1;
    emit latestVersionChanged();
}

void VersionChecker::finishWithError(const QString &reason)
{
    // An inconclusive check clears the minimum, the release and the requirement, so it never
    // blocks the app.
    Logger() << kLogPrefix << "Check inconclusive; allowing app access: " << reason;
    setText(m_errorMessage, reason, &VersionChecker::errorMessageChanged);
    setText(m_minimumVersion, QString(), &VersionChecker::minimumVersionChanged);
    setLatestRelease(QString(), QString(), QString(), false);
    setGateFlag(m_updateRequired, false, &VersionChecker::updateRequiredChanged);
    finishCheck(false);
}

void VersionChecker::finishCheck(bool success)
{
    // The manual flag is read first and reported with checkFinished.
    const bool manual = m_checkIsManual;
    if (m_metadataFetchSucceeded != success) {
        m_metadataFetchSucceeded = success;
        emit metadataFetchSucceededChanged();
    }
    // The cooldown restarts after failed checks as well.
    m_checkCooldownClock.restart();
    m_checkCooldownTimer.start();
    emit checkCooldownChanged();
    setGateFlag(m_checked, true, &VersionChecker::checkedChanged);
    // isChecking drops last, just before checkFinished.
    setGateFlag(m_isChecking, false, &VersionChecker::isCheckingChanged);
    emit checkFinished(manual);
}

void VersionChecker::cooldownTick()
{
    // Stops once less than a second remains, but still emits so that the interface shows 0.
    if (!m_checkCooldownClock.isValid() || checkCooldownRemaining() < 1)
        m_checkCooldownTimer.stop();
    emit checkCooldownChanged();
}
