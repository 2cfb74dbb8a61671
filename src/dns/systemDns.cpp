/*
 * Checks and changes the DNS servers of NetworkManager connections, with every nmcli run going
 * through the caller's executor. configure() inspects the active connections, keeps those that
 * isAlreadyConfigured() rejects, and for each one writes the desired servers with applyAdapter()
 * and verifies the result with a fresh inspection. On the first failure, each connection touched
 * so far is rolled back by restoreAdapter(), newest first. A rollback writes only over states that
 * isOursToRestore() accepts, and then checks the outcome with isRestored(). FamilyView lets the
 * IPv4 and IPv6 rules share one code path.
 */
#include "dns/systemDns.h"

#include "dns/appDnsResolver.h"

#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

// The connection fields read for every active connection, in request order.
const QString kFieldType = QStringLiteral("connection.type");
const QString kFieldDevices = QStringLiteral("GENERAL.DEVICES");
const QString kFieldDefault4 = QStringLiteral("GENERAL.DEFAULT");
const QString kFieldDefault6 = QStringLiteral("GENERAL.DEFAULT6");
const QString kFieldMethod4 = QStringLiteral("ipv4.method");
const QString kFieldDns4 = QStringLiteral("ipv4.dns");
const QString kFieldIgnoreAuto4 = QStringLiteral("ipv4.ignore-auto-dns");
const QString kFieldMethod6 = QStringLiteral("ipv6.method");
const QString kFieldDns6 = QStringLiteral("ipv6.dns");
const QString kFieldIgnoreAuto6 = QStringLiteral("ipv6.ignore-auto-dns");

// The order of this list is the order passed to "-f", and readConnection() requires every name in
// it to come back.
const QStringList &connectionFields()
{
    static const QStringList fields {kFieldType, kFieldDevices, kFieldDefault4, kFieldDefault6,
        kFieldMethod4, kFieldDns4, kFieldIgnoreAuto4, kFieldMethod6, kFieldDns6, kFieldIgnoreAuto6};
    return fields;
}

const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
// NetworkManager's text for an empty value.
const QString kEmptyValue = QStringLiteral("--");

// The executor's limit matches the "--wait 15" that nmcliCommand() passes to nmcli.
constexpr qint32 kNmcliTimeoutMs = 15000;

bool isKnownMethod(const QString &method)
{
    // Any other method text makes the connection invalid rather than skipped.
    static const QStringList methods {QStringLiteral("auto"), QStringLiteral("manual"),
        QStringLiteral("link-local"), QStringLiteral("shared"), QStringLiteral("disabled"),
        QStringLiteral("ignore"), QStringLiteral("dhcp")};
    return methods.contains(method);
}

bool handlesDns(const QString &method)
{
    // A family whose method is "disabled" or "ignore" is not handled: its DNS is neither read,
    // written nor checked.
    return method != QLatin1String("disabled") && method != QLatin1String("ignore");
}

bool isYesNo(const QString &value)
{
    return value == kYes || value == kNo;
}

QString outputText(const SystemDns::CommandResult &result)
{
    return QString::fromUtf8(result.standardOutput);
}

QStringList resolverAddresses(QAbstractSocket::NetworkLayerProtocol protocol)
{
    QStringList addresses;
    // The default resolver servers, filtered by protocol, in their original order.
    const QList<AppDnsResolver::Server> servers = AppDnsResolver::defaultOptions().servers;
    for (const AppDnsResolver::Server &server : servers) {
        if (server.address.protocol() == protocol)
            addresses.append(server.address.toString());
    }
    return addresses;
}

// One address family's view of an adapter, so that the IPv4 and IPv6 rules
// are written once.
struct FamilyView {
    // The references point into the adapter and into the static desired lists, so a view must not
    // outlive the adapter it was made from.
    bool handled;
    bool defaultRoute;
    const QStringList &dns;
    const QStringList &activeDns;
    bool ignoreAutoDns;
    const QStringList &desired;
};

FamilyView view(const SystemDns::Adapter &adapter, SystemDns::Family family)
{
    if (family == SystemDns::Family::IPv4)
        return {adapter.ipv4, adapter.defaultRoute4, adapter.dns4, adapter.activeDns4,
            adapter.ignoreAutoDns4, SystemDns::desiredDns4()};
    return {adapter.ipv6, adapter.defaultRoute6, adapter.dns6, adapter.activeDns6,
        adapter.ignoreAutoDns6, SystemDns::desiredDns6()};
}

