#include "encryptedLogStore.h"

// The sealed, rotating store is not in place yet; records are dropped.
void appendLogRecord(const char *, const QString &) { }

void flushEncryptedLogs() { }
