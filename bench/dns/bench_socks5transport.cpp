// HTTP downloads from a local server, once straight and once through the
// local SOCKS5 transport (the way every request of the client travels), in
// the same run: throughput of a large download and the set-up time of small
// downloads on fresh connections. Prints the figures and their ratios; it
// asserts nothing about time.
#include "benchMode.h"
#include "dns/appDnsProxy.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The large download is 256 MiB or 4 MiB, whichever of the two BenchMode::either picks, multiplied
// out to bytes.
const qint64 kLargeBytes = BenchMode::either(256LL, 4LL) * 1024 * 1024;
const int kLargeRounds = BenchMode::rounds(3);
const int kSmallRounds = BenchMode::rounds(200);
// The server tops its write buffer up to fewer than four of these chunks (1 MiB) at a time instead
// of queuing the whole body.
constexpr qint64 kChunkBytes = 256 * 1024;

// Serves "/large" (kLargeBytes of zeroes) and "/small" (a short text), one
// request per connection, from its own thread.
class HttpServer : public QTcpServer {
public:
    // One buffer of kChunkBytes zero bytes, reused for every write of the large body.
    HttpServer() : chunk(kChunkBytes, '\0') { }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is a child of the server, so it lives in the server's thread; the
        // disconnected connection below deletes it.
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // Waits until the blank line that ends the request head shows in the first 4096 bytes;
            // peek leaves the bytes buffered, so a later readyRead sees the whole request.
            if (!socket->peek(4096).contains("\r\n\r\n"))
                return;
            // Any request other than "GET /large" gets the small body.
            const bool large = socket->readAll().startsWith("GET /large");
            // 5 is the length of the body "small".
            const qint64 size = large ? kLargeBytes : 5;
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(size) + "\r\n\r\n");
            if (!large) {
                socket->write("small");
                socket->disconnectFromHost();
                return;
            }
            // The count of bytes still to send is shared by every call of feed, so each
            // bytesWritten carries on where the previous call stopped.
            auto remaining = std::make_shared<qint64>(kLargeBytes);
            const auto feed = [this, socket, remaining] {
                // With a 256 KiB chunk the first call queues four chunks, since the header alone
                // stays under 1 MiB and four chunks push bytesToWrite past it; each bytesWritten
                // then refills to that level.
                while (*remaining > 0 && socket->bytesToWrite() < 4 * kChunkBytes) {
                    const qint64 n = qMin(*remaining, kChunkBytes);
                    socket->write(chunk.constData(), n);
                    *remaining -= n;
                }
                // Closes only once the last byte has left the buffer, so the client receives the
                // full Content-Length before the connection ends.
                if (*remaining == 0 && socket->bytesToWrite() == 0)
                    socket->disconnectFromHost();
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, feed);
            // Primes the buffer; every later call comes from bytesWritten.
            feed();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray chunk;
};

// Result of one request: body bytes counted as they arrive, wall time from before the request to
// its end, and ok when the reply ended without an error.
struct Download {
    qint64 bytes = 0;
    qint64 elapsedNs = 0;
    bool ok = false;
};

// Spins its own event loop until the reply finishes, so one request runs at a time and direct and
// proxied timings never overlap.
Download download(QNetworkAccessManager &manager, const QString &url)
{
    QNetworkRequest request {QUrl(url)};
    // Connection: close makes each request open a fresh TCP connection, so a small download
    // measures connection set-up, not reuse.
    request.setRawHeader("Connection", "close");
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    Download result;
    // Draining on every readyRead keeps a large body from piling up in the reply; the readAll
    // after the loop collects what is left.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
        [&result, &reply] { result.bytes += reply->readAll().size(); });
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    result.bytes += reply->readAll().size();
    result.elapsedNs = clock.nsecsElapsed();
    result.ok = reply->error() == QNetworkReply::NoError;
    return result;
}

// Sorts a copy and takes the upper middle for even counts, e.g. four values give index 2; an empty
// list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