constexpr SystemDns::Family kFamilies[] = {SystemDns::Family::IPv4, SystemDns::Family::IPv6};

// Before a rollback writes a connection back, it must still be in a state
// that this run wrote or that it recorded: anything else was changed by
// someone else and is left alone.
bool isOursToRestore(const SystemDns::Adapter &current, const SystemDns::Adapter &recorded)
{
    // A family the recorded state did not handle sets no condition.
    for (const SystemDns::Family family : kFamilies) {
        const FamilyView was = view(recorded, family);
        if (!was.handled)
            continue;
        const FamilyView now = view(current, family);
        // A family that was handled before but is not handled now was changed by someone else.
        if (!now.handled)
            return false;
        // `written` is exactly what applyAdapter() writes when not restoring: the desired list
        // with ignore-auto-dns set to yes.
        const bool written = SystemDns::sameAddresses(now.dns, now.desired) && now.ignoreAutoDns;
        const bool original =
            SystemDns::sameAddresses(now.dns, was.dns) && now.ignoreAutoDns == was.ignoreAutoDns;
        if (!written && !original)
            return false;
    }
    return true;
}

bool isRestored(const SystemDns::Adapter &current, const SystemDns::Adapter &recorded)
{
    for (const SystemDns::Family family : kFamilies) {
        const FamilyView was = view(recorded, family);
        if (!was.handled)
            continue;
        const FamilyView now = view(current, family);
        // The stored servers and the ignore flag must both match the record again.
        if (!SystemDns::sameAddresses(now.dns, was.dns) || now.ignoreAutoDns != was.ignoreAutoDns)
            return false;
        // The running servers are compared only when the recorded family carried the default route
        // and ignored automatic DNS; in other cases DHCP may legitimately give different ones.
        if (was.defaultRoute && was.ignoreAutoDns
            && !SystemDns::sameAddresses(now.activeDns, was.activeDns))
            return false;
    }
    return true;
}

bool restoreAdapter(const SystemDns::Executor &executor, const SystemDns::Adapter &recorded)
{
    QList<SystemDns::Adapter> current;
    QString ignoredReason;
    // A fresh inspection, so the check runs against the current state and not against the one
    // recorded before the change.
    if (!SystemDns::inspectNetworkManager(executor, current, ignoredReason))
        return false;
    const std::optional<SystemDns::Adapter> before = SystemDns::findAdapter(current, recorded);
    if (!before || !isOursToRestore(*before, recorded))
        return false;
    // restore=true writes the recorded server list and the recorded ignore flag.
    if (!SystemDns::applyAdapter(SystemDns::Platform::Linux, executor, recorded, true))
        return false;

    // A second inspection proves that the write took effect.
    QList<SystemDns::Adapter> verified;
    if (!SystemDns::inspectNetworkManager(executor, verified, ignoredReason))
        return false;
    const std::optional<SystemDns::Adapter> after = SystemDns::findAdapter(verified, recorded);
    return after && isRestored(*after, recorded);
}

// Reads one connection's "name:value" lines. Returns false for output that
// breaks the format; `fields` is then meaningless.
bool parseConnectionFields(const QString &output, QHash<QString, QString> &fields)
{
    // CRLF becomes LF, and a trailing newline is dropped so it does not leave an empty last line.
    QString text = output;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(u'\n'))
        text.chop(1);
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The split is at the first colon, so a value may contain colons: "ipv6.dns:2001:db8::1"
        // gives the name "ipv6.dns" and the value "2001:db8::1". A colon at -1 (none) or 0 (empty
        // name) breaks the format.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 1)
            return false;
        const QString name = line.left(colon);
        // A field name that appears twice makes the output invalid.
        if (fields.contains(name))
            return false;
        fields.insert(name, line.mid(colon + 1));
    }
    return true;
}

enum class ReadOutcome { Adapter, Skipped, Failed, Invalid };

