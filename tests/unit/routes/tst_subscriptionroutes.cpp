/*
 * Checks how the subscription handler judges, picks, remembers and lists routes, using a test
 * fixture that serves the panel and runs sign-in. Most tests build a fresh fixture, add panel
 * subscriptions, sign in, and start a fetch or background refresh. They wait for the asynchronous
 * result with QTRY before querying the handler. All tests share the application settings, where a
 * route choice is stored under Service/Selections/<account>/<subscription id>. The last cases call
 * the free helper functions directly, with no fixture.
 */
#include "backend/secretStore.h"
#include "routesFixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

// Returns the SHA-256 of the UTF-8 bytes as lowercase hex. The migration test uses it to build the
// keys under Service/SelectionMigration.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Returns an empty string when the key is absent, so a comparison against an expected value also
// fails when nothing was stored.
QString storedValue(const QString &key)
{
    return appSettings().value(key).toString();
}

// Builds the stored form of a remembered cluster, for example "[[cluster]]HK::vip" for "HK::vip".
QString clusterValue(const char *key)
{
    return QStringLiteral("[[cluster]]") + QLatin1String(key);
}

// Turns each group map into one string, so a whole route list fits in one QCOMPARE. A disabled
// group gets " off", so {"name":"DE::vip","enabled":false} becomes "DE::vip off". A map with no
// "enabled" entry also counts as off, because toBool on a missing value is false.
QStringList enabledGroups(const QVariantList &groups)
{
    QStringList out;
    for (const QVariant &entry : groups) {
        const QVariantMap map = entry.toMap();
        out.append(map.value(QStringLiteral("name")).toString()
            + (map.value(QStringLiteral("enabled")).toBool() ? QString() : QStringLiteral(" off")));
    }
    return out;
}

} // namespace

// What the connection service and the pages ask of the subscriptions: the
// usability and termination issues, the routes a tier may use, the
// remembered route choice and the route lists.
class TestSubscriptionRoutes : public QObject {
    Q_OBJECT

private slots:
    // Runs once per process, before any test builds a fixture.
    void initTestCase() { RoutesFixture::setUpProcess(); }

    // The subscription of each row is the account's only one, known from a
    // background refresh (the snapshot) alone.
    void judgesUsabilityAndTermination_data()
    {
        // Only status and hasToken are fetched before the subscription is built. The other row
        // values are written onto it afterwards.
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<qint64>("expireTime");
        QTest::addColumn<qint64>("traffic");
        QTest::addColumn<qint64>("download");
        QTest::addColumn<qint64>("upload");
        QTest::addColumn<QString>("usability");
        QTest::addColumn<QString>("termination");

        // Rows give the expiry in seconds or in milliseconds. Both units must be judged against
        // the current time.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        const QString unavailable = SubscriptionIssue::unavailable;
        const QString expired = SubscriptionIssue::expired;
        const QString spent = SubscriptionIssue::noRemainingTraffic;
        // A null string means no issue. The usability and termination calls return it when nothing
        // speaks against the subscription.
        const QString none;
        QTest::newRow("usable") << qint64(1) << true << now + 3600 << qint64(0) << qint64(0)
                                << qint64(0) << none << none;
        QTest::newRow("status 0") << qint64(0) << true << qint64(0) << qint64(0) << qint64(0)
                                  << qint64(0) << none << none;
        QTest::newRow("status 2") << qint64(2) << true << qint64(0) << qint64(0) << qint64(0)
                                  << qint64(0) << none << none;
        // Status 0 and 2 raise no issue, but status 3 does. Status and a missing token affect only
        // usability, never termination.
        QTest::newRow("status 3") << qint64(3) << true << qint64(0) << qint64(0) << qint64(0)
                                  << qint64(0) << unavailable << none;
        QTest::newRow("negative status") << qint64(-1) << true << qint64(0) << qint64(0)
                                         << qint64(0) << qint64(0) << unavailable << none;
        QTest::newRow("no token") << qint64(1) << false << qint64(0) << qint64(0) << qint64(0)
                                  << qint64(0) << unavailable << none;
        // Usability reports the status first, while termination still reports the expiry.
        QTest::newRow("status 3 and expired") << qint64(3) << true << now - 60 << qint64(0)
                                              << qint64(0) << qint64(0) << unavailable << expired;
        QTest::newRow("expired, seconds") << qint64(1) << true << now - 60 << qint64(0)
                                          << qint64(0) << qint64(0) << expired << expired;
        QTest::newRow("expired, milliseconds") << qint64(1) << true << nowMs - 60000 << qint64(0)
                                               << qint64(0) << qint64(0) << expired << expired;
        QTest::newRow("future, milliseconds") << qint64(1) << true << nowMs + 60000 << qint64(0)
                                              << qint64(0) << qint64(0) << none << none;
        // Expiry outranks spent traffic in both answers.
        QTest::newRow("expired and spent") << qint64(1) << true << now - 60 << qint64(100)
                                           << qint64(60) << qint64(40) << expired << expired;
        // Download 60 plus upload 40 reaches the traffic of 100, so the traffic is spent. In the
        // next row, 50 plus 49 is 99, which leaves traffic.
        QTest::newRow("spent") << qint64(1) << true << qint64(0) << qint64(100) << qint64(60)
                               << qint64(40) << spent << spent;
        QTest::newRow("traffic left") << qint64(1) << true << qint64(0) << qint64(100)
                                      << qint64(50) << qint64(49) << none << none;
        // Only the usability test trusts a negative counter (as nothing used).
        QTest::newRow("negative download") << qint64(1) << true << qint64(0) << qint64(100)
                                           << qint64(-50) << qint64(100) << spent << none;
        // A traffic value of 0 means no cap, so a large download still leaves the subscription
        // usable.
        QTest::newRow("unlimited") << qint64(1) << true << qint64(0) << qint64(0)
                                   << qint64(1000000) << qint64(0) << none << none;
    }