class BenchSocks5Transport : public QObject {
    Q_OBJECT

private slots:
    void downloads()
    {
        FakeDnsServer dns;
        QVERIFY(dns.listen());
        FakeDnsServer::Answer answer;
        answer.records = {
            DnsTestRecord::a(QStringLiteral("bench.test"), QStringLiteral("127.0.0.1"), 300)};
        // Query type 1 is the DNS A record.
        dns.setAnswer(QStringLiteral("bench.test"), 1, answer);

        QThread serverThread;
        auto *server = new HttpServer;
        // Listens and reads the port while the server is still on this thread, then moves it.
        QVERIFY(server->listen(QHostAddress::LocalHost));
        const quint16 port = server->serverPort();
        server->moveToThread(&serverThread);
        // Deleting on finished destroys the server in its own thread once quit has stopped it.
        connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
        serverThread.start();

        AppDnsProxy proxy(fakeServerOptions({&dns}));
        QVERIFY(proxy.listen());

        QNetworkAccessManager direct;
        direct.setProxy(QNetworkProxy::NoProxy);
        QNetworkAccessManager proxied;
        // The configurer sets up the proxied manager to go through the transport; the direct one
        // is set to NoProxy so that it goes straight to the server.
        proxy.managerConfigurer()(&proxied);
        const QString directBase = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // The proxied URL uses the name, so it is resolved through the fake DNS server; the direct
        // URL uses the literal address.
        const QString proxiedBase = QStringLiteral("http://bench.test:%1").arg(port);

        // The first request through the transport also pays for the name
        // lookup; reported on its own, then the name is cached.
        const Download cold = download(proxied, proxiedBase + QStringLiteral("/small"));
        QVERIFY(cold.ok);

        QList<double> directSetupMs;
        QList<double> proxiedSetupMs;
        // Each round runs one direct and one proxied download back to back, so changes in machine
        // load hit both.
        for (int i = 0; i < kSmallRounds; ++i) {
            const Download d = download(direct, directBase + QStringLiteral("/small"));
            const Download p = download(proxied, proxiedBase + QStringLiteral("/small"));
            QVERIFY(d.ok && p.ok);
            directSetupMs.append(d.elapsedNs / 1e6);
            proxiedSetupMs.append(p.elapsedNs / 1e6);
        }

        QList<double> directMiBs;
        QList<double> proxiedMiBs;
        for (int i = 0; i < kLargeRounds; ++i) {
            const Download d = download(direct, directBase + QStringLiteral("/large"));
            const Download p = download(proxied, proxiedBase + QStringLiteral("/large"));
            QVERIFY(d.ok && p.ok);
            QCOMPARE(d.bytes, kLargeBytes);
            QCOMPARE(p.bytes, kLargeBytes);
            // MiB/s is bytes / 2^20 / seconds, e.g. 4 MiB in 0.02 s gives 200 MiB/s.
            directMiBs.append(d.bytes / 1048576.0 / (d.elapsedNs / 1e9));
            proxiedMiBs.append(p.bytes / 1048576.0 / (p.elapsedNs / 1e9));
        }

        // Stops the server thread before printing; its finished signal deletes the server.
        serverThread.quit();
        serverThread.wait();

        const double directSetup = median(directSetupMs);
        const double proxiedSetup = median(proxiedSetupMs);
        const double directRate = median(directMiBs);
        const double proxiedRate = median(proxiedMiBs);
        // A ratio above 1 means the request through the transport took longer.
        std::printf("small download, fresh connection, median of %d: direct %.3f ms, "
                    "through the transport %.3f ms (x%.2f)\n",
            kSmallRounds, directSetup, proxiedSetup, proxiedSetup / directSetup);
        std::printf("first download through the transport, with the name lookup: %.3f ms\n",
            cold.elapsedNs / 1e6);
        std::printf("%lld MiB download, median of %d: direct %.0f MiB/s, through the transport "
                    "%.0f MiB/s (x%.2f)\n",
            kLargeBytes / 1048576, kLargeRounds, directRate, proxiedRate, proxiedRate / directRate);
        std::fflush(stdout);
    }
};

QTEST_GUILESS_MAIN(BenchSocks5Transport)
#include "bench_socks5transport.moc"