ReadOutcome readConnection(
    const SystemDns::Executor &executor, const QString &uuid, SystemDns::Adapter &adapter)
{
    const SystemDns::CommandResult read = executor(SystemDns::nmcliCommand(
        {QStringLiteral("-t"), QStringLiteral("-f"), connectionFields().join(u','),
            QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("uuid"), uuid}));
    if (!read.succeeded())
        return ReadOutcome::Failed;

    QHash<QString, QString> fields;
    if (!parseConnectionFields(outputText(read), fields))
        return ReadOutcome::Invalid;

    // The type is checked before the full field set, so a connection of another type is skipped
    // even if fields are missing.
    const QString type = fields.value(kFieldType);
    if (type.isEmpty())
        return ReadOutcome::Invalid;
    if (type != QLatin1String("802-3-ethernet") && type != QLatin1String("802-11-wireless"))
        return ReadOutcome::Skipped;
    for (const QString &name : connectionFields()) {
        if (!fields.contains(name))
            return ReadOutcome::Invalid;
    }
    // Only a connection that carries a default route in at least one family is considered.
    if (fields.value(kFieldDefault4) != kYes && fields.value(kFieldDefault6) != kYes)
        return ReadOutcome::Skipped;

    const QString method4 = fields.value(kFieldMethod4);
    const QString method6 = fields.value(kFieldMethod6);
    // The adapter is reset only here, so an early Skipped or Invalid leaves the caller's adapter
    // untouched.
    adapter = {};
    adapter.id = uuid;
    adapter.device = fields.value(kFieldDevices);
    // Always 0 for connections read here; findAdapter() still compares it.
    adapter.interfaceIndex = 0;
    adapter.ipv4 = handlesDns(method4);
    adapter.ipv6 = handlesDns(method6);
    adapter.defaultRoute4 = fields.value(kFieldDefault4) == kYes;
    adapter.defaultRoute6 = fields.value(kFieldDefault6) == kYes;
    adapter.ignoreAutoDns4 = fields.value(kFieldIgnoreAuto4) == kYes;
    adapter.ignoreAutoDns6 = fields.value(kFieldIgnoreAuto6) == kYes;

    // A connection spread over several devices, or none, cannot be reapplied.
    // A name that begins with "-" is no interface name, and nmcli would read
    // it as an option when it is handed back.
    if (adapter.device.isEmpty() || adapter.device == kEmptyValue || adapter.device.contains(u',')
        || adapter.device.startsWith(u'-'))
        return ReadOutcome::Invalid;
    if (!isKnownMethod(method4) || !isKnownMethod(method6))
        return ReadOutcome::Invalid;
    if (!isYesNo(fields.value(kFieldIgnoreAuto4)) || !isYesNo(fields.value(kFieldIgnoreAuto6)))
        return ReadOutcome::Invalid;
    // Both lists must parse even for a family that is not handled.
    if (!SystemDns::parseAddressList(
            fields.value(kFieldDns4), SystemDns::Family::IPv4, adapter.dns4)
        || !SystemDns::parseAddressList(
            fields.value(kFieldDns6), SystemDns::Family::IPv6, adapter.dns6))
        return ReadOutcome::Invalid;
    // Running servers are read only for handled families; for the others the lists stay empty.
    if (adapter.ipv4
        && !SystemDns::readDeviceDns(
            executor, adapter.device, SystemDns::Family::IPv4, adapter.activeDns4))
        return ReadOutcome::Invalid;
    if (adapter.ipv6
        && !SystemDns::readDeviceDns(
            executor, adapter.device, SystemDns::Family::IPv6, adapter.activeDns6))
        return ReadOutcome::Invalid;

    // A connection with both families disabled or ignored is skipped.
    return (adapter.ipv4 || adapter.ipv6) ? ReadOutcome::Adapter : ReadOutcome::Skipped;
}

} // namespace

const QStringList &SystemDns::desiredDns4()
{
    // Built on the first call; later changes to the default options are not seen.
    static const QStringList list = resolverAddresses(QAbstractSocket::IPv4Protocol);
    return list;
}

const QStringList &SystemDns::desiredDns6()
{
    static const QStringList list = resolverAddresses(QAbstractSocket::IPv6Protocol);
    return list;
}

