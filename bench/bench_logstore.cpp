#include "benchMode.h"
#include "logger/encryptedLogStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <sodium.h>

// Sealed records per second for typical 120-byte log lines, next to bare
// crypto_box_seal calls on the same lines: what redaction, the record's JSON
// and Base64, and the file writes cost on top of the seal. The store makes
// the ephemeral keys of its seals on a worker thread as well as on the
// thread that logs (see logger/sealedBoxMaker.h), so with a second core it
// can outpace the bare seals on one thread.
namespace {

const int kLines = BenchMode::either(20000, 200);

QStringList typicalLines()
{
    QStringList lines;
    for (int i = 0; i < kLines; ++i) {
        QString line =
            QStringLiteral("[2026-01-02T13:45:07.%1Z pid=4242] [/src/service/service.cpp:412] "
                           "[void service::onStatus()]: [Service][Connected]: ok")
                .arg(i % 1000, 3, 10, QLatin1Char('0'));
        line = line.leftJustified(120, u'.', true);
        lines.append(line);
    }
    return lines;
}

template<typename Work>
double perSecond(Work work)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i)
        work(i);
    return kLines * 1e9 / double(qMax<qint64>(timer.nsecsElapsed(), 1));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    QCoreApplication app(argc, argv);
    flushEncryptedLogs();
    if (sodium_init() < 0 || logStore().directory.isEmpty())
        return 1;
    const QStringList lines = typicalLines();
    const QByteArray key = logRecipientPublicKey();
    if (makeEncryptedLogRecord(QStringLiteral("app"), lines.first()).isEmpty())
        return 2;

    QList<QByteArray> utf8;
    for (const QString &line : lines)
        utf8.append(line.toUtf8());
    QByteArray sealed(utf8.first().size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    const double raw = perSecond([&](int i) {
        crypto_box_seal(reinterpret_cast<unsigned char *>(sealed.data()),
            reinterpret_cast<const unsigned char *>(utf8.at(i).constData()),
            static_cast<unsigned long long>(utf8.at(i).size()),
            reinterpret_cast<const unsigned char *>(key.constData()));
    });
    const double records =
        perSecond([&](int i) { makeEncryptedLogRecord(QStringLiteral("app"), lines.at(i)); });
    const double stored = perSecond([&](int i) { appendLogRecord("app", lines.at(i)); });

    std::printf("lines: %d of %lld bytes\n", kLines, static_cast<long long>(utf8.first().size()));
    std::printf("raw crypto_box_seal:        %10.0f /s (baseline)\n", raw);
    std::printf("record built (redact+seal): %10.0f /s  ratio %.2f\n", records, raw / records);
    std::printf("record appended to file:    %10.0f /s  ratio %.2f\n", stored, raw / stored);
    return 0;
}
