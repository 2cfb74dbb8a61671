/*
 * Builds the route section of the core's configuration. When rule use is on, it also copies the
 * bundled binary rule sets from Qt resources into the application data folder, so that "local"
 * rule-set declarations can point at real files. buildRoute starts from the fixed base rules. When
 * noRules is false it adds the declarations and two direct rules after them. It then sets the
 * outbound-name resolver, the selector as the final outbound and interface detection. An empty
 * result means the rule sets could not be placed.
 */
#include "route.h"

#include "buildConfig.h"
#include "logger/logStream.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr QLatin1StringView kRulesFolder("rules");
constexpr QLatin1StringView kRuleSetSuffix(".srs");
constexpr QLatin1StringView kBundledRulePrefix(":/rules/");
// The DNS server that resolves the names of outbound servers.
constexpr QLatin1StringView kDomainResolver("alibaba");

// Matches when any rule in `rules` matches, and applies `action` instead of naming an outbound.
QJsonObject logicalOr(const QJsonArray &rules, const char *action)
{
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("logical")},
        {QStringLiteral("mode"), QStringLiteral("or")},
        {QStringLiteral("rules"), rules},
        {QStringLiteral("action"), QString::fromLatin1(action)},
    };
}

QJsonObject direct(QJsonObject rule)
{
    rule.insert(QStringLiteral("outbound"), QStringLiteral("direct"));
    return rule;
}

QJsonArray baseRules()
{
    // Traffic of processes whose path holds the client's display name is the
    // client's own.
    const QString ownProcesses = QStringLiteral("(?i).*")
        + QRegularExpression::escape(BuildConfig::displayName()) + QStringLiteral(".*");
    // Sniffing leads the list, ahead of the rules that match by protocol (dns, stun).
    return QJsonArray {
        QJsonObject {{QStringLiteral("action"), QStringLiteral("sniff")}},
        direct(QJsonObject {{QStringLiteral("process_path_regex"), ownProcesses}}),
        logicalOr(
            QJsonArray {
                QJsonObject {{QStringLiteral("protocol"), QJsonArray {QStringLiteral("dns")}}},
                QJsonObject {{QStringLiteral("port"), QJsonArray {53}}},
            },
            "hijack-dns"),
        direct(QJsonObject {{QStringLiteral("ip_is_private"), true}}),
        QJsonObject {{QStringLiteral("ip_version"), 6},
            {QStringLiteral("action"), QStringLiteral("reject")}},
        logicalOr(
            QJsonArray {
                QJsonObject {{QStringLiteral("port"), QJsonArray {853}}},
                QJsonObject {
                    {QStringLiteral("network"), QJsonArray {QStringLiteral("udp")}},
                    {QStringLiteral("port"), QJsonArray {443}},
                },
                QJsonObject {{QStringLiteral("protocol"), QJsonArray {QStringLiteral("stun")}}},
            },
            "reject"),
    };
}

QJsonObject ruleSetRule(const QStringList &names)
{
    return direct(QJsonObject {{QStringLiteral("rule_set"), QJsonArray::fromStringList(names)}});
}

// A file that is missing, unreadable or read with an error counts as different, so the caller
// rewrites it.
bool sameContent(const QString &path, const QByteArray &data)
{
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly))
        return false;
    const QByteArray current = existing.readAll();
    return existing.error() == QFileDevice::NoError && current == data;
}

} // namespace

const QStringList &ruleSetNames()
{
    static const QStringList names {
        QStringLiteral("geosite-cn"),
        QStringLiteral("geosite-geolocation-cn"),
        QStringLiteral("geosite-geolocation-!cn"),
        QStringLiteral("geoip-cn"),
    };
    return names;
}

QString ruleSetDirectory()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty())
        return {};
    return location + u'/' + kRulesFolder;
}

