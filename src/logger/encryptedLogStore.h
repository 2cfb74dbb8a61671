#pragma once

#include "utils/fileIo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <mutex>
#include <string_view>

// The single entry into the encrypted log store. `source` is one of "app",
// "kernel", "stdout" or "stderr". The record is redacted and sealed on the
// calling thread and queued; it is written as soon as the log directory is
// known and the log files are free. Never throws; may drop the record.
void appendLogRecord(const char *source, const QString &message);

// Resolves the log directory if it can and writes the queue, waiting up to 2 s
// for the file lock. Never throws.
void flushEncryptedLogs();

// ---- Shared with the upload archive -------------------------------------

// Log sources and their files, in the same order.
inline constexpr std::array<QLatin1StringView, 4> logSources = {QLatin1StringView("app"),
    QLatin1StringView("kernel"), QLatin1StringView("stdout"), QLatin1StringView("stderr")};
inline constexpr std::array<QLatin1StringView, 4> logFileNames = {QLatin1StringView("log.txt.enc"),
    QLatin1StringView("kernel.log.enc"), QLatin1StringView("stdout.log.enc"),
    QLatin1StringView("stderr.log.enc")};

// The first line of every log file.
inline constexpr std::string_view encryptedLogHeader =
    "{\"format\":\"kelvo-encrypted-log\",\"version\":1}\n";

// The lock file that every writer of the log files holds while it writes.
inline constexpr QLatin1StringView logLockFileName("encrypted-logs.lock");

inline constexpr qint64 maxLogFileSize = 2097152;

struct PendingLogRecord {
    QString source;
    QByteArray line; // the finished record line, line feed included
};

struct LogStoreState {
    std::mutex mutex; // guards every field and every write to the log files
    QString directory; // empty until known
    QList<PendingLogRecord> pending; // oldest first
    qint64 pendingBytes = 0;
    qint64 droppedRecords = 0;
    // The count carried by the dropped-records report at the front of
    // `pending`, 0 when none is queued. A report that could not be written
    // yet is replaced by one with the new total, and one that falls off the
    // queue gives its count back, so that no failed pass loses the count.
    qint64 queuedDropReport = 0;
};

// The process-wide store, created on first use and never destroyed, so that
// messages logged during static destruction stay safe.
LogStoreState &logStore();

// Resolves and remembers the log directory (the application data location)
// once an application object with organisation and application names
// exists. The caller holds the store's mutex.
void logDirectory(LogStoreState &state);

// Opens a log file read-write, creating it with mode 0600, close-on-exec.
UniqueFd openLogFile(const QString &path);

// Opens the lock file of `directory` and takes its flock within `limit`;
// returns an invalid descriptor when it cannot.
UniqueFd lockLogFiles(const QString &directory, std::chrono::milliseconds limit);

// One write pass over the queue. The caller holds the store's mutex and the
// file lock.
void writePendingLogRecords(LogStoreState &state);

// One sealed record line for `source`, or empty on any failure.
QByteArray makeEncryptedLogRecord(const QString &source, const QString &message);

// The recipient key decoded from its built-in Base64 text (empty when the
// text is not strict Base64), and the id of a key: the first 16 lowercase hex
// digits of its SHA-256.
QByteArray logRecipientPublicKey();
QString logKeyId(const QByteArray &key);

// Decodes standard padded Base64, refusing anything that would not encode
// back to exactly the same text.
bool decodeCanonicalBase64(const QByteArray &text, QByteArray &decoded);

// Marks this thread as being inside the store for the life of the object, so
// that anything logged meanwhile on this thread is dropped instead of waiting
// for the store's mutex that this thread may hold.
class LogStoreReentryGuard {
public:
    LogStoreReentryGuard();
    ~LogStoreReentryGuard();
    LogStoreReentryGuard(const LogStoreReentryGuard &) = delete;
    LogStoreReentryGuard &operator=(const LogStoreReentryGuard &) = delete;

    // True when the thread was already inside the store.
    bool nested() const { return m_previous; }

private:
    bool m_previous;
};
