/*
 * Exercises SystemDns: parsing and comparing DNS server lists, deciding whether an adapter already
 * has the desired servers, and the full configure() run. That run inspects NetworkManager
 * connections and may apply, verify and roll back changes. configure() reaches the system only
 * through an executor. Here FakeNetworkManager::executor() routes each command to run(), which
 * checks the command's shape, logs it and answers from a list of FakeConnection values. Each
 * configure row first changes a fresh fake through a Setup function and then compares the Result
 * fields; the rollback tests also compare the exact order of modify and reapply calls the fake
 * recorded.
 */
#include "dns/systemDns.h"

#include <QHostAddress>
#include <QTest>

#include <functional>

// The inspection, apply, verification and rollback logic runs against a
// small model of NetworkManager that answers the nmcli calls the way nmcli
// prints them. The machine's own NetworkManager is never involved.

namespace {

// The desired IPv4 servers joined with commas. This is the form the code under test writes as the
// ipv4.dns value and the form FakeConnection::dns4 holds.
QString joined4()
{
    return SystemDns::desiredDns4().join(u',');
}

QString joined6()
{
    return SystemDns::desiredDns6().join(u',');
}

// One connection as the fake sees it. The defaults describe an Ethernet connection on eth0 that
// holds the IPv4 default route, uses automatic methods, has no configured servers and uses the
// DHCP server. The configure rows treat this as a connection that needs configuring.
struct FakeConnection {
    QString uuid;
    QString type = QStringLiteral("802-3-ethernet");
    QString device = QStringLiteral("eth0");
    QString default4 = QStringLiteral("yes");
    QString default6 = QStringLiteral("no");
    QString method4 = QStringLiteral("auto");
    QString dns4;
    QString ignore4 = QStringLiteral("no");
    QString method6 = QStringLiteral("auto");
    QString dns6;
    QString ignore6 = QStringLiteral("no");
    // Servers handed out by DHCP or router adverts; in use while
    // ignore-auto-dns is "no".
    QString automatic4 = QStringLiteral("192.168.1.1");
    // Empty by default, so reapply leaves active6 empty unless a row sets this.
    QString automatic6;
    // What the device uses now ("IP4.DNS", "IP6.DNS"), as nmcli -g prints it.
    QString active4 = QStringLiteral("192.168.1.1");
    QString active6;
};

// Pads n to twelve digits in the last group, so uuid(3) ends in -000000000003. Tests rebuild the
// same id to match calls and overrides.
QString uuid(int n)
{
    return QStringLiteral("0b0c7e1a-1d2f-4a3b-9c8d-%1").arg(n, 12, 10, QLatin1Char('0'));
}

FakeConnection connection(int n, const char *device)
{
    FakeConnection c;
    c.uuid = uuid(n);
    c.device = QString::fromLatin1(device);
    return c;
}

// Builds a connection that already has the desired IPv4 list, refuses automatic IPv4 servers,
// shows that list as the device would after a reapply, and has IPv6 disabled. The rows expecting
// already_configured build on it.
FakeConnection configuredConnection(int n, const char *device)
{
    FakeConnection c = connection(n, device);
    c.dns4 = joined4();
    // nmcli -g prints several servers separated by " | ", the same form reapply() produces.
    c.active4 = SystemDns::desiredDns4().join(QStringLiteral(" | "));
    c.ignore4 = QStringLiteral("yes");
    c.method6 = QStringLiteral("disabled");
    return c;
}

// Answers nmcli calls from a list of connections and records each call's
// arguments after the fixed "--escape no --wait 15" prefix.
class FakeNetworkManager {
public:
    // Order matters: the listing prints uuids in this order, and deviceShow and reapply use the
    // first connection on a device.
    QList<FakeConnection> connections;
    // Every call is appended, including calls that fail and calls for which beforeCall changes the
    // model.
    QStringList calls;
    // Stays empty unless a command has the wrong shape or run() meets a call or setting it does
    // not model. configure() fails the row when it is set.
    QString protocolError;

    // Fault injection.
    bool listingFails = false;
    // A null string means the listing is built from connections. Any non-null value, even an empty
    // one, is returned as the raw output instead.
    QString listingOverride;
    QHash<QString, QString> readOverride; // uuid -> raw output
    QSet<QString> readFails; // uuid
    QSet<QString> deviceReadFails; // device
    QSet<QString> refuseNextModify; // uuid: the next modify fails
    QSet<QString> reapplyIgnored; // device: succeeds but changes nothing
    // Runs before every call, with the call's arguments; may change the model.
    std::function<void(FakeNetworkManager &, const QStringList &)> beforeCall;