    // The subscription must be the account's only one, and the handler knows it only from the
    // background refresh. The issue queries are therefore asked after the snapshot signal has
    // fired.
    void judgesUsabilityAndTermination()
    {
        QFETCH(qint64, status);
        QFETCH(bool, hasToken);
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        PanelSubscriptions::Subscription subscription =
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"));
        subscription.status = status;
        // Without a token, the URL derived below carries an empty token.
        if (!hasToken)
            subscription.token.clear();
        QFETCH(qint64, expireTime);
        QFETCH(qint64, traffic);
        QFETCH(qint64, download);
        QFETCH(qint64, upload);
        subscription.expireTime = expireTime;
        subscription.traffic = traffic;
        subscription.download = download;
        subscription.upload = upload;
        fixture.subscriptions.addSubscription(subscription);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QSignalSpy updated(&handler, &SubscribeHandler::connectionValidationSnapshotUpdated);
        QVERIFY(handler.refreshNodesInBackground());
        // Waits until the snapshot signal has fired exactly once. Queries made earlier would see
        // no snapshot.
        QTRY_COMPARE(updated.count(), 1);

        const QString url = RoutesFixture::urlOf(subscription.token);
        QTEST(handler.connectionUsabilityIssueForSubscription(url, 11), "usability");
        QTEST(handler.connectionTerminationIssueForSubscription(url, 11), "termination");
        // These calls go by URL alone, or by an id string that is not a number, so the
        // subscription can be found only through its token.
        if (hasToken) {
            QTEST(handler.connectionUsabilityIssueForSubscription(url), "usability");
            QTEST(handler.connectionTerminationIssueForSubscription(url), "termination");
            QTEST(handler.connectionUsabilityIssueForSubscriptionIdString(url, QStringLiteral("abc")),
                "usability");
        }
        // Another subscription is not the account's.
        QCOMPARE(handler.connectionUsabilityIssueForSubscription(QString(), 99),
            SubscriptionIssue::verifyFailed);
        QCOMPARE(handler.connectionTerminationIssueForSubscription(QString(), 99), QString());
    }

    // The handler tells apart three states: nothing fetched yet, an account with no subscriptions,
    // and signed out.
    void judgesWhatIsKnown()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        const QString url = RoutesFixture::urlOf(QStringLiteral("token-11"));
        // An empty URL is unavailable even before anything has been fetched.
        QCOMPARE(handler.connectionUsabilityIssueForSubscription(QString()),
            SubscriptionIssue::unavailable);
        // Nothing known yet: nothing speaks against it.
        QCOMPARE(handler.connectionUsabilityIssueForSubscription(url), QString());
        QVERIFY(handler.isSubscriptionUsableForConnection(url));
        QCOMPARE(handler.connectionTerminationIssueForSubscription(url), QString());

        // The account has no subscription at all.
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        QCOMPARE(handler.subscriptionCount(), 0);
        QCOMPARE(handler.currentTier(), QString());
        QVERIFY(!handler.currentTierIsFree());
        QCOMPARE(handler.connectionUsabilityIssueForSubscription(url),
            SubscriptionIssue::verifyFailed);
        QVERIFY(!handler.isSubscriptionUsableForConnection(url));

