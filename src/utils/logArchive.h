#pragma once

#include <QByteArray>
#include <QString>

// Packs the encrypted log files into one gzip-compressed ustar archive for
// upload, entirely in memory. Everything logged so far (including what was
// written to standard output and standard error) is written to the files
// first; the records stay sealed, and only complete, well-formed record lines
// of the right source are kept. Returns an empty array when there is nothing
// to upload or any step fails. Runs on the caller's thread and may hold it
// for up to about 4 s.
QByteArray buildLogArchive();

// True when `line` (with its line feed) is a record line of `source`: a JSON
// object of exactly "data", "key_id" and "source", with a 16-digit lowercase
// hex key id and canonical Base64 data of at least one sealed box's overhead.
bool isArchivableRecordLine(const QByteArray &line, const QString &source);
