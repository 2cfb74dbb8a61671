// TUN mode, privilege requests and the pending connection against the fake
// proxy core. The process runs as root here (as in CI), so it holds the
// network-administration capability; the unprivileged paths run in the
// end-to-end tests as another user.
#include "fakeClashApi.h"
#include "fakeCoreControl.h"
#include "serviceFixture.h"
#include "standInTool.h"

#include "appSettings.h"
#include "platform/privilege_linux.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Exercises the connection service's tunnel mode, its privilege requests and the
// pending-connection record it keeps in the settings group "Service" for an elevated restart, all
// against the fake core. The helpers in this namespace read and write that record directly, so a
// test can either inspect what the service stored or plant a record as a new process would find
// it. Each test builds its own ServiceFixture in m_fixture, usually through prepared(), which
// selects both routes in kTags. The fixture's log is taken right before the call under test, so
// later checks see only that call's events. cleanup disconnects and waits for the transition to
// end before the fixture is dropped.
const QStringList kTags = {u"Tokyo VIP 1"_s, u"Osaka VIP 2"_s};
// Past the service's own minute for a start: on a busy machine the first
// route requests may fail and be repeated.
constexpr int kConnectWaitMs = 65000;
// Every key a pending record may leave. The first is never written by storePending; tests set it
// by hand as the older form of the record, which prepare and clear must still remove.
const QString kPendingKeys[] = {u"pendingConnectSubscription"_s, u"pendingConnectSubscriptionId"_s,
    u"pendingConnectUserId"_s, u"pendingConnectOutbound"_s, u"pendingConnectAuto"_s};

// Only the keys that actually exist in the group are returned, so an empty list means the record
// is fully gone, which is what resume, refusal and clear are each checked for.
QStringList storedPendingKeys()
{
    QSettings settings = appSettings();
    settings.beginGroup(u"Service"_s);
    QStringList present;
    for (const QString &key : kPendingKeys)
        if (settings.contains(key))
            present << key;
    return present;
}

// Writes the four current keys at once. Id 42 with user "7" is the pair the fixture's account and
// alpha subscription accept: resume then reports subscription id "42", while 43 or user "8" are
// refused with subscription_verify_failed.
void storePending(qint64 id, const QString &userId, const QString &outbound, bool automatic)
{
    QSettings settings = appSettings();
    settings.beginGroup(u"Service"_s);
    settings.setValue(u"pendingConnectSubscriptionId"_s, id);
    settings.setValue(u"pendingConnectUserId"_s, userId);
    settings.setValue(u"pendingConnectOutbound"_s, outbound);
    settings.setValue(u"pendingConnectAuto"_s, automatic);
}

// A missing or malformed document yields an empty inbounds array, so the answer is then false;
// otherwise any single inbound of type "tun" is enough.
bool hasTunInbound(const QByteArray &config)
{
    const QJsonArray inbounds =
        QJsonDocument::fromJson(config).object().value(u"inbounds"_s).toArray();
    for (const QJsonValue &inbound : inbounds)
        if (inbound.toObject().value(u"type"_s).toString() == u"tun"_s)
            return true;
    return false;
}

} // namespace

