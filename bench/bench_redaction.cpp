#include "benchMode.h"
#include "logger/logRedaction.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

// Redaction cost per log line with the registered values of a few outbounds
// (30 values) and of many (3,000): the values are matched in one pass, so the
// ratio of the two should stay near 1 (goal: at most 2).
namespace {

const int kLines = BenchMode::either(20000, 200);

QStringList typicalLines()
{
    QStringList lines;
    for (int i = 0; i < kLines; ++i) {
        lines.append(
            QStringLiteral("[2026-01-02T13:45:07.%1Z pid=4242] [/src/service/service.cpp:412] "
                           "[void service::onStatus()]: [Service][Connected]: outbound node-%2 "
                           "via edge-%3.example.test ok")
                .arg(i % 1000, 3, 10, QLatin1Char('0'))
                .arg(i % 97)
                .arg(i % 13));
    }
    return lines;
}

// Each outbound brings a server, a password and a uuid, as a built
// configuration registers them.
void registerOutbounds(int from, int to)
{
    QJsonArray outbounds;
    for (int i = from; i < to; ++i)
        outbounds.append(QJsonObject {
            {QStringLiteral("server"), QStringLiteral("srv-%1.example.net").arg(i)},
            {QStringLiteral("password"), QStringLiteral("pw-%1-Zk3qT9vLx2").arg(i)},
            {QStringLiteral("uuid"), QStringLiteral("6f1e2d3c-4b5a-6978-8796-%1").arg(i, 12, 10,
                QLatin1Char('0'))},
        });
    registerSensitiveValues(outbounds);
}

double microsecondsPerLine(const QStringList &lines)
{
    redactLogText(lines.first()); // builds the matcher for the current set
    QElapsedTimer timer;
    timer.start();
    qsizetype sink = 0;
    for (const QString &line : lines)
        sink += redactLogText(line).size();
    const double elapsed = double(timer.nsecsElapsed()) / 1000.0;
    return sink > 0 ? elapsed / double(lines.size()) : 0.0;
}

} // namespace

int main()
{
    const QStringList lines = typicalLines();
    registerOutbounds(0, 10);
    const double few = microsecondsPerLine(lines);
    registerOutbounds(10, 1000);
    const double many = microsecondsPerLine(lines);

    std::printf("lines: %d of about %lld characters\n", kLines,
        static_cast<long long>(lines.first().size()));
    std::printf("30 registered values:    %8.2f us/line (baseline)\n", few);
    std::printf("3,000 registered values: %8.2f us/line  ratio %.2f (goal: at most 2)\n", many,
        many / few);
    return 0;
}
