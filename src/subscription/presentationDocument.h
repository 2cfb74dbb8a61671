#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The plan presentation document: the provider's JSON that sorts plans into
// presentation groups and gives each group its names, description, colours,
// emoji and order. The reader checks the whole document and accepts it
// normalised, or refuses it whole: one broken rule anywhere refuses it.
//
// Its texts come from outside and are shown by the interface, so only plain
// text without control characters and within fixed lengths is accepted.

// The largest document read, in bytes.
constexpr qsizetype kPresentationMaxBytes = 262144;

struct ParsedPresentation {
    // Group key to normalised group object.
    QJsonObject document;
    // Every group key to itself and every listed plan name to its group.
    QHash<QString, QString> groupByNameOrKey;
    // Listed plan names only.
    QHash<QString, QString> groupByPlanName;
    // Plan name to its localized text (locale to text).
    QHash<QString, QJsonObject> planNameTexts;
    // Catalogue id (decimal text) to its group.
    QHash<QString, QString> groupByPlanId;
};

std::optional<ParsedPresentation> parsePresentation(const QByteArray &body);

// Trimmed and case-folded: how group keys and plan names are compared.
QString normalizeKey(const QString &text);

// 1 to `limit` UTF-16 code units and no control character.
bool isSafeText(const QString &text, qsizetype limit);

// The decimal text of a positive 64-bit id written without sign, spaces or
// leading zeros; empty for anything else.
QString normalizeCatalogId(const QString &text);

// A localized text {locale: text} with normalised locales ("zh_CN" becomes
// "zh-cn") and trimmed texts; nothing when any part breaks a rule.
std::optional<QJsonObject> readTranslations(const QJsonValue &value, qsizetype limit);

// Stores key to value unless the key already leads elsewhere.
bool insertUnique(QHash<QString, QString> &index, const QString &key, const QString &value);