    // Dispatches on the arguments after the prefix. The listing is matched as an exact list and
    // the other calls by size and fixed positions, so a change in the argument order used by the
    // code under test shows up as a protocolError.
    SystemDns::CommandResult run(const SystemDns::Command &command)
    {
        // checkShape only records an error and does not stop the call, so a malformed command is
        // still answered.
        checkShape(command);
        const QStringList args = command.arguments.mid(4);
        calls.append(args.join(u' '));
        // Runs after the call is logged and before it is answered, so a hook can change what this
        // very call sees, as the rollback rows do on a reapply.
        if (beforeCall)
            beforeCall(*this, args);

        if (args
            == QStringList {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID"),
                QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("--active")}) {
            // A default CommandResult is the fake's failure answer; within the fake, only ok()
            // sets exit code 0.
            if (listingFails)
                return {};
            if (!listingOverride.isNull())
                return ok(listingOverride);
            QString out;
            for (const FakeConnection &c : std::as_const(connections))
                out += c.uuid + u'\n';
            return ok(out);
        }
        // A connection show for one connection; the id sits at index 6.
        if (args.size() == 7 && args.at(0) == QLatin1String("-t")
            && args.at(4) == QLatin1String("show")) {
            return read(args.at(6));
        }
        // A device show with -g: index 1 holds the field name and index 4 the device.
        if (args.size() == 5 && args.at(0) == QLatin1String("-g")) {
            return deviceShow(args.at(1), args.at(4));
        }
        if (args.size() >= 4 && args.at(1) == QLatin1String("modify"))
            return modify(args);
        if (args.size() == 3 && args.at(1) == QLatin1String("reapply"))
            return reapply(args.at(2));
        protocolError = QStringLiteral("unexpected call: ") + args.join(u' ');
        return {};
    }

    // The lambda captures this, so the fake must outlive every use of the returned executor.
    SystemDns::Executor executor()
    {
        return [this](const SystemDns::Command &command) { return run(command); };
    }

    // Returns a pointer into connections that stays valid only until that list changes.
    FakeConnection *find(const QString &id)
    {
        for (FakeConnection &c : connections) {
            if (c.uuid == id)
                return &c;
        }
        return nullptr;
    }

    // Only modify and reapply change the model, so an empty result shows that an inspect-only run
    // touched nothing.
    QStringList changingCalls() const
    {
        QStringList result;
        for (const QString &call : calls) {
            if (call.startsWith(QLatin1String("connection modify"))
                || call.startsWith(QLatin1String("device reapply")))
                result.append(call);
        }
        return result;
    }

private:
    static SystemDns::CommandResult ok(const QString &out)
    {
        SystemDns::CommandResult result;
        result.exitCode = 0;
        result.standardOutput = out.toUtf8();
        return result;
    }

    // The command must be nmcli with the four-argument prefix, an environment of exactly LC_ALL=C,
    // and a 15000 ms timeout. Any other shape is reported through protocolError.
    void checkShape(const SystemDns::Command &command)
    {
        const QStringList prefix {QStringLiteral("--escape"), QStringLiteral("no"),
            QStringLiteral("--wait"), QStringLiteral("15")};
        if (command.program != QLatin1String("nmcli") || command.arguments.mid(0, 4) != prefix
            || command.environment.value(QStringLiteral("LC_ALL")) != QLatin1String("C")
            || command.environment.size() != 1 || command.timeoutMs != 15000)
            protocolError = QStringLiteral("malformed command: ") + command.arguments.join(u' ');
    }

    // A listed failure wins over an override. An override is returned even for an id that has no
    // connection, which is how rawRead feeds malformed output.
    SystemDns::CommandResult read(const QString &id)
    {
        if (readFails.contains(id))
            return {};
        if (readOverride.contains(id))
            return ok(readOverride.value(id));
        const FakeConnection *c = find(id);
        if (!c)
            return {};
        // Each field is printed as name:value on its own line. An unset list prints as "ipv4.dns:"
        // with nothing after the colon.
        return ok(QStringLiteral("connection.type:%1\nGENERAL.DEVICES:%2\nGENERAL.DEFAULT:%3\n"
                                 "GENERAL.DEFAULT6:%4\nipv4.method:%5\nipv4.dns:%6\n"
                                 "ipv4.ignore-auto-dns:%7\nipv6.method:%8\nipv6.dns:%9\n")
                      .arg(c->type, c->device, c->default4, c->default6, c->method4, c->dns4,
                          c->ignore4, c->method6, c->dns6)
            + QStringLiteral("ipv6.ignore-auto-dns:%1\n").arg(c->ignore6));
    }

