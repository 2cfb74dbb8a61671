/*
 * Unit tests for RemoteConfig, the JSON document that lists API hosts and the version, log upload,
 * payment return and subscription plan URLs. parse_data and parse feed raw bodies to
 * RemoteConfig::parse and compare the five filtered lists. The other slots start TestPanel servers
 * and name them in the KORVANTA_TEST_CONFIG_HOSTS variable before a RemoteConfig is built. They
 * then check legacy cleanup, host fallback, waiter callbacks, the plan change signal and the retry
 * interval after a failed fetch. init deletes the settings file and drains the log before each
 * slot, so no slot sees stored state or log lines from an earlier one.
 */
#include "appLog.h"
#include "appSettings.h"
#include "network/apiClient.h"
#include "network/apiPaths.h"
#include "network/remoteConfig.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Lists = QList<QStringList>; // api, version, log upload, payment return, plan

// Splits on single spaces and drops empty parts, so names("a b") gives {"a", "b"} and an empty
// string gives an empty list; expected lists are written this way.
QStringList names(const char *spaced)
{
    return QString::fromLatin1(spaced).split(u' ', Qt::SkipEmptyParts);
}

// Wraps a JSON object as a TestPanel response, so fetch tests can pass it straight to setRoute or
// chain withDelay.
PanelResponse document(const QJsonObject &object)
{
    return PanelResponse::json(object);
}

// The remote configuration's own lines since the last call, with each
// request id replaced by "N".
QStringList remoteConfigLines(AppLog &log)
{
    // Static, so the pattern is built once; the $ anchor replaces only a trailing id, so "applied,
    // requestId=17" becomes "applied, requestId=N".
    static const QRegularExpression requestId(QStringLiteral("requestId=\\d+$"));
    QStringList lines;
    // take() empties the log, so each call sees only lines logged since the last one; the line is
    // a copy, so replace edits that copy.
    for (QString line : log.take()) {
        if (line.startsWith(QLatin1String("[Network][RemoteConfig]: ")))
            lines.append(line.replace(requestId, QStringLiteral("requestId=N")));
    }
    return lines;
}

// Expected normalised log lines: kApplied after an accepted document, kRefreshFailed when a fetch
// ends without one, as in whenReadyAfterAFailedFetch.
const QString kApplied = QStringLiteral("[Network][RemoteConfig]: applied, requestId=N");
const QString kRefreshFailed =
    QStringLiteral("[Network][RemoteConfig]: refresh failed, requestId=N");

void useConfigHosts(const QStringList &hosts)
{
    // The hosts are joined with ';', so {"h1:1", "h2:2"} becomes "h1:1;h2:2"; an empty list yields
    // an empty value, which noConfigurationHostsMeansReadyAtOnce uses for the case with no hosts.
    qputenv("KORVANTA_TEST_CONFIG_HOSTS", hosts.join(u';').toUtf8());
}

} // namespace

// The configuration document that names every other endpoint: what is read
// from it, when it is fetched again, and who waits for it.
class TestRemoteConfig : public QObject {
    Q_OBJECT

