#include "appLog.h"
#include "config/listenPort.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <vector>

// The listen-port choice binds real sockets on loopback. Other tests may hold
// ports meanwhile, so each case first takes the ports it needs itself and
// skips when it cannot.
class TestListenPort : public QObject {
    Q_OBJECT

private:
    using Servers = std::vector<std::unique_ptr<QTcpServer>>;
    AppLog m_log;

    static std::unique_ptr<QTcpServer> hold(quint16 port)
    {
        auto server = std::make_unique<QTcpServer>();
        server->setProxy(QNetworkProxy::NoProxy);
        if (!server->listen(QHostAddress::LocalHost, port))
            return nullptr;
        return server;
    }

    // Holds `count` consecutive ports and returns the first, or 0. The ports
    // come from below the kernel's ephemeral range, so that the client
    // connections of other processes do not take them meanwhile.
    static quint16 holdRange(int count, Servers &servers)
    {
        for (int base = 10007; base + count < 20000; base += 149) {
            servers.clear();
            for (int i = 0; i < count; ++i) {
                auto next = hold(quint16(base + i));
                if (!next)
                    break;
                servers.push_back(std::move(next));
            }
            if (int(servers.size()) == count)
                return quint16(base);
        }
        servers.clear();
        return 0;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    }

    void init() { m_log.take(); }

    void freePreferredPort()
    {
        Servers servers;
        const quint16 base = holdRange(1, servers);
        QVERIFY(base != 0);
        servers.clear();
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), base, "mixed proxy"), int(base));
        QCOMPARE(m_log.take(), QStringList());
    }

    void nextPortWhenTaken()
    {
        Servers servers;
        const quint16 base = holdRange(2, servers);
        QVERIFY(base != 0);
        servers.pop_back(); // base + 1 is free again
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), base, "mixed proxy"), base + 1);
        QCOMPARE(m_log.take(),
            QStringList {QStringLiteral("[Config] Port %1 is in use; mixed proxy uses %2")
                             .arg(base)
                             .arg(base + 1)});
    }

    void port1080Taken()
    {
        auto taken = hold(1080);
        if (!taken)
            QSKIP("port 1080 is held by another program");
        if (!hold(1081))
            QSKIP("port 1081 is held by another program");
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), 1080, "mixed proxy"), 1081);
        QCOMPARE(
            m_log.take(), QStringList {u"[Config] Port 1080 is in use; mixed proxy uses 1081"_qs});
    }

    void systemPortWhenRangeIsFull()
    {
        Servers servers;
        const quint16 base = holdRange(100, servers);
        QVERIFY2(base != 0, "no 100 consecutive free ports");
        const int chosen = chooseListenPort(QStringLiteral("127.0.0.1"), base, "Clash API");
        QVERIFY2(chosen < base || chosen >= base + 100, qPrintable(QString::number(chosen)));
        QVERIFY(chosen > 0 && chosen <= 65535);
        QVERIFY(probeListenPort(QHostAddress::LocalHost, quint16(chosen)) == quint16(chosen));
        QCOMPARE(m_log.take(),
            QStringList {QStringLiteral("[Config] Port %1 is in use; Clash API uses %2")
                             .arg(base)
                             .arg(chosen)});
    }

    void rangeEndsAtTheLastPort()
    {
        // Candidates past 65535 do not exist; they must not wrap around to
        // port 0 and come back as an impossible port number.
        auto taken = hold(65535);
        if (!taken)
            QSKIP("port 65535 is held by another program");
        const int chosen = chooseListenPort(QStringLiteral("127.0.0.1"), 65535, "mixed proxy");
        QVERIFY2(chosen > 0 && chosen < 65535, qPrintable(QString::number(chosen)));
        QCOMPARE(m_log.take(),
            QStringList {
                QStringLiteral("[Config] Port 65535 is in use; mixed proxy uses %1").arg(chosen)});
    }

    void preferredWhenNothingCanListen()
    {
        // An address of no local interface (documentation range) cannot be bound.
        QCOMPARE(probeListenPort(QHostAddress(QStringLiteral("192.0.2.1")), 0), quint16(0));
        QCOMPARE(chooseListenPort(QStringLiteral("192.0.2.1"), 24601, "Clash API"), 24601);
        QCOMPARE(
            m_log.take(), QStringList {u"[Config] No free Clash API port found; using 24601"_qs});
    }

    // The core's error texts for a listener that could not bind: only a port
    // the service gave it, and only for "address already in use", counts.
    void takenPortFromCoreError_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("taken");
        QTest::newRow("mixed inbound")
            << u"start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:1081: bind: address already in use"_qs
            << 1081;
        QTest::newRow("Clash API")
            << u"start service: external controller listen error: listen tcp 127.0.0.1:24601: bind: address already in use"_qs
            << 24601;
        QTest::newRow("all addresses") << u"listen tcp4 0.0.0.0:1081: bind: address already in use"_qs << 1081;
        QTest::newRow("a port of another listener")
            << u"listen tcp 127.0.0.1:53: bind: address already in use"_qs << 0;
        QTest::newRow("another bind error")
            << u"listen tcp 127.0.0.1:1081: bind: permission denied"_qs << 0;
        QTest::newRow("port as a prefix of ours")
            << u"listen tcp 127.0.0.1:108: bind: address already in use"_qs << 0;
        QTest::newRow("no error") << QString() << 0;
    }
    void takenPortFromCoreError()
    {
        QFETCH(QString, error);
        QFETCH(int, taken);
        QCOMPARE(takenListenPort(error, {1081, 24601}), taken);
    }

    void probeLeavesNothingBound()
    {
        const quint16 port = probeListenPort(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QVERIFY(hold(port) != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestListenPort)
#include "tst_listenport.moc"