SystemDns::Command SystemDns::nmcliCommand(const QStringList &arguments)
{
    Command command;
    command.program = QStringLiteral("nmcli");
    // "--escape no" leaves colons in values unescaped, which is what the split at the first colon
    // in parseConnectionFields() relies on.
    command.arguments = QStringList {QStringLiteral("--escape"), QStringLiteral("no"),
                            QStringLiteral("--wait"), QStringLiteral("15")}
        + arguments;
    // Field names and values are compared as NetworkManager writes them in
    // the C locale.
    command.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    command.timeoutMs = kNmcliTimeoutMs;
    return command;
}

bool SystemDns::parseAddressList(const QString &text, Family family, QStringList &list)
{
    static const QRegularExpression separators(QStringLiteral("[,;|\\s]+"));
    const QAbstractSocket::NetworkLayerProtocol protocol =
        family == Family::IPv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    QStringList parsed;
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == kEmptyValue)
            continue;
        QHostAddress address;
        // One bad entry, or an address of the other family, fails the whole text and leaves `list`
        // unchanged.
        if (!address.setAddress(part) || address.protocol() != protocol)
            return false;
        // Stored in QHostAddress's text form, so later comparisons do not depend on how nmcli
        // wrote the address.
        parsed.append(address.toString());
    }
    list = parsed;
    return true;
}

bool SystemDns::readDeviceDns(
    const Executor &executor, const QString &device, Family family, QStringList &list)
{
    // "-g" prints only the values, one per line, which parseAddressList() splits on the newlines.
    const CommandResult result = executor(nmcliCommand({QStringLiteral("-g"),
        family == Family::IPv4 ? QStringLiteral("IP4.DNS") : QStringLiteral("IP6.DNS"),
        QStringLiteral("device"), QStringLiteral("show"), device}));
    if (!result.succeeded())
        return false;
    return parseAddressList(outputText(result), family, list);
}

bool SystemDns::inspectNetworkManager(
    const Executor &executor, QList<Adapter> &adapters, QString &reason)
{
    // Any line that is not a UUID makes the whole inspection invalid, not just that line.
    static const QRegularExpression uuidPattern(
        QStringLiteral("^[0-9a-fA-F]{8}-(?:[0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}$"));

    // On failure `adapters` stays empty; on success it is replaced in one step.
    adapters.clear();
    const CommandResult listing =
        executor(nmcliCommand({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID"),
            QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("--active")}));
    if (!listing.succeeded()) {
        // Only a failed listing is reported as unavailable, which configure() turns into
        // "unsupported".
        reason = kReasonUnavailable;
        return false;
    }

    QList<Adapter> found;
    const QStringList lines = outputText(listing).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString uuid = line.trimmed();
        if (!uuidPattern.match(uuid).hasMatch()) {
            reason = kReasonInspectionInvalid;
            return false;
        }
        Adapter adapter;
        switch (readConnection(executor, uuid, adapter)) {
        case ReadOutcome::Adapter:
            found.append(adapter);
            break;
        case ReadOutcome::Skipped:
            break;
        case ReadOutcome::Failed:
            reason = kReasonInspectionFailed;
            return false;
        case ReadOutcome::Invalid:
            reason = kReasonInspectionInvalid;
            return false;
        }
    }
    adapters = found;
    return true;
}

// Compared as parsed addresses, position by position: "2001:db8::1" equals
// "2001:0db8:0:0:0:0:0:1", but the same two servers in swapped order differ. An entry that does
// not parse makes the lists unequal.
bool SystemDns::sameAddresses(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QHostAddress left;
        QHostAddress right;
        if (!left.setAddress(a.at(i)) || !right.setAddress(b.at(i)) || left != right)
            return false;
    }
    return true;
}

std::optional<SystemDns::Adapter> SystemDns::findAdapter(
    const QList<Adapter> &list, const Adapter &adapter)
{
    for (const Adapter &candidate : list) {
        // Matched on the UUID, the interface index and the device, so the same connection on
        // another device counts as a different adapter.
        if (candidate.id == adapter.id && candidate.interfaceIndex == adapter.interfaceIndex
            && candidate.device == adapter.device)
            return candidate;
    }
    return std::nullopt;
}

bool SystemDns::isAlreadyConfigured(const Adapter &adapter, Platform platform)
{
    for (const Family family : kFamilies) {
        const FamilyView v = view(adapter, family);
        if (!v.handled)
            continue;
        if (!sameAddresses(v.dns, v.desired))
            return false;
        // For the default-route family the running servers must match as well, not only the stored
        // ones.
        if (v.defaultRoute && !sameAddresses(v.activeDns, v.desired))
            return false;
        // Without ignore-auto-dns, servers from DHCP or router adverts would
        // still be used beside ours.
        if (platform == Platform::Linux && !v.ignoreAutoDns)
            return false;
    }
    return true;
}