        // A sign-out forgets it all.
        QSignalSpy changed(&handler, &SubscribeHandler::subscriptionsChanged);
        // Logging out must emit subscriptionsChanged and drop the fetched state. The issue query
        // then falls back to the "nothing known" answer.
        fixture.auth.logout();
        QVERIFY(changed.count() >= 1);
        QVERIFY(!handler.hasFetchedNodes());
        QCOMPARE(handler.connectionUsabilityIssueForSubscription(url), QString());
    }

    // A subscription with status 3 is left out of the displayed count, but its id can still be
    // found through its URL.
    void readsIdentities()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01")));
        PanelSubscriptions::Subscription hidden =
            RoutesFixture::subscription(12, QStringLiteral("VIP"), tagList("JP-VIP-01"));
        hidden.status = 3;
        fixture.subscriptions.addSubscription(hidden);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        QCOMPARE(handler.subscriptionCount(), 1);

        const QString url = RoutesFixture::urlOf(QStringLiteral("token-11"));
        const QString hiddenUrl = RoutesFixture::urlOf(QStringLiteral("token-12"));
        QCOMPARE(handler.subscriptionIdForUrl(url), qint64(11));
        // Not displayed, but in the account's list.
        QCOMPARE(handler.subscriptionIdForUrl(hiddenUrl), qint64(12));
        QCOMPARE(handler.subscriptionIdStringForUrl(hiddenUrl), QStringLiteral("12"));
        // An unknown URL maps to id 0, and an empty URL maps to an empty id string.
        QCOMPARE(handler.subscriptionIdForUrl(QStringLiteral("https://x.example/api/subscribe")),
            qint64(0));
        QCOMPARE(handler.subscriptionIdStringForUrl(QString()), QString());
        QCOMPARE(handler.subscriptionUrlForIdString(QStringLiteral("11")), url);
        // Looking up a URL by id string covers only displayed subscriptions, so the hidden "12"
        // fails. Zero, negative, non-numeric and empty ids fail too.
        for (const char *text : {"12", "0", "-3", "abc", ""})
            QCOMPARE(handler.subscriptionUrlForIdString(QLatin1String(text)), QString());
        // The plan name "VIP" gives the lowercase tier "vip". An index beyond the one displayed
        // subscription gives an empty tier.
        QCOMPARE(handler.tierForSubscriptionUrl(url), QStringLiteral("vip"));
        QCOMPARE(handler.subscriptionTier(1), QString());
        QCOMPARE(subscriptionUrlWithToken(QString()), QUrl());
    }

    // Automatic routes are the preferred tier's tags. Selectable routes are every tag the tier may
    // use.
    void choosesAutomaticRoutesByTier_data()
    {
        QTest::addColumn<QString>("planName");
        QTest::addColumn<bool>("tryOut");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("automatic");
        QTest::addColumn<QStringList>("selectable");

        // The list holds a duplicate JP-VIP-1 and a tag with a line feed. Expected automatic lists
        // show each tag once and leave out the line-feed tag. Selectable lists keep both.
        const QStringList tags = tagList("JP-SVIP-1|JP-VIP-1|JP-01|JP-FREE-1|JP-VIP-1|JP-VIP\n2");
        QTest::newRow("svip") << "SVIP Annual" << false << tags << tagList("JP-SVIP-1")
                              << tagList("JP-SVIP-1|JP-VIP-1|JP-01|JP-VIP-1|JP-VIP\n2");
        // A trial of an SVIP plan gets VIP routes automatically, while its selectable list matches
        // the full SVIP one.
        QTest::newRow("svip trial") << "SVIP Annual" << true << tags << tagList("JP-VIP-1")
                                    << tagList("JP-SVIP-1|JP-VIP-1|JP-01|JP-VIP-1|JP-VIP\n2");
        QTest::newRow("vip") << "Premium" << false << tags << tagList("JP-VIP-1")
                             << tagList("JP-SVIP-1|JP-VIP-1|JP-01|JP-VIP-1|JP-VIP\n2");
        // Without VIP tags, a VIP plan falls back to standard country tags for automatic routing.
        // US-Netflix stays selectable but is never picked automatically.
        QTest::newRow("vip without vip routes") << "Premium" << false << tagList("JP-01|US-Netflix")
                                                << tagList("JP-01") << tagList("JP-01|US-Netflix");
        // The free tier uses only FREE tags, for both the automatic and the selectable list.
        QTest::newRow("free") << "Free" << false << tags << tagList("JP-FREE-1") << tagList("JP-FREE-1");
    }

    // The tags the panel hands out are just JP-01. The lists under test come from the tags passed
    // to each call, judged by the tier of the subscription found at the URL.
    void choosesAutomaticRoutesByTier()
    {
        QFETCH(QString, planName);
        QFETCH(bool, tryOut);
        QFETCH(QStringList, tags);
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        PanelSubscriptions::Subscription subscription =
            RoutesFixture::subscription(11, planName, tagList("JP-01"));
        subscription.tryOut = tryOut;
        fixture.subscriptions.addSubscription(subscription);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        const QString url = RoutesFixture::urlOf(subscription.token);
        QTEST(handler.autoRouteTagsForSubscription(url, tags), "automatic");
        QTEST(handler.selectableTagsForSubscription(url, tags), "selectable");
        // An empty URL matches no subscription, so it gets no automatic routes. An empty tag list
        // gives nothing to select.
        QCOMPARE(handler.autoRouteTagsForSubscription(QString(), tags), QStringList());
        QCOMPARE(handler.selectableTagsForSubscription(url, {}), QStringList());
    }

    // A choice made while the signed-in token names no account must be held in memory, then
    // written under the account once the account becomes known.
    void remembersAChoiceMadeBeforeTheAccountIsKnown()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        // The session's token names no account yet.
        fixture.subscriptions.addSubscription(RoutesFixture::subscription(
            11, QStringLiteral("VIP"), tagList("HK-VIP-01|HK-VIP-02|JP-VIP-01"), 0));
        SubscribeHandler &handler = fixture.handler();
        // The token is issued for account 0, so the session has no user id.
        fixture.auth.setAuthToken(
            fixture.accounts.issueToken(0, QDateTime::currentSecsSinceEpoch() + 3600));
        fixture.auth.notifyAccountChanged(fixture.auth.sessionGeneration(), false);
        QCOMPARE(fixture.auth.userId(), QString());
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());

        const QString url = RoutesFixture::urlOf(QStringLiteral("token-11"));
        QSignalSpy revision(&handler, &SubscribeHandler::rememberedSelectionChanged);
        // The node tag is remembered as its cluster, HK::vip, and bumps the revision to 1. Nothing
        // is written to the account key, since there is no account yet.
        handler.rememberTagSelection(url, QStringLiteral("HK-VIP-02"));
        QCOMPARE(revision.count(), 1);
        QCOMPARE(handler.rememberedSelectionRevision(), 1);
        QCOMPARE(handler.rememberedSelection(url), clusterValue("HK::vip"));
        QCOMPARE(handler.rememberedClusterForSubscription(url), QStringLiteral("HK::vip"));
        QVERIFY(!appSettings().contains(QStringLiteral("Service/Selections/7/11")));

        API::UserInfo info;
        info.id = RoutesFixture::kAnn;
        // Once the account is known, the pending choice is written under account 7 with a second
        // revision signal. The fetched nodes survive the change.
        fixture.auth.applyUserInfo(info);
        QCOMPARE(revision.count(), 2);
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/11")), clusterValue("HK::vip"));
        QCOMPARE(handler.rememberedSelection(url), clusterValue("HK::vip"));
        QVERIFY(handler.hasFetchedNodes());

        // Later choices go straight to the account's key.
        handler.rememberAutoSelection(url);
        // Remembering the automatic choice stores "[[auto]]" and clears the remembered cluster.
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/11")), QStringLiteral("[[auto]]"));
        QVERIFY(handler.rememberedAutoForSubscription(url));
        QCOMPARE(handler.rememberedClusterForSubscription(url), QString());
    }

    // Legacy choices are migrated in two steps. Building the handler turns old keys into
    // hash-keyed entries. The first fetch then writes those entries to account keys and empties
    // the migration group.
    void migratesLegacyChoicesOnce()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01|JP-VIP-01")));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("VIP"), tagList("JP-VIP-01")));
        QVERIFY(fixture.signIn());

        // What an earlier version left in the settings file.
        const QString oldUrl = QStringLiteral("https://old.example/api/subscribe?token=token-11");
        // The legacy key names the subscription URL in unpadded base64url. This URL has a host
        // other than the fixture's, so only its token can link it to a subscription.
        const QString encodedUrl = QString::fromLatin1(oldUrl.toUtf8().toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Service/LastSelection/") + encodedUrl,
                QStringLiteral("HK-VIP-01"));
            settings.setValue(QStringLiteral("Service/SubscriptionTier/x"), QStringLiteral("vip"));
            settings.setValue(QStringLiteral("Service/SelectionMigration/")
                    + sha256Hex(QStringLiteral("token-12")),
                clusterValue("JP::vip"));
            settings.setValue(QStringLiteral("Service/SelectionMigration/")
                    + sha256Hex(QStringLiteral("x")).toUpper(),
                QStringLiteral("[[auto]]"));
            settings.setValue(
                QStringLiteral("Service/Selections/7/12"), QStringLiteral("[[auto]]"));
        }

        // A new start with the stored session, once the sign-in's secrets
        // have reached the secret service (or the file) in the background.
        QVERIFY(QTest::qWaitFor([] { return SecretStore::unfinishedJobs() == 0; }, 60000));
        FreshAuth restored;
        restored.loadCredentials();
        QCOMPARE(restored.userId(), QStringLiteral("7"));
        // Constructing the handler drops the LastSelection and SubscriptionTier keys. The legacy
        // plain tag becomes a migration entry keyed by the hash of token-11 and holding its
        // cluster. After this step, two entries remain in the group.
        FreshSubscribeHandler handler(&restored, fixture.presentation.get());
        {
            QSettings settings = appSettings();
            QVERIFY(!settings.contains(QStringLiteral("Service/LastSelection/") + encodedUrl));
            QVERIFY(!settings.contains(QStringLiteral("Service/SubscriptionTier/x")));
            settings.beginGroup(QStringLiteral("Service/SelectionMigration"));
            QCOMPARE(settings.allKeys().size(), 2);
            QCOMPARE(settings.value(sha256Hex(QStringLiteral("token-11"))).toString(),
                clusterValue("HK::vip"));
        }

        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        // The fetch applies the token-11 entry to the account key. The existing "[[auto]]" for
        // subscription 12 keeps priority over its migration entry.
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/11")), clusterValue("HK::vip"));
        // A legacy choice never replaces one made since.
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/12")), QStringLiteral("[[auto]]"));
        QSettings settings = appSettings();
        settings.beginGroup(QStringLiteral("Service/SelectionMigration"));
        // After the fetch, the migration group is empty, including any entry that matched no
        // subscription.
        QVERIFY(settings.allKeys().isEmpty());

        // Once: a later fetch leaves the user's newer choice alone.
        const QString url = RoutesFixture::urlOf(QStringLiteral("token-11"));
        handler.rememberAutoSelection(url);
        QVERIFY(handler.fetchNodes());
        // Waits on isLoading rather than hasFetchedNodes, which is already true from the first
        // fetch.
        QTRY_VERIFY(!handler.isLoading());
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/11")), QStringLiteral("[[auto]]"));
    }

    // Resolving combines what is remembered with the tags offered. It returns one tag and reports
    // through the out parameter whether the tag was picked automatically.
    void resolvesTheRememberedChoice()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        const QStringList tags = tagList("HK-VIP-01|HK-VIP-02|JP-VIP-01|JP-01|HK-FREE-01");
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tags));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("Free"), tags));
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        const QString url = RoutesFixture::urlOf(QStringLiteral("token-11"));
        const QString freeUrl = RoutesFixture::urlOf(QStringLiteral("token-12"));

        // Nothing remembered: an automatic route.
        bool automatic = false;
        QCOMPARE(handler.resolveRememberedSelection(url, tags, &automatic).isEmpty(), false);
        QVERIFY(automatic);

        // HK-VIP-03 is not among the tags, but its cluster is still derived from the text and
        // stored.
        handler.rememberTagSelection(url, QStringLiteral("HK-VIP-03"));
        QCOMPARE(storedValue(QStringLiteral("Service/Selections/7/11")), clusterValue("HK::vip"));
        QSet<QString> seen;
        // Each draw is a random pick among the cluster's offered tags, HK-VIP-01 and HK-VIP-02.
        // Over 64 draws, both are expected to appear.
        for (int i = 0; i < 64; ++i) {
            const QString tag = handler.resolveRememberedSelection(url, tags, &automatic);
            QVERIFY2(tag == QLatin1String("HK-VIP-01") || tag == QLatin1String("HK-VIP-02"),
                qPrintable(tag));
            QVERIFY(!automatic);
            seen.insert(tag);
        }
        QCOMPARE(seen.size(), 2);
        QCOMPARE(handler.rememberedClusterForSubscription(url), QStringLiteral("HK::vip"));
        QVERIFY(!handler.rememberedAutoForSubscription(url));

        // The group's routes are gone: an automatic route among the others.
        QCOMPARE(handler.resolveRememberedSelection(url, tagList("JP-VIP-01|JP-01"), &automatic),
            QStringLiteral("JP-VIP-01"));
        QVERIFY(automatic);
        // No route the tier may pick: nothing, whatever is remembered.
        QCOMPARE(handler.resolveRememberedSelection(url, tagList("HK-FREE-01"), &automatic), QString());
        QVERIFY(!automatic);

        // A plain node tag of an earlier version, still selectable or not.
        appSettings().setValue(QStringLiteral("Service/Selections/7/11"), QStringLiteral("JP-01"));
        // A stored plain tag is used directly when it is offered and reports the cluster
        // JP::standard. An unknown stored tag, such as XX-01, falls back to an automatic pick.
        QCOMPARE(handler.resolveRememberedSelection(url, tags, &automatic), QStringLiteral("JP-01"));
        QVERIFY(!automatic);
        QCOMPARE(handler.rememberedClusterForSubscription(url), QStringLiteral("JP::standard"));
        appSettings().setValue(QStringLiteral("Service/Selections/7/11"), QStringLiteral("XX-01"));
        QVERIFY(!handler.resolveRememberedSelection(url, tags, &automatic).isEmpty());
        QVERIFY(automatic);

        // The free tier always routes automatically and remembers nothing.
        QSignalSpy revision(&handler, &SubscribeHandler::rememberedSelectionChanged);
        // Neither call emits a signal. The free subscription remembers nothing, and a FREE tag is
        // not a choice the VIP subscription can remember.
        handler.rememberTagSelection(freeUrl, QStringLiteral("HK-FREE-01"));
        handler.rememberTagSelection(url, QStringLiteral("HK-FREE-01"));
        QCOMPARE(revision.count(), 0);
        QCOMPARE(handler.resolveRememberedSelection(freeUrl, tags, &automatic),
            QStringLiteral("HK-FREE-01"));
        QVERIFY(automatic);
        QVERIFY(handler.rememberedAutoForSubscription(freeUrl));

        // Signed out: nothing is stored or read.
        fixture.auth.logout();
        // After logout, remembering emits no revision and reading returns nothing.
        handler.rememberAutoSelection(url);
        QCOMPARE(revision.count(), 0);
        QCOMPARE(handler.rememberedSelection(url), QString());
    }

    void listsRouteGroupsForThePages()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        const QStringList tags = tagList("HK-FREE-1|HK-VIP-1|JP-01|DE-VIP-2|HK-VIP-3");
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tags));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("Free"), tags));
        PanelSubscriptions::Subscription trial =
            RoutesFixture::subscription(13, QStringLiteral("VIP"), tags);
        // A trial subscription reports that it cannot reset traffic, even though it has a reset
        // price.
        trial.tryOut = true;
        trial.replacement = 500;
        fixture.subscriptions.addSubscription(trial);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        // VIP (20), trial (25), free (40).
        QCOMPARE(handler.subscriptionTier(0), QStringLiteral("vip"));
        QCOMPARE(handler.subscriptionTier(1), QStringLiteral("vip_trial"));
        QVERIFY(handler.subscriptionTierIsFree(2));
        QCOMPARE(handler.getSubscription(1).value(QStringLiteral("can_reset_traffic")).toBool(),
            false);

        // Groups appear in the order of their first tag, and HK-VIP-1 and HK-VIP-3 form one
        // HK::vip group. FREE tags make no group for a VIP subscription.
        QCOMPARE(enabledGroups(handler.getNodes(0)), tagList("HK::vip|DE::vip|JP::standard"));
        // A free subscription lists the paid groups, disabled, and not its own.
        QCOMPARE(enabledGroups(handler.getNodes(2)),
            tagList("HK::vip off|DE::vip off|JP::standard off"));
        // Index 3 is beyond the three subscriptions, so the list is empty.
        QCOMPARE(handler.getNodes(3), QVariantList());
        // Available routes of the running configuration: only groups the
        // subscription has, each once.
        QCOMPARE(enabledGroups(handler.getNodesForAvailableTags(
                     0, tagList("US-VIP-1|JP-02|JP-03|HK-VIP-9"))),
            tagList("HK::vip|JP::standard"));

        const QVariantMap group = handler.routeGroupForTag(QStringLiteral("HK-VIP-01"));
        QCOMPARE(group.value(QStringLiteral("clusterKey")).toString(), QStringLiteral("HK::vip"));
        QCOMPARE(group.value(QStringLiteral("groupTranslationKey")).toString(),
            QStringLiteral("vip_premium_route"));
        QCOMPARE(group.size(), 5);
        // A tag with no country before its dash belongs to no group, so the map is empty.
        QCOMPARE(handler.routeGroupForTag(QStringLiteral("-01")), QVariantMap());

        // A tag gets a cluster only if the subscription has it and its tier may use it. HK-FREE-1
        // fails the tier, and HK-VIP-7 is not a subscription tag.
        QCOMPARE(handler.clusterForTag(0, QStringLiteral("HK-VIP-1")), QStringLiteral("HK::vip"));
        QCOMPARE(handler.clusterForTag(0, QStringLiteral("HK-FREE-1")), QString());
        QCOMPARE(handler.clusterForTag(0, QStringLiteral("HK-VIP-7")), QString());
        for (int i = 0; i < 16; ++i) {
            // A bare country matches the subscription's usable HK tags, never the FREE one.
            const QString tag = handler.randomTagForCluster(0, QStringLiteral("HK"));
            QVERIFY2(tag == QLatin1String("HK-VIP-1") || tag == QLatin1String("HK-VIP-3"),
                qPrintable(tag));
        }
        QCOMPARE(handler.randomTagForCluster(2, QStringLiteral("HK::vip")), QString());
        // The random pick uses only the tags passed in, so HK-VIP-9 is found even though the
        // subscription does not list it.
        QCOMPARE(handler.randomAvailableTagForCluster(0, QStringLiteral("HK::vip"),
                     tagList("HK-VIP-9|JP-01")),
            QStringLiteral("HK-VIP-9"));
        QVERIFY(tagList("HK-VIP-1|HK-VIP-3|DE-VIP-2").contains(handler.randomTagForSubscription(0)));
        // VIP tags win over standard ones, so DE-VIP-5 is picked and JP-01 is not.
        QCOMPARE(handler.randomAvailableTagForSubscription(0, tagList("JP-01|DE-VIP-5")),
            QStringLiteral("DE-VIP-5"));
        QVERIFY(handler.hasAvailableRouteForSubscription(0));
        QVERIFY(handler.hasAvailableRouteForSubscription(2));
    }

    // A VIP subscription with spent traffic stays listed only when it has a reset price, and even
    // then it offers no route.
    void spentVipIsShownButOffersNoRoute()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        PanelSubscriptions::Subscription spent =
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-1"));
        spent.traffic = 100;
        spent.download = 100;
        spent.replacement = 500;
        fixture.subscriptions.addSubscription(spent);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        QCOMPARE(handler.subscriptionCount(), 1);
        const QVariantMap map = handler.getSubscription(0);
        QCOMPARE(map.value(QStringLiteral("has_remaining_traffic")).toBool(), false);
        QCOMPARE(map.value(QStringLiteral("can_reset_traffic")).toBool(), true);
        // The stored replacement of 500 is reported as 5.0, which is one hundredth of its value.
        QCOMPARE(map.value(QStringLiteral("replacement")).toDouble(), 5.0);
        QCOMPARE(handler.randomTagForSubscription(0), QString());
        QVERIFY(!handler.hasAvailableRouteForSubscription(0));

        // Without a reset price it is not shown at all.
        spent.replacement = 0;
        // With the price set to 0, the next fetch drops the subscription from the list.
        fixture.subscriptions.updateSubscription(spent);
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(!handler.isLoading());
        QCOMPARE(handler.subscriptionCount(), 0);
    }

    // The tier order comes from the presentation loaded from the panel, and a new presentation
    // re-sorts the subscriptions.
    void followsThePlanOrderOfThePresentation()
    {
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-1")),
            RoutesFixture::subscription(12, QStringLiteral("Free"), tagList("HK-FREE-1"))}));
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        QCOMPARE(handler.subscriptionTier(0), QStringLiteral("vip"));

        // The provider puts its free plan first.
        fixture.subscriptions.setPresentation(QJsonDocument::fromJson(
            R"({"groups":{"free":{"order":10,"plan_names":["Free"]}}})").object());
        QSignalSpy changed(&handler, &SubscribeHandler::subscriptionsChanged);
        fixture.presentation->ensureLoaded();
        QTRY_COMPARE(fixture.presentation->revision(), 1);
        // Loading the presentation bumps its revision to 1, and the handler emits
        // subscriptionsChanged exactly once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(handler.subscriptionTier(0), QStringLiteral("free"));
        QVERIFY(handler.currentTierIsFree());
    }

    // The country in a cluster key may be a two-letter code or a Chinese name. It selects the flag
    // at qrc:/flags/<code>.png and a name in the requested language.
    void namesClusters_data()
    {
        QTest::addColumn<QString>("cluster");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("name");
        QTest::newRow("vip key") << "HK::vip" << "en" << "qrc:/flags/hk.png" << "Hong Kong";
        QTest::newRow("chinese name in english") << "美国::vip" << "en" << "qrc:/flags/us.png"
                                                 << "United States";
        // A traditional Chinese request gets the simplified name, and a language without names
        // falls back to English.
        QTest::newRow("traditional gets simplified") << "US" << "zh-Hant" << "qrc:/flags/us.png"
                                                     << "美国";
        QTest::newRow("chinese") << "日本" << "zh" << "qrc:/flags/jp.png" << "日本";
        QTest::newRow("other language") << "JP" << "de" << "qrc:/flags/jp.png" << "Japan";
        // An unknown code still gets a flag path, and its name is the code itself. A key with no
        // country gets neither a flag nor a name.
        QTest::newRow("unknown pair") << "XX" << "en" << "qrc:/flags/xx.png" << "XX";
        QTest::newRow("no country") << "Netflix" << "en" << "" << "Netflix";
        QTest::newRow("invalid key") << "::vip" << "en" << "" << "";
        // The prefixed form of a key is read as well, giving the HK flag and the Chinese name.
        QTest::newRow("versioned key")
            << QString::fromLatin1("[[route-group:v1]]WyJISyIsImZyZWUiXQ") << "zh"
            << "qrc:/flags/hk.png" << "香港";
    }

    // Only naming is tested here, so the fixture is neither checked for listening nor signed in.
    void namesClusters()
    {
        RoutesFixture fixture;
        QFETCH(QString, cluster);
        QFETCH(QString, language);
        QTEST(fixture.handler().clusterFlagIconPath(cluster), "flag");
        QTEST(fixture.handler().clusterDisplayName(cluster, language), "name");
    }

    // Normalizing keeps "[[auto]]" and cluster values, and turns a node tag into its cluster.
    // Input that cannot be read becomes an empty string.
    void readsSelectionsAndTags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selection");
        QTest::newRow("auto") << "[[auto]]" << "[[auto]]";
        QTest::newRow("cluster") << "[[cluster]]HK::vip" << "[[cluster]]HK::vip";
        QTest::newRow("node tag") << "HK-VIP-01" << "[[cluster]]HK::vip";
        // Matching is case-sensitive, so "[[AUTO]]" is read as a plain tag with no VIP part and
        // becomes a standard cluster.
        QTest::newRow("capital auto") << "[[AUTO]]" << "[[cluster]][[AUTO]]::standard";
        QTest::newRow("cluster alone") << "[[cluster]]" << "";
        QTest::newRow("url") << "https://x.example/a-b" << "";
        // A line feed makes the text unreadable, but a carriage return is kept.
        QTest::newRow("line feed") << "[[cluster]]H\nK::vip" << "";
        QTest::newRow("carriage return") << "[[cluster]]H\rK::vip" << "[[cluster]]H\rK::vip";
        // The limit is 1024 characters in total: 11 for the prefix plus 1013 passes, and 11 plus
        // 1014 fails.
        QTest::newRow("1024") << QStringLiteral("[[cluster]]") + QString(1013, u'a')
                              << QStringLiteral("[[cluster]]") + QString(1013, u'a');
        QTest::newRow("1025") << QStringLiteral("[[cluster]]") + QString(1014, u'a') << "";
    }

    void readsSelectionsAndTags()
    {
        QFETCH(QString, text);
        QTEST(normalizeSelection(text), "selection");
    }

    void pureHelpers()
    {
        // Tier 1 keeps FREE tags whatever their case, and tier 2 keeps all other tags, duplicates
        // included. Tier 3 keeps only the VIP tag of the two offered. Tiers 0 and 4 give nothing.
        QCOMPARE(filterTagsByTier(tagList("HK-FREE-1|HK-VIP-1|JP-01|hk-free-2"), 1),
            tagList("HK-FREE-1|hk-free-2"));
        QCOMPARE(filterTagsByTier(tagList("HK-FREE-1|HK-VIP-1|JP-01|JP-01"), 2),
            tagList("HK-VIP-1|JP-01|JP-01"));
        QCOMPARE(filterTagsByTier(tagList("HK-FREE-1|HK-VIP-1"), 3), tagList("HK-VIP-1"));
        QCOMPARE(filterTagsByTier(tagList("HK-FREE-1|HK-VIP-1"), 0), QStringList());
        QCOMPARE(filterTagsByTier(tagList("HK-FREE-1|HK-VIP-1"), 4), QStringList());

        // SVIP must stand at the start of the name, after trimming, and may be followed by a
        // space, a dash or CJK text. Letters or digits straight after it, or any word before it,
        // fail the test.
        for (const char *name : {"SVIP", "svip 年付", "SVIP-Plus", "Svip会员", " SVIP "})
            QVERIFY2(isSvipPlanName(QString::fromUtf8(name)), name);
        for (const char *name : {"svipx", "SVIP2", "my svip", "VIP"})
            QVERIFY2(!isSvipPlanName(QString::fromUtf8(name)), name);

        // Leading zeros are dropped. Zero, negative and non-numeric ids give an empty string.
        QCOMPARE(accountIdFromUserId(QStringLiteral("042")), QStringLiteral("42"));
        for (const char *id : {"0", "-5", "abc", ""})
            QCOMPARE(accountIdFromUserId(QLatin1String(id)), QString());

        // A bare country matches every tag of that country. Adding "::standard" keeps only its
        // non-VIP tags, and an empty country matches nothing.
        QCOMPARE(filterTagsByCluster(tagList("HK-VIP-1|HK-01|HK-VIP-2|JP-VIP-1"), QStringLiteral("HK")),
            tagList("HK-VIP-1|HK-01|HK-VIP-2"));
        QCOMPARE(filterTagsByCluster(tagList("HK-VIP-1|HK-01"), QStringLiteral("HK::standard")),
            tagList("HK-01"));
        QCOMPARE(filterTagsByCluster(tagList("HK-VIP-1"), QStringLiteral("::vip")), QStringList());
        QCOMPARE(randomElement({}), QString());
        QCOMPARE(randomElement(tagList("only")), QStringLiteral("only"));
        // HK-VIP-FREE does not count as a VIP tag, so JP-VIP-1 is the only VIP choice. Without VIP
        // tags, any tag may be picked.
        QCOMPARE(randomTagPreferringVip(tagList("HK-01|HK-VIP-FREE|JP-VIP-1")), QStringLiteral("JP-VIP-1"));
        QVERIFY(tagList("HK-01|HK-02").contains(randomTagPreferringVip(tagList("HK-01|HK-02"))));
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc include that follows is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSubscriptionRoutes)
#include "tst_subscriptionroutes.moc"
