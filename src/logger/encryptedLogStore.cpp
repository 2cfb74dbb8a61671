/*
 * Turns each log message into a redacted, sealed JSON line and appends it to one encrypted file
 * per source, under a process-wide mutex and a cross-process file lock. appendLogRecord seals on
 * the calling thread, queues the line in LogStoreState and, once a log directory is known, writes
 * the queue oldest first. flushEncryptedLogs resolves that directory and writes with a longer wait
 * for the lock. Records that cannot be sealed or that overflow the queue are counted, and the next
 * write pass puts a dropped-records report at the queue's front.
 */
#include "encryptedLogStore.h"

#include "buildConfig.h"
#include "logRedaction.h"
#include "sealedBoxMaker.h"
#include "platform/lockFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <sodium.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Messages longer than this many UTF-16 units are cut and marked with kTruncatedSuffix, which
// bounds the size of each sealed line.
constexpr qsizetype kMaxMessageUnits = 65536;
constexpr auto kTruncatedSuffix = " [record truncated]";
// After each append, oldest records are dropped until pendingBytes is within this or the queue is
// empty.
constexpr qint64 kMaxQueueBytes = 1048576;
// An append waits only briefly for the file lock, so a logging statement does not stall; a flush
// waits longer.
constexpr auto kAppendLockWait = 50ms;
constexpr auto kFlushLockWait = 2s;
constexpr auto kDroppedReport =
    "[Logging]: dropped %1 records while encrypted storage was unavailable";
// Carried only inside the sealed plaintext, not on the outer line.
constexpr int kRecordVersion = 1;

// Files of an earlier, readable format; removed at every write pass.
constexpr std::array<QLatin1StringView, 4> kLegacyFileNames = {QLatin1StringView("log.txt"),
    QLatin1StringView("kernel.log"), QLatin1StringView("stdout.log"),
    QLatin1StringView("stderr.log")};

thread_local bool insideLogStore = false;

QByteArray headerBytes()
{
    return QByteArray(encryptedLogHeader.data(), qsizetype(encryptedLogHeader.size()));
}

// Index into logSources, which also indexes logFileNames; -1 for any other name, including the
// empty name that appendLogRecord makes from a null source.
int sourceIndex(const QString &source)
{
    for (size_t i = 0; i < logSources.size(); ++i) {
        if (source == logSources[i])
            return int(i);
    }
    return -1;
}

// libsodium and the recipient key, checked once: a key that is missing, of
// the wrong size or id, or of small order would seal records nobody can
// open, so every record is refused instead.
struct RecipientKey {
    bool usable = false;
    QByteArray key;
    QString keyId;
    SealedBoxMaker *boxes = nullptr;
};

// Each failed check returns early and leaves usable false for the rest of the process, since
// call_once does not run the checks again.
const RecipientKey &recipientKey()
{
    static std::once_flag once;
    static auto *state = new RecipientKey;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            return;
        const QByteArray key = logRecipientPublicKey();
        if (key.size() != crypto_box_PUBLICKEYBYTES)
            return;
        const QString id = logKeyId(key);
        if (id != BuildConfig::logRecipientKeyId())
            return;
        unsigned char scalar[crypto_scalarmult_SCALARBYTES] = {};
        scalar[0] = 9;
        unsigned char product[crypto_scalarmult_BYTES];
        // crypto_scalarmult returns nonzero when its result is all zero, as it is for a
        // small-order public key, and the key is then refused.
        const int smallOrder = crypto_scalarmult(
            product, scalar, reinterpret_cast<const unsigned char *>(key.constData()));
        sodium_memzero(scalar, sizeof scalar);
        sodium_memzero(product, sizeof product);
        if (smallOrder != 0)
            return;
        state->key = key;
        state->keyId = id;
        state->boxes = new SealedBoxMaker(key);
        state->usable = true;
    });
    return *state;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Keeps pendingBytes equal to the total size of the queued lines; only a dropped-records report
// goes to the front.
void enqueue(LogStoreState &state, PendingLogRecord record, bool atFront)
{
    state.pendingBytes += record.line.size();
    if (atFront)
        state.pending.prepend(std::move(record));
    else
        state.pending.append(std::move(record));
}