bool SystemDns::applyAdapter(
    Platform platform, const Executor &executor, const Adapter &adapter, bool restore)
{
    if (platform != Platform::Linux)
        return false;
    QStringList arguments {
        QStringLiteral("connection"), QStringLiteral("modify"), QStringLiteral("uuid"), adapter.id};
    for (const Family family : kFamilies) {
        const FamilyView v = view(adapter, family);
        if (!v.handled)
            continue;
        const bool ipv4 = family == Family::IPv4;
        // When applying, the desired list with ignore-auto-dns yes; when restoring, the recorded
        // list and the recorded flag.
        arguments << (ipv4 ? kFieldDns4 : kFieldDns6) << (restore ? v.dns : v.desired).join(u',')
                  << (ipv4 ? kFieldIgnoreAuto4 : kFieldIgnoreAuto6)
                  << ((!restore || v.ignoreAutoDns) ? kYes : kNo);
    }
    if (!executor(nmcliCommand(arguments)).succeeded())
        return false;
    // The reapply carries the stored settings over to the running device, whose servers
    // readDeviceDns() reads back.
    return executor(
        nmcliCommand({QStringLiteral("device"), QStringLiteral("reapply"), adapter.device}))
        .succeeded();
}

SystemDns::Result SystemDns::configure(Platform platform, const Executor &executor, bool apply)
{
    Result result;
    if (platform != Platform::Linux) {
        result.status = kStatusUnsupported;
        return result;
    }

    QList<Adapter> adapters;
    if (!inspectNetworkManager(executor, adapters, result.reason)) {
        // An unavailable NetworkManager counts as "unsupported"; any other inspection error counts
        // as "failed".
        result.status = result.reason == kReasonUnavailable ? kStatusUnsupported : kStatusFailed;
        return result;
    }

    result.inspected = qint32(adapters.size());
    if (adapters.isEmpty()) {
        result.status = kStatusNoActiveAdapter;
        return result;
    }

    QList<Adapter> pending;
    for (const Adapter &adapter : std::as_const(adapters)) {
        if (!isAlreadyConfigured(adapter, platform))
            pending.append(adapter);
    }
    result.needsConfiguration = !pending.isEmpty();
    if (pending.isEmpty()) {
        result.status = kStatusAlreadyConfigured;
        return result;
    }
    // A dry run stops here and reports only that changes are needed.
    if (!apply) {
        result.status = kStatusNeedsConfiguration;
        return result;
    }

    // Latest first, so that a rollback undoes the changes in reverse order.
    QList<Adapter> touched;
    bool failed = false;
    for (const Adapter &adapter : std::as_const(pending)) {
        // Added before the apply, so a connection whose write partly went through is rolled back
        // as well.
        touched.prepend(adapter);
        const bool applied = applyAdapter(platform, executor, adapter, false);
        QList<Adapter> fresh;
        QString ignoredReason;
        // Each apply is verified by a full re-inspection before the next connection is touched.
        if (!inspectNetworkManager(executor, fresh, ignoredReason)) {
            failed = true;
            break;
        }
        const std::optional<Adapter> now = findAdapter(fresh, adapter);
        if (!applied || !now || !isAlreadyConfigured(*now, platform)) {
            failed = true;
            break;
        }
        // Counts only connections whose change was verified.
        ++result.changed;
    }

    if (!failed) {
        result.status = kStatusConfigured;
        result.needsConfiguration = false;
        return result;
    }

    bool allRestored = true;
    // Every touched connection is tried, even after one rollback fails.
    for (const Adapter &adapter : std::as_const(touched)) {
        if (!restoreAdapter(executor, adapter))
            allRestored = false;
    }
    if (allRestored) {
        result.status = kStatusFailed;
        result.reason = kReasonRestored;
        // Everything was undone, so no change remains; after a partial failure `changed` keeps the
        // verified count.
        result.changed = 0;
    } else {
        result.status = kStatusPartialFailure;
        result.reason = kReasonRollbackIncomplete;
    }
    return result;
}
