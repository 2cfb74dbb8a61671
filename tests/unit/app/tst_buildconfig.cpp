/*
 * Checks the constants that BuildConfig returns in a release build: host lists, resolvers, tool
 * and lock paths, identity strings, the support chat link and the log key pair. Each check looks
 * at the shape of a value (distinct, valid host, address family, key length), not only at a
 * literal. seamOverrides sets each test-only environment variable, reads through BuildConfig and
 * puts the environment back. It expects the override to show only when testSeamsEnabled() is true.
 * Every test that changes a variable restores it before comparing, so a failure leaves no override
 * behind for the next test.
 */
#include "buildConfig.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <functional>
#include <optional>

// Lets std::function<QStringList()> be a QTest data column, so one row can carry the getter it
// checks.
Q_DECLARE_METATYPE(std::function<QStringList()>)

// The built-in constants are what a release build ships with, so a typo in a
// CMake default (a duplicated host, a resolver in the wrong family order)
// would reach every user. The seam overrides exist only in test builds.
class TestBuildConfig : public QObject {
    Q_OBJECT

private slots:
    void configurationHostsAreDistinctHostNames()
    {
        const QStringList hosts = BuildConfig::configurationHosts();
        // Comparing the set's size with the list's size catches any duplicated host.
        QCOMPARE(hosts.size(), 23);
        QCOMPARE(QSet<QString>(hosts.begin(), hosts.end()).size(), hosts.size());
        for (const QString &host : hosts) {
            QUrl url;
            url.setScheme(QStringLiteral("https"));
            // StrictMode rejects invalid host characters. The equality also rejects any name QUrl
            // would normalise; for example, a name with capitals comes back lowercased and fails.
            url.setHost(host, QUrl::StrictMode);
            QVERIFY2(url.isValid() && url.host() == host, qPrintable(host));
        }
        QVERIFY(!BuildConfig::apiPlaceholderHost().isEmpty());
    }

    void dnsServersAlternateFamilies()
    {
        const QStringList servers = BuildConfig::dnsServers();
        // setAddress accepts only address literals, so a host name in the list fails here. The
        // expected order is IPv4, IPv6, IPv4, IPv6.
        QCOMPARE(servers.size(), 4);
        const QList<QAbstractSocket::NetworkLayerProtocol> expected = {
            QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol,
            QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol};
        for (int i = 0; i < servers.size(); ++i) {
            QHostAddress address;
            QVERIFY2(address.setAddress(servers.at(i)), qPrintable(servers.at(i)));
            QCOMPARE(address.protocol(), expected.at(i));
        }
    }

    void trustedToolDirectoriesAreFixedSystemPaths()
    {
        const QStringList dirs = BuildConfig::trustedToolDirectories();
        // The exact list is compared, order included, since the order is the search order.
        QCOMPARE(dirs,
            (QStringList {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}));
    }

    // The helper runs as root: its tools and lock file must stay in fixed
    // system locations that only root can write.
    void systemDnsHelperPaths()
    {
        QCOMPARE(BuildConfig::systemDnsToolDirectories(),
            (QStringList {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}));
        // Both the helper's tool directories and its lock file must be fixed paths.
        QCOMPARE(
            BuildConfig::systemDnsLockFile(), QStringLiteral("/run/appclient-system-dns.lock"));
    }

    // The proxy core reaches its resolvers by address before any name can
    // be resolved, so each must be a plain IPv4 literal, one per provider.
    void dohResolversAreDistinctIpv4Literals()
    {
        const QStringList resolvers {BuildConfig::dohResolverGoogle(),
            BuildConfig::dohResolverCloudflare(), BuildConfig::dohResolverAlibaba()};
        for (const QString &resolver : resolvers) {
            QHostAddress address;
            QVERIFY2(address.setAddress(resolver), qPrintable(resolver));
            QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
        }
        // Three distinct values, one per provider; two getters returning the same address would
        // leave a set of size 2.
        QCOMPARE(QSet<QString>(resolvers.begin(), resolvers.end()).size(), 3);
        // The switch is the "default" interface entry under /proc/sys.
        QCOMPARE(BuildConfig::ipv6DisableFile(),
            QStringLiteral("/proc/sys/net/ipv6/conf/default/disable_ipv6"));
    }

