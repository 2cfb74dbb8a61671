/*
 * Tests how SubscriptionPresentation loads its plan document. It waits for a RemoteConfig to name
 * the plan URLs, fetches those URLs over HTTP from a TestPanel, and raises revision() and emits
 * changed when a usable document arrives. Before each test the settings file is deleted, the panel
 * starts listening, its CA file and host:port are exported through environment variables, and its
 * configuration route lists a single /plans.json. Cleanup closes the panel and clears its routes
 * and recorded requests, so each test's request counts start at zero. TestPresentation shortens
 * the retry interval so the wait-before-retry rule can be timed inside a test.
 */
#include "appSettings.h"
#include "network/remoteConfig.h"
#include "subscription/subscriptionPresentation.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace {

const QByteArray kPlansPath = "/plans.json";
const QByteArray kConfigPath = "/korvanta.json";

// Attempts may follow each other after this long in these tests.
constexpr qint64 kTestRetryIntervalMs = 1500;

// Sets the inherited m_retryIntervalMs right after the base constructor has run, so every retry
// decision in these tests uses 1500 ms.
class TestPresentation : public SubscriptionPresentation {
public:
    explicit TestPresentation(RemoteConfig *config) : SubscriptionPresentation(config)
    {
        m_retryIntervalMs = kTestRetryIntervalMs;
    }
};

// Builds the smallest plan JSON with one group "vip" of order 20 whose English name is label. For
// example, "Premium" gives {"groups":{"vip":{"order":20,"name":{"en":"Premium"}}}}. The label is
// spliced in unescaped, so it must hold no quote or backslash.
QByteArray planDocument(const char *label)
{
    return QByteArray(R"({"groups":{"vip":{"order":20,"name":{"en":")") + label
        + R"("}}}})";
}

// Reads the English label of group "group:vip". The retry test relies on this being empty while no
// document is held.
QString labelOfVip(const SubscriptionPresentation &presentation)
{
    return presentation.group(QStringLiteral("group:vip"), QStringLiteral("en"))
        .value(QStringLiteral("label"))
        .toString();
}

} // namespace

