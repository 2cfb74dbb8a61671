/*
 * Turns downloaded subscription documents into proxy outbounds and a configuration. The bytes are
 * decoded as lenient Base64 and split into lines. Each line containing "://" goes to
 * parseShareLink, which collects outbounds and tags or gives a refusal reason.
 * configFromSubscriptionContent logs the counts and builds the configuration from the accepted
 * outbounds.
 */
#include "subscription.h"

#include "config/config.h"
#include "config/shareLink.h"
#include "logger/logStream.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>

namespace {

constexpr int kDocumentMixedPort = 1080;
constexpr auto kSchemeSeparator = "://";

// Decoding table of the standard alphabet; -1 marks bytes that are skipped.
constexpr std::array<int, 256> base64Values()
{
    // Each byte starts at -1, and only the 64 alphabet characters then receive their 6-bit value.
    std::array<int, 256> values {};
    for (int &value : values)
        value = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}

// The scheme name of a refused link as it may appear in the log: a known
// scheme, or a fixed word for anything else.
QString loggedScheme(const QString &schemeText)
{
    const QString lower = schemeText.toLower();
    if (!lower.isEmpty() && protocolByScheme().contains(lower))
        return lower;
    return QStringLiteral("unsupported");
}

} // namespace

std::string decodeBase64Lenient(const std::string &text)
{
    static constexpr std::array<int, 256> values = base64Values();
    std::string output;
    output.reserve(text.size() * 3 / 4);
    unsigned int accumulator = 0;
    // bits is the number of undelivered bits minus 8. Across four characters it goes -2, 4, 2, 0,
    // so a byte is written after the second, third and fourth: three bytes per four characters.
    int bits = -8;
    for (const char c : text) {
        // Padding ends the input; anything after it, even more Base64, is ignored.
        if (c == '=')
            break;
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        // Bits shifted past the top are lost through defined unsigned wrap-around; at most the low
        // 12 bits are ever read.
        accumulator = (accumulator << 6) + unsigned(value);
        bits += 6;
        if (bits >= 0) {
            output.push_back(char((accumulator >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return output;
}

SubscriptionLinks readSubscriptionLinks(const QByteArray &content)
{
    const std::string decoded = decodeBase64Lenient(content.toStdString());
    const QString text = QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
    // Split on line feeds only; a carriage return left at the end of a line is removed by
    // trimmed() below.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);

    SubscriptionLinks links;
    for (const QString &line : lines) {
        const QString link = line.trimmed();
        const qsizetype separator = link.indexOf(QLatin1String(kSchemeSeparator));
        // A line without a scheme separator is counted but neither parsed nor logged.
        if (separator < 0) {
            ++links.skipped;
            continue;
        }
        const QString scheme = link.left(separator);
        QString refusal;
        // The raw scheme text is never kept; loggedScheme reduces it to a known scheme or
        // "unsupported".
        if (!parseShareLink(shareLinkUrl(link), links.outbounds, links.tags, scheme, &refusal))
            links.refused.append({loggedScheme(scheme), refusal});
    }
    return links;
}

bool configFromSubscriptionContent(const QByteArray &content, QJsonObject *config)
{
    const SubscriptionLinks links = readSubscriptionLinks(content);
    for (const SubscriptionLinks::Refusal &refused : links.refused) {
        AppDebugStream() << "[Subscription][Parse]: code=invalid_proxy_uri scheme="
                         << refused.scheme << " reason=" << refused.reason;
    }

    AppDebugStream() << "[Subscription][Parse]: inputBytes=" << content.size()
                     << " parsedEntries=" << links.tags.size()
                     << " rejectedEntries=" << links.refused.size()
                     << " skippedEntries=" << links.skipped;
    // Returning here leaves *config as it was.
    if (links.outbounds.isEmpty()) {
        AppDebugStream() << "[Subscription][Parse]: code=no_valid_proxy_entries";
        return false;
    }

    ProxyConfigOptions options = currentProxyConfigOptions();
    options.publishRuleSets = false;
    *config = buildConfig(links.outbounds, links.tags, QString(), QString(), QString(), false,
        QString(), kDocumentMixedPort, options);
    // buildConfig's result is stored even when it is empty, and an empty result is reported as
    // failure.
    return !config->isEmpty();
}
