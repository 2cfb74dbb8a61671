#include "outboundCheck.h"

#include "coreProcess/coreJson.h"
#include "coreProcess/outboundRules.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QSslCertificate>

#include <string>

namespace {

// A text the core process could not read as UTF-8 JSON: it would refuse the
// whole configuration.
constexpr QLatin1StringView kUnreadableText("unreadable_text");

bool isInlineCertificate(std::string_view body)
{
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\n"
        + QByteArray(body.data(), qsizetype(body.size())) + "\n-----END CERTIFICATE-----";
    return !QSslCertificate::fromData(pem, QSsl::Pem).isEmpty();
}

} // namespace

QString outboundRefusal(const QJsonObject &outbound)
{
    // Held against the rules in the very form the core process reads: the
    // builder's compact JSON, in UTF-8.
    const QByteArray json = QJsonDocument(outbound).toJson(QJsonDocument::Compact);
    CoreJson::Value value;
    std::string error;
    if (!CoreJson::parse(std::string_view(json.constData(), size_t(json.size())), &value, &error))
        return kUnreadableText;
    return QString::fromLatin1(OutboundRules::refusal(value, &isInlineCertificate).word);
}