class TestServiceTun : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_fixture;
    FakeCore m_core;
    // URL of the prepared fixture's alpha subscription: the resume signal must carry it, and
    // resumeRefused keys its expiry issue by it.
    QString m_url;

    // Replaces any earlier fixture. The returned service may be null, so each caller checks it
    // before use.
    service *prepared()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createSelectedService(kTags);
        m_url = m_fixture->alphaUrl;
        return connection;
    }

    // Refusals of the mode change (a refused rebuild also logs its own).
    QList<QJsonObject> modeRejections()
    {
        // Taking the log consumes it, so a later take() in the same test sees only lines logged
        // after this call.
        QList<QJsonObject> refused;
        for (const QJsonObject &event :
            eventsNamed(connectionEvents(m_fixture->log.take()), u"operation_rejected"_s))
            if (event.value(u"operation"_s).toString() == u"set_tunnel_mode"_s)
                refused << event;
        return refused;
    }

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }
    void init() { m_core.reset(); }
    void cleanup()
    {
        // The "handoff" row sets this application-wide property; clearing it keeps later tests
        // from seeing an elevated restart still pending.
        QCoreApplication::instance()->setProperty("elevationHandoffPending", QVariant());
        if (m_fixture && m_fixture->connection) {
            // Waiting up to 15 s for the transition to end keeps the fixture from being destroyed
            // while a start or stop is still running.
            m_fixture->connection->forceDisconnect(u"test_cleanup"_s);
            QVERIFY(QTest::qWaitFor(
                [&] { return !m_fixture->connection->connectionTransitionActive(); }, 15000));
        }
        m_fixture.reset();
    }

    // Which changes of the mode are taken, and what a refused one reports.
    void setTunEnabled_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<bool>("expectedTun");
        QTest::addColumn<QString>("reason"); // empty: no refusal
        QTest::addColumn<bool>("emits");
        // The mode is already off on an idle service, so asking for off changes nothing: no signal
        // and, below, no log line at all.
        QTest::newRow("same value") << u"idle"_s << false << false << QString() << false;
        // With no subscription selected the mode still changes and emits in both directions.
        QTest::newRow("on, nothing selected") << u"unselected"_s << true << true << QString() << true;
        QTest::newRow("off, nothing selected") << u"unselected tun"_s << false << false << QString() << true;
        QTest::newRow("on, subscription selected") << u"idle"_s << true << true << QString() << true;
        // In every row with a reason the mode stays off and no change is signalled.
        QTest::newRow("on while connected")
            << u"connected"_s << true << false << u"connection_state_guard"_s << false;
        QTest::newRow("on during an elevated restart")
            << u"handoff"_s << true << false << u"connection_state_guard"_s << false;
        // The remembered automatic route names a tag the subscription does not have, and the
        // change is refused with config_update_failed.
        QTest::newRow("on with a remembered route that is gone")
            << u"route gone"_s << true << false << u"config_update_failed"_s << false;
    }
    void setTunEnabled()
    {
        QFETCH(QString, state);
        QFETCH(bool, requested);
        QFETCH(bool, expectedTun);
        QFETCH(QString, reason);
        QFETCH(bool, emits);

        service *connection = nullptr;
        // These rows skip route selection; "unselected tun" turns the mode on first so the row can
        // test turning it off.
        if (state.startsWith(u"unselected"_s)) {
            m_fixture = std::make_unique<ServiceFixture>();
            connection = m_fixture->createService();
            if (state.endsWith(u"tun"_s))
                connection->setTunEnabled(true);
            QVERIFY(connection->tunEnabled() == state.endsWith(u"tun"_s));
            m_fixture->log.take();
        } else {
            connection = prepared();
            QVERIFY(connection);
        }
        if (state == u"connected"_s) {
            connection->ToggleConnection();
            QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        } else if (state == u"handoff"_s) {
            QCoreApplication::instance()->setProperty("elevationHandoffPending", true);
        } else if (state == u"route gone"_s) {
            // Remembers "Nowhere 9" as the automatic route while the service has picked Tokyo VIP
            // 1 automatically.
            m_fixture->routes.rememberedAuto = true;
            m_fixture->routes.remembered = u"Nowhere 9"_s;
            QVERIFY(connection->selectProxyAuto(kTags.first()));
        }
        // Drops everything setup logged, so both modeRejections and the empty-log check look only
        // at setTunEnabled.
        m_fixture->log.take();
        const bool before = connection->tunEnabled();

        QSignalSpy changed(connection, &service::tunEnabledChanged);
        connection->setTunEnabled(requested);
        QCOMPARE(connection->tunEnabled(), expectedTun);
        QCOMPARE(changed.size(), emits ? 1 : 0);
        const QList<QJsonObject> refused = modeRejections();
        if (reason.isEmpty()) {
            QVERIFY(refused.isEmpty());
            // An unchanged value must leave the log untouched, not just free of rejections.
            if (before == requested)
                QVERIFY(m_fixture->log.take().isEmpty());
            return;
        }
        // Exactly one refusal, naming the row's reason and the value that was asked for.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().value(u"operation"_s).toString(), u"set_tunnel_mode"_s);
        QCOMPARE(refused.first().value(u"reasonCode"_s).toString(), reason);
        QCOMPARE(refused.first().value(u"requestedTun"_s).toBool(), requested);
    }

    // The mode chosen while idle is the mode the next start hands the core.
    void tunModeReachesTheCore()
    {
        service *connection = prepared();
        QVERIFY(connection);
        connection->setTunEnabled(true);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        // fakecore_last_config gives the configuration handed over at the latest start; with the
        // mode on it holds a tun inbound.
        QVERIFY(hasTunInbound(fakecore_last_config()));
        // The second toggle stops the connection and is checked at once, with no wait.
        connection->ToggleConnection();
        QVERIFY(!connection->isConnected());

        QVERIFY(m_fixture->selectRoutes(m_url, kTags));
        connection->setTunEnabled(false);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        // Second start with the mode off: the core's configuration must then have no tun inbound.
        QVERIFY(!hasTunInbound(fakecore_last_config()));
    }

    // With the capability already held nothing is run; while a connection
    // runs a request is refused without a word.
    void privilegeRequests()
    {
        service *connection = prepared();
        QVERIFY(connection);
        QSignalSpy privileges(connection, &service::hasPrivilegesChanged);
        // The process already holds the capability, so both paths succeed without running anything
        // or signalling a change, logging "Already have elevated privileges" once each, hence the
        // count of two.
        QVERIFY(connection->requestPrivileges());
        QVERIFY(connection->requestPrivilegesWithPassword(u"ignored"_s));
        QVERIFY(privileges.isEmpty());
        const QStringList lines = m_fixture->log.take();
        QCOMPARE(lines.filter(u"Already have elevated privileges"_s).size(), 2);

        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        m_fixture->log.take();
        // While connected both requests return false and nothing under the RequestPrivileges tag
        // is logged.
        QVERIFY(!connection->requestPrivileges());
        QVERIFY(!connection->requestPrivilegesWithPassword(u"pw"_s));
        QVERIFY(m_fixture->log.take().filter(u"[Service][RequestPrivileges"_s).isEmpty());
    }

    // The reason the window shows instead of a password prompt names what
    // must be mended first. This test, run from the build folder, has no
    // launcher installed beside it: whatever tools the trusted folders hold,
    // the copy must be installed in a system folder first, since installing
    // sudo or setcap would not help it. (An installed copy, where the
    // missing tool is named, is in the end-to-end elevation test.)
    void elevationUnavailableReason()
    {
        service *connection = prepared();
        QVERIFY(connection);
        // A copy run from the build folder always reports an install problem, which keeps the
        // reason at client_not_installed below.
        QVERIFY(!Privilege::capabilityInstallProblem().isEmpty());
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // Points the trusted tool folders at an empty directory; the scope guard unsets the
        // variable even when a check returns early.
        qputenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS", tools.path().toUtf8());
        const auto untrust = qScopeGuard([] { qunsetenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS"); });
        // With the folder empty sudo is reported missing first; once a script named sudo exists,
        // setcap is next, so a script that just exits 1 counts as present.
        QCOMPARE(Privilege::missingPasswordTool(), u"sudo"_s);
        QCOMPARE(connection->elevationUnavailableReason(), u"client_not_installed"_s);
        QVERIFY(writeStandInTool(tools.path(), u"sudo"_s, "exit 1\n"));
        QCOMPARE(Privilege::missingPasswordTool(), u"setcap"_s);
        QCOMPARE(connection->elevationUnavailableReason(), u"client_not_installed"_s);
        QVERIFY(writeStandInTool(tools.path(), u"setcap"_s, "exit 1\n"));
        // Even with both tools present the reason stays client_not_installed.
        QCOMPARE(connection->elevationUnavailableReason(), u"client_not_installed"_s);
    }

    // What is stored for the restart, by request.
    void preparePendingConnection_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("asAuto");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("storedAuto");
        // The url column names a fixture subscription, turned into a URL by subscriptionUrl.
        QTest::newRow("remembered route") << u"alpha"_s << QString() << false << true << false;
        // Without a tag nothing can be marked automatic, so the stored flag is false even though
        // automatic was asked for.
        QTest::newRow("automatic without a tag") << u"alpha"_s << QString() << true << true << false;
        QTest::newRow("automatic route") << u"alpha"_s << kTags.at(1) << true << true << true;
        QTest::newRow("route by hand") << u"alpha"_s << kTags.at(1) << false << true << false;
        // A subscription outside the account stores nothing, and the older record seeded below is
        // removed as well.
        QTest::newRow("subscription the account lacks") << u"other"_s << kTags.at(1) << false << false << false;
    }
    void preparePendingConnection()
    {
        QFETCH(QString, url);
        QFETCH(QString, tag);
        QFETCH(bool, asAuto);
        QFETCH(bool, stored);
        QFETCH(bool, storedAuto);
        service *connection = prepared();
        QVERIFY(connection);
        // Seeds an old record, including the older subscription key, so each row shows prepare
        // replacing or removing all of it.
        storePending(5, u"7"_s, u"old"_s, false);
        {
            QSettings settings = appSettings();
            settings.setValue(u"Service/pendingConnectSubscription"_s, u"https://old"_s);
        }

        connection->preparePendingConnection(m_fixture->subscriptionUrl(url), tag, asAuto);
        if (!stored) {
            QVERIFY(storedPendingKeys().isEmpty());
            return;
        }
        QSettings settings = appSettings();
        settings.beginGroup(u"Service"_s);
        QVERIFY(!settings.contains(u"pendingConnectSubscription"_s));
        // The alpha subscription is stored by its id, 42, with the signed-in user "7", while the
        // older URL key is gone.
        QCOMPARE(settings.value(u"pendingConnectSubscriptionId"_s).toLongLong(), 42);
        QCOMPARE(settings.value(u"pendingConnectUserId"_s).toString(), u"7"_s);
        QCOMPARE(settings.value(u"pendingConnectOutbound"_s).toString(), tag);
        QCOMPARE(settings.value(u"pendingConnectAuto"_s).toBool(), storedAuto);
    }

    // The new process resumes the stored connection once, with its route;
    // an automatic route that is no longer eligible gives way to one that is.
    void resumePendingConnection_data()
    {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QStringList>("notAutoEligible");
        QTest::addColumn<QString>("expectedRoute");
        // An empty outbound resumes on the remembered route, the first tag.
        QTest::newRow("remembered route") << QString() << false << QStringList() << kTags.at(0);
        QTest::newRow("route by hand") << kTags.at(1) << false << QStringList() << kTags.at(1);
        QTest::newRow("automatic, still eligible") << kTags.at(1) << true << QStringList() << kTags.at(1);
        // Tokyo VIP 1 was stored as automatic but is no longer eligible, so the other tag is
        // chosen.
        QTest::newRow("automatic, no longer eligible")
            << kTags.at(0) << true << QStringList({kTags.at(0)}) << kTags.at(1);
        // The remembered choice takes the place of a route that has gone.
        QTest::newRow("route by hand, gone") << u"Gone VIP 9"_s << false << QStringList() << kTags.at(0);
    }
    void resumePendingConnection()
    {
        QFETCH(QString, outbound);
        QFETCH(bool, automatic);
        QFETCH(QStringList, notAutoEligible);
        QFETCH(QString, expectedRoute);
        service *connection = prepared();
        QVERIFY(connection);
        m_fixture->routes.notAutoEligible = notAutoEligible;
        storePending(42, u"7"_s, outbound, automatic);
        QSignalSpy resumed(connection, &service::pendingConnectionResumeStarted);

        // The record is removed as soon as resume starts, before the connection is up.
        QVERIFY(connection->resumePendingConnection());
        QVERIFY(storedPendingKeys().isEmpty());
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed.first().first().toString(), m_url);
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        QCOMPARE(connection->selectedProxy(), expectedRoute);
        QCOMPARE(connection->connectedSubscriptionIdString(), u"42"_s);
        // Automatic survives only for the rows whose stored tag is one of kTags and was stored as
        // automatic.
        QCOMPARE(connection->autoRoute(), automatic && kTags.contains(outbound));

        // Used once: a second call finds nothing.
        QVERIFY(!connection->resumePendingConnection());
    }

    // A record the new process must not use is removed all the same.
    void resumeRefused_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("failure"); // empty: refused silently
        QTest::newRow("another account signed in")
            << qint64(42) << u"8"_s << QString() << u"subscription_verify_failed"_s;
        QTest::newRow("subscription gone")
            << qint64(43) << u"7"_s << QString() << u"subscription_verify_failed"_s;
        // A zero id or an empty user is refused without any failure signal.
        QTest::newRow("no subscription id") << qint64(0) << u"7"_s << QString() << QString();
        QTest::newRow("no user") << qint64(42) << QString() << QString() << QString();
        QTest::newRow("subscription expired")
            << qint64(42) << u"7"_s << QString() << u"subscription_expired"_s;
        // The route by hand has gone and no other may be picked.
        QTest::newRow("no route left")
            << qint64(42) << u"7"_s << u"Gone VIP 9"_s << u"Failed to prepare VPN route"_s;
    }
    void resumeRefused()
    {
        QFETCH(qint64, id);
        QFETCH(QString, userId);
        QFETCH(QString, outbound);
        QFETCH(QString, failure);
        service *connection = prepared();
        QVERIFY(connection);
        // The expiry is attached to the alpha URL, which the resume reads as an unusable
        // subscription.
        if (failure == u"subscription_expired"_s)
            m_fixture->routes.usabilityIssues.insert(m_url, failure);
        if (!outbound.isEmpty())
            m_fixture->routes.notSelectable = kTags;
        storePending(id, userId, outbound, false);
        QSignalSpy failures(connection, &service::connectionFailed);

        QVERIFY(!connection->resumePendingConnection());
        QVERIFY(storedPendingKeys().isEmpty());
        QCOMPARE(failures.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty())
            QCOMPARE(failures.first().first().toString(), failure);
        // No row reaches the core: start_config is never called.
        QCOMPARE(fakecore_calls("start_config"), 0);
    }

    // Forgetting leaves no key behind, also of the older version.
    void clearPendingConnection()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createService();
        // A clear with nothing stored still leaves no keys.
        connection->clearPendingConnection();
        QVERIFY(storedPendingKeys().isEmpty());
        {
            QSettings settings = appSettings();
            // Only the older key is present here, and clearing must remove it too.
            settings.setValue(u"Service/pendingConnectSubscription"_s, u"https://old"_s);
        }
        connection->clearPendingConnection();
        QVERIFY(storedPendingKeys().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServiceTun)
#include "tst_servicetun.moc"