// The presentation document of the test panel, fetched from the URLs that the
// panel's remote configuration names, through the real HTTP layer.
class TestPresentationLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The names are set once, before any test reads appSettings(), whose file init removes by
        // name.
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
    }

    void init()
    {
        // Removing the settings file keeps anything saved by an earlier test from feeding this
        // one.
        QFile::remove(appSettings().fileName());
        // The panel must listen before hostPort() and origin() are read below. If it cannot,
        // errorText says why.
        QVERIFY2(m_panel.listen(), qPrintable(m_panel.errorText()));
        qputenv("KORVANTA_TEST_CONFIG_HOSTS", m_panel.hostPort().toUtf8());
        // The default configuration names only /plans.json. Tests that need a delay or another
        // list replace this route.
        serveConfiguration({m_panel.origin() + QLatin1String(kPlansPath)});
    }

    void cleanup()
    {
        // Routes and records are cleared along with closing, so requestCount and the scripted
        // answers never carry over into the next test.
        m_panel.close();
        m_panel.clearRoutes();
        m_panel.clearRecords();
    }

    void waitsOnceForTheRemoteConfiguration()
    {
        // The configuration takes a while: every ensureLoaded meanwhile joins
        // one wait, and its arrival leads to one fetch.
        m_panel.setRoute("GET", kConfigPath,
            PanelResponse::json(configuration({m_panel.origin() + QLatin1String(kPlansPath)}))
                .withDelay(300));
        m_panel.setRoute("GET", kPlansPath, PanelResponse::text(planDocument("Premium"), 200,
                                                "application/json"));
        RemoteConfig config;
        TestPresentation presentation(&config);
        QSignalSpy changed(&presentation, &SubscriptionPresentation::changed);
        // All five calls are made before the 300 ms delayed configuration arrives. They must
        // collapse into one configuration request and one plan request, which is counted below.
        for (int i = 0; i < 5; ++i)
            presentation.ensureLoaded();
        // QTRY_COMPARE spins the event loop until the delayed configuration and then the plan
        // fetch complete. Revision 1 means exactly one document was accepted.
        QTRY_COMPARE(presentation.revision(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(labelOfVip(presentation), QStringLiteral("Premium"));
        // The extra 200 ms gives any duplicate request time to reach the panel before it is
        // counted.
        QTest::qWait(200);
        QCOMPARE(m_panel.requestCount(kConfigPath), 1);
        QCOMPARE(m_panel.requestCount(kPlansPath), 1);
        QCOMPARE(m_panel.requests(kPlansPath).first().header("accept"), QByteArray("application/json"));

        // Loaded: no further fetch, however often it is asked.
        presentation.ensureLoaded();
        // Waiting past the 1500 ms retry interval shows that a loaded document is not fetched
        // again even when a retry would be allowed.
        QTest::qWait(kTestRetryIntervalMs + 100);
        presentation.ensureLoaded();
        QTest::qWait(200);
        QCOMPARE(m_panel.requestCount(kPlansPath), 1);
    }

    void retriesAFailedFetchOnlyAfterTheInterval()
    {
        // The first answer has no groups, and the presentation does not accept it: revision stays
        // 0. The Premium document is served only to a second request.
        m_panel.setRouteSequence("GET", kPlansPath,
            {PanelResponse::text("{\"groups\":{}}", 200, "application/json"),
                PanelResponse::text(planDocument("Premium"), 200, "application/json")});
        RemoteConfig config;
        TestPresentation presentation(&config);
        presentation.ensureLoaded();
        QTRY_COMPARE(m_panel.requestCount(kPlansPath), 1);
        QTest::qWait(300);
        QCOMPARE(presentation.revision(), 0);
        QCOMPARE(labelOfVip(presentation), QString());

        // This call comes about 300 ms after the failed fetch, inside the 1500 ms interval, so no
        // request is sent.
        presentation.ensureLoaded();
        QTest::qWait(300);
        QCOMPARE(m_panel.requestCount(kPlansPath), 1);

        // About 300 + 300 + 1500 ms have now passed since the failed request, so this call fetches
        // again and gets the Premium document.
        QTest::qWait(kTestRetryIntervalMs);
        presentation.ensureLoaded();
        QTRY_COMPARE(presentation.revision(), 1);
        QCOMPARE(m_panel.requestCount(kPlansPath), 2);
        QCOMPARE(labelOfVip(presentation), QStringLiteral("Premium"));
    }

    void followsTheEndpointList()
    {
        const QString first = m_panel.origin() + QLatin1String(kPlansPath);
        const QString second = m_panel.origin() + QStringLiteral("/plans-b.json");
        m_panel.setRoute("GET", kPlansPath,
            PanelResponse::text(planDocument("Premium"), 200, "application/json"));
        m_panel.setRoute("GET", "/plans-b.json",
            PanelResponse::text(planDocument("Premium"), 200, "application/json"));
        RemoteConfig config;
        TestPresentation presentation(&config);
        presentation.ensureLoaded();
        QTRY_COMPARE(presentation.revision(), 1);

        // A new list drops what was held at once (the lookups are empty) and
        // fetches for the new list from the event loop; the same document
        // comes back and counts as a change again, since it was dropped.
        serveConfiguration({first, second});
        QStringList seen;
        // Records "revision label" at every changed signal, to show the empty state in between as
        // well as the refetched one.
        connect(&presentation, &SubscriptionPresentation::changed, this, [&] {
            seen.append(QStringLiteral("%1 %2").arg(presentation.revision()).arg(labelOfVip(presentation)));
        });
        config.refresh();
        QTRY_COMPARE(seen.size(), 2);
        // "2 " is the drop with empty lookups. "3 Premium" is the same document fetched again for
        // the new list.
        QCOMPARE(seen, (QStringList {QStringLiteral("2 "), QStringLiteral("3 Premium")}));

        // The same URLs in another order: nothing is dropped or fetched.
        const int fetched =
            m_panel.requestCount(kPlansPath) + m_panel.requestCount("/plans-b.json");
        serveConfiguration({second, first});
        config.refresh();
        // Three configuration requests have been made: one for the first ensureLoaded and one for
        // each refresh().
        QTRY_COMPARE(m_panel.requestCount(kConfigPath), 3);
        QTest::qWait(300);
        QCOMPARE(presentation.revision(), 3);
        QCOMPARE(m_panel.requestCount(kPlansPath) + m_panel.requestCount("/plans-b.json"), fetched);
        // The cache key ignores the order of the URLs, and an empty list gives an empty key.
        QCOMPARE(presentationCacheKey({first, second}, config.configPath()),
            presentationCacheKey({second, first}, config.configPath()));
        QCOMPARE(presentationCacheKey({}, config.configPath()), QString());
    }

private:
    // The remote configuration object, whose subscription_plan_url array holds the plan URLs in
    // the given order.
    static QJsonObject configuration(const QStringList &planUrls)
    {
        return {{QStringLiteral("subscription_plan_url"), QJsonArray::fromStringList(planUrls)}};
    }

    // Replaces the configuration route, so the next refresh() sees the new list.
    void serveConfiguration(const QStringList &planUrls)
    {
        m_panel.setRoute("GET", kConfigPath, PanelResponse::json(configuration(planUrls)));
    }

    TestPanel m_panel;
};

// Runs with a QCoreApplication, which provides the event loop that the network replies and the
// QTRY macros need.
QTEST_GUILESS_MAIN(TestPresentationLoading)
#include "tst_presentationloading.moc"