// Removes the oldest queued record and counts what is lost: the record, or
// the records that a queued dropped-records report stood for.
void dropOldestRecord(LogStoreState &state)
{
    state.pendingBytes -= state.pending.constFirst().line.size();
    state.pending.removeFirst();
    // If a report standing for 5 lost records is at the front and falls off, droppedRecords grows
    // by 5, not 1.
    state.droppedRecords += state.queuedDropReport > 0 ? state.queuedDropReport : 1;
    state.queuedDropReport = 0;
}

// Appends `record` to the file of its source, rotating a full or damaged file
// to ".1" first. Returns false when the pass must end.
bool writeRecord(const QString &directory, int index, const QByteArray &record)
{
    const QByteArray header = headerBytes();
    const QString path = directory + u'/' + logFileNames[size_t(index)];
    UniqueFd file = openLogFile(path);
    if (!file.isValid())
        return false;

    // Seeking to the end gives the size and also places the offset where the appends below write.
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    bool rotate = true;
    QByteArray prefix;
    // A file is kept only when it starts with the header, ends with a line feed and has room: a
    // 2097000-byte file cannot take a 200-byte record (2097200 > maxLogFileSize), so it is
    // rotated.
    if (size >= off_t(header.size())) {
        const bool intact = readBytesAt(file.get(), 0, header.size()) == header
            && readBytesAt(file.get(), size - 1, 1) == "\n";
        if (intact && size + record.size() <= maxLogFileSize)
            rotate = false;
    } else if (size == 0 && record.size() <= maxLogFileSize) {
        rotate = false;
        prefix = header;
    }

    if (rotate) {
        // The descriptor is closed before the rename; an existing ".1" is removed first, and a
        // missing one is not an error.
        file.reset();
        const QByteArray current = QFile::encodeName(path);
        const QByteArray older = QFile::encodeName(path + QStringLiteral(".1"));
        if (::unlink(older.constData()) != 0 && errno != ENOENT)
            return false;
        if (::rename(current.constData(), older.constData()) != 0)
            return false;
        file = openLogFile(path);
        if (!file.isValid())
            return false;
        prefix = header;
    }
    if (!prefix.isEmpty() && !writeAllBytes(file.get(), prefix))
        return false;
    return writeAllBytes(file.get(), record);
}

} // namespace

LogStoreReentryGuard::LogStoreReentryGuard() : m_previous(insideLogStore)
{
    insideLogStore = true;
}

LogStoreReentryGuard::~LogStoreReentryGuard()
{
    insideLogStore = m_previous;
}

LogStoreState &logStore()
{
    static auto *state = new LogStoreState;
    return *state;
}

void logDirectory(LogStoreState &state)
{
    if (!state.directory.isEmpty() || !QCoreApplication::instance())
        return;
    if (QCoreApplication::organizationName().isEmpty()
        || QCoreApplication::applicationName().isEmpty())
        return;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!path.isEmpty() && QDir().mkpath(path))
        state.directory = path;
}

UniqueFd openLogFile(const QString &path)
{
    return openPrivateFile(path);
}

UniqueFd lockLogFiles(const QString &directory, std::chrono::milliseconds limit)
{
    UniqueFd lock = openLogFile(directory + u'/' + logLockFileName);
    if (lock.isValid() && !LockFile::lockExclusiveWithin(lock.get(), limit))
        lock.reset();
    return lock;
}

void writePendingLogRecords(LogStoreState &state)
{
    // Runs on every pass, so legacy files that reappear are removed again.
    for (QLatin1StringView legacy : kLegacyFileNames)
        QFile::remove(state.directory + u'/' + legacy);

    // A report still queued from a failed pass is taken off and its count returned, then replaced
    // by one report with the new total.
    if (state.droppedRecords > 0) {
        if (state.queuedDropReport > 0)
            dropOldestRecord(state);
        const QByteArray report = makeEncryptedLogRecord(
            QStringLiteral("app"), QString::fromLatin1(kDroppedReport).arg(state.droppedRecords));
        if (!report.isEmpty()) {
            // At the front, the report is written before the records that came after the loss.
            enqueue(state, {QStringLiteral("app"), report}, true);
            state.queuedDropReport = state.droppedRecords;
            state.droppedRecords = 0;
        }
    }

    while (!state.pending.isEmpty()) {
        const PendingLogRecord &record = state.pending.constFirst();
        const int index = sourceIndex(record.source);
        // A record with an unknown source, or one too large even for a fresh file with its header,
        // ends the pass and stays at the front with everything behind it.
        if (index < 0 || record.line.size() + qint64(encryptedLogHeader.size()) > maxLogFileSize)
            return;
        if (!writeRecord(state.directory, index, record.line))
            return;
        state.pendingBytes -= record.line.size();
        state.pending.removeFirst();
        // If a report was queued it was the first record written, so its count is settled.
        state.queuedDropReport = 0;
    }
}