    AppLog m_log;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // The test servers' CA file is exported once, so TLS connections to TestPanel hosts can be
        // verified in every slot.
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
    }

    void init()
    {
        // Removing the file keeps legacy keys seeded by constructionRemovesLegacyEntries, and
        // anything stored by earlier slots, out of later slots.
        QFile::remove(appSettings().fileName());
        m_log.take();
    }

    void parse_data()
    {
        // Columns: the raw body, whether parse returns a document, and the five expected lists in
        // the order given by the Lists alias.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<Lists>("expected");

        const QStringList none;
        // Documents are written with ' for " to keep them readable.
        auto json = [](const char *text) { return QByteArray(text).replace('\'', '"'); };

        QTest::newRow("api entries are lower-cased")
            << json("{'api_domains':['API.Example.COM']}") << true
            << Lists {names("api.example.com"), none, none, none, none};
        // Entries are trimmed and lower-cased. Ports must lie in 1..65535: 0, 65536 and 123456 are
        // dropped and 65535 is kept. An empty port, a scheme, an underscore, a bare or bracketed
        // IPv6 address, a label that starts or ends with a hyphen, and an empty label are all
        // refused. IPv4 addresses pass with or without a port.
        QTest::newRow("api host pattern and ports") << json(
            "{'api_domains':[' a.example.com:443 ','b.example.com:0','c.example.com:65536',"
            "'d.example.com:65535','e.example.com:','https://f.example.com','g_h.example.com',"
            "'::1','[::1]:443','-a.example.com','a-.example.com','10.0.0.1','10.0.0.1:8443',"
            "'a..example.com','x.example.com:123456']}")
                                                    << true
                                                    << Lists {names("a.example.com:443 "
                                                                    "d.example.com:65535 10.0.0.1 "
                                                                    "10.0.0.1:8443"),
                                                           none, none, none, none};
        {
            // The 63-character label is kept. The second entry's first label is 64 characters
            // ("a"×63 + "b") and the third's last label is 64 ("a"×63 + "c"), so both are dropped,
            // and so is the port with the second.
            const QByteArray label63(63, 'a');
            const QByteArray body = "{'api_domains':['" + label63 + ".example.com','" + label63
                + "b.example.com:8443','x." + label63 + "c']}";
            QTest::newRow("api labels of at most 63 characters")
                << json(body.constData()) << true
                << Lists {names(QByteArray(label63 + ".example.com").constData()), none, none,
                       none, none};
        }
        // A single string is accepted in place of an array and trimmed like an array entry.
        QTest::newRow("api as one string")
            << json("{'api_domains':' one.example.com '}") << true
            << Lists {names("one.example.com"), none, none, none, none};
        // Numbers, objects, null and nested arrays are skipped one by one; they do not make the
        // whole key or document unusable.
        QTest::newRow("only strings of an array")
            << json("{'api_domains':['a.example.com',5,{'x':1},null,['c'],'b.example.com']}")
            << true << Lists {names("a.example.com b.example.com"), none, none, none, none};
        // Lower-casing comes first, but no deduplication follows, so "A.example.com" becomes a
        // second copy of "a.example.com".
        QTest::newRow("duplicates are kept here")
            << json("{'api_domains':['a.example.com','A.example.com']}") << true
            << Lists {names("a.example.com a.example.com"), none, none, none, none};
        // version_url drops the http entry, trims whitespace, and refuses a host with a space and
        // an https URL with no host; log_upload_url is given as one string.
        QTest::newRow("version and log upload are https only") << json(
            "{'version_url':['http://v.example.com/v.json',' https://v.example.com/v.json ',"
            "'https://exa mple.com/v.json','https://'],"
            "'log_upload_url':'https://l.example.com/upload'}") << true
                                                               << Lists {none,
                                                                      names("https://v.example.com/"
                                                                            "v.json"),
                                                                      names("https://l.example.com/"
                                                                            "upload"),
                                                                      none, none};
        // Payment return URLs accept http and https, and keep the query. Other schemes, plain text
        // and an empty host are dropped.
        QTest::newRow("payment return takes http too")
            << json("{'payment_return_url':['http://p.example.com/r','https://p.example.com/r?x=1',"
                    "'ftp://p.example.com/r','not a url','https:///nohost']}")
            << true
            << Lists {none, none, none,
                   names("http://p.example.com/r "
                         "https://p.example.com/r?x=1"),
                   none};
        // Plan URLs must be https with no user info and no fragment, not even the empty one after
        // a bare '#'; the query is kept.
        QTest::newRow("plan URLs: no user info, no fragment")
            << json("{'subscription_plan_url':['https://u:p@s.example.com/p.json',"
                    "'https://s.example.com/p.json#top','https://s.example.com/p.json?v=2',"
                    "'http://s.example.com/p.json','https://s.example.com/p.json#']}")
            << true << Lists {none, none, none, none, names("https://s.example.com/p.json?v=2")};
        // All five keys are filled in one document, and the key "unknown" is ignored without
        // making the document unusable.
        QTest::newRow("all five keys")
            << json("{'api_domains':['a.example.com'],'version_url':['https://v.example.com/v'],"
                    "'log_upload_url':['https://l.example.com/u'],'payment_return_url':['https://"
                    "p.example.com/r'],"
                    "'subscription_plan_url':['https://s.example.com/p'],'unknown':[1]}")
            << true
            << Lists {names("a.example.com"), names("https://v.example.com/v"),
                   names("https://l.example.com/u"), names("https://p.example.com/r"),
                   names("https://s.example.com/p")};
        QTest::newRow("no usable entry")
            << json("{'api_domains':['bad_host'],'version_url':'http://v/'}") << false << Lists {};
        // A top-level array, a non-JSON body and keys of the wrong JSON type all give no document.
        QTest::newRow("not an object") << json("['a.example.com']") << false << Lists {};
        QTest::newRow("not JSON") << json("<html>") << false << Lists {};
        QTest::newRow("keys of another type")
            << json("{'api_domains':7,'version_url':{'a':'b'}}") << false << Lists {};
    }

    void parse()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, usable);
        QFETCH(Lists, expected);

        const std::optional<RemoteConfigDocument> document = RemoteConfig::parse(body);
        QCOMPARE(document.has_value(), usable);
        // Unusable rows carry an empty Lists, so returning here keeps the at() calls below from
        // indexing past its end.
        if (!usable)
            return;
        QCOMPARE(document->apiDomains, expected.at(0));
        QCOMPARE(document->versionUrls, expected.at(1));
        QCOMPARE(document->logUploadUrls, expected.at(2));
        QCOMPARE(document->paymentReturnUrls, expected.at(3));
        QCOMPARE(document->subplanUrls, expected.at(4));
    }

    void constructionRemovesLegacyEntries()
    {
        {
            // This QSettings lives in the inner scope, so it is destroyed and its values are
            // written out before RemoteConfig is constructed.
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("network/remoteConfig"), QStringLiteral("{}"));
            settings.setValue(
                QStringLiteral("network/remoteConfigPath"), QStringLiteral("/old.json"));
            settings.setValue(
                QStringLiteral("network/preferredApiHost"), QStringLiteral("api.example.com"));
            settings.setValue(
                QStringLiteral("subscriptionPresentation/cache"), QStringLiteral("x"));
            settings.setValue(QStringLiteral("subscriptionPresentation/etag"), QStringLiteral("y"));
            settings.setValue(QStringLiteral("Preferences/noRules"), false);
        }
        useConfigHosts(names("cfg.example.invalid"));
        // Constructing RemoteConfig is enough: no refresh or whenReady runs before the checks
        // below.
        RemoteConfig config;
        QSettings settings = appSettings();
        // Only the key outside the network and subscriptionPresentation groups survives, so all
        // five seeded legacy keys are removed.
        QCOMPARE(settings.allKeys(), QStringList {QStringLiteral("Preferences/noRules")});
        // The stored "/old.json" path is not used; the path is the fixed "/korvanta.json".
        QCOMPARE(config.configPath(), QStringLiteral("/korvanta.json"));
        QCOMPARE(config.configDomains().endpoints(), names("cfg.example.invalid"));
        QVERIFY(config.apiDomains().endpoints().isEmpty());
        // lastFetch is still invalid, and the API pool is empty.
        QVERIFY(!config.lastFetch().isValid());
    }

    void noConfigurationHostsMeansReadyAtOnce()
    {
        useConfigHosts({});
        RemoteConfig config;
        bool ran = false;
        // With no configuration hosts, the callback runs before whenReady returns, and lastFetch
        // stays invalid.
        config.whenReady(nullptr, [&ran] { ran = true; });
        QVERIFY(ran);
        QVERIFY(!config.lastFetch().isValid());
    }

    void waitersRunAfterThePoolsAreFilled()
    {
        TestPanel host;
        QVERIFY(host.listen());
        // The 200 ms delay keeps the fetch pending while the waiters below are registered and
        // refresh is called.
        host.setRoute("GET", "/korvanta.json",
            document(
                QJsonObject {{QStringLiteral("api_domains"), QStringLiteral("api.example.com")},
                    {QStringLiteral("payment_return_url"),
                        QStringLiteral("https://p.example.com/r")}})
                .withDelay(200));
        useConfigHosts({host.hostPort()});
        RemoteConfig config;

        QStringList seenByWaiter;
        bool ranForGoneContext = false;
        // Allocated with new because it is deleted by hand while the fetch is still pending.
        auto *gone = new QObject;
        config.whenReady(this, [&] { seenByWaiter = config.apiDomains().endpoints(); });
        config.whenReady(gone, [&ranForGoneContext] { ranForGoneContext = true; });
        config.refresh(); // joins the running fetch
        delete gone;
        // Pending waiters are not run inside whenReady.
        QVERIFY(seenByWaiter.isEmpty());
        // The waiter already sees the filled API pool, so the pools are filled before waiters run.
        QTRY_COMPARE(seenByWaiter, names("api.example.com"));
        // A waiter whose context object was destroyed is never run.
        QVERIFY(!ranForGoneContext);
        // One request despite the extra refresh() call.
        QCOMPARE(host.requestCount(), 1);
        QCOMPARE(config.paymentReturnUrls(), names("https://p.example.com/r"));
        QCOMPARE(remoteConfigLines(m_log), QStringList {kApplied});

        // Applied: later callers never wait.
        bool ranAtOnce = false;
        config.whenReady(nullptr, [&ranAtOnce] { ranAtOnce = true; });
        QVERIFY(ranAtOnce);
    }

    // A host whose document names nothing usable is passed over like one
    // that does not answer.
    void unusableDocumentMovesToTheNextHost()
    {
        TestPanel first;
        TestPanel second;
        // && short-circuits, so the second listen runs only if the first one succeeds.
        QVERIFY(first.listen() && second.listen());
        first.setRoute(
            "GET", "/korvanta.json", document(QJsonObject {{QStringLiteral("unrelated"), 1}}));
        // The second host answers late so that the parallel probe of the two
        // hosts always pins the first one, whose document is then refused.
        second.setRoute("GET", "/korvanta.json",
            document(
                QJsonObject {{QStringLiteral("api_domains"), QStringLiteral("api.example.com")}})
                .withDelay(500));
        useConfigHosts({first.hostPort(), second.hostPort()});
        RemoteConfig config;

        bool ready = false;
        // Readiness comes only after the second host's delayed, usable document.
        config.whenReady(nullptr, [&ready] { ready = true; });
        QTRY_VERIFY(ready);
        QCOMPARE(config.apiDomains().endpoints(), names("api.example.com"));
        // The pin moves to the host that gave the usable document, and the refused host keeps a
        // failure mark.
        QCOMPARE(config.configDomains().pinnedEndpoint(), second.hostPort());
        QVERIFY(config.configDomains().hasFailureMark(first.hostPort()));
    }

    void subplanSignalOnlyOnChange()
    {
        TestPanel host;
        QVERIFY(host.listen());
        useConfigHosts({host.hostPort()});
        RemoteConfig config;
        QSignalSpy changed(&config, &RemoteConfig::subplanUrlsChanged);

        // Each document carries its own payment return URL, which shows when
        // it has been applied.
        auto fetch = [&](const QJsonArray &plans, const QString &marker) {
            QJsonObject object {{QStringLiteral("subscription_plan_url"), plans}};
            if (!marker.isEmpty())
                object.insert(QStringLiteral("payment_return_url"), marker);
            else
                object.insert(QStringLiteral("api_domains"), QStringLiteral("api.example.com"));
            host.setRoute("GET", "/korvanta.json", document(object));
            const int before = host.requestCount();
            config.refresh();
            QTRY_COMPARE(host.requestCount(), before + 1);
            if (!marker.isEmpty())
                QTRY_COMPARE(config.paymentReturnUrls(), QStringList {marker});
            else
                QTRY_COMPARE(config.apiDomains().endpoints(), names("api.example.com"));
        };
        const QString a = QStringLiteral("https://s.example.com/a.json");
        const QString b = QStringLiteral("https://s.example.com/b.json");

        // From an empty plan list to {a, b}, so the first emission.
        fetch(QJsonArray {a, b}, QStringLiteral("https://p.example.com/1"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config.subplanUrls().endpoints(), (QStringList {a, b}));
        // The same list in the same order emits nothing.
        fetch(QJsonArray {a, b}, QStringLiteral("https://p.example.com/2"));
        QCOMPARE(changed.count(), 1);
        // The same URLs in reverse order count as a change, so order matters.
        fetch(QJsonArray {b, a}, QStringLiteral("https://p.example.com/3"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(config.subplanUrls().endpoints(), (QStringList {b, a}));
        // No plan list and no payment list: both stay as they were.
        fetch(QJsonArray {}, QString());
        // An empty plan list neither emits nor clears the stored list.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(config.subplanUrls().endpoints(), (QStringList {b, a}));
        QCOMPARE(
            config.paymentReturnUrls(), QStringList {QStringLiteral("https://p.example.com/3")});
    }

    // A later document without API domains (the key missing, or none
    // usable) leaves the filled API pool and its pin as they were: emptying
    // it would fail every panel request until the next start.
    void documentWithoutApiDomainsKeepsThePool_data()
    {
        QTest::addColumn<QJsonObject>("later");
        const QJsonObject version {
            {QStringLiteral("version_url"), QStringLiteral("https://v.example.com/v.json")}};
        QTest::newRow("key missing") << version;
        QJsonObject unusable = version;
        // "bad host" contains a space, so the key is present but has no usable entry.
        unusable.insert(QStringLiteral("api_domains"), QJsonArray {QStringLiteral("bad host")});
        QTest::newRow("no usable entry") << unusable;
    }

    void documentWithoutApiDomainsKeepsThePool()
    {
        QFETCH(QJsonObject, later);
        TestPanel host;
        QVERIFY(host.listen());
        useConfigHosts({host.hostPort()});
        RemoteConfig config;

        host.setRoute("GET", "/korvanta.json",
            document(QJsonObject {{QStringLiteral("api_domains"),
                QJsonArray {QStringLiteral("a.example.com"), QStringLiteral("b.example.com")}}}));
        config.refresh();
        QTRY_COMPARE(config.apiDomains().endpoints(), names("a.example.com b.example.com"));
        // b is pinned so the test can check that the later document keeps the pin.
        config.apiDomains().markSuccess(QStringLiteral("b.example.com"));

        host.setRoute("GET", "/korvanta.json", document(later));
        config.refresh();
        // Waiting for the version URL shows that the later document was applied.
        QTRY_COMPARE(config.versionUrls().endpoints(), names("https://v.example.com/v.json"));
        QCOMPARE(host.requestCount(), 2);
        QCOMPARE(config.apiDomains().endpoints(), names("a.example.com b.example.com"));
        QCOMPARE(config.apiDomains().pinnedEndpoint(), QStringLiteral("b.example.com"));
        // Both documents log "applied", even the one that left the API pool untouched.
        QCOMPARE(remoteConfigLines(m_log), (QStringList {kApplied, kApplied}));
    }

    // After a failed fetch, callers within 30 s of its start go on without a
    // new fetch (their pools stay empty); later callers wait for a new one.
    void whenReadyAfterAFailedFetch()
    {
        TestPanel first;
        TestPanel second;
        QVERIFY(first.listen() && second.listen());
        // Both hosts answer with server errors, so the fetch ends without a document.
        first.setRoute("GET", "/korvanta.json", PanelResponse::empty(503));
        second.setRoute("GET", "/korvanta.json", PanelResponse::empty(502));
        useConfigHosts({first.hostPort(), second.hostPort()});
        RemoteConfig config;

        int runs = 0;
        config.whenReady(nullptr, [&runs] { ++runs; });
        QTRY_COMPARE(runs, 1);
        const int requests = first.requestCount() + second.requestCount();
        // At least two requests: each configured host was tried at least once.
        QVERIFY(requests >= 2);
        // The failed fetch logs a single "refresh failed" line.
        QCOMPARE(remoteConfigLines(m_log), QStringList {kRefreshFailed});

        config.whenReady(nullptr, [&runs] { ++runs; });
        // Inside the 30 s window, the callback runs before whenReady returns.
        QCOMPARE(runs, 2);
        QTest::qWait(100);
        // After 100 ms there is still no new request, so that call did not start a fetch.
        QCOMPARE(first.requestCount() + second.requestCount(), requests);

        // Waits until 30.5 s after lastFetch, just past the window; lastFetch is therefore valid
        // after the failed fetch.
        QTest::qWait(30500 - int(config.lastFetch().elapsed()));
        // The first host still answers 503, so the new fetch must fall back to the second host.
        second.setRoute("GET", "/korvanta.json",
            document(
                QJsonObject {{QStringLiteral("api_domains"), QStringLiteral("api.example.com")}}));
        config.whenReady(nullptr, [&runs] { ++runs; });
        // Past the window the callback is deferred until the new fetch ends.
        QCOMPARE(runs, 2);
        QTRY_COMPARE(runs, 3);
        QCOMPARE(config.apiDomains().endpoints(), names("api.example.com"));
    }

    // The way a panel request starts: the API pool is empty, so the client
    // first fetches the configuration document over TLS from its configured
    // host, then sends the request to the endpoint that the document names.
    void panelRequestReachesTheEndpointOfTheFetchedDocument()
    {
        TestPanel configHost;
        TestPanel api(TestPanel::Transport::Https, QHostAddress(QStringLiteral("127.0.0.3")));
        QVERIFY(configHost.listen() && api.listen());
        configHost.setRoute("GET", "/korvanta.json",
            document(QJsonObject {{QStringLiteral("api_domains"), QJsonArray {api.hostPort()}}}));
        api.setRoute("GET", "/v1/common/site/config",
            PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
                {QStringLiteral("msg"), QStringLiteral("success")}}));
        useConfigHosts({configHost.hostPort()});

        // The lambda is called at once to build the request inline; sendBlocking gets a
        // NetworkRequest value.
        const NetworkResult result = ApiClient::sendBlocking([] {
            NetworkRequest request;
            request.method = "GET";
            request.url = QUrl(apiSiteConfigUrl);
            return request;
        }());
        QCOMPARE(result.json().object().value(QStringLiteral("msg")).toString(),
            QStringLiteral("success"));
        // One fetch of the document and one API request, both made by this single blocking call.
        QCOMPARE(configHost.requestCount("/korvanta.json"), 1);
        QCOMPARE(api.requestCount("/v1/common/site/config"), 1);
        // No RemoteConfig is constructed here; the shared instance was filled by the fetch the
        // client made.
        QCOMPARE(RemoteConfig::instance()->apiDomains().endpoints(), QStringList {api.hostPort()});
    }
};

QTEST_GUILESS_MAIN(TestRemoteConfig)
#include "tst_remoteconfig.moc"