    // Prints the device's current list for IP4.DNS, and the IPv6 list for any other field. An
    // unknown device or a listed failure gets the failure answer.
    SystemDns::CommandResult deviceShow(const QString &field, const QString &device)
    {
        if (deviceReadFails.contains(device))
            return {};
        for (const FakeConnection &c : std::as_const(connections)) {
            if (c.device == device)
                return ok((field == QLatin1String("IP4.DNS") ? c.active4 : c.active6) + u'\n');
        }
        return {};
    }

    // args holds "connection modify uuid <id>" followed by name/value pairs.
    SystemDns::CommandResult modify(const QStringList &args)
    {
        FakeConnection *c = find(args.at(3));
        // QSet::remove returns whether the id was present, so a refusal fires once and the later
        // restoring modify goes through.
        if (!c || refuseNextModify.remove(c->uuid))
            return {};
        // Steps over the pairs from index 4; a trailing name without a value is not read.
        for (qsizetype i = 4; i + 1 < args.size(); i += 2) {
            const QString &key = args.at(i);
            const QString &value = args.at(i + 1);
            if (key == QLatin1String("ipv4.dns"))
                c->dns4 = value;
            else if (key == QLatin1String("ipv4.ignore-auto-dns"))
                c->ignore4 = value;
            else if (key == QLatin1String("ipv6.dns"))
                c->dns6 = value;
            else if (key == QLatin1String("ipv6.ignore-auto-dns"))
                c->ignore6 = value;
            else
                protocolError = QStringLiteral("unexpected setting: ") + key;
        }
        return ok({});
    }

    SystemDns::CommandResult reapply(const QString &device)
    {
        // Succeeds without updating active4 or active6, so a later device read still shows the old
        // servers and verification fails.
        if (reapplyIgnored.contains(device))
            return ok({});
        for (FakeConnection &c : connections) {
            if (c.device != device)
                continue;
            const auto active = [](const QString &configured, const QString &ignore,
                                    const QString &automatic) {
                QStringList servers = configured.split(u',', Qt::SkipEmptyParts);
                if (ignore != QLatin1String("yes"))
                    servers += automatic.split(u',', Qt::SkipEmptyParts);
                return servers.join(QStringLiteral(" | "));
            };
            c.active4 = active(c.dns4, c.ignore4, c.automatic4);
            c.active6 = active(c.dns6, c.ignore6, c.automatic6);
            return ok({});
        }
        // No connection uses that device, so the reapply fails.
        return {};
    }
};

using Setup = std::function<void(FakeNetworkManager &)>;

// Builds an adapter that already has the desired lists for each enabled family, with a default
// route and automatic servers refused. Each isAlreadyConfigured row changes one field to see
// whether the verdict flips.
SystemDns::Adapter adapter(bool ipv4, bool ipv6)
{
    SystemDns::Adapter a;
    a.id = uuid(1);
    a.device = QStringLiteral("eth0");
    a.ipv4 = ipv4;
    a.ipv6 = ipv6;
    a.defaultRoute4 = ipv4;
    a.defaultRoute6 = ipv6;
    if (ipv4) {
        a.dns4 = a.activeDns4 = SystemDns::desiredDns4();
        a.ignoreAutoDns4 = true;
    }
    if (ipv6) {
        a.dns6 = a.activeDns6 = SystemDns::desiredDns6();
        a.ignoreAutoDns6 = true;
    }
    return a;
}

using AdapterEdit = std::function<void(SystemDns::Adapter &)>;

} // namespace

// Registers the std::function and enum types so they can serve as QTest data columns and QFETCH
// values.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(AdapterEdit)
Q_DECLARE_METATYPE(SystemDns::Family)
Q_DECLARE_METATYPE(SystemDns::Platform)

class TestSystemDns : public QObject {
    Q_OBJECT

private slots:
    void desiredListsComeFromTheResolverServers()
    {
        // Expects two servers per family, each parsing as the family it is listed under.
        QCOMPARE(SystemDns::desiredDns4().size(), 2);
        QCOMPARE(SystemDns::desiredDns6().size(), 2);
        for (const QString &a : SystemDns::desiredDns4())
            QCOMPARE(QHostAddress(a).protocol(), QAbstractSocket::IPv4Protocol);
        for (const QString &a : SystemDns::desiredDns6())
            QCOMPARE(QHostAddress(a).protocol(), QAbstractSocket::IPv6Protocol);
    }

    // The rows cover the accepted separators (comma, semicolon, bar, blanks and newlines) and "--"
    // read as an empty list. They also cover IPv6 normalised to its short form, and a wrong-family
    // or non-address entry failing the whole list.
    void parseAddressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SystemDns::Family>("family");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("expected");

