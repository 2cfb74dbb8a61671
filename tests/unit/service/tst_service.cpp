// The connection service against the fake proxy core: the failure paths that
// the real core cannot be made to show, the stop retries, the reactions to
// the account's subscriptions and sign-in, and the connection diagnostics.
#include "fakeClashApi.h"
#include "fakeCoreControl.h"
#include "serviceFixture.h"

#include "appSettings.h"
#include "service/coreConnection.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <vector>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList kTags = {QStringLiteral("Tokyo VIP 1"), QStringLiteral("Osaka VIP 2")};
// Past the service's own minute for a start: on a busy machine the first
// route requests may fail and be repeated.
constexpr int kConnectWaitMs = 65000;

} // namespace

class TestService : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_fixture;
    FakeCore m_core;
    QString m_url;

    service *prepared()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        if (!m_fixture->signIn())
            return nullptr;
        service *connection = m_fixture->createService();
        m_url = m_fixture->subscriptionUrl(QStringLiteral("alpha"));
        m_fixture->routes.ids.insert(m_url, 42);
        if (!m_fixture->selectRoutes(m_url, kTags))
            return nullptr;
        m_fixture->log.take();
        return connection;
    }

    service *connected()
    {
        service *connection = prepared();
        if (!connection)
            return nullptr;
        connection->ToggleConnection();
        if (!QTest::qWaitFor([&] { return connection->isConnected(); }, kConnectWaitMs))
            return nullptr;
        return connection;
    }

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }
    void init() { m_core.reset(); }
    void cleanup()
    {
        if (m_fixture && m_fixture->connection) {
            fakecore_set_stop_return(FAKECORE_RETURN_EMPTY, nullptr);
            fakecore_set_state_after_stop(0);
            m_fixture->connection->forceDisconnect(QStringLiteral("test_cleanup"));
            QVERIFY(QTest::qWaitFor(
                [&] { return !m_fixture->connection->connectionTransitionActive(); }, 15000));
        }
        m_fixture.reset();
    }

    // A new service shows nothing running, the default proxy port and no
    // routes; the settings of older versions are gone, the secret is not
    // stored, and every service makes a secret of its own.
    void freshService_data()
    {
        QTest::addColumn<bool>("legacyPending");
        QTest::newRow("pending connection of this version") << false;
        QTest::newRow("pending connection of an older version") << true;
    }
    void freshService()
    {
        QFETCH(bool, legacyPending);
        ServiceFixture fixture;
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Service/clashSecret"), QStringLiteral("old"));
            settings.setValue(QStringLiteral("Service/runtimeVersion"), 3);
            settings.setValue(QStringLiteral("Service/pendingConnectSubscriptionId"), 9);
            settings.setValue(QStringLiteral("Service/pendingConnectUserId"), QStringLiteral("7"));
            if (legacyPending)
                settings.setValue(QStringLiteral("Service/pendingConnectSubscription"),
                    QStringLiteral("https://old"));
        }
        service *connection = fixture.createService();
        QCOMPARE(connection->localProxyPort(), 1080);
        QVERIFY(connection->proxyTags().isEmpty());
        QVERIFY(connection->connectedSubscriptionIdString().isEmpty());
        QVERIFY(!connection->isConnected() && !connection->isConnecting()
            && !connection->isDisconnecting() && !connection->connectionTransitionActive()
            && !connection->connectionCleanupRequired() && !connection->isExiting());
        QVERIFY(!connection->usesNativeVpnApi() && connection->requiresPasswordInput());

        QSettings settings = appSettings();
        settings.beginGroup(QStringLiteral("Service"));
        QVERIFY(!settings.contains(QStringLiteral("clashSecret")));
        QVERIFY(!settings.contains(QStringLiteral("runtimeVersion")));
        QCOMPARE(settings.contains(QStringLiteral("pendingConnectSubscriptionId")), !legacyPending);
        QCOMPARE(settings.contains(QStringLiteral("pendingConnectUserId")), !legacyPending);
        QVERIFY(!settings.contains(QStringLiteral("pendingConnectSubscription")));
    }

    // The full start: one configuration with the controller and the secret,
    // the selector set through PUT /proxies/proxy with the bearer secret,
    // the signals in order, and the secret nowhere on disk or in the log.
    void connectsThroughTheClashApi()
    {
        service *connection = prepared();
        QVERIFY(connection);
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);

        QCOMPARE(fakecore_calls("start_config") - m_core.portConflicts(), 1);
        const QJsonObject clashApi = m_core.lastClashApi();
        QCOMPARE(clashApi.value(QStringLiteral("external_controller")).toString(),
            connection->controller());
        const QString secret = clashApi.value(QStringLiteral("secret")).toString();
        QCOMPARE(secret.size(), 64);

        const QList<FakeClashApi::Request> requests = m_core.clashApi().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("PUT"));
        QCOMPARE(requests.first().path, QByteArray("/proxies/proxy"));
        QCOMPARE(requests.first().authorization, "Bearer " + secret.toUtf8());
        QCOMPARE(QJsonDocument::fromJson(requests.first().body).object(),
            QJsonObject({{QStringLiteral("name"), kTags.first()}}));

        QCOMPARE(connection->connectedSubscription(), m_url);
        QCOMPARE(connection->connectedSubscriptionIdString(), QStringLiteral("42"));
        QCOMPARE(connection->selectedProxy(), kTags.first());
        // One port choice, and one more for each port another program took.
        QStringList names = seen.names;
        QCOMPARE(names.removeAll(QStringLiteral("localProxyPortChanged")), 1 + m_core.portConflicts());
        QCOMPARE(names,
            QStringList({QStringLiteral("connectionTransitionChanged"),
                QStringLiteral("connectedSubscriptionChanged"), QStringLiteral("isConnectedChanged"),
                QStringLiteral("connectionTransitionChanged")}));
        QVERIFY(seen.failures.isEmpty());

        // Switching while connected goes through the API and is remembered.
        QVERIFY(connection->selectProxy(kTags.at(1)));
        QCOMPARE(m_core.clashApi().requests().size(), 2);
        QCOMPARE(connection->selectedProxy(), kTags.at(1));
        QCOMPARE(m_fixture->routes.remembers.last(),
            QStringLiteral("tag ") + m_url + QLatin1Char(' ') + kTags.at(1));

        const QStringList lines = m_fixture->log.take();
        QFile settingsFile(appSettings().fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QVERIFY(!settingsFile.readAll().contains(secret.toUtf8()));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(secret), qPrintable(line));
        const QList<QJsonObject> finished = eventsNamed(connectionEvents(lines), u"startup_finished"_s);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().value(u"outcome"_s).toString(), u"connected"_s);
        QCOMPARE(finished.first().value(u"reason"_s).toString(), u"native_and_selector_ready"_s);
        QVERIFY(!finished.first().contains(u"nativeLogReferences"_s));
    }

    // A second toggle while the core is still starting stops the attempt
    // instead of starting another, and says nothing about a failure.
    void toggleWhileConnectingStops()
    {
        service *connection = prepared();
        QVERIFY(connection);
        fakecore_set_state_after_start(1, 1, -1);
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        QVERIFY(connection->isConnecting());
        connection->ToggleConnection();
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(!connection->isConnected());
        QCOMPARE(fakecore_calls("start_config") - m_core.portConflicts(), 1);
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);
        QVERIFY(seen.failures.isEmpty());
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        const QList<QJsonObject> requested = eventsNamed(events, u"disconnect_requested"_s);
        QCOMPARE(requested.first().value(u"source"_s).toString(), u"toggle_stop"_s);
        QCOMPARE(eventsNamed(events, u"startup_finished"_s).first().value(u"outcome"_s).toString(),
            u"cancelled"_s);
        // The poll that was waiting finds its attempt gone.
        QStringList later;
        const auto abandoned = [&] {
            later += eventNames(connectionEvents(m_fixture->log.take()));
            return later.contains(u"readiness_abandoned"_s);
        };
        QVERIFY2(QTest::qWaitFor(abandoned, 5000), qPrintable(later.join(u',')));
    }

    // Every attempt takes the ports that are free at that moment and shows
    // the proxy port; every service has a secret of its own.
    void portsAndSecretsPerAttempt()
    {
        // The preferred port is busy. Only a port this test holds is known to
        // stay busy until the service looks: another program (another test
        // run on the machine) may hold it now and free it meanwhile.
        QTcpServer blocker;
        const bool held =
            QTest::qWaitFor([&] { return blocker.listen(QHostAddress::LocalHost, 1080); }, 10000);
        service *connection = prepared();
        QVERIFY(connection);
        QSignalSpy portChanged(connection, &service::localProxyPortChanged);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        QCOMPARE(portChanged.size(), 1 + m_core.portConflicts());
        if (held)
            QVERIFY(connection->localProxyPort() != 1080);
        const QJsonObject config = QJsonDocument::fromJson(fakecore_last_config()).object();
        bool inboundOnShownPort = false;
        for (const QJsonValue &inbound : config.value(u"inbounds"_s).toArray())
            inboundOnShownPort = inboundOnShownPort
                || inbound.toObject().value(u"listen_port"_s).toInt() == connection->localProxyPort();
        QVERIFY(inboundOnShownPort);
        const QString firstSecret = m_core.lastClashApi().value(u"secret"_s).toString();

        connection->ToggleConnection();
        QVERIFY(!connection->isConnected());
        m_fixture->connection.reset();
        connection = m_fixture->createService();
        QVERIFY(m_fixture->selectRoutes(m_url, kTags));
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        const QString secondSecret = m_core.lastClashApi().value(u"secret"_s).toString();
        QCOMPARE(secondSecret.size(), 64);
        QVERIFY(firstSecret != secondSecret);
    }

    // Another program takes a port between the service's choice and the
    // core's bind: the service stops the core, chooses the ports again and
    // starts once more, whether the core says so in its start's answer or in
    // its failed state, and gives up after three new choices with the core's
    // own reason. A core that does not confirm its stop is not started again.
    void choosesThePortsAgainWhenOneIsTaken_data()
    {
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<bool>("settles");
        QTest::addColumn<int>("takenStarts");
        QTest::addColumn<int>("stateAfterStop");
        QTest::newRow("mixed port, start fails") << true << false << 1 << 0;
        QTest::newRow("Clash API port, start fails") << false << false << 2 << 0;
        QTest::newRow("mixed port, start settles as failed") << true << true << 1 << 0;
        QTest::newRow("Clash API port, start settles as failed") << false << true << 3 << 0;
        QTest::newRow("taken at every start") << false << false << 4 << 0;
        QTest::newRow("the core still runs after its stop") << true << false << 1 << 2;
    }
    void choosesThePortsAgainWhenOneIsTaken()
    {
        QFETCH(bool, mixed);
        QFETCH(bool, settles);
        QFETCH(int, takenStarts);
        QFETCH(int, stateAfterStop);
        service *connection = prepared();
        QVERIFY(connection);
        fakecore_set_state_after_stop(stateAfterStop);
        std::vector<std::unique_ptr<QTcpServer>> thieves;
        QList<int> taken;
        // Starts whose port another test run held when this test went to
        // take it.
        int heldElsewhere = 0;
        m_core.setBindFailureSettles(settles);
        m_core.setBeforeStart([&](const QJsonObject &config) {
            if (int(thieves.size()) >= takenStarts)
                return;
            const int port = mixed
                ? config.value(u"inbounds"_s).toArray().first().toObject().value(u"listen_port"_s).toInt()
                : QUrl(u"http://"_s
                      + config.value(u"experimental"_s).toObject().value(u"clash_api"_s).toObject()
                            .value(u"external_controller"_s).toString())
                      .port();
            // Another test run on the machine may hold it already; then
            // that start fails without this test's doing, and a later one
            // is taken instead.
            auto thief = std::make_unique<QTcpServer>();
            if (!thief->listen(QHostAddress::LocalHost, quint16(port))) {
                ++heldElsewhere;
                return;
            }
            taken << port;
            thieves.push_back(std::move(thief));
        });
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        if (stateAfterStop != 0) {
            // The start failed, and the disconnect goes on asking the core to
            // stop; nothing was started again meanwhile.
            QCOMPARE(seen.failures.size(), 1);
            QVERIFY2(seen.failures.first().contains(u": bind: address already in use"_s),
                qPrintable(seen.failures.first()));
            QVERIFY(connection->isDisconnecting());
            QCOMPARE(fakecore_calls("start_config"), 1);
            QVERIFY(eventsNamed(connectionEvents(m_fixture->log.take()), u"core_port_taken"_s).isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            connection->isConnected() || !connection->connectionTransitionActive(), kConnectWaitMs);
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        // Every start that follows another was preceded by a stop that the
        // core confirmed.
        QStringList calls;
        for (const QJsonObject &event : events) {
            const QString name = event.value(u"event"_s).toString();
            if (name == u"native_start_call" || name == u"native_stop_returned")
                calls << name;
        }
        const QString start = u"native_start_call"_s;
        for (qsizetype i = 1; i < calls.size(); ++i)
            QVERIFY2(calls.at(i) != start || calls.at(i - 1) != start, qPrintable(calls.join(u',')));
        // Each start whose port this test took was started again on new
        // ports (another test run may have taken a port too).
        const QList<QJsonObject> retries = eventsNamed(events, u"core_port_taken"_s);
        QCOMPARE(retries.size(), std::min(m_core.portConflicts(), 3));
        QVERIFY(m_core.portConflicts() >= taken.size());
        QList<int> retriedPorts;
        for (const QJsonObject &retry : retries) {
            retriedPorts << retry.value(u"port"_s).toInt();
            if (taken.contains(retriedPorts.last()))
                QCOMPARE(retry.value(u"label"_s).toString(), mixed ? u"mixed proxy"_s : u"Clash API"_s);
        }
        // A port that another test run held fails a start before this
        // test's taken port is tried; that start's retry names the other
        // port, and this test's port was never bound at all.
        const bool foreignConflict = std::any_of(retriedPorts.cbegin(), retriedPorts.cend(),
            [&](int port) { return !taken.contains(port); });
        for (const int port : taken.mid(0, retries.size()))
            QVERIFY2(retriedPorts.contains(port) || foreignConflict, qPrintable(QString::number(port)));
        QCOMPARE(fakecore_calls("start_config"), std::min(m_core.portConflicts() + 1, 4));

        if (m_core.portConflicts() > 3) {
            QVERIFY(!connection->isConnected());
            // Each of the four starts had its port taken by this test, up
            // to the row's count, or found it held by another test run.
            QVERIFY(taken.size() <= std::min(takenStarts, 4));
            QVERIFY2(taken.size() + heldElsewhere >= std::min(takenStarts, 4),
                qPrintable(u"taken %1, held elsewhere %2"_s.arg(taken.size()).arg(heldElsewhere)));
            QCOMPARE(seen.failures.size(), 1);
            QVERIFY2(seen.failures.first().contains(u": bind: address already in use"_s),
                qPrintable(seen.failures.first()));
            QCOMPARE(eventsNamed(events, u"startup_finished"_s).first().value(u"outcome"_s).toString(),
                u"failed"_s);
            return;
        }
        QVERIFY(connection->isConnected());
        QCOMPARE(taken.size(), takenStarts);
        QVERIFY(seen.failures.isEmpty());
        QVERIFY(!taken.contains(connection->localProxyPort()));
        QVERIFY(!taken.contains(QUrl(u"http://"_s + connection->controller()).port()));
        QCOMPARE(m_core.lastClashApi().value(u"external_controller"_s).toString(), connection->controller());
        // The route was taken through the Clash API of the last start.
        QCOMPARE(m_core.clashApi().requests().size(), 1);
    }

    // Every way a start can fail ends with the core asked to stop and one
    // connectionFailed with the text of its row; nothing is left running.
    void startFailures_data()
    {
        QTest::addColumn<int>("startKind");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<int>("stateAfterStart");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<int>("selectorStatus");
        QTest::addColumn<QString>("expected");

        QTest::newRow("null start") << int(FAKECORE_RETURN_NULL) << QString() << 2 << QString() << 204
                                    << u"sing-box start returned a null result"_s;
        QTest::newRow("start error text") << int(FAKECORE_RETURN_TEXT) << u"bad inbound"_s << 2
                                          << QString() << 204 << u"bad inbound"_s;
        QTest::newRow("failed with text") << int(FAKECORE_RETURN_EMPTY) << QString() << 4
                                          << u"listen tcp: address in use"_s << 204
                                          << u"listen tcp: address in use"_s;
        QTest::newRow("failed without text") << int(FAKECORE_RETURN_EMPTY) << QString() << 4
                                             << QString() << 204 << u"sing-box failed to start"_s;
        QTest::newRow("unknown code 7") << int(FAKECORE_RETURN_EMPTY) << QString() << 7 << QString()
                                        << 204 << u"sing-box returned an unknown lifecycle state: 7"_s;
        QTest::newRow("unknown code -2") << int(FAKECORE_RETURN_EMPTY) << QString() << -2
                                         << QString() << 204
                                         << u"sing-box returned an unknown lifecycle state: -2"_s;
        QTest::newRow("stopped at once") << int(FAKECORE_RETURN_EMPTY) << QString() << 0 << QString()
                                         << 204 << u"sing-box stopped before VPN startup completed"_s;
        QTest::newRow("stopping at once") << int(FAKECORE_RETURN_EMPTY) << QString() << 3 << QString()
                                          << 204 << u"sing-box stopped before VPN startup completed"_s;
    }
    void startFailures()
    {
        QFETCH(int, startKind);
        QFETCH(QString, startText);
        QFETCH(int, stateAfterStart);
        QFETCH(QString, statusText);
        QFETCH(int, selectorStatus);
        QFETCH(QString, expected);

        service *connection = prepared();
        QVERIFY(connection);
        fakecore_set_start_return(startKind, startText.toUtf8().constData());
        fakecore_set_state_after_start(stateAfterStart, stateAfterStart, -1);
        fakecore_set_status_error(statusText.toUtf8().constData());
        m_core.clashApi().setAnswer({selectorStatus, 0});
        ServiceSignals seen(connection);

        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!seen.failures.isEmpty(), kConnectWaitMs);
        // The stop has run inside the failure, before the signal.
        QTRY_VERIFY(!connection->connectionTransitionActive());
        QCOMPARE(seen.failures.first(), expected);
        QVERIFY(!connection->isConnected());
        QVERIFY(fakecore_calls("stop") >= 1);

        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        const QList<QJsonObject> finished = eventsNamed(events, u"startup_finished"_s);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().value(u"outcome"_s).toString(), u"failed"_s);
        QCOMPARE(finished.first().value(u"reason"_s).toString(), expected);
        QCOMPARE(finished.first().value(u"nativeLogReferences"_s).toArray().size(), 3);
        const QList<QJsonObject> stops = eventsNamed(events, u"disconnect_requested"_s);
        QVERIFY(!stops.isEmpty());
        QCOMPARE(stops.first().value(u"source"_s).toString(), u"failure_cleanup:"_s + expected);
        // Every connectionFailed is followed by its diagnostic record.
        QCOMPARE(eventsNamed(events, u"failure_signal"_s).first().value(u"reason"_s).toString(),
            expected);
    }

    // A start that goes on after the start call has returned: the service
    // keeps asking the starting core and offers the route as soon as it runs,
    // rather than at its next attempt, 600 ms later. (Polled only at the
    // attempts, the core would be asked its fourth time at the third.)
    void connectsOnceASlowStartRuns()
    {
        service *connection = prepared();
        QVERIFY(connection);
        // Starting at the start's own answer and the two reads after it.
        fakecore_set_state_after_start_reads(1, 2, 3);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        if (m_core.portConflicts() > 0)
            QSKIP("another program took a port: the start was repeated");

        QList<bool> readyAtAttempts;
        for (const QJsonObject &attempt :
            eventsNamed(connectionEvents(m_fixture->log.take()), u"readiness_attempt"_s))
            readyAtAttempts << attempt.value(u"nativeReady"_s).toBool();
        QCOMPARE(readyAtAttempts, QList<bool>({false, true}));
        QCOMPARE(m_core.clashApi().requests().size(), 1);
    }

    // Refusals before anything starts: no core call, one message.
    void refusedStarts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("subscriptions not fetched") << u"not_fetched"_s << u"subscription_verify_failed"_s;
        QTest::newRow("subscription expired") << u"expired"_s << u"subscription_expired"_s;
        // An update being installed refuses silently.
        QTest::newRow("update installing") << u"updating"_s << QString();
        QTest::newRow("cache file in use") << u"cache"_s << u"VPN cleanup is still in progress"_s;
        QTest::newRow("automatic plain node") << u"auto_plain"_s << u"Failed to prepare VPN route"_s;
        // More routes than one start request to the core process holds: the
        // message names their number.
        QTest::newRow("too many routes") << u"too_many_routes"_s
                                         << u"subscription_too_many_routes:40000"_s;
    }
    void refusedStarts()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        service *connection = prepared();
        QVERIFY(connection);
        if (setup == u"not_fetched"_s)
            m_fixture->routes.fetched = false;
        else if (setup == u"expired"_s)
            m_fixture->routes.usabilityIssues.insert(m_url, u"subscription_expired"_s);
        else if (setup == u"updating"_s)
            connection->setUpdateInstalling(true);
        else if (setup == u"cache"_s) {
            // A directory with content where the cache file belongs cannot
            // be removed as a file.
            const QString cache = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                + u"/cache.db-wal"_s;
            QVERIFY(QDir().mkpath(cache + u"/keep"_s));
        } else if (setup == u"auto_plain"_s) {
            // An automatic choice must be a tier group; a node of a group
            // of its own ("Gaming") is not.
            m_fixture->routes.rememberedAuto = true;
            QVERIFY(m_fixture->selectRoutes(m_fixture->subscriptionUrl(u"plain"_s), {u"HK-Gaming 1"_s}));
            QVERIFY(connection->autoRoute());
        } else if (setup == u"too_many_routes"_s) {
            QStringList links;
            for (int i = 0; i < 40000; ++i)
                links << u"vless://@routes.invalid:1#r%1"_s.arg(i);
            m_fixture->serveDocument(subscriptionDocument(links));
            connection->LoadSubscription(m_url);
            QCOMPARE(connection->proxyTags().size(), 40000);
        }
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        QCOMPARE(seen.failures, expected.isEmpty() ? QStringList() : QStringList({expected}));
        QCOMPARE(fakecore_calls("start_config"), 0);
        QVERIFY(!connection->connectionTransitionActive());
        if (setup == u"cache"_s)
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u"/cache.db-wal"_s)
                .removeRecursively();
    }

    // A stop the core confirms at once: one attempt, signals in order, the
    // selection kept but its routes gone.
    void stopConfirmedAtOnce()
    {
        service *connection = connected();
        QVERIFY(connection);
        ServiceSignals seen(connection);
        m_fixture->log.take();
        connection->ToggleConnection();
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(!connection->isConnected());
        QCOMPARE(seen.names,
            QStringList({u"connectionTransitionChanged"_s, u"isConnectedChanged"_s,
                u"connectedSubscriptionChanged"_s, u"proxyTagsChanged"_s, u"selectedProxyChanged"_s,
                u"connectionTransitionChanged"_s}));
        QCOMPARE(connection->selectedSubscription(), m_url);
        QVERIFY(connection->proxyTags().isEmpty());
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        QCOMPARE(eventsNamed(events, u"stop_attempt"_s).size(), 1);
        QCOMPARE(eventsNamed(events, u"disconnect_requested"_s).first().value(u"source"_s).toString(),
            u"toggle_stop"_s);
    }

    // A core that never confirms its stop: five retries at the fixed
    // delays, then the cleanup-required state; a second request meanwhile
    // starts nothing, and "cleanup_retry" starts a new series.
    void stopNeverConfirmed()
    {
        service *connection = connected();
        QVERIFY(connection);
        fakecore_set_state_after_stop(2);
        ServiceSignals seen(connection);
        m_fixture->log.take();

        connection->ToggleConnection();
        QVERIFY(connection->isDisconnecting());
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);
        connection->forceDisconnect(u"user_disconnect"_s);
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(connection->connectionCleanupRequired(), 20000);
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 6);
        QVERIFY(connection->isConnected());
        QVERIFY(!connection->isDisconnecting());
        QCOMPARE(seen.failures, QStringList({u"Failed to stop VPN"_s}));

        const QStringList lines = m_fixture->log.take();
        QStringList retries;
        for (const QString &line : lines)
            if (line.startsWith(u"[Service][Disconnect]: Stop attempt failed; retrying in"_s))
                retries << line.section(u"ms:"_s, 0, 0).section(u"in"_s, -1);
        QCOMPARE(retries,
            QStringList({u"250"_s, u"750"_s, u"1500"_s, u"3000"_s, u"5000"_s}));
        const QList<QJsonObject> events = connectionEvents(lines);
        QList<int> attempts;
        for (const QJsonObject &event : eventsNamed(events, u"stop_attempt"_s))
            attempts << event.value(u"retry"_s).toInt();
        QCOMPARE(attempts, QList<int>({0, 1, 2, 3, 4, 5}));
        QCOMPARE(eventsNamed(events, u"cleanup_unconfirmed"_s).size(), 1);
        QCOMPARE(eventsNamed(events, u"cleanup_unconfirmed"_s).first().value(u"reason"_s).toString(),
            u"sing-box native teardown is still pending"_s);

        // The user asks again; this time the core stops.
        fakecore_set_state_after_stop(0);
        connection->ToggleConnection();
        QVERIFY(!connection->connectionCleanupRequired());
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 7);
        QCOMPARE(eventsNamed(connectionEvents(m_fixture->log.take()), u"disconnect_requested"_s)
                     .first()
                     .value(u"source"_s)
                     .toString(),
            u"cleanup_retry"_s);
    }

    // A core that stopped but whose cache file cannot be removed is not
    // asked to stop again; the give-up knows the core is down.
    void stopBlockedByCacheFile()
    {
        service *connection = connected();
        QVERIFY(connection);
        const QString wal = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + u"/cache.db-wal"_s;
        QVERIFY(QDir().mkpath(wal + u"/keep"_s));
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->connectionCleanupRequired(), 20000);
        QDir(wal).removeRecursively();
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);
        QVERIFY(!connection->isConnected());
        QCOMPARE(seen.failures, QStringList({u"Failed to stop VPN"_s}));
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        QCOMPARE(eventsNamed(events, u"stop_attempt"_s).size(), 6);
        QCOMPARE(eventsNamed(events, u"cleanup_unconfirmed"_s).first().value(u"reason"_s).toString(),
            u"sing-box cache files are still in use"_s);
    }

    // A stop while a route request waits: the stop cancels the request
    // (it flushes the connections), or its late acceptance is refused as
    // stale; either way nothing is applied or remembered, and the
    // transition ends when the request returns.
    void selectionOvertakenByStop()
    {
        service *connection = connected();
        QVERIFY(connection);
        m_core.clashApi().setAnswer({204, 800});
        QObject::connect(&m_core.clashApi(), &FakeClashApi::requestReceived, connection,
            [connection] { connection->forceDisconnect(u"user_disconnect"_s); },
            Qt::QueuedConnection);
        m_fixture->routes.remembers.clear();
        m_fixture->log.take();
        QVERIFY(!connection->selectProxy(kTags.at(1)));
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(connection->selectedProxy().isEmpty());
        QVERIFY(m_fixture->routes.remembers.isEmpty());
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        const QString result = eventsNamed(events, u"selector_result"_s)
                                   .first()
                                   .value(u"request"_s)
                                   .toObject()
                                   .value(u"result"_s)
                                   .toString();
        const QList<QJsonObject> rejected = eventsNamed(events, u"operation_rejected"_s);
        if (result == u"accepted"_s) {
            QCOMPARE(rejected.size(), 1);
            QCOMPARE(rejected.first().value(u"reasonCode"_s).toString(), u"selection_result_stale"_s);
        } else {
            QCOMPARE(result, u"failed"_s);
            QVERIFY(rejected.isEmpty());
        }
    }

    // A stop that completes while the start's selection request waits: the
    // transition ends when the request returns, and the start is abandoned.
    void stopDuringSelectionRequest()
    {
        service *connection = prepared();
        QVERIFY(connection);
        m_core.clashApi().setAnswer({204, 1500});
        QObject::connect(&m_core.clashApi(), &FakeClashApi::requestReceived, connection,
            [connection] { connection->forceDisconnect(u"user_cancel_start"_s); },
            Qt::QueuedConnection);
        ServiceSignals seen(connection);
        // Looked at while the request still waits, after the stop ran.
        bool disconnectingWhileWaiting = false;
        QObject::connect(&m_core.clashApi(), &FakeClashApi::requestReceived, connection, [&] {
            QTimer::singleShot(500, connection, [&] {
                disconnectingWhileWaiting =
                    connection->isDisconnecting()
                    && fakecore_calls("stop") - m_core.portConflicts() == 1;
            });
        });

        connection->ToggleConnection();
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(disconnectingWhileWaiting);
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);
        QCOMPARE(seen.only({u"connectionTransitionChanged"_s}).size(), 3);
        QVERIFY(seen.failures.isEmpty());
        const QList<QJsonObject> abandoned =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"readiness_abandoned"_s);
        QCOMPARE(abandoned.size(), 1);
        QCOMPARE(abandoned.first().value(u"reason"_s).toString(),
            u"state_changed_during_selector_request"_s);
    }

    // A subscription list that shows the running subscription expired or
    // without traffic ends the connection and says which; other issues only
    // forbid new connections.
    void validationSnapshot_data()
    {
        QTest::addColumn<QString>("issue");
        QTest::addColumn<bool>("ends");
        QTest::newRow("expired") << u"subscription_expired"_s << true;
        QTest::newRow("no traffic") << u"no_remaining_traffic"_s << true;
        QTest::newRow("unavailable") << u"subscription_unavailable"_s << false;
        QTest::newRow("nothing") << QString() << false;
    }
    void validationSnapshot()
    {
        QFETCH(QString, issue);
        QFETCH(bool, ends);
        service *connection = connected();
        QVERIFY(connection);
        ServiceSignals seen(connection);
        m_fixture->log.take();
        m_fixture->routes.terminationIssues.insert(m_url, issue);
        m_fixture->routes.announceSnapshot();
        QCOMPARE(connection->isConnected(), !ends);
        QCOMPARE(seen.failures, ends ? QStringList({issue}) : QStringList());
        const QList<QJsonObject> requested =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"disconnect_requested"_s);
        QCOMPARE(requested.size(), ends ? 1 : 0);
        if (ends)
            QCOMPARE(requested.first().value(u"source"_s).toString(),
                u"subscription_health:"_s + issue);
    }

    // Signing out ends the connection with "auth_lost", forgets the pending
    // connection and drops the route selection.
    void signOutEndsTheConnection()
    {
        service *connection = connected();
        QVERIFY(connection);
        {
            QSettings settings = appSettings();
            settings.setValue(u"Service/pendingConnectSubscriptionId"_s, 42);
            settings.setValue(u"Service/pendingConnectUserId"_s, u"7"_s);
        }
        m_fixture->log.take();
        AuthHandler::instance()->logout();
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(connection->selectedSubscription().isEmpty());
        QVERIFY(!appSettings().contains(u"Service/pendingConnectSubscriptionId"_s));
        QVERIFY(!appSettings().contains(u"Service/pendingConnectUserId"_s));
        const QList<QJsonObject> requested =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"disconnect_requested"_s);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().value(u"source"_s).toString(), u"auth_lost"_s);
    }

    // Route selection while connected: what the API answers decides.
    void selectionWhileConnected_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("connectionErrorLine");
        QTest::newRow("accepted") << 204 << true << 0 << false;
        QTest::newRow("not found") << 404 << false << 404 << false;
        QTest::newRow("unauthorised") << 401 << false << 401 << false;
        // Dropped rather than refused: a port this test let go of could be
        // taken by another program meanwhile, which would answer.
        QTest::newRow("connection dropped") << FakeClashApi::kDropConnection << false << 0 << true;
    }
    void selectionWhileConnected()
    {
        QFETCH(int, status);
        QFETCH(bool, accepted);
        QFETCH(int, httpStatus);
        QFETCH(bool, connectionErrorLine);
        service *connection = connected();
        QVERIFY(connection);
        m_core.clashApi().setAnswer({status, 0});
        m_fixture->log.take();
        m_fixture->routes.remembers.clear();

        QCOMPARE(connection->selectProxy(kTags.at(1)), accepted);
        QCOMPARE(connection->selectedProxy(), accepted ? kTags.at(1) : kTags.at(0));
        QCOMPARE(m_fixture->routes.remembers.size(), accepted ? 1 : 0);
        const QStringList lines = m_fixture->log.take();
        const QJsonObject request = eventsNamed(connectionEvents(lines), u"selector_result"_s)
                                        .first()
                                        .value(u"request"_s)
                                        .toObject();
        QCOMPARE(request.value(u"result"_s).toString(),
            accepted ? u"accepted"_s : u"failed"_s);
        QCOMPARE(request.value(u"timeoutMs"_s).toInt(), 0);
        if (!accepted)
            QCOMPARE(request.value(u"httpStatus"_s).toInt(), httpStatus);
        QCOMPARE(lines.contains(u"[Service][SelectProxy]: Connection error - is sing-box running?"_s),
            connectionErrorLine);
    }

    // While a start, a stop, a clean-up or another route request runs, a
    // route choice is refused and sends nothing to the core.
    void selectionRefusedWhileBusy_data()
    {
        QTest::addColumn<QString>("busy");
        QTest::newRow("start") << u"start"_s;
        QTest::newRow("stop") << u"stop"_s;
        QTest::newRow("clean-up") << u"cleanup"_s;
        QTest::newRow("another route request") << u"request"_s;
    }
    void selectionRefusedWhileBusy()
    {
        QFETCH(QString, busy);
        service *connection = nullptr;
        if (busy == u"start"_s) {
            connection = prepared();
            QVERIFY(connection);
            fakecore_set_state_after_start(1, 1, -1);
            connection->ToggleConnection();
            QVERIFY(connection->isConnecting());
        } else {
            connection = connected();
            QVERIFY(connection);
        }
        if (busy == u"stop"_s || busy == u"cleanup"_s) {
            fakecore_set_state_after_stop(2);
            connection->ToggleConnection();
            QVERIFY(connection->isDisconnecting());
            if (busy == u"cleanup"_s)
                QTRY_VERIFY_WITH_TIMEOUT(connection->connectionCleanupRequired(), 20000);
        }
        m_core.clashApi().clearRequests();
        m_fixture->log.take();
        m_fixture->routes.remembers.clear();

        bool refused = false;
        if (busy == u"request"_s) {
            // The second choice arrives while the first one's request waits.
            m_core.clashApi().setAnswer({204, 1000});
            const QMetaObject::Connection second = QObject::connect(&m_core.clashApi(),
                &FakeClashApi::requestReceived, connection,
                [&] { refused = !connection->selectProxy(kTags.at(0)); }, Qt::QueuedConnection);
            const bool accepted = connection->selectProxy(kTags.at(1));
            QObject::disconnect(second);
            QVERIFY(accepted);
            QCOMPARE(m_fixture->routes.remembers.size(), 1);
        } else {
            refused = !connection->selectProxy(kTags.at(1));
            QVERIFY(m_fixture->routes.remembers.isEmpty());
        }
        QVERIFY(refused);
        QCOMPARE(m_core.clashApi().requests().size(), busy == u"request"_s ? 1 : 0);
        const QList<QJsonObject> rejected =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"operation_rejected"_s);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.first().value(u"operation"_s).toString(), u"select_proxy"_s);
        QCOMPARE(rejected.first().value(u"reasonCode"_s).toString(), u"connection_state_guard"_s);
    }

    // A core that stops by itself while connected is found on the next
    // subscription refresh, whether that refresh succeeds or fails, and the
    // connection ends with a failure; a running core is left alone.
    void coreStoppedWhileConnected_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("statusError");
        QTest::addColumn<bool>("refreshFails");
        QTest::addColumn<QString>("failure"); // empty: the connection stays
        const QString stopped = u"sing-box stopped while the VPN was connected"_s;
        QTest::newRow("stopped") << 0 << QString() << false << stopped;
        QTest::newRow("stopping, refresh failed") << 3 << QString() << true << stopped;
        QTest::newRow("failed") << 4 << u"tun device gone"_s << false << u"tun device gone"_s;
        QTest::newRow("running") << 2 << QString() << false << QString();
        QTest::newRow("running, refresh failed") << 2 << QString() << true << QString();
    }
    void coreStoppedWhileConnected()
    {
        QFETCH(int, state);
        QFETCH(QString, statusError);
        QFETCH(bool, refreshFails);
        QFETCH(QString, failure);
        service *connection = connected();
        QVERIFY(connection);
        ServiceSignals seen(connection);
        m_fixture->log.take();
        fakecore_set_state(state);
        if (!statusError.isEmpty())
            fakecore_set_status_error(statusError.toUtf8().constData());
        if (refreshFails)
            m_fixture->routes.announceRefreshFailure();
        else
            m_fixture->routes.announceSnapshot();
        QCOMPARE(connection->isConnected(), failure.isEmpty());
        QCOMPARE(seen.failures, failure.isEmpty() ? QStringList() : QStringList({failure}));
        const QList<QJsonObject> requested =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"disconnect_requested"_s);
        QCOMPARE(requested.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty())
            QCOMPARE(requested.first().value(u"source"_s).toString(), u"failure_cleanup:"_s + failure);
    }

    // Refusals of the route and subscription slots, each with its reason.
    void refusedChoices_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown tag") << u"proxy:Nowhere"_s << u"select_proxy"_s
                                     << u"tag_not_in_snapshot"_s;
        QTest::newRow("auto, not eligible") << u"auto:Osaka VIP 2"_s << u"select_proxy_auto"_s
                                            << u"route_not_auto_eligible"_s;
        QTest::newRow("subscription not loaded") << u"subscription:https://nowhere"_s
                                                 << u"select_subscription"_s
                                                 << u"subscription_config_not_loaded"_s;
        QTest::newRow("route not selectable") << u"route:Tokyo VIP 1"_s << u"select_subscription"_s
                                              << u"no_selectable_default_route"_s;
        QTest::newRow("empty route") << u"route:"_s << u"select_subscription_route"_s
                                     << u"empty_requested_route"_s;
    }
    void refusedChoices()
    {
        QFETCH(QString, call);
        QFETCH(QString, operation);
        QFETCH(QString, reason);
        service *connection = prepared();
        QVERIFY(connection);
        m_fixture->routes.notAutoEligible << kTags.at(1);
        m_fixture->routes.notSelectable << kTags.at(0);
        ServiceSignals seen(connection);
        const QString argument = call.section(QLatin1Char(':'), 1);
        bool result = true;
        if (call.startsWith(u"proxy:"_s))
            result = connection->selectProxy(argument);
        else if (call.startsWith(u"auto:"_s))
            result = connection->selectProxyAuto(argument);
        else if (call.startsWith(u"subscription:"_s))
            result = connection->selectSubscription(argument);
        else
            result = connection->selectSubscriptionRoute(m_url, argument, false);
        QVERIFY(!result);
        QVERIFY(seen.names.isEmpty());
        QCOMPARE(connection->proxyTags(), kTags);
        const QList<QJsonObject> rejected =
            eventsNamed(connectionEvents(m_fixture->log.take()), u"operation_rejected"_s);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.first().value(u"operation"_s).toString(), operation);
        QCOMPARE(rejected.first().value(u"reasonCode"_s).toString(), reason);
    }

    // Loading one subscription after another keeps each one's routes to
    // itself, and a refused entry is reported by its scheme alone.
    void loadingKeepsSubscriptionsApart()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->signIn());
        service *connection = m_fixture->createService();
        const QString alpha = m_fixture->subscriptionUrl(u"alpha"_s);
        const QString beta = m_fixture->subscriptionUrl(u"beta"_s);
        m_fixture->serveDocument(subscriptionDocument({shadowsocksLink(40001, u"A1"_s),
            u"vmess://eyJhZGQiOiIxIn0="_s, u"wireguard://x@127.0.0.1:1#w"_s}));
        connection->LoadSubscription(alpha);
        QCOMPARE(connection->proxyTags(), QStringList({u"A1"_s}));
        m_fixture->serveDocument(
            subscriptionDocument({shadowsocksLink(40002, u"B1"_s), shadowsocksLink(40003, u"B2"_s)}));
        connection->LoadSubscription(beta);

        QCOMPARE(connection->selectedSubscription(), beta);
        QCOMPARE(connection->proxyTags(), QStringList({u"B1"_s, u"B2"_s}));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(beta).tags,
            QStringList({u"B1"_s, u"B2"_s}));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(alpha).tags, QStringList({u"A1"_s}));
        const QStringList lines = m_fixture->log.take();
        QVERIFY(lines.contains(u"[Service][LoadSubscription]: Subscription entry rejected; scheme=vmess"_s));
        QVERIFY(lines.contains(u"[Service][LoadSubscription]: Subscription entry rejected; scheme=other"_s));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(u"127.0.0.1:1"_s), qPrintable(line));
    }

    // Loading while connected stores the routes but leaves the running
    // connection's selection alone.
    void loadingWhileConnectedKeepsTheSelection()
    {
        service *connection = connected();
        QVERIFY(connection);
        const QString beta = m_fixture->subscriptionUrl(u"beta"_s);
        m_fixture->serveDocument(subscriptionDocument({shadowsocksLink(40002, u"B1"_s)}));
        connection->LoadSubscription(beta);
        QCOMPARE(connection->selectedSubscription(), m_url);
        QCOMPARE(connection->proxyTags(), kTags);
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(beta).tags, QStringList({u"B1"_s}));
    }

    // Without a data directory the service still follows the session: a
    // new session drops the route selection.
    void followsTheSessionWithoutDataDirectory()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->signIn());
        QTemporaryDir dir;
        QFile blocker(dir.filePath(u"file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (blocker.fileName() + u"/data"_s).toUtf8());
        service *connection = m_fixture->createService();
        qputenv("XDG_DATA_HOME", dataHome);
        QVERIFY(!connection->tunEnabled());
        QVERIFY(m_fixture->selectRoutes(m_fixture->subscriptionUrl(u"alpha"_s), kTags));
        AuthHandler::instance()->logout();
        QVERIFY(connection->selectedSubscription().isEmpty());
        QVERIFY(connection->proxyTags().isEmpty());
    }

    // The core's cache files are looked for only in a real directory.
    void cacheFilesNeedADirectory()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QFile stray(u"cache.db"_s);
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();
        QVERIFY(removeSingBoxCacheFilesIn(QString()));
        QVERIFY(QFile::exists(dir.filePath(u"cache.db"_s)));
        QVERIFY(QDir::setCurrent(previous));

        QFile cache(dir.filePath(u"cache.db-shm"_s));
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.close();
        QVERIFY(removeSingBoxCacheFilesIn(dir.path()));
        QVERIFY(!cache.exists());
    }

    // The connection events are JSON with every snapshot key.
    void diagnosticEvents()
    {
        ServiceFixture fixture;
        service *connection = fixture.createService();
        fixture.log.take();
        connection->forceDisconnect();
        connection->recordConnectionFailurePopup(u"main_view"_s, u"service_connection_failed"_s);
        const QList<QJsonObject> events = connectionEvents(fixture.log.take());
        QCOMPARE(eventNames(events), QStringList({u"disconnect_requested"_s, u"failure_popup"_s}));

        const QJsonObject basic = events.at(0);
        QCOMPARE(basic.value(u"source"_s).toString(), u"unspecified"_s);
        QCOMPARE(basic.value(u"elapsedMs"_s).toInt(), -1);
        QVERIFY(basic.value(u"generation"_s).isString());
        QVERIFY(basic.value(u"disconnectGeneration"_s).isString());
        QVERIFY(!basic.contains(u"startupAttemptGeneration"_s));
        QVERIFY(!basic.contains(u"exiting"_s));
        QVERIFY(!basic.contains(u"controller"_s));
        for (const char *key : {"startupActive", "connected", "connecting", "disconnecting",
                 "cleanupRequired", "coreStartIssued", "coreStopConfirmed", "selectorPending",
                 "elevationPending"})
            QVERIFY2(basic.value(QLatin1String(key)).isBool(), key);
        QCOMPARE(basic.value(u"native"_s).toObject(),
            QJsonObject({{u"state"_s, u"stopped"_s}, {u"reporting"_s, u"singbox_status"_s}}));

        const QJsonObject full = events.at(1);
        QCOMPARE(full.value(u"reasonCode"_s).toString(), u"service_connection_failed"_s);
        for (const char *key : {"selectedOutbound", "configuredDefault", "authenticated",
                 "subscriptionSnapshotLoaded", "controller"})
            QVERIFY2(full.contains(QLatin1String(key)), key);
        // (The loopback address itself may be redacted: earlier routes of
        // this process named it as their server.)
        QVERIFY(full.value(u"controller"_s).toString().endsWith(u":24601"_s));
    }

    // Each event of a connect and a disconnect shows the core's state at its
    // moment, though the core process is asked only when the state may have
    // changed: at the start of a step, after a start or a stop, and after
    // the wait for the route selection.
    void eventsShowTheCoreAsItIs()
    {
        service *connection = prepared();
        QVERIFY(connection);
        const int statusBefore = fakecore_calls("status");
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        const int connectQuestions = fakecore_calls("status") - statusBefore;
        connection->ToggleConnection();
        QVERIFY(!connection->isConnected() && !connection->connectionTransitionActive());

        QStringList states;
        for (const QJsonObject &event : connectionEvents(m_fixture->log.take())) {
            const QString name = event.value(u"event"_s).toString();
            if (name != u"core_port_taken")
                states << name + u'=' + event.value(u"native"_s).toObject().value(u"state"_s).toString();
        }
        if (m_core.portConflicts() > 0)
            QSKIP("another program took a port: the start was repeated");
        QCOMPARE(states,
            QStringList({u"toggle_requested=stopped"_s, u"startup_begin=stopped"_s,
                u"native_start_call=stopped"_s, u"native_start_returned=running"_s,
                u"readiness_begin=running"_s, u"readiness_attempt=running"_s,
                u"selector_result=running"_s, u"startup_finished=running"_s,
                u"toggle_requested=running"_s, u"disconnect_requested=running"_s,
                u"stop_attempt=running"_s,
                u"native_stop_returned=stopped"_s, u"disconnected_state_applying=stopped"_s}));
        // Before the start, after it, for the readiness, after the selection.
        QVERIFY2(connectQuestions <= 4, qPrintable(QString::number(connectQuestions)));
    }

    // The core process dies (killed, or crashed): the connection in progress
    // or up ends at once with a failure the interface shows. In local-proxy
    // mode the next connect starts a new core process and connects; in TUN
    // mode only a new start of the client can bring back a core process that
    // may hold the capabilities, and every connect says so. (Last: the TUN
    // row leaves this process without a core process until the mode changes.)
    void coreProcessEnds_data()
    {
        QTest::addColumn<bool>("tun");
        QTest::addColumn<bool>("whileStarting");
        QTest::addColumn<QString>("failure");
        QTest::newRow("local proxy, connected") << false << false << u"The proxy core process ended"_s;
        QTest::newRow("local proxy, starting") << false << true << u"The proxy core process ended"_s;
        QTest::newRow("TUN mode, connected") << true << false << u"core_process_ended_tun"_s;
    }
    void coreProcessEnds()
    {
        QFETCH(bool, tun);
        QFETCH(bool, whileStarting);
        QFETCH(QString, failure);
        service *connection = prepared();
        QVERIFY(connection);
        connection->setTunEnabled(tun);
        QCOMPARE(connection->tunEnabled(), tun);
        if (whileStarting)
            fakecore_set_state_after_start(1, 1, -1);
        ServiceSignals seen(connection);
        connection->ToggleConnection();
        // A start that found a port taken by another test run was made again.
        if (whileStarting)
            QTRY_VERIFY(fakecore_calls("start_config") - m_core.portConflicts() == 1
                && connection->isConnecting());
        else
            QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);

        CoreConnection &core = CoreConnection::instance();
        const qint64 pid = core.corePid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE(seen.failures, QStringList {failure});
        QVERIFY(!connection->isConnected());
        QTRY_VERIFY(!connection->connectionTransitionActive());
        QVERIFY(!connection->connectionCleanupRequired());

        seen.failures.clear();
        fakecore_reset();
        // Other test runs on the machine prefer the same ports: a start that
        // finds one taken is made again on new ones, and counts apart.
        const int conflictsBefore = m_core.portConflicts();
        QVERIFY(m_fixture->selectRoutes(m_url, kTags));
        connection->ToggleConnection();
        if (tun) {
            QTRY_COMPARE(seen.failures, QStringList {failure});
            QVERIFY(!core.isConnected());
            QCOMPARE(fakecore_calls("start_config"), 0);
            // Back in local-proxy mode a new core process serves the next
            // connection.
            connection->setTunEnabled(false);
            QVERIFY(m_fixture->selectRoutes(m_url, kTags));
            connection->ToggleConnection();
        }
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        QVERIFY(core.isConnected());
        QVERIFY(core.corePid() != pid);
        QCOMPARE(fakecore_calls("start_config") - (m_core.portConflicts() - conflictsBefore), 1);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
