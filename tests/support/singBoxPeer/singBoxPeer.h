#pragma once

#include <QAbstractSocket>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// A sing-box server on 127.0.0.1, run by the sing-box command built from the
// same pinned module as singbox.so: the far end of a proxy connection in the
// core tests. Each start uses a free port, fresh credentials and, for the
// protocols that need TLS, a throw-away certificate made for this run. It
// resolves "localhost" to 127.0.0.1, so a loopback server can be reached
// through it by name.
class SingBoxPeer {
public:
    enum class Protocol { Vless, Shadowsocks, Hysteria2 };

    SingBoxPeer();
    ~SingBoxPeer();
    SingBoxPeer(const SingBoxPeer &) = delete;
    SingBoxPeer &operator=(const SingBoxPeer &) = delete;

    // Path of the sing-box command of this build.
    static QString commandPath();
    // Runs the sing-box command with the arguments until it exits (at most
    // timeoutMs); returns its exit code, or -1 when it could not run or did
    // not finish. Standard output and error are merged into *output.
    static int runCommand(const QStringList &arguments, QByteArray *output, int timeoutMs = 30000);

    // Starts the server and waits until it reports that it runs. On failure
    // returns false and sets *error.
    bool start(Protocol protocol, QString *error);
    // Runs the sing-box command with any configuration, for a test that
    // needs the core as a client; waits as start() does.
    bool run(const QJsonObject &config, QString *error);
    void stop();

    quint16 port() const { return m_port; }
    // An outbound of the client's configuration that reaches this server.
    QJsonObject clientOutbound(const QString &tag) const;
    // Everything the server logged so far.
    QByteArray log();
    // How many connections the server has carried to 127.0.0.1:port, by its log.
    int connectionsTo(quint16 port);

private:
    bool makeCertificate(QString *error);

    Protocol m_protocol = Protocol::Vless;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
    QString m_secret;
    QString m_certificatePem;
};

// A random port on 127.0.0.1, outside the range the kernel hands out to
// outgoing connections, that is free for the socket type at the moment of
// the call (0 when none could be found).
quint16 freeLoopbackPort(QAbstractSocket::SocketType type = QAbstractSocket::TcpSocket);