QByteArray logRecipientPublicKey()
{
    static std::once_flag once;
    static auto *key = new QByteArray;
    std::call_once(once, [] {
        QByteArray decoded;
        // On a decoding failure the key stays empty, and recipientKey then refuses it on size.
        if (decodeCanonicalBase64(BuildConfig::logRecipientPublicKey().toLatin1(), decoded))
            *key = decoded;
    });
    return *key;
}

QString logKeyId(const QByteArray &key)
{
    // Sixteen hex digits cover the first 8 bytes of the digest.
    return QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

bool decodeCanonicalBase64(const QByteArray &text, QByteArray &decoded)
{
    const auto result =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding and comparing refuses any text with more than one spelling of the same bytes,
    // such as input without padding.
    if (!result || result.decoded.toBase64() != text)
        return false;
    decoded = result.decoded;
    return true;
}

QByteArray makeEncryptedLogRecord(const QString &source, const QString &message)
{
    // An unknown source is refused before any key work.
    if (sourceIndex(source) < 0)
        return {};
    const RecipientKey &recipient = recipientKey();
    if (!recipient.usable)
        return {};

    // Redaction sees the whole message before it is cut, so the length limit applies to the
    // redacted text.
    QString text = redactLogText(message);
    if (text.size() > kMaxMessageUnits)
        text = text.left(kMaxMessageUnits) + QLatin1StringView(kTruncatedSuffix);

    // The outer line repeats key_id and source in clear beside the Base64 ciphertext.
    const QByteArray plaintext = compactJson({
        {QStringLiteral("key_id"), recipient.keyId},
        {QStringLiteral("message"), text},
        {QStringLiteral("source"), source},
        {QStringLiteral("version"), kRecordVersion},
    });

    const QByteArray sealed = recipient.boxes->seal(plaintext);
    if (sealed.isEmpty())
        return {};

    return compactJson({
               {QStringLiteral("data"), QString::fromLatin1(sealed.toBase64())},
               {QStringLiteral("key_id"), recipient.keyId},
               {QStringLiteral("source"), source},
           })
        + '\n';
}

void appendLogRecord(const char *source, const QString &message)
{
    // A log statement raised from inside the store on this thread is dropped rather than taking
    // the mutex that this thread may already hold.
    if (insideLogStore)
        return;
    const LogStoreReentryGuard guard;
    try {
        const QString sourceName = QString::fromLatin1(source ? source : "");
        QByteArray record = makeEncryptedLogRecord(sourceName, message);

        LogStoreState &state = logStore();
        // Sealing happens before the mutex, so the lock is held only for queueing and writing.
        const std::lock_guard lock(state.mutex);
        // A record that cannot be made is counted for the next dropped-records report.
        if (record.isEmpty())
            ++state.droppedRecords;
        else
            enqueue(state, {sourceName, std::move(record)}, false);

        // Until flushEncryptedLogs finds a directory, records only accumulate, bounded by the trim
        // below.
        if (!state.directory.isEmpty()) {
            const UniqueFd fileLock = lockLogFiles(state.directory, kAppendLockWait);
            if (fileLock.isValid())
                writePendingLogRecords(state);
        }

        // Trimming after the pass drops only what could not be written.
        while (state.pendingBytes > kMaxQueueBytes && !state.pending.isEmpty())
            dropOldestRecord(state);
    } catch (...) {
        // The store never lets an error reach the statement that logged.
    }
}

void flushEncryptedLogs()
{
    if (insideLogStore)
        return;
    const LogStoreReentryGuard guard;
    try {
        LogStoreState &state = logStore();
        const std::lock_guard lock(state.mutex);
        // A no-op once the directory is set, or while there is no application object with both
        // names.
        logDirectory(state);
        if (state.directory.isEmpty())
            return;
        // The lock is released when fileLock leaves scope, after the pass.
        const UniqueFd fileLock = lockLogFiles(state.directory, kFlushLockWait);
        if (fileLock.isValid())
            writePendingLogRecords(state);
    } catch (...) {
    }
}
