#include "logArchive.h"

#include "logger/encryptedLogStore.h"
#include "logger/nativeLogCapture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>

#include <array>
#include <cstring>
#include <sodium.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kArchiveLockWait = 2s;
constexpr int kBlockSize = 512;
constexpr int kNameFieldSize = 100;
constexpr qsizetype kMinSealedBytes = crypto_box_SEALBYTES;

struct ArchiveMember {
    QString name;
    QByteArray content;
};

const QRegularExpression &keyIdPattern()
{
    // Anchored to the whole text: "$" alone would also accept a trailing line
    // feed.
    static const auto *pattern = new QRegularExpression(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{16}")));
    return *pattern;
}

// The gzip trailer's CRC-32 (polynomial 0xEDB88320, reflected).
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void appendLittleEndian32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// `value` as `digits` octal digits with leading zeros.
QByteArray octal(qint64 value, int digits)
{
    return QByteArray::number(value, 8).rightJustified(digits, '0');
}

void putField(QByteArray &header, int offset, const QByteArray &value)
{
    std::memcpy(header.data() + offset, value.constData(), size_t(value.size()));
}

QByteArray tarHeader(const ArchiveMember &member)
{
    QByteArray header(kBlockSize, '\0');
    putField(header, 0, member.name.toUtf8().left(kNameFieldSize - 1));
    putField(header, 100, "0000644");
    putField(header, 108, "0000000");
    putField(header, 116, "0000000");
    putField(header, 124, octal(member.content.size(), 11));
    putField(header, 136, octal(QDateTime::currentSecsSinceEpoch(), 11));
    putField(header, 148, "        ");
    header[156] = '0';
    putField(header, 257, QByteArray("ustar", 6));
    putField(header, 263, "00");
    quint32 sum = 0;
    for (const char byte : std::as_const(header))
        sum += quint8(byte);
    putField(header, 148, octal(sum, 6) + QByteArray("\0 ", 2));
    return header;
}

QByteArray tarArchive(const QList<ArchiveMember> &members)
{
    QByteArray archive;
    for (const ArchiveMember &member : members) {
        archive += tarHeader(member);
        archive += member.content;
        const qsizetype tail = member.content.size() % kBlockSize;
        if (tail != 0)
            archive += QByteArray(kBlockSize - tail, '\0');
    }
    archive += QByteArray(2 * kBlockSize, '\0');
    return archive;
}

// A gzip member around zlib's default-level deflate stream of `data`.
QByteArray gzip(const QByteArray &data)
{
    // qCompress: 4-byte length, then the zlib stream (2-byte header, raw
    // deflate, 4-byte Adler-32).
    const QByteArray zlib = qCompress(data, -1);
    if (zlib.size() < 4 + 2 + 4)
        return {};
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += zlib.mid(6, zlib.size() - 6 - 4);
    appendLittleEndian32(out, crc32(data));
    appendLittleEndian32(out, quint32(data.size()));
    return out;
}

// The header and accepted records of one candidate file, or empty.
QByteArray acceptedContent(const QString &path, const QString &source)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxLogFileSize)
        return {};
    const QByteArray header(encryptedLogHeader.data(), qsizetype(encryptedLogHeader.size()));
    if (file.readLine() != header)
        return {};
    QByteArray content = header;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.isEmpty() || !line.endsWith('\n'))
            break;
        if (isArchivableRecordLine(line, source))
            content += line;
    }
    return content.size() > header.size() ? content : QByteArray();
}

// Reads the members while this process and any other writer are kept off the
// files. Empty when the files cannot be made complete first.
QList<ArchiveMember> collectMembers()
{
    LogStoreState &state = logStore();
    const std::lock_guard lock(state.mutex);
    // This thread now holds the store's mutex: anything it logs from here on
    // (a Qt warning raised while the files are read, say) must be dropped,
    // not wait for the mutex it already holds.
    const LogStoreReentryGuard reentry;
    logDirectory(state);
    if (state.directory.isEmpty())
        return {};
    const UniqueFd fileLock = lockLogFiles(state.directory, kArchiveLockWait);
    if (!fileLock.isValid())
        return {};
    writePendingLogRecords(state);
    if (!state.pending.isEmpty() || state.droppedRecords > 0)
        return {};

    QList<ArchiveMember> members;
    for (size_t i = 0; i < logSources.size(); ++i) {
        const QString name = logFileNames[i];
        const QString source = logSources[i];
        for (const QString &candidate : {name + QStringLiteral(".1"), name}) {
            const QByteArray content = acceptedContent(state.directory + u'/' + candidate, source);
            if (!content.isEmpty())
                members.append({candidate, content});
        }
    }
    return members;
}

} // namespace

bool isArchivableRecordLine(const QByteArray &line, const QString &source)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject record = document.object();
    if (record.size() != 3 || record.value(u"source").toString() != source)
        return false;
    if (!keyIdPattern().match(record.value(u"key_id").toString()).hasMatch())
        return false;
    QByteArray sealed;
    return decodeCanonicalBase64(record.value(u"data").toString().toLatin1(), sealed)
        && sealed.size() >= kMinSealedBytes;
}

QByteArray buildLogArchive()
{
    flushNativeCaptures();
    const QList<ArchiveMember> members = collectMembers();
    if (members.isEmpty())
        return {};
    return gzip(tarArchive(members));
}