        const auto v4 = SystemDns::Family::IPv4;
        const auto v6 = SystemDns::Family::IPv6;
        const QStringList two4 {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
        QTest::newRow("empty") << QString() << v4 << true << QStringList();
        QTest::newRow("nm empty value") << QStringLiteral("--") << v4 << true << QStringList();
        QTest::newRow("comma") << QStringLiteral("1.1.1.1,8.8.8.8") << v4 << true << two4;
        QTest::newRow("semicolon") << QStringLiteral("1.1.1.1;8.8.8.8") << v4 << true << two4;
        QTest::newRow("bar with blanks")
            << QStringLiteral("1.1.1.1 | 8.8.8.8\n") << v4 << true << two4;
        QTest::newRow("mixed runs and dashes")
            << QStringLiteral(" 1.1.1.1 ,;| -- \t8.8.8.8 ") << v4 << true << two4;
        QTest::newRow("ipv6 keeps its colons, normalised")
            << QStringLiteral("2606:4700:4700:0000:0000:0000:0000:1111,::1") << v6 << true
            << QStringList {QStringLiteral("2606:4700:4700::1111"), QStringLiteral("::1")};
        QTest::newRow("ipv6 in an ipv4 list")
            << QStringLiteral("1.1.1.1,::1") << v4 << false << QStringList();
        QTest::newRow("ipv4 in an ipv6 list")
            << QStringLiteral("1.1.1.1") << v6 << false << QStringList();
        QTest::newRow("not an address")
            << QStringLiteral("dns.example") << v4 << false << QStringList();
    }

    void parseAddressList()
    {
        QFETCH(QString, text);
        QFETCH(SystemDns::Family, family);
        QFETCH(bool, ok);
        QFETCH(QStringList, expected);

        // Starts non-empty so a successful parse must replace the list, not append to it; on
        // failure the list is not checked.
        QStringList list {QStringLiteral("stale")};
        QCOMPARE(SystemDns::parseAddressList(text, family, list), ok);
        if (ok)
            QCOMPARE(list, expected);
    }