    void versionAndPackage()
    {
        QCOMPARE(BuildConfig::version(), QStringLiteral("1.6.2"));
        QCOMPARE(BuildConfig::packageId(), QStringLiteral("com.korvanta.app"));
        QCOMPARE(BuildConfig::rootQmlUrl(), QStringLiteral("qrc:/appclient/Main.qml"));
        // The built-in CA file and window probe socket are empty; only the seams below fill them.
        QVERIFY(BuildConfig::extraCaCertificatesFile().isEmpty());
        QVERIFY(BuildConfig::windowProbeSocket().isEmpty());
    }

    // The support page appends "&"-separated fields to this link, so it must
    // already carry its query, with the site id as one encoded value.
    void supportChatLinkCarriesTheSiteId()
    {
        const QUrl builtIn(BuildConfig::supportChatUrl(), QUrl::StrictMode);
        QVERIFY2(builtIn.isValid(), qPrintable(BuildConfig::supportChatUrl()));
        QCOMPARE(builtIn.scheme(), QStringLiteral("https"));
        QVERIFY(!BuildConfig::supportChatSiteId().isEmpty());
        // The built-in link's query must be exactly the site-id field, with no other field before
        // or after it.
        QCOMPARE(builtIn.query(), QStringLiteral("website_id=") + BuildConfig::supportChatSiteId());

        // Without test seams, the environment cannot change the link, so the encoding cannot be
        // checked.
        if (!BuildConfig::testSeamsEnabled())
            QSKIP("the composition with other values needs the test build's overrides");
        const QByteArray urlVariable("KORVANTA_TEST_SUPPORT_CHAT_URL");
        const QByteArray siteVariable("KORVANTA_TEST_SUPPORT_CHAT_SITE_ID");
        qputenv(urlVariable.constData(), "https://chat.example.test/chat/embed/");
        qputenv(siteVariable.constData(), "site 1&x=2");
        const QString link = BuildConfig::supportChatUrl();
        // The variables are cleared before comparing, so a failing comparison leaves no override
        // behind.
        qunsetenv(urlVariable.constData());
        qunsetenv(siteVariable.constData());
        // The space becomes %20, "&" becomes %26 and "=" becomes %3D, so the site id stays one
        // value. "?" is added because the base link has no query of its own.
        QCOMPARE(link, QStringLiteral("https://chat.example.test/chat/embed/?website_id=site%201%26x%3D2"));
    }

