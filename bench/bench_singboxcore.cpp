// What running the proxy core through its library's entry points costs (as
// korvanta-core runs it), next to running the same configuration with the
// `sing-box run` command:
//  - time from handing over the configuration until the core runs
//    (singbox_start_config to status 2; process spawn to the Clash API
//    accepting connections for the command);
//  - resident memory with the core running (what the core adds to this
//    process; the whole resident set of the command).
// Prints medians and their ratios; asserts nothing about them.
#include "benchFigures.h"
#include "benchMode.h"
#include "singBoxPeer.h"
#include "singbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using BenchFigures::median;

namespace {

const int runs = BenchMode::rounds(10);
constexpr qint64 readyTimeoutMs = 20000;

QString takeCoreString(char *text)
{
    // The deleter hands the core's string back to singbox_free_string when owner leaves scope; a
    // unique_ptr never calls its deleter on null. A null pointer becomes the text "<null>", so
    // callers that treat any non-empty text as an error treat null as a failure too.
    std::unique_ptr<char, decltype(&singbox_free_string)> owner(text, &singbox_free_string);
    return text ? QString::fromUtf8(text) : QStringLiteral("<null>");
}

// VmRSS of /proc/<pid>/status in KiB, 0 when unreadable.
qint64 residentKiB(const QString &pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QJsonObject benchConfig(quint16 mixedPort, quint16 controllerPort, const QJsonObject &peerOutbound)
{
    // The selector "proxy" starts on the outbound tagged "peer", so peerOutbound must carry that
    // tag; main gets it from clientOutbound("peer"). Each call makes a new Clash API secret.
    return QJsonObject {{QStringLiteral("log"),
                            QJsonObject {{QStringLiteral("level"), QStringLiteral("warn")},
                                {QStringLiteral("output"), QStringLiteral("stdout")}}},
        {QStringLiteral("inbounds"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("mixed")},
                {QStringLiteral("tag"), QStringLiteral("mixed-in")},
                {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("listen_port"), mixedPort}}}},
        {QStringLiteral("outbounds"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("selector")},
                            {QStringLiteral("tag"), QStringLiteral("proxy")},
                            {QStringLiteral("outbounds"),
                                QJsonArray {QStringLiteral("peer"), QStringLiteral("direct")}},
                            {QStringLiteral("default"), QStringLiteral("peer")}},
                peerOutbound,
                QJsonObject {{QStringLiteral("type"), QStringLiteral("direct")},
                    {QStringLiteral("tag"), QStringLiteral("direct")}}}},
        {QStringLiteral("route"), QJsonObject {{QStringLiteral("final"), QStringLiteral("proxy")}}},
        {QStringLiteral("experimental"),
            QJsonObject {
                {QStringLiteral("cache_file"), QJsonObject {{QStringLiteral("enabled"), false}}},
                {QStringLiteral("clash_api"),
                    QJsonObject {{QStringLiteral("external_controller"),
                                     QStringLiteral("127.0.0.1:%1").arg(controllerPort)},
                        {QStringLiteral("secret"), QUuid::createUuid().toString(QUuid::Id128)}}}}}};
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The socket is closed when it goes out of scope. A failed attempt returns within 50 ms, so
    // the polling loop re-checks its deadline and the process state at least that often.
    return socket.waitForConnected(50);
}

struct Sample {
    double startMs = 0;
    // In-process runs store the growth over this process's baseline; command runs store the
    // child's whole resident set.
    qint64 residentKiB = 0;
};

bool measureInProcess(
    const QJsonObject &peerOutbound, std::vector<Sample> *samples, qint64 *baselineKiB)
{
    *baselineKiB = residentKiB(QStringLiteral("self"));
    for (int run = 0; run < runs; ++run) {
        // Each run asks for fresh ports, so a run does not depend on the previous core having let
        // go of its listeners.
        const QByteArray config =
            QJsonDocument(benchConfig(freeLoopbackPort(), freeLoopbackPort(), peerOutbound))
                .toJson(QJsonDocument::Compact);
        QElapsedTimer timer;
        // The timer starts before the configuration is handed over, so parsing and setup inside
        // the core count toward the start time.
        timer.start();
        const QString error = takeCoreString(singbox_start_config(config.constData()));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(error));
            return false;
        }
        int status = singbox_status(nullptr, 0);
        while (status != SINGBOX_STATUS_RUNNING && timer.elapsed() < readyTimeoutMs) {
            if (status == SINGBOX_STATUS_FAILED) {
                std::fprintf(stderr, "the core failed to start\n");
                return false;
            }
            // Polls the status every 100 µs until it reports running, reports failed, or
            // readyTimeoutMs has passed since the start call.
            QThread::usleep(100);
            status = singbox_status(nullptr, 0);
        }
        const double elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        if (status != SINGBOX_STATUS_RUNNING)
            return false;
        samples->push_back({elapsedMs, residentKiB(QStringLiteral("self")) - *baselineKiB});
        // Stopping after each sample means every run starts the core from the stopped state.
        const QString stopError = takeCoreString(stop());
        if (!stopError.isEmpty()) {
            std::fprintf(stderr, "stop failed: %s\n", qPrintable(stopError));
            return false;
        }
    }
    return true;
}

