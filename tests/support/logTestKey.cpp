/*
 * Derives the test key pair with libsodium and opens sealed log records. For each line, the JSON
 * is parsed, its "data" member is decoded from canonical Base64, that box is opened with the key
 * pair, and the plaintext is parsed as the inner record object. readLogFile checks the header line
 * and then applies this to every following line. messagesOf keeps only the message of each record.
 */
#include "logTestKey.h"

#include "logger/encryptedLogStore.h"

#include <QFile>
#include <QJsonDocument>

#include <sodium.h>

namespace LogTestKey {

namespace {

// Test-only key pair; never used by a release build.
constexpr auto kSecretKeyBase64 = "h7EHqxUkF+ypqlEx9i6jMSYqm+2HinVAeXEbsTTk91W=";

} // namespace

QByteArray secretKey()
{
    return QByteArray::fromBase64(kSecretKeyBase64);
}

QByteArray publicKey()
{
    // libsodium must be initialised before any of its calls; if that fails, an empty key is
    // returned.
    if (sodium_init() < 0)
        return {};
    const QByteArray secret = secretKey();
    // The public half is the base-point scalar multiple of the secret key, which is how crypto_box
    // derives it, so only the secret half is stored.
    QByteArray key(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    crypto_scalarmult_base(reinterpret_cast<unsigned char *>(key.data()),
        reinterpret_cast<const unsigned char *>(secret.constData()));
    return key;
}

QString keyId()
{
    return logKeyId(publicKey());
}

std::optional<QByteArray> openRecordPlaintext(const QByteArray &line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QByteArray sealed;
    // A box shorter than crypto_box_SEALBYTES cannot hold even an empty plaintext. Checking this
    // first keeps the plaintext size below from going negative.
    if (!decodeCanonicalBase64(document.object().value(u"data").toString().toLatin1(), sealed)
        || sealed.size() < qsizetype(crypto_box_SEALBYTES))
        return std::nullopt;

    const QByteArray pk = publicKey();
    const QByteArray sk = secretKey();
    // The plaintext is exactly the sealed size minus the seal overhead.
    QByteArray plain(sealed.size() - qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    if (crypto_box_seal_open(reinterpret_cast<unsigned char *>(plain.data()),
            reinterpret_cast<const unsigned char *>(sealed.constData()),
            static_cast<unsigned long long>(sealed.size()),
            reinterpret_cast<const unsigned char *>(pk.constData()),
            reinterpret_cast<const unsigned char *>(sk.constData()))
        != 0)
        return std::nullopt;
    return plain;
}

std::optional<QJsonObject> openRecordLine(const QByteArray &line)
{
    const std::optional<QByteArray> plain = openRecordPlaintext(line);
    if (!plain)
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument inner = QJsonDocument::fromJson(*plain, &error);
    if (error.error != QJsonParseError::NoError || !inner.isObject())
        return std::nullopt;
    return inner.object();
}

OpenedLog readLogFile(const QString &path)
{
    OpenedLog log;
    QFile file(path);
    // A file that cannot be opened gives headerOk false and no records.
    if (!file.open(QIODevice::ReadOnly))
        return log;
    const QByteArray header(encryptedLogHeader.data(), qsizetype(encryptedLogHeader.size()));
    // Records are still read when the header does not match; the caller decides what a bad header
    // means.
    log.headerOk = file.readLine() == header;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line that fails at any step is counted as unreadable and does not stop the read.
        if (const auto record = openRecordLine(line))
            log.records.append(*record);
        else
            ++log.unreadableLines;
    }
    return log;
}

QStringList messagesOf(const QString &path)
{
    QStringList messages;
    // A record without a message contributes an empty string, so the messages stay aligned with
    // the records.
    for (const QJsonObject &record : readLogFile(path).records)
        messages.append(record.value(u"message").toString());
    return messages;
}

} // namespace LogTestKey
