/*
 * Tests a version checker against a local panel that serves a version document, first as free
 * functions (version comparison, update-address acceptance, cooldown countdown) and then as whole
 * checks. Each whole check sets the served document through the releases helper, builds a fresh
 * checker and waits for checkFinished, then reads back what the checker kept. initTestCase starts
 * the panel once and points the remote config's version endpoints at it. init replaces the helper
 * before each test, and cleanup drops the version route and clears the request records after it,
 * so no answer or request count carries over between tests.
 */
#include "network/remoteConfig.h"
#include "panelReleases.h"
#include "signalRecorder.h"
#include "testPanel.h"
#include "version/versionChecker.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The rows treat this as the running build's version: a minimum equal to it does not block, while
// 1.6.3 does.
const QString kCurrentVersion = QStringLiteral("1.6.2");
// Expected when min_version is a string that cannot be read as a version, such as 1.7a.
const QString kInvalidMinimum = QStringLiteral("Version response has an invalid min_version");
// Expected both when min_version is absent (null here) and when it is not a string, such as the
// number 2.
const QString kMissingMinimum = QStringLiteral("Version response is missing min_version");
// Sixty-four hex characters, the length of a SHA-256 digest in hex; the rows expect an upper-case
// copy to come back in this lower-case form and a 63-character cut to be dropped.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

} // namespace

// The version check against a version document served by the test panel.
class TestVersionChecker : public QObject {
    Q_OBJECT

private:
    TestPanel m_panel;
    // Rebuilt in init, so each test starts from the helper's own version document.
    std::unique_ptr<PanelReleases> m_releases;

    // Takes the helper's release document and overwrites both version fields; a default QJsonValue
    // is null, not undefined, so the key stays in the object with a null value, which the missing
    // row expects to be reported as missing.
    QJsonObject document(const QJsonValue &minimum, const QJsonValue &latest) const
    {
        QJsonObject object = m_releases->releaseDocument(QString(), QString());
        object.insert(QStringLiteral("min_version"), minimum);
        object.insert(QStringLiteral("latest_version"), latest);
        return object;
    }

    // Runs one check of a fresh checker (no cooldown, nothing known).
    static void check(VersionChecker &checker)
    {
        // The spy is attached before the call so that no finish can be missed.
        QSignalSpy finished(&checker, &VersionChecker::checkFinished);
        checker.checkMinimumSupportedVersion();
        // Still checking right after the call, so the check runs asynchronously and only the event
        // loop in wait lets it end.
        QVERIFY(checker.isChecking());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!checker.isChecking());
        QVERIFY(checker.checked());
    }

