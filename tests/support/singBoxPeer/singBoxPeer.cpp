/*
 * Runs a sing-box server as a child process from a generated JSON configuration and gives tests
 * the matching client outbound. start picks a free loopback port and a fresh secret and, for VLESS
 * and Hysteria2, a key pair made by the sing-box command itself. It then calls run, which writes
 * server.json into the temporary directory, starts the process and polls its merged output until
 * it logs "sing-box started". m_log gathers everything the process printed; log() and stop() drain
 * new output into it. clientOutbound reads the protocol, port, secret and certificate left by the
 * last start.
 */
#include "singBoxPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>
#include <QUuid>

#include <utility>

namespace {
// The certificate and both sides' TLS settings use this name, so the client's verification matches
// the generated certificate.
const QString serverName = QStringLiteral("peer.korvanta.test");
const QString inboundTag = QStringLiteral("peer-in");
// Used once for the process start and again for the start message, so run can wait up to about
// twice this.
constexpr int startTimeoutMs = 20000;
constexpr int stopTimeoutMs = 5000;

// Deliberately not the methods' defaults: the client must send exactly what
// the server was given.
const QString shadowsocksMethod = QStringLiteral("aes-256-gcm");
const QString hysteriaObfs = QStringLiteral("salamander");

QString randomSecret()
{
    // Id128 gives 32 hex digits with no braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Cuts the first block, from the BEGIN line through the END line of the label, out of mixed
// command output and ends it with a newline; empty when either marker is missing.
QByteArray pemBlock(const QByteArray &text, const QByteArray &label)
{
    const QByteArray begin = "-----BEGIN " + label + "-----";
    const QByteArray end = "-----END " + label + "-----";
    const qsizetype from = text.indexOf(begin);
    // The END marker is searched only after the BEGIN one, so an END earlier in the output cannot
    // give a negative length.
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (to < 0)
        return {};
    return text.mid(from, to + end.size() - from) + '\n';
}

// Truncate drops the contents of an earlier run, since the same file names in m_dir are reused on
// every start.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}
} // namespace

SingBoxPeer::SingBoxPeer()
{
    // Merging lets run() see the start message whether sing-box prints it on standard output or on
    // standard error.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

SingBoxPeer::~SingBoxPeer()
{
    // stop() returns at once when nothing runs, so destroying a peer that never started does
    // nothing more.
    stop();
}

QString SingBoxPeer::commandPath()
{
    return QStringLiteral(KORVANTA_SINGBOX_COMMAND);
}

int SingBoxPeer::runCommand(const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(commandPath(), arguments);
    // A failed start skips the second wait, but each wait can take up to timeoutMs, so the whole
    // call can take twice that.
    const bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
    // Output is read even on timeout, so the caller sees what was printed before the kill.
    if (output)
        *output = process.readAll();
    if (!finished) {
        process.kill();
        process.waitForFinished(stopTimeoutMs);
        return -1;
    }
    // A crash yields -1, like a process that could not run, instead of its exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool SingBoxPeer::makeCertificate(QString *error)
{
    QByteArray output;
    // "generate tls-keypair" prints a private key and a certificate together; pemBlock separates
    // them.
    const int exitCode = runCommand(
        {QStringLiteral("generate"), QStringLiteral("tls-keypair"), serverName}, &output);
    const QByteArray key = pemBlock(output, "PRIVATE KEY");
    const QByteArray certificate = pemBlock(output, "CERTIFICATE");
    // A zero exit code is not enough: both blocks must also be found.
    if (exitCode != 0 || key.isEmpty() || certificate.isEmpty()) {
        *error =
            QStringLiteral("sing-box generate tls-keypair failed: ") + QString::fromUtf8(output);
        return false;
    }
    if (!writeFile(m_dir.filePath(QStringLiteral("key.pem")), key)
        || !writeFile(m_dir.filePath(QStringLiteral("cert.pem")), certificate)) {
        *error = QStringLiteral("cannot write the certificate into ") + m_dir.path();
        return false;
    }
    // The certificate text is kept so that clientOutbound can embed it inline.
    m_certificatePem = QString::fromLatin1(certificate);
    return true;
}

bool SingBoxPeer::start(Protocol protocol, QString *error)
{
    // Any previous server is stopped before a new port is chosen.
    stop();
    m_protocol = protocol;
    m_log.clear();
    // VLESS takes a UUID in its dashed form; the other protocols take the 32-hex-digit secret as a
    // password.
    m_secret = protocol == Protocol::Vless ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                           : randomSecret();
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    // Hysteria2 runs over UDP, so its port must be free for UDP; the others listen on TCP.
    m_port = freeLoopbackPort(
        protocol == Protocol::Hysteria2 ? QAbstractSocket::UdpSocket : QAbstractSocket::TcpSocket);
    if (m_port == 0) {
        *error = QStringLiteral("no free loopback port");
        return false;
    }

    QJsonObject inbound {{QStringLiteral("tag"), inboundTag},
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("listen_port"), m_port}};
    // Built for every protocol but inserted only for VLESS and Hysteria2; Shadowsocks runs without
    // TLS, which is why no certificate is made for it.
    const QJsonObject tls {{QStringLiteral("enabled"), true},
        {QStringLiteral("server_name"), serverName},
        {QStringLiteral("certificate_path"), m_dir.filePath(QStringLiteral("cert.pem"))},
        {QStringLiteral("key_path"), m_dir.filePath(QStringLiteral("key.pem"))}};
    switch (protocol) {
    case Protocol::Vless:
        if (!makeCertificate(error))
            return false;
        inbound.insert(QStringLiteral("type"), QStringLiteral("vless"));
        inbound.insert(
            QStringLiteral("users"), QJsonArray {QJsonObject {{QStringLiteral("uuid"), m_secret}}});
        inbound.insert(QStringLiteral("tls"), tls);
        break;
    case Protocol::Shadowsocks:
        inbound.insert(QStringLiteral("type"), QStringLiteral("shadowsocks"));
        inbound.insert(QStringLiteral("method"), shadowsocksMethod);
        inbound.insert(QStringLiteral("password"), m_secret);
        break;
    case Protocol::Hysteria2:
        if (!makeCertificate(error))
            return false;
        inbound.insert(QStringLiteral("type"), QStringLiteral("hysteria2"));
        inbound.insert(QStringLiteral("users"),
            QJsonArray {QJsonObject {{QStringLiteral("password"), m_secret}}});
        inbound.insert(QStringLiteral("obfs"),
            QJsonObject {
                {QStringLiteral("type"), hysteriaObfs}, {QStringLiteral("password"), m_secret}});
        inbound.insert(QStringLiteral("tls"), tls);
        break;
    }

    // Names resolve from the hosts table, so that a client can reach a
    // loopback server through the peer by name ("localhost"): a client that
    // sends private addresses past its proxy still proxies names.
    const QJsonObject dns {{QStringLiteral("servers"),
                               QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("hosts")},
                                   {QStringLiteral("tag"), QStringLiteral("hosts")},
                                   {QStringLiteral("predefined"),
                                       QJsonObject {{QStringLiteral("localhost"),
                                           QStringLiteral("127.0.0.1")}}}}}},
        {QStringLiteral("final"), QStringLiteral("hosts")}};
    // One inbound and one direct outbound: whatever a client sends through the peer leaves
    // straight from this machine, which is how it reaches loopback servers.
    const QJsonObject config {
        {QStringLiteral("log"), QJsonObject {{QStringLiteral("level"), QStringLiteral("info")}}},
        {QStringLiteral("dns"), dns},
        {QStringLiteral("inbounds"), QJsonArray {inbound}},
        {QStringLiteral("outbounds"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("direct")},
                {QStringLiteral("tag"), QStringLiteral("direct")}}}}};
    return run(config, error);
}