    // A key id that does not belong to the key makes the client drop every
    // log record, so the shipped pair is checked here.
    void builtInLogKeyIdMatchesKey()
    {
        const QByteArray keyVariable("KORVANTA_TEST_LOG_PUBLIC_KEY");
        const QByteArray idVariable("KORVANTA_TEST_LOG_KEY_ID");
        const QByteArray testKey = qgetenv(keyVariable.constData());
        const QByteArray testId = qgetenv(idVariable.constData());
        // The test environment may set its own key pair; clearing both gives the built-in pair.
        // Each one is set again only if it was non-empty.
        qunsetenv(keyVariable.constData());
        qunsetenv(idVariable.constData());
        const QString key = BuildConfig::logRecipientPublicKey();
        const QString id = BuildConfig::logRecipientKeyId();
        if (!testKey.isEmpty())
            qputenv(keyVariable.constData(), testKey);
        if (!testId.isEmpty())
            qputenv(idVariable.constData(), testId);

        // 32 bytes in base64 take 4 × ceil(32 / 3) = 44 characters, so the length check comes
        // first. A decoding error then fails the QVERIFY.
        QCOMPARE(key.size(), 44);
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        QCOMPARE(decoded.decoded.size(), 32);
        // The key id is the first 16 hex digits, that is the first 8 bytes, of the SHA-256 of the
        // decoded key.
        const QString expectedId = QString::fromLatin1(
            QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256).toHex().left(16));
        QCOMPARE(id, expectedId);
    }

    void seamOverrides_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::function<QStringList()>>("read");

        // Wraps a getter that returns one QString into a one-element list, so every row shares the
        // QStringList column.
        const auto single = [](QString (*get)()) {
            return std::function<QStringList()>([get] { return QStringList {get()}; });
        };
        QTest::newRow("config hosts with ports, blanks dropped")
            << QByteArray("KORVANTA_TEST_CONFIG_HOSTS")
            << QStringLiteral(" 127.0.0.1:8443 ;;localhost:9443")
            << QStringList {QStringLiteral("127.0.0.1:8443"), QStringLiteral("localhost:9443")}
            << std::function<QStringList()>(&BuildConfig::configurationHosts);
        QTest::newRow("dns servers")
            << QByteArray("KORVANTA_TEST_DNS_SERVERS") << QStringLiteral("127.0.0.1:5353")
            << QStringList {QStringLiteral("127.0.0.1:5353")}
            << std::function<QStringList()>(&BuildConfig::dnsServers);
        QTest::newRow("tool directories")
            << QByteArray("KORVANTA_TEST_TRUSTED_TOOL_DIRS") << QStringLiteral("/tmp/fake-tools")
            << QStringList {QStringLiteral("/tmp/fake-tools")}
            << std::function<QStringList()>(&BuildConfig::trustedToolDirectories);
        QTest::newRow("system dns tool directories")
            << QByteArray("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS") << QStringLiteral("/tmp/a;/tmp/b")
            << QStringList {QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")}
            << std::function<QStringList()>(&BuildConfig::systemDnsToolDirectories);
        QTest::newRow("system dns lock file")
            << QByteArray("KORVANTA_TEST_SYSTEM_DNS_LOCK_FILE") << QStringLiteral("/tmp/x.lock")
            << QStringList {QStringLiteral("/tmp/x.lock")}
            << single(&BuildConfig::systemDnsLockFile);
        QTest::newRow("ipv6 switch")
            << QByteArray("KORVANTA_TEST_IPV6_DISABLE_FILE") << QStringLiteral("/tmp/disable_ipv6")
            << QStringList {QStringLiteral("/tmp/disable_ipv6")}
            << single(&BuildConfig::ipv6DisableFile);
        QTest::newRow("ca file") << QByteArray("KORVANTA_TEST_CA_FILE")
                                 << QStringLiteral("/tmp/ca.pem")
                                 << QStringList {QStringLiteral("/tmp/ca.pem")}
                                 << single(&BuildConfig::extraCaCertificatesFile);
        QTest::newRow("window probe socket")
            << QByteArray("KORVANTA_TEST_WINDOW_PROBE_SOCKET") << QStringLiteral("/tmp/ui.sock")
            << QStringList {QStringLiteral("/tmp/ui.sock")} << single(&BuildConfig::windowProbeSocket);
        QTest::newRow("package id")
            << QByteArray("KORVANTA_TEST_PACKAGE_ID") << QStringLiteral("com.korvanta.test-1")
            << QStringList {QStringLiteral("com.korvanta.test-1")}
            << single(&BuildConfig::packageId);
        QTest::newRow("log key") << QByteArray("KORVANTA_TEST_LOG_PUBLIC_KEY")
                                 << QStringLiteral("a2V5") << QStringList {QStringLiteral("a2V5")}
                                 << single(&BuildConfig::logRecipientPublicKey);
        QTest::newRow("support chat") << QByteArray("KORVANTA_TEST_SUPPORT_CHAT_URL")
                                      << QStringLiteral("https://127.0.0.1:1/chat")
                                      << QStringList {QStringLiteral("https://127.0.0.1:1/chat")}
                                      << single(&BuildConfig::supportChatBaseUrl);
        QTest::newRow("support chat site") << QByteArray("KORVANTA_TEST_SUPPORT_CHAT_SITE_ID")
                                           << QStringLiteral("site-1")
                                           << QStringList {QStringLiteral("site-1")}
                                           << single(&BuildConfig::supportChatSiteId);
    }

    void seamOverrides()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        QFETCH(std::function<QStringList()>, read);

        // The test environment may already override a constant (the log key
        // does for every test); put back whatever was there.
        const std::optional<QByteArray> previous = qEnvironmentVariableIsSet(variable.constData())
            ? std::optional(qgetenv(variable.constData()))
            : std::nullopt;
        // builtIn is whatever the getter returns before this row's change, including an override
        // the environment already held.
        const QStringList builtIn = read();
        qputenv(variable.constData(), value.toUtf8());
        const QStringList overridden = read();
        if (previous)
            qputenv(variable.constData(), *previous);
        else
            qunsetenv(variable.constData());

        // In a release build the seam is ignored, so the override must read exactly as before.
        if (BuildConfig::testSeamsEnabled())
            QCOMPARE(overridden, expected);
        else
            QCOMPARE(overridden, builtIn);
        // Reading again after the restore must give the first value; a getter that cached the
        // override would fail here.
        QCOMPARE(read(), builtIn);
    }
};

// Runs with a QCoreApplication only; no display is needed.
QTEST_GUILESS_MAIN(TestBuildConfig)
#include "tst_buildconfig.moc"