    // Addresses are compared after parsing, so two spellings of one IPv6 address match. Order and
    // length still count, and entries that do not parse never match, even when their text is
    // equal.
    void sameAddresses_data()
    {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<bool>("same");

        QTest::newRow("both empty") << QStringList() << QStringList() << true;
        QTest::newRow("leading zeros")
            << QStringList {QStringLiteral("2001:db8::1")}
            << QStringList {QStringLiteral("2001:0db8:0:0::0001")} << true;
        QTest::newRow("other order")
            << QStringList {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")}
            << QStringList {QStringLiteral("1.0.0.1"), QStringLiteral("1.1.1.1")} << false;
        QTest::newRow("third server")
            << QStringList {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")}
            << QStringList {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1"),
                   QStringLiteral("9.9.9.9")}
            << false;
        QTest::newRow("unparsable")
            << QStringList {QStringLiteral("x")} << QStringList {QStringLiteral("x")} << false;
    }

    void sameAddresses()
    {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(bool, same);
        QCOMPARE(SystemDns::sameAddresses(a, b), same);
    }

    // Each row starts from the fully configured adapter(ipv4, ipv6) and applies one edit.
    void isAlreadyConfigured_data()
    {
        QTest::addColumn<bool>("ipv4");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<AdapterEdit>("edit");
        QTest::addColumn<bool>("configured");

        const auto none = [](SystemDns::Adapter &) {};
        QTest::newRow("both families right") << true << true << AdapterEdit(none) << true;
        // The right list is not enough while automatic servers are still accepted.
        QTest::newRow("auto dns still accepted")
            << true << false << AdapterEdit([](SystemDns::Adapter &a) { a.ignoreAutoDns4 = false; })
            << false;
        QTest::newRow("other order") << true << false << AdapterEdit([](SystemDns::Adapter &a) {
            std::reverse(a.dns4.begin(), a.dns4.end());
        }) << false;
        // With a default route in that family, the servers the device actually uses must match as
        // well.
        QTest::newRow("active servers differ on a default route")
            << true << false << AdapterEdit([](SystemDns::Adapter &a) {
                   a.activeDns4 = {QStringLiteral("192.168.1.1")};
               })
            << false;
        // Only the IPv6 default route: the configured IPv4 list counts, what
        // the device uses for IPv4 now does not.
        QTest::newRow("ipv6-only default route ignores active ipv4")
            << true << true << AdapterEdit([](SystemDns::Adapter &a) {
                   a.defaultRoute4 = false;
                   a.activeDns4 = {QStringLiteral("192.168.1.1")};
               })
            << true;
        QTest::newRow("ipv6-only default route still compares configured ipv4")
            << true << true << AdapterEdit([](SystemDns::Adapter &a) {
                   a.defaultRoute4 = false;
                   a.dns4.clear();
               })
            << false;
        // The adapter is built for IPv4 only, so wrong IPv6 settings do not affect the verdict.
        QTest::newRow("unhandled family is not looked at")
            << true << false << AdapterEdit([](SystemDns::Adapter &a) {
                   a.dns6 = {QStringLiteral("::1")};
                   a.ignoreAutoDns6 = false;
               })
            << true;
    }

    void isAlreadyConfigured()
    {
        QFETCH(bool, ipv4);
        QFETCH(bool, ipv6);
        QFETCH(AdapterEdit, edit);
        QFETCH(bool, configured);

        SystemDns::Adapter a = adapter(ipv4, ipv6);
        edit(a);
        // Only the Linux platform is checked here.
        QCOMPARE(SystemDns::isAlreadyConfigured(a, SystemDns::Platform::Linux), configured);
    }

    // Each row names the Result expected from configure(): status, reason, how many connections
    // were inspected and changed, and whether configuration is still needed.
    void configure_data()
    {
        QTest::addColumn<SystemDns::Platform>("platform");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("apply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("inspected");
        QTest::addColumn<int>("changed");
        QTest::addColumn<bool>("needsConfiguration");

        // The reason shared by every row whose nmcli output breaks the expected format.
        const QString invalid = QStringLiteral("networkmanager_inspection_invalid");
        const auto one = [](FakeNetworkManager &nm) { nm.connections = {connection(1, "eth0")}; };
        // A connection read whose raw output is the connection's normal
        // output with one line changed.
        const auto rawRead = [](const char *fromText, const char *toText) {
            const QString from = QString::fromLatin1(fromText);
            const QString to = QString::fromLatin1(toText);
            return Setup([from, to](FakeNetworkManager &nm) {
                nm.connections = {connection(1, "eth0")};
                nm.readOverride.insert(uuid(1),
                    QStringLiteral("connection.type:802-3-ethernet\nGENERAL.DEVICES:eth0\n"
                                   "GENERAL.DEFAULT:yes\nGENERAL.DEFAULT6:no\nipv4.method:auto\n"
                                   "ipv4.dns:\nipv4.ignore-auto-dns:no\nipv6.method:auto\n"
                                   "ipv6.dns:\nipv6.ignore-auto-dns:no\n")
                        .replace(from, to));
            });
        };
        // Fixes the platform to Linux; the unsupported-platform row at the end is added directly
        // instead.
        const auto row = [](const char *name, Setup setup, bool apply, const QString &status,
                             const QString &reason, int inspected, int changed, bool needs) {
            QTest::newRow(name) << SystemDns::Platform::Linux << setup << apply << status << reason
                                << inspected << changed << needs;
        };

        // Reachability of NetworkManager.
        row("nmcli missing or not running",
            Setup([](FakeNetworkManager &nm) { nm.listingFails = true; }), false,
            QStringLiteral("unsupported"), QStringLiteral("networkmanager_unavailable"), 0, 0,
            false);
        // A failing connection read gives inspection_failed, unlike output that can be read but
        // breaks the format.
        row("connection vanished before its read", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.readFails.insert(uuid(1));
        }),
            false, QStringLiteral("failed"), QStringLiteral("networkmanager_inspection_failed"), 0,
            0, false);

        // Output that breaks the rules fails the whole inspection.
        row("listing line is no uuid", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            // A second line that is not a uuid makes the listing invalid, even though the first
            // line is fine.
            nm.listingOverride = uuid(1) + QStringLiteral("\nlo\n");
        }),
            false, QStringLiteral("failed"), invalid, 0, 0, false);
        row("line without colon", rawRead("ipv4.method:auto", "ipv4.method"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("line starting with colon", rawRead("ipv4.method:auto", ":auto"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("name twice", rawRead("ipv4.dns:\n", "ipv4.dns:\nipv4.dns:\n"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("missing field", rawRead("ipv6.dns:\n", ""), false, QStringLiteral("failed"), invalid,
            0, 0, false);
        row("missing type", rawRead("connection.type:802-3-ethernet\n", ""), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("unknown method", rawRead("ipv4.method:auto", "ipv4.method:Auto"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("yes/no field with another value",
            rawRead("ipv6.ignore-auto-dns:no", "ipv6.ignore-auto-dns:true"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("wrong family address", rawRead("ipv4.dns:\n", "ipv4.dns:2606:4700:4700::1111\n"),
            false, QStringLiteral("failed"), invalid, 0, 0, false);
        // The device field must name exactly one device: "--", an empty value and a comma list are
        // all rejected.
        row("device is --", rawRead("GENERAL.DEVICES:eth0", "GENERAL.DEVICES:--"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("device is empty", rawRead("GENERAL.DEVICES:eth0", "GENERAL.DEVICES:"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        row("several devices", rawRead("GENERAL.DEVICES:eth0", "GENERAL.DEVICES:eth0,eth1"), false,
            QStringLiteral("failed"), invalid, 0, 0, false);
        // NetworkManager answers for it, but the name would reach nmcli as
        // an option when the connection is reapplied.
        row("device that looks like an option",
            Setup([](FakeNetworkManager &nm) { nm.connections = {connection(1, "-eth0")}; }), true,
            QStringLiteral("failed"), invalid, 0, 0, false);
        // Unlike a failing connection read, a failing device read counts as invalid inspection.
        row("device read fails", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.deviceReadFails.insert(QStringLiteral("eth0"));
        }),
            false, QStringLiteral("failed"), invalid, 0, 0, false);
        // wlan0 carries an unparsable IPv4 list. The row expects the whole inspection to fail with
        // 0 inspected, even though eth0 is already configured.
        row("one bad connection spoils a good one", Setup([](FakeNetworkManager &nm) {
            nm.connections = {configuredConnection(1, "eth0"), connection(2, "wlan0")};
            nm.connections[1].dns4 = QStringLiteral("not-an-address");
        }),
            false, QStringLiteral("failed"), invalid, 0, 0, false);

        // What qualifies.
        row("no active connection", Setup([](FakeNetworkManager &) {}), false,
            QStringLiteral("no_active_adapter"), QString(), 0, 0, false);
        row("only other types", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "tun0"), connection(2, "br0"), connection(3, "lo")};
            nm.connections[0].type = QStringLiteral("vpn");
            nm.connections[1].type = QStringLiteral("bridge");
            nm.connections[2].type = QStringLiteral("loopback");
        }),
            false, QStringLiteral("no_active_adapter"), QString(), 0, 0, false);
        // default6 is already "no" in FakeConnection, so turning off default4 leaves no default
        // route at all.
        row("no default route", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.connections[0].default4 = QStringLiteral("no");
        }),
            false, QStringLiteral("no_active_adapter"), QString(), 0, 0, false);
        // With IPv4 disabled and IPv6 ignored, there is no family left to handle.
        row("both methods off", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.connections[0].method4 = QStringLiteral("disabled");
            nm.connections[0].method6 = QStringLiteral("ignore");
        }),
            false, QStringLiteral("no_active_adapter"), QString(), 0, 0, false);

        // The listing has padding and CRLF endings. The eth0 read uses CRLF, a manual IPv4 method,
        // an ignored IPv6 method and "--" for the empty IPv6 list, and all of it must still parse.
        // wlan0 holds only the IPv6 default route, and both connections count as inspected.
        row("already configured, crlf and padded listing", Setup([](FakeNetworkManager &nm) {
            nm.connections = {configuredConnection(1, "eth0"), configuredConnection(2, "wlan0")};
            nm.connections[1].type = QStringLiteral("802-11-wireless");
            nm.connections[1].default4 = QStringLiteral("no");
            nm.connections[1].default6 = QStringLiteral("yes");
            nm.listingOverride = QStringLiteral("  %1 \r\n%2\r\n").arg(uuid(1), uuid(2));
            nm.readOverride.insert(uuid(1),
                QStringLiteral("connection.type:802-3-ethernet\r\nGENERAL.DEVICES:eth0\r\n"
                               "GENERAL.DEFAULT:yes\r\nGENERAL.DEFAULT6:no\r\n"
                               "ipv4.method:manual\r\nipv4.dns:%1\r\n"
                               "ipv4.ignore-auto-dns:yes\r\nipv6.method:ignore\r\n"
                               "ipv6.dns:--\r\nipv6.ignore-auto-dns:no\r\n")
                    .arg(joined4()));
        }),
            false, QStringLiteral("already_configured"), QString(), 2, 0, false);
        // Inspect-only mode reports what apply would do; configure() also checks that no modify or
        // reapply was issued.
        row("inspect only, change needed", Setup(one), false, QStringLiteral("needs_configuration"),
            QString(), 1, 0, true);
        row("right lists but auto dns accepted", Setup([](FakeNetworkManager &nm) {
            nm.connections = {configuredConnection(1, "eth0")};
            nm.connections[0].ignore4 = QStringLiteral("no");
        }),
            false, QStringLiteral("needs_configuration"), QString(), 1, 0, true);

        // Applying.
        row("apply two connections", Setup([](FakeNetworkManager &nm) {
            nm.connections = {
                connection(1, "eth0"), connection(2, "wlan0"), configuredConnection(3, "eth1")};
            nm.connections[1].default6 = QStringLiteral("yes");
            nm.connections[1].automatic6 = QStringLiteral("fe80::1");
        }),
            true, QStringLiteral("configured"), QString(), 3, 2, false);
        row("already configured applies nothing", Setup([](FakeNetworkManager &nm) {
            nm.connections = {configuredConnection(1, "eth0")};
        }),
            true, QStringLiteral("already_configured"), QString(), 1, 0, false);
        // The refused modify ends the run: settings are restored and nothing counts as changed.
        row("modify refused, restored", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.refuseNextModify.insert(uuid(1));
        }),
            true, QStringLiteral("failed"),
            QStringLiteral("apply_failed_previous_settings_restored"), 1, 0, true);
        // The wlan0 reapply leaves its active servers unchanged, so verification fails and both
        // connections are rolled back.
        row("change does not show, restored", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0"), connection(2, "wlan0")};
            nm.reapplyIgnored.insert(QStringLiteral("wlan0"));
        }),
            true, QStringLiteral("failed"),
            QStringLiteral("apply_failed_previous_settings_restored"), 2, 0, true);
        // wlan0 is removed from the model when its reapply is called, so later reads of it fail.
        // The row expects a partial failure with one connection still counted as changed.
        row("connection gone after apply, rollback incomplete", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0"), connection(2, "wlan0")};
            nm.beforeCall = [](FakeNetworkManager &fake, const QStringList &args) {
                if (args.join(u' ') == QLatin1String("device reapply wlan0"))
                    fake.connections.removeLast();
            };
        }),
            true, QStringLiteral("partial_failure"),
            QStringLiteral("apply_failed_rollback_incomplete_or_external_change"), 2, 1, true);
        // dns4 is altered when eth0 is reapplied and the reapply itself changes nothing.
        // Verification therefore fails, and the rollback finds neither the old nor the new
        // settings.
        row("changed by someone else meanwhile, left alone", Setup([](FakeNetworkManager &nm) {
            nm.connections = {connection(1, "eth0")};
            nm.reapplyIgnored.insert(QStringLiteral("eth0"));
            nm.beforeCall = [](FakeNetworkManager &fake, const QStringList &args) {
                if (args.join(u' ') == QLatin1String("device reapply eth0"))
                    fake.connections[0].dns4 = QStringLiteral("9.9.9.9");
            };
        }),
            true, QStringLiteral("partial_failure"),
            QStringLiteral("apply_failed_rollback_incomplete_or_external_change"), 1, 0, true);
        // Nothing is inspected on an unsupported platform, even with apply set.
        QTest::newRow("unsupported platform")
            << SystemDns::Platform::Unsupported << Setup(one) << true
            << QStringLiteral("unsupported") << QString() << 0 << 0 << false;
    }

    void configure()
    {
        QFETCH(SystemDns::Platform, platform);
        QFETCH(Setup, setup);
        QFETCH(bool, apply);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(int, inspected);
        QFETCH(int, changed);
        QFETCH(bool, needsConfiguration);

        FakeNetworkManager nm;
        // Each row changes a new fake before configure() runs, and the fake is destroyed with the
        // row.
        setup(nm);
        const SystemDns::Result result = SystemDns::configure(platform, nm.executor(), apply);

        // Checked first, so a wrongly shaped or unmodelled call is reported before any Result
        // mismatch.
        QVERIFY2(nm.protocolError.isEmpty(), qPrintable(nm.protocolError));
        QCOMPARE(result.status, status);
        QCOMPARE(result.reason, reason);
        QCOMPARE(result.inspected, inspected);
        QCOMPARE(result.changed, changed);
        QCOMPARE(result.needsConfiguration, needsConfiguration);
        // With apply false, no row may issue a modify or a reapply.
        if (!apply)
            QVERIFY2(nm.changingCalls().isEmpty(), qPrintable(nm.changingCalls().join(u'\n')));
    }

    // The second of two pending connections fails to verify: both are put
    // back, the second first, each with what it had before.
    void rollbackRestoresInReverseOrder()
    {
        FakeNetworkManager nm;
        nm.connections = {connection(1, "eth0"), connection(2, "wlan0")};
        // A custom IPv4 list on eth0 that the rollback has to put back.
        nm.connections[0].dns4 = QStringLiteral("192.168.1.53");
        nm.connections[1].default6 = QStringLiteral("yes");
        // wlan0 uses IPv6 with automatic servers refused, so its restore must write
        // ignore-auto-dns yes for IPv6.
        nm.connections[1].ignore6 = QStringLiteral("yes");
        // eth0 verifies and wlan0 does not, which starts the rollback of both.
        nm.reapplyIgnored.insert(QStringLiteral("wlan0"));
        // A copy of the settings to compare against after the rollback.
        const QList<FakeConnection> before = nm.connections;

        const SystemDns::Result result =
            SystemDns::configure(SystemDns::Platform::Linux, nm.executor(), true);
        QCOMPARE(result.status, QStringLiteral("failed"));
        QCOMPARE(result.changed, 0);

        const QString apply4 =
            QStringLiteral("ipv4.dns %1 ipv4.ignore-auto-dns yes").arg(joined4());
        const QString apply6 =
            QStringLiteral("ipv6.dns %1 ipv6.ignore-auto-dns yes").arg(joined6());
        // Applying writes both families in one modify, followed by a reapply; the rollback then
        // restores wlan0 before eth0.
        const QStringList expected {
            QStringLiteral("connection modify uuid %1 %2 %3").arg(uuid(1), apply4, apply6),
            QStringLiteral("device reapply eth0"),
            QStringLiteral("connection modify uuid %1 %2 %3").arg(uuid(2), apply4, apply6),
            QStringLiteral("device reapply wlan0"),
            // An empty list is written as an empty value, and "no" stays "no".
            QStringLiteral("connection modify uuid %1 ipv4.dns  ipv4.ignore-auto-dns no "
                           "ipv6.dns  ipv6.ignore-auto-dns yes")
                .arg(uuid(2)),
            QStringLiteral("device reapply wlan0"),
            QStringLiteral("connection modify uuid %1 ipv4.dns 192.168.1.53 "
                           "ipv4.ignore-auto-dns no ipv6.dns  ipv6.ignore-auto-dns no")
                .arg(uuid(1)),
            QStringLiteral("device reapply eth0"),
        };
        // The exact call order is what this test checks, so any reordering, merging or extra call
        // fails it.
        QCOMPARE(nm.changingCalls(), expected);
        // Only the four stored settings are compared; active4 and active6 are not.
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(nm.connections.at(i).dns4, before.at(i).dns4);
            QCOMPARE(nm.connections.at(i).ignore4, before.at(i).ignore4);
            QCOMPARE(nm.connections.at(i).dns6, before.at(i).dns6);
            QCOMPARE(nm.connections.at(i).ignore6, before.at(i).ignore6);
        }
    }

    // Someone else changes the connection once, while our change is being
    // verified: the rollback finds settings that are neither ours nor the
    // old ones and leaves them as they are, with no restoring call at all.
    void externalChangeIsLeftAlone()
    {
        FakeNetworkManager nm;
        nm.connections = {connection(1, "eth0")};
        nm.reapplyIgnored.insert(QStringLiteral("eth0"));
        // Makes the external change happen only on the first eth0 reapply.
        bool changed = false;
        nm.beforeCall = [&changed](FakeNetworkManager &fake, const QStringList &args) {
            if (!changed && args.join(u' ') == QLatin1String("device reapply eth0")) {
                changed = true;
                fake.connections[0].dns4 = QStringLiteral("9.9.9.9");
                fake.connections[0].ignore4 = QStringLiteral("yes");
            }
        };

        const SystemDns::Result result =
            SystemDns::configure(SystemDns::Platform::Linux, nm.executor(), true);
        QCOMPARE(result.status, QStringLiteral("partial_failure"));
        QCOMPARE(result.reason,
            QStringLiteral("apply_failed_rollback_incomplete_or_external_change"));
        QVERIFY(changed);
        const QStringList calls = nm.changingCalls();
        // Only the apply's modify and reapply appear: the rollback issued no restoring call.
        QCOMPARE(calls.size(), 2);
        QVERIFY2(calls.at(0).startsWith(QStringLiteral("connection modify uuid %1 ipv4.dns %2")
                                            .arg(uuid(1), joined4())),
            qPrintable(calls.at(0)));
        QCOMPARE(calls.at(1), QStringLiteral("device reapply eth0"));
        // The other party's settings survive unchanged.
        QCOMPARE(nm.connections.at(0).dns4, QStringLiteral("9.9.9.9"));
        QCOMPARE(nm.connections.at(0).ignore4, QStringLiteral("yes"));
    }

    // A pending connection after the one that failed is never touched.
    void stopsAtTheFirstFailure()
    {
        FakeNetworkManager nm;
        nm.connections = {connection(1, "eth0"), connection(2, "wlan0")};
        // eth0 is refused on its first modify, so wlan0, which comes after it, must never appear
        // in a call.
        nm.refuseNextModify.insert(uuid(1));

        const SystemDns::Result result =
            SystemDns::configure(SystemDns::Platform::Linux, nm.executor(), true);
        QCOMPARE(result.status, QStringLiteral("failed"));
        for (const QString &call : nm.changingCalls())
            QVERIFY2(!call.contains(uuid(2)) && !call.contains(QLatin1String("wlan0")),
                qPrintable(call));
    }
};

// Runs the tests with a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestSystemDns)
#include "tst_systemdns.moc"
