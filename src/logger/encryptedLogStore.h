#pragma once

#include <QString>

// The single entry into the encrypted log store. `source` is one of "app",
// "kernel", "stdout" or "stderr". The record is redacted and sealed on the
// calling thread and queued; it is written as soon as the log directory is
// known and the log files are free. Never throws; may drop the record.
void appendLogRecord(const char *source, const QString &message);

// Writes what is queued once the log directory is known.
void flushEncryptedLogs();
