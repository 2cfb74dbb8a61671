#include "logTestKey.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

// Prints "<source>: <message>" for every record of each file given, and a
// note on stderr for a foreign header or lines the test key cannot open.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList files = app.arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: korvanta-logdecrypt <log file>...\n");
        return 2;
    }
    int status = 0;
    for (const QString &path : files) {
        const LogTestKey::OpenedLog log = LogTestKey::readLogFile(path);
        if (!log.headerOk) {
            std::fprintf(stderr, "%s: not an encrypted log file\n", qPrintable(path));
            status = 1;
            continue;
        }
        for (const QJsonObject &record : log.records) {
            const QByteArray line = record.value(u"source").toString().toUtf8() + ": "
                + record.value(u"message").toString().toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        if (log.unreadableLines > 0) {
            std::fprintf(stderr, "%s: %d lines not sealed to the test key\n", qPrintable(path),
                log.unreadableLines);
            status = 1;
        }
    }
    return status;
}