QString extractRuleSets(const QStringList &names)
{
    const QString directory = ruleSetDirectory();
    if (directory.isEmpty()) {
        AppDebugStream() << "[Config] Application data directory is unavailable";
        return {};
    }
    // mkpath runs only when the folder is missing, and creates every missing parent.
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        AppDebugStream() << "[Config] Failed to create rule directory:" << directory;
        return {};
    }

    for (const QString &name : names) {
        const QString fileName = name + kRuleSetSuffix;
        QFile source(kBundledRulePrefix + fileName);
        if (!source.open(QIODevice::ReadOnly)) {
            AppDebugStream() << "[Config] Failed to open bundled rule:" << fileName
                             << source.errorString();
            return {};
        }
        const QByteArray data = source.readAll();
        // An empty resource fails just like a read error.
        if (data.isEmpty() || source.error() != QFileDevice::NoError) {
            AppDebugStream() << "[Config] Failed to read bundled rule:" << fileName
                             << source.errorString();
            return {};
        }

        const QString target = directory + u'/' + fileName;
        // Unchanged files are left alone, so a repeated build writes nothing.
        if (sameContent(target, data))
            continue;

        QSaveFile save(target);
        // Without the direct-write fallback, QSaveFile fails instead of writing the target in
        // place, so a half-written rule set never replaces a good one.
        save.setDirectWriteFallback(false);
        // The chain stops at its first failure. A short write never reaches commit, and the file
        // is limited to owner read and write.
        const bool written = save.open(QIODevice::WriteOnly)
            && save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && save.write(data) == data.size() && save.commit();
        if (!written) {
            AppDebugStream() << "[Config] Failed to publish rule:" << target << save.errorString();
            // Discards the temporary file so the old target stays as it was.
            save.cancelWriting();
            // One failing rule set ends the whole extraction. Files already published in this loop
            // stay on disk.
            return {};
        }
    }
    return directory;
}

QJsonObject buildRoute(const QString &selectorTag, const ProxyConfigOptions &options)
{
    QJsonObject route;
    QJsonArray rules = baseRules();

    if (!options.noRules) {
        // Without publishing, the paths are declared even if the files are not there yet. This
        // serves a build that only reads outbounds and must not touch the disk.
        const QString directory =
            options.publishRuleSets ? extractRuleSets(ruleSetNames()) : ruleSetDirectory();
        if (directory.isEmpty()) {
            // extractRuleSets has already logged its own cause, so only this branch logs.
            if (!options.publishRuleSets)
                AppDebugStream() << "[Config] Application data directory is unavailable";
            return {};
        }
        QJsonArray declarations;
        for (const QString &name : ruleSetNames()) {
            declarations.append(QJsonObject {
                {QStringLiteral("tag"), name},
                {QStringLiteral("type"), QStringLiteral("local")},
                {QStringLiteral("format"), QStringLiteral("binary")},
                {QStringLiteral("path"), directory + u'/' + name + kRuleSetSuffix},
            });
        }
        route.insert(QStringLiteral("rule_set"), declarations);
        // The domain sets share one direct rule and the IP set has its own. These come after the
        // base rules, so private addresses, DNS and the rejections are decided first.
        rules.append(
            ruleSetRule({QStringLiteral("geosite-cn"), QStringLiteral("geosite-geolocation-cn")}));
        rules.append(ruleSetRule({QStringLiteral("geoip-cn")}));
    }

    route.insert(QStringLiteral("rules"), rules);
    // Names of outbound servers are resolved by the server tagged kDomainResolver, IPv4 only,
    // which matches the base rule that rejects IPv6.
    route.insert(QStringLiteral("default_domain_resolver"),
        QJsonObject {
            {QStringLiteral("server"), kDomainResolver},
            {QStringLiteral("strategy"), QStringLiteral("ipv4_only")},
        });
    // Traffic that no rule sends elsewhere goes to the selector.
    route.insert(QStringLiteral("final"), selectorTag);
    route.insert(QStringLiteral("auto_detect_interface"), true);
    return route;
}
