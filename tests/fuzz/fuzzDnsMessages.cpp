#include "dns/dnsMessage.h"

#include <cstddef>
#include <cstdint>

// DNS responses as they arrive from the network: checked against the
// question they carry themselves (so that the answer records are read too)
// and against another one, every name in the message read on its own, and
// the bytes taken as a host name to normalise. Nothing may crash, leak or hang.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint16 id = size >= 2 ? quint16((data[0] << 8) | data[1]) : 0;

    QString asked = QStringLiteral("example.com");
    quint16 type = Dns::kTypeA;
    qsizetype position = Dns::kHeaderSize;
    QString questionName;
    if (readDnsName(message, position, questionName) && position + 2 <= message.size()) {
        asked = questionName;
        type = quint16((quint8(message.at(position)) << 8) | quint8(message.at(position + 1)));
    }
    parseDnsMessage(message, id, asked, type);
    parseDnsMessage(message, id, QStringLiteral("example.com"), Dns::kTypeAaaa);

    for (qsizetype start = 0; start < qMin<qsizetype>(message.size(), 64); ++start) {
        qsizetype at = start;
        QString name;
        readDnsName(message, at, name);
    }

    const QString normalised = normalizeHostName(QString::fromUtf8(message));
    if (normalised.size() > Dns::kMaxNameBytes)
        __builtin_trap();
    if (!normalised.isEmpty())
        buildDnsQuery(id, normalised, type);
    return 0;
}