private slots:
    void initTestCase()
    {
        // Set before the panel starts and before any checker exists, so every request in this file
        // sees the test CA file.
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorText()));
        m_releases = std::make_unique<PanelReleases>(&m_panel);
        // A single endpoint, so every check in this file asks the panel's version path and
        // requestCount can count them.
        RemoteConfig::instance()->versionUrls().setEndpoints(
            {m_panel.url(QString::fromLatin1(PanelReleases::kVersionPath)).toString()});
    }

    void init()
    {
        m_releases = std::make_unique<PanelReleases>(&m_panel);
    }

    void versionTexts_data()
    {
        // order is the sign of compareVersions(left, right): -1, 0 or 1.
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << u"1.6.2"_s << u"1.6.2"_s << 0;
        // Parts compare as numbers: 10 > 2 gives 1, where a text comparison would put "1.6.10"
        // first.
        QTest::newRow("numbers, not text") << u"1.6.10"_s << u"1.6.2"_s << 1;
        QTest::newRow("missing numbers are zero") << u"1.6.2.0"_s << u"1.6.2"_s << 0;
        QTest::newRow("longer and newer") << u"1.6.2.1"_s << u"1.6.2"_s << 1;
        QTest::newRow("pre-release ignored") << u"1.6.2-rc1"_s << u"1.6.2"_s << 0;
        QTest::newRow("build ignored") << u"1.6.2+5"_s << u"1.6.3"_s << -1;
        // Leading zeros and absent trailing parts vanish: 01.6 reads as 1.6.0.
        QTest::newRow("leading zeros") << u"01.6"_s << u"1.6.0"_s << 0;
        QTest::newRow("blanks trimmed") << u" 2 "_s << u"1.99"_s << 1;
        QTest::newRow("largest number") << u"2147483647"_s << u"1"_s << 1;
        // One past the largest int cannot be read, so it is treated as equal to 1 rather than
        // larger.
        QTest::newRow("number too large") << u"2147483648"_s << u"1"_s << 0;
        QTest::newRow("letter in a number") << u"1.7a"_s << u"1"_s << 0;
        QTest::newRow("empty number") << u"1..7"_s << u"1"_s << 0;
        QTest::newRow("dangling hyphen") << u"1.7-"_s << u"1"_s << 0;
        QTest::newRow("wildcard") << u"1.6.x"_s << u"1"_s << 0;
        QTest::newRow("empty") << u""_s << u"1"_s << 0;
    }

    // A failed reading counts as equal, so an unreadable text never blocks
    // and never offers an update.
    void versionTexts()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        QCOMPARE(compareVersions(left, right), order);
        // Swapping the arguments must negate the result, so each row covers both directions and
        // the unreadable rows come out equal either way.
        QCOMPARE(compareVersions(right, left), -order);
    }

    void updateUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loose");
        QTest::addColumn<bool>("strict");
        // Loose accepts http and fragments; strict accepts only https without a fragment; both
        // reject user info, a missing host, other schemes, relative paths, unparseable text and
        // the empty string.
        QTest::newRow("https") << u"https://example.com/download"_s << true << true;
        QTest::newRow("http") << u"http://example.com/"_s << true << false;
        QTest::newRow("fragment") << u"https://example.com/#top"_s << true << false;
        QTest::newRow("user name") << u"https://ann@example.com/"_s << false << false;
        QTest::newRow("password") << u"https://ann:pw@example.com/"_s << false << false;
        QTest::newRow("no host") << u"https:///path"_s << false << false;
        QTest::newRow("other scheme") << u"ftp://example.com/"_s << false << false;
        QTest::newRow("relative") << u"/download"_s << false << false;
        QTest::newRow("not a URL") << u"https://exa mple.com/"_s << false << false;
        QTest::newRow("empty") << u""_s << false << false;
    }

    void updateUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, loose);
        QFETCH(bool, strict);
        QCOMPARE(isAcceptableUpdateUrl(url, false), loose);
        QCOMPARE(isAcceptableUpdateUrl(url, true), strict);
    }

    void cooldownSeconds_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("seconds");
        // The cooldown lasts 30 s and the remainder is rounded up to whole seconds: 999 ms elapsed
        // leaves 29.001 s, shown as 30; 29999 ms leaves 1 ms, shown as 1; at 30000 it reaches 0.
        QTest::newRow("just finished") << qint64(0) << 30;
        QTest::newRow("first second") << qint64(999) << 30;
        QTest::newRow("second second") << qint64(1000) << 29;
        QTest::newRow("last second") << qint64(29999) << 1;
        QTest::newRow("the mark") << qint64(30000) << 0;
        QTest::newRow("long after") << qint64(90000) << 0;
    }

    void cooldownSeconds()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, seconds);
        QCOMPARE(cooldownRemainingSeconds(elapsedMs), seconds);
    }

    void minimumVersion_data()
    {
        QTest::addColumn<QJsonValue>("minimum");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("minimumVersion");
        QTest::addColumn<QString>("error");
        // minimumVersion is the text the checker keeps as given; an unreadable or non-string
        // minimum keeps nothing, sets an error and never requires an update.
        QTest::newRow("same") << QJsonValue(kCurrentVersion) << false << kCurrentVersion << QString();
        QTest::newRow("older") << QJsonValue(u"1.6.1"_s) << false << u"1.6.1"_s << QString();
        QTest::newRow("patch newer") << QJsonValue(u"1.6.3"_s) << true << u"1.6.3"_s << QString();
        QTest::newRow("minor newer") << QJsonValue(u"1.7"_s) << true << u"1.7"_s << QString();
        QTest::newRow("major newer") << QJsonValue(u"2"_s) << true << u"2"_s << QString();
        QTest::newRow("extra zero") << QJsonValue(u"1.6.2.0"_s) << false << u"1.6.2.0"_s << QString();
        QTest::newRow("hotfix") << QJsonValue(u"1.6.2.1"_s) << true << u"1.6.2.1"_s << QString();
        QTest::newRow("pre-release") << QJsonValue(u"1.6.2-rc1"_s) << false << u"1.6.2-rc1"_s << QString();
        QTest::newRow("build") << QJsonValue(u"1.6.2+5"_s) << false << u"1.6.2+5"_s << QString();
        QTest::newRow("unreadable") << QJsonValue(u"1.7a"_s) << false << QString() << kInvalidMinimum;
        QTest::newRow("number") << QJsonValue(2) << false << QString() << kMissingMinimum;
        QTest::newRow("missing") << QJsonValue() << false << QString() << kMissingMinimum;
    }

    // Only a readable minimum above this build blocks it.
    void minimumVersion()
    {
        QFETCH(QJsonValue, minimum);
        QFETCH(bool, required);
        QFETCH(QString, minimumVersion);
        QFETCH(QString, error);
        // A latest of 3.0 is readable and above every minimum in the rows, so the release is kept
        // in each row.
        m_releases->setVersionDocument(document(minimum, QStringLiteral("3.0")));
        VersionChecker checker;
        check(checker);
        QCOMPARE(checker.updateRequired(), required);
        QCOMPARE(checker.canUseApp(), !required);
        QCOMPARE(checker.minimumVersion(), minimumVersion);
        QCOMPARE(checker.errorMessage(), error);
        // The fetch counts as successful even when min_version is bad, since the document itself
        // arrived and parsed.
        QVERIFY(checker.metadataFetchSucceeded());
        // The release of the answer stays known whatever its minimum says.
        QVERIFY(checker.latestCheckSucceeded());
    }

    void latestVersion_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("latestVersion");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("required");
        // A latest equal to this build is kept but offers no update; an unreadable latest keeps
        // nothing.
        QTest::newRow("this build") << u"1.6.0"_s << u"1.6.2"_s << u"1.6.2"_s << false << false;
        QTest::newRow("newer by number") << u"1.6.0"_s << u"1.6.10"_s << u"1.6.10"_s << true << false;
        QTest::newRow("unreadable") << u"1.6.0"_s << u"latest"_s << QString() << false << false;
        // A release older than the minimum is no way out and is forgotten.
        QTest::newRow("older than minimum") << u"1.7"_s << u"1.6.5"_s << QString() << false << true;
        QTest::newRow("required and offered") << u"1.7"_s << u"1.7.1"_s << u"1.7.1"_s << true << true;
    }

    void latestVersion()
    {
        QFETCH(QString, minimum);
        QFETCH(QString, latest);
        QFETCH(QString, latestVersion);
        QFETCH(bool, available);
        QFETCH(bool, required);
        m_releases->setVersionDocument(document(minimum, latest));
        VersionChecker checker;
        check(checker);
        QCOMPARE(checker.latestVersion(), latestVersion);
        // A kept latest version is exactly what makes the latest check succeed.
        QCOMPARE(checker.latestCheckSucceeded(), !latestVersion.isEmpty());
        QCOMPARE(checker.updateAvailable(), available);
        QCOMPARE(checker.updateRequired(), required);
        // The download address is kept only together with the latest version.
        QCOMPARE(checker.downloadUrl().isEmpty(), latestVersion.isEmpty());
        // Every row expects the panel origin with a trailing slash as the update page, whether or
        // not a release was kept.
        QCOMPARE(checker.updateUrl(), m_panel.origin() + QLatin1Char('/'));
    }

    void releaseAddresses_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<bool>("downloadKept");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("error");
        // downloadKept says whether download_urls.linux survives; digest is the digest the checker
        // should report, empty when dropped.
        QTest::newRow("complete") << QJsonObject() << true << QString() << QString();
        QTest::newRow("digest")
            << QJsonObject {{u"download_sha256"_s, QJsonObject {{u"linux"_s, kDigest.toUpper()}}}}
            << true << kDigest << QString();
        QTest::newRow("short digest")
            << QJsonObject {{u"download_sha256"_s, QJsonObject {{u"linux"_s, kDigest.left(63)}}}} << true
            << QString() << QString();
        // The digest is valid here but goes with the rejected http download address, so both are
        // dropped.
        QTest::newRow("http download")
            << QJsonObject {{u"download_urls"_s, QJsonObject {{u"linux"_s, u"http://example.com/p.run"_s}}},
                   {u"download_sha256"_s, QJsonObject {{u"linux"_s, kDigest}}}}
            << false << QString() << QString();
        QTest::newRow("download with user")
            << QJsonObject {{u"download_urls"_s, QJsonObject {{u"linux"_s, u"https://u@example.com/p"_s}}}}
            << false << QString() << QString();
        QTest::newRow("http update page")
            << QJsonObject {{u"update_url"_s, u"http://example.com/"_s}} << true << QString() << QString();
        // A rejected update page is the only case here that sets an error, and the download is
        // still kept.
        QTest::newRow("update page with user")
            << QJsonObject {{u"update_url"_s, u"https://u@example.com/"_s}} << true << QString()
            << QStringLiteral("Version response has an invalid update_url");
    }

    // download_urls.linux must be strict, update_url may be loose; the digest
    // belongs to the download address and is kept only with it.
    void releaseAddresses()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(bool, downloadKept);
        QFETCH(QString, digest);
        QFETCH(QString, error);
        // Minimum 1.0 and latest 1.7.0 make an update available and unblocked in every row.
        QJsonObject object = document(QStringLiteral("1.0"), QStringLiteral("1.7.0"));
        // Removes the helper's digest so that only rows that add one have one.
        object.remove(QStringLiteral("download_sha256"));
        // Each change replaces a whole top-level key, so giving download_urls replaces every
        // platform's address.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            object.insert(it.key(), it.value());
        m_releases->setVersionDocument(object);
        VersionChecker checker;
        check(checker);
        QCOMPARE(!checker.downloadUrl().isEmpty(), downloadKept);
        QVERIFY(checker.updateAvailable());
        QCOMPARE(checker.downloadSha256(), digest);
        QCOMPARE(checker.downloadVerifiable(), !digest.isEmpty());
        QCOMPARE(checker.errorMessage(), error);
        // Rows without update_url give an empty string, which the loose check rejects, so the
        // update page is compared only where the row supplies an acceptable one.
        const QString updateUrl = changes.value(QStringLiteral("update_url")).toString();
        if (isAcceptableUpdateUrl(updateUrl, false))
            QCOMPARE(checker.updateUrl(), updateUrl);
    }

    void failingAnswers_data()
    {
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<QString>("error");
        // Each answer replaces the version route for the second check only.
        QTest::newRow("closed connection")
            << PanelResponse::closeConnection() << QStringLiteral("Unable to connect to server");
        QTest::newRow("server error")
            << PanelResponse::empty(500) << QStringLiteral("Server error, please try again later");
        QTest::newRow("not JSON") << PanelResponse::text("<html>")
                                  << QStringLiteral("Invalid version response");
        QTest::newRow("JSON array")
            << PanelResponse::json(QJsonArray {1, 2}) << QStringLiteral("Invalid version response");
    }

    // The check fails open, and a failure lifts an earlier block but keeps
    // the update page.
    void failingAnswers()
    {
        QFETCH(PanelResponse, answer);
        QFETCH(QString, error);
        // The first check must block, so the second check has an earlier block to lift.
        m_releases->setVersionDocument(document(QStringLiteral("1.7"), QStringLiteral("1.7.1")));
        VersionChecker checker;
        check(checker);
        QVERIFY(checker.updateRequired());
        QVERIFY(!checker.canUseApp());

        // The same checker checks again right away; check uses the automatic kind, which the
        // cooldown does not hold back.
        m_panel.setRoute("GET", PanelReleases::kVersionPath, answer);
        check(checker);
        QVERIFY(checker.canUseApp());
        QVERIFY(!checker.updateRequired());
        QVERIFY(!checker.metadataFetchSucceeded());
        QCOMPARE(checker.errorMessage(), error);
        // After a failure every value from the earlier document is cleared except the update page.
        QCOMPARE(checker.minimumVersion(), QString());
        QCOMPARE(checker.latestVersion(), QString());
        QCOMPARE(checker.downloadUrl(), QString());
        QCOMPARE(checker.updateUrl(), m_panel.origin() + QLatin1Char('/'));
    }

    void signalOrder_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QStringList>("expected");
        // The usable row sees canUseAppChanged and no updateRequiredChanged; the blocked row sees
        // updateRequiredChanged and no canUseAppChanged.
        QTest::newRow("usable") << u"1.6.0"_s
                                << QStringList {u"isCheckingChanged"_s, u"updateUrlChanged"_s,
                                       u"latestVersionChanged"_s, u"minimumVersionChanged"_s,
                                       u"metadataFetchSucceededChanged"_s, u"checkCooldownChanged"_s,
                                       u"checkedChanged"_s, u"canUseAppChanged"_s, u"isCheckingChanged"_s,
                                       u"checkFinished"_s};
        QTest::newRow("blocked") << u"1.7"_s
                                 << QStringList {u"isCheckingChanged"_s, u"updateUrlChanged"_s,
                                        u"latestVersionChanged"_s, u"minimumVersionChanged"_s,
                                        u"latestVersionChanged"_s, u"updateRequiredChanged"_s,
                                        u"metadataFetchSucceededChanged"_s, u"checkCooldownChanged"_s,
                                        u"checkedChanged"_s, u"isCheckingChanged"_s, u"checkFinished"_s};
    }

    // The order in which the interface hears of the first check's outcome.
    void signalOrder()
    {
        QFETCH(QString, minimum);
        QFETCH(QStringList, expected);
        // In the blocked row the release (1.6.5) is older than the minimum
        // and is forgotten: the second latestVersionChanged.
        m_releases->setVersionDocument(document(minimum, QStringLiteral("1.6.5")));
        VersionChecker checker;
        // Attached before the check, so the first isCheckingChanged is recorded.
        SignalRecorder recorder(&checker);
        check(checker);
        QCOMPARE(recorder.take(), expected);
    }

    // Only a check by hand waits for the cooldown; a check while one runs
    // is dropped and the running one keeps its kind.
    void cooldownAndOverlap()
    {
        m_releases->setVersionDocument(document(QStringLiteral("1.0"), QStringLiteral("1.6.2")));
        VersionChecker checker;
        QCOMPARE(checker.checkCooldownRemaining(), 0);
        QSignalSpy finished(&checker, &VersionChecker::checkFinished);
        // checkForUpdates is the check by hand; the automatic check made while it runs must
        // neither start a request nor change its kind.
        checker.checkForUpdates();
        QVERIFY(checker.isChecking());
        checker.checkMinimumSupportedVersion();
        QVERIFY(finished.wait(20000));
        // Gives a stray second finish time to arrive before the count is taken.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        // The argument true marks the finished check as the one started by hand.
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(m_panel.requestCount(PanelReleases::kVersionPath), 1);
        // The cooldown starts at its full 30 s as soon as the check by hand ends.
        QCOMPARE(checker.checkCooldownRemaining(), 30);

        SignalRecorder recorder(&checker);
        // A check by hand inside the cooldown does nothing at all: it neither starts a check nor
        // emits a signal.
        checker.checkForUpdates();
        QVERIFY(!checker.isChecking());
        QCOMPARE(recorder.take(), QStringList());

        // The automatic check ignores the cooldown, makes a second request and finishes with
        // false.
        checker.checkMinimumSupportedVersion();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(1).at(0).toBool(), false);
        QCOMPARE(m_panel.requestCount(PanelReleases::kVersionPath), 2);

        // The countdown ticks once a second while the cooldown lasts.
        QSignalSpy ticks(&checker, &VersionChecker::checkCooldownChanged);
        QVERIFY(ticks.wait(3000));
    }

    void cleanup()
    {
        // Removes any answer a test set on the version route and resets the request count that
        // cooldownAndOverlap counts from.
        m_panel.removeRoute("GET", PanelReleases::kVersionPath);
        m_panel.clearRecords();
    }
};

// Runs the tests with a core application and its event loop, without a GUI.
QTEST_GUILESS_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