bool measureCommand(const QJsonObject &peerOutbound, std::vector<Sample> *samples)
{
    // One temporary directory holds every run's file as config-<run>.json; it and its files are
    // removed when it goes out of scope.
    QTemporaryDir dir;
    for (int run = 0; run < runs; ++run) {
        const quint16 controllerPort = freeLoopbackPort();
        const QString path = dir.filePath(QStringLiteral("config-%1.json").arg(run));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(
                   QJsonDocument(benchConfig(freeLoopbackPort(), controllerPort, peerOutbound))
                       .toJson())
                < 0)
            return false;
        file.close();

        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        // Timed from before the spawn, so the figure includes starting the process, parsing the
        // file and bringing up the Clash API. Only the controller port is probed for readiness.
        process.start(
            SingBoxPeer::commandPath(), {QStringLiteral("run"), QStringLiteral("-c"), path});
        bool ready = false;
        // Stops on readiness, on the timeout, or as soon as the child exits, so a child that dies
        // early is not polled for the full 20 s.
        while (
            !ready && timer.elapsed() < readyTimeoutMs && process.state() != QProcess::NotRunning)
            ready = acceptsConnections(controllerPort);
        const double elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        if (ready)
            samples->push_back({elapsedMs, residentKiB(QString::number(process.processId()))});
        // The child is stopped whether or not it got ready, and waited for up to ten seconds,
        // before the next run or a failed return.
        process.terminate();
        process.waitForFinished(10000);
        if (!ready) {
            std::fprintf(stderr, "sing-box run did not get ready\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    SingBoxPeer peer;
    QString peerError;
    if (!peer.start(SingBoxPeer::Protocol::Vless, &peerError)) {
        std::fprintf(stderr, "peer: %s\n", qPrintable(peerError));
        return 1;
    }
    const QJsonObject peerOutbound = peer.clientOutbound(QStringLiteral("peer"));

    std::vector<Sample> inProcess;
    std::vector<Sample> command;
    qint64 baselineKiB = 0;
    // The command runs only after every in-process run has succeeded; either failure ends the
    // program with 1 and prints nothing further.
    if (!measureInProcess(peerOutbound, &inProcess, &baselineKiB)
        || !measureCommand(peerOutbound, &command))
        return 1;

    auto startTimes = [](const std::vector<Sample> &samples) {
        std::vector<double> values;
        for (const Sample &sample : samples)
            values.push_back(sample.startMs);
        return median(values);
    };
    auto residentMiB = [](const std::vector<Sample> &samples) {
        std::vector<double> values;
        for (const Sample &sample : samples)
            values.push_back(double(sample.residentKiB) / 1024);
        return median(values);
    };
    const double inProcessStart = startTimes(inProcess);
    const double commandStart = startTimes(command);
    const double inProcessResident = residentMiB(inProcess);
    const double commandResident = residentMiB(command);

    std::printf("proxy core benchmark, sing-box %s, median of %d runs each\n",
        KORVANTA_SINGBOX_VERSION, runs);
    // Each ratio is library over command: above 1 means the in-process start took longer or added
    // more memory than the separate process held.
    std::printf("  start to running:  singbox.so %8.2f ms   sing-box run %8.2f ms   ratio %.2f\n",
        inProcessStart, commandStart, inProcessStart / commandStart);
    // The in-process figure is printed with a plus sign because it is growth over the baseline,
    // which is shown at the end of the line.
    std::printf("  resident memory:   singbox.so +%7.1f MiB   sing-box run %7.1f MiB   ratio %.2f"
                "   (this process before the first start: %.1f MiB)\n",
        inProcessResident, commandResident, inProcessResident / commandResident,
        double(baselineKiB) / 1024);
    return 0;
}