bool SingBoxPeer::run(const QJsonObject &config, QString *error)
{
    // run can be called without start, so it stops a running server itself.
    stop();
    m_log.clear();
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("server.json"));
    if (!writeFile(configPath, QJsonDocument(config).toJson())) {
        *error = QStringLiteral("cannot write ") + configPath;
        return false;
    }

    // --disable-color keeps colour codes out of the log text that is searched below and in
    // connectionsTo.
    m_process.start(commandPath(),
        {QStringLiteral("run"), QStringLiteral("--disable-color"), QStringLiteral("-c"),
            configPath});
    if (!m_process.waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("cannot run ") + commandPath() + QStringLiteral(": ")
            + m_process.errorString();
        return false;
    }
    // The deadline starts only after the process has started, so it covers the time sing-box takes
    // to load the configuration.
    const QDeadlineTimer deadline(startTimeoutMs);
    // Reads in 100 ms slices, so an exit is noticed on the next round even when no output comes.
    while (!m_log.contains("sing-box started")) {
        // A process that exits before printing the message fails here, and the error carries the
        // whole log.
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            *error =
                QStringLiteral("the sing-box server did not start: ") + QString::fromUtf8(log());
            stop();
            return false;
        }
        m_process.waitForReadyRead(100);
        m_log += m_process.readAll();
    }
    return true;
}

void SingBoxPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate sends SIGTERM so that sing-box can close by itself; kill follows only when it is
    // still running five seconds later.
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
    // Output printed while shutting down is kept, so log() still shows it after a stop.
    m_log += m_process.readAll();
}

// Mirrors the inbound that start built for the current protocol and secret. After run() with a
// custom configuration it still reflects the last start.
QJsonObject SingBoxPeer::clientOutbound(const QString &tag) const
{
    QJsonObject outbound {{QStringLiteral("tag"), tag},
        {QStringLiteral("server"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("server_port"), m_port}};
    // The client trusts exactly the throw-away certificate of this run.
    const QJsonObject tls {{QStringLiteral("enabled"), true},
        {QStringLiteral("server_name"), serverName},
        {QStringLiteral("certificate"), m_certificatePem}};
    switch (m_protocol) {
    case Protocol::Vless:
        outbound.insert(QStringLiteral("type"), QStringLiteral("vless"));
        outbound.insert(QStringLiteral("uuid"), m_secret);
        outbound.insert(QStringLiteral("tls"), tls);
        break;
    case Protocol::Shadowsocks:
        outbound.insert(QStringLiteral("type"), QStringLiteral("shadowsocks"));
        outbound.insert(QStringLiteral("method"), shadowsocksMethod);
        outbound.insert(QStringLiteral("password"), m_secret);
        break;
    case Protocol::Hysteria2:
        outbound.insert(QStringLiteral("type"), QStringLiteral("hysteria2"));
        outbound.insert(QStringLiteral("password"), m_secret);
        outbound.insert(QStringLiteral("obfs"),
            QJsonObject {
                {QStringLiteral("type"), hysteriaObfs}, {QStringLiteral("password"), m_secret}});
        outbound.insert(QStringLiteral("tls"), tls);
        break;
    }
    return outbound;
}

QByteArray SingBoxPeer::log()
{
    // Drains what the process printed since the last read, so each call sees the newest lines.
    m_log += m_process.readAll();
    return m_log;
}

int SingBoxPeer::connectionsTo(quint16 port)
{
    return int(log().count("inbound connection to 127.0.0.1:" + QByteArray::number(port) + '\n'));
}

namespace {
// Takes the port and frees it again when the socket goes out of scope, so the answer holds only
// for that instant.
bool portIsFree(QAbstractSocket::SocketType type, quint16 port)
{
    if (type == QAbstractSocket::UdpSocket) {
        QUdpSocket socket;
        return socket.bind(QHostAddress::LocalHost, port);
    }
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, port);
}

// Ports below the kernel's range for outgoing connections, so that no
// connection made meanwhile (and tests make many) is given the port between
// this check and the moment the core binds it.
std::pair<int, int> unassignedPortRange()
{
    // 32768 is kept when the range file cannot be read or starts at 12000 or lower, so at least
    // 2000 candidate ports remain.
    int ephemeralStart = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // The file holds two numbers such as "32768\t60999"; simplified turns the tab into a space
        // so the first number splits out.
        const int start = range.readAll().simplified().split(' ').value(0).toInt(&ok);
        if (ok && start > 12000)
            ephemeralStart = start;
    }
    // bounded excludes the upper end, so with the default range ports 10000 to 32767 are drawn.
    return {10000, ephemeralStart};
}
} // namespace

quint16 freeLoopbackPort(QAbstractSocket::SocketType type)
{
    const auto [first, end] = unassignedPortRange();
    // Random picks over up to 200 tries make parallel tests unlikely to choose the same port; 0
    // means every try found its port taken.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, end));
        if (portIsFree(type, port))
            return port;
    }
    return 0;
}
