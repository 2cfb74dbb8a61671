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

    static std::unique_ptr<QTcpServer> hold(quint16 port)
    {
        auto server = std::make_unique<QTcpServer>();
        server->setProxy(QNetworkProxy::NoProxy);
        if (!server->listen(QHostAddress::LocalHost, port))
            return nullptr;
        return server;
    }

    // Holds `count` consecutive ports from some base and returns the base, or 0.
    static quint16 holdRange(int count, Servers &servers)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            servers.clear();
            auto first = hold(0);
            if (!first)
                return 0;
            const quint16 base = first->serverPort();
            if (int(base) + count > 65535)
                continue;
            servers.push_back(std::move(first));
            for (int i = 1; i < count; ++i) {
                auto next = hold(quint16(base + i));
                if (!next)
                    break;
                servers.push_back(std::move(next));
            }
            if (int(servers.size()) == count)
                return base;
        }
        servers.clear();
        return 0;
    }

private slots:
    void freePreferredPort()
    {
        Servers servers;
        const quint16 base = holdRange(1, servers);
        QVERIFY(base != 0);
        servers.clear();
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), base, "mixed proxy"), int(base));
    }

    void nextPortWhenTaken()
    {
        Servers servers;
        const quint16 base = holdRange(2, servers);
        QVERIFY(base != 0);
        servers.pop_back(); // base + 1 is free again
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), base, "mixed proxy"), base + 1);
    }

    void port1080Taken()
    {
        auto taken = hold(1080);
        if (!taken)
            QSKIP("port 1080 is held by another program");
        if (!hold(1081))
            QSKIP("port 1081 is held by another program");
        QCOMPARE(chooseListenPort(QStringLiteral("127.0.0.1"), 1080, "mixed proxy"), 1081);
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
    }

    void preferredWhenNothingCanListen()
    {
        // An address of no local interface (documentation range) cannot be bound.
        QCOMPARE(probeListenPort(QHostAddress(QStringLiteral("192.0.2.1")), 0), quint16(0));
        QCOMPARE(chooseListenPort(QStringLiteral("192.0.2.1"), 24601, "Clash API"), 24601);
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
