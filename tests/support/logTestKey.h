#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The key pair that test builds seal their logs to. Its public half and id
// reach the client through the test-seam environment (set for every test by
// korvanta_add_test); the private half exists only here, so that tests and
// the `korvanta-logdecrypt` tool can open what a test build wrote.
namespace LogTestKey {

QByteArray publicKey();
QByteArray secretKey();
QString keyId();

// The sealed plaintext of one record line exactly as it was sealed, or
// nothing when the line does not hold a box sealed to the test key.
std::optional<QByteArray> openRecordPlaintext(const QByteArray &line);

// Opens one record line ({"data","key_id","source"} and its line feed) and
// returns the inner object, or nothing when the line is not a record sealed
// to the test key.
std::optional<QJsonObject> openRecordLine(const QByteArray &line);

struct OpenedLog {
    bool headerOk = false;
    QList<QJsonObject> records; // inner objects, in file order
    int unreadableLines = 0;
};

// Reads a whole log file: its header and every record line.
OpenedLog readLogFile(const QString &path);

// The `message` of every record of a log file, in order.
QStringList messagesOf(const QString &path);

} // namespace LogTestKey
