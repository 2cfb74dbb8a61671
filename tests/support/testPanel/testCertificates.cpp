/*
 * Builds a private certificate authority and a localhost server certificate signed by it, once per
 * process, by running the openssl command line in a temporary directory. It then loads the results
 * as Qt certificate and key objects. instance() constructs the single object on first use. A
 * failing step leaves its message in m_error and the certificates and key unread.
 */
#include "testCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kValidDays = 7;

// Returns an empty string on success, and otherwise a message with openssl's merged output. It
// waits up to 10 seconds for openssl to start and 30 for it to finish.
QString run(const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000))
        return QStringLiteral("cannot start openssl: %1").arg(process.errorString());
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    }
    return QString();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which the null checks at the end of the constructor
    // then report.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

const TestCertificates &TestCertificates::instance()
{
    // A function-local static is built on the first call, and the language guarantees that
    // initialization runs once even with concurrent callers.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    // Lives as long as the process; the keys never leave it.
    static QTemporaryDir directory;
    if (!directory.isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return;
    }
    const QString dir = directory.path();
    const QString days = QString::number(kValidDays);

    QString altNames = QStringLiteral("subjectAltName=DNS:localhost,DNS:*.panel.test,IP:::1");
    for (int last = 1; last <= 9; ++last)
        altNames += QStringLiteral(",IP:127.0.0.%1").arg(last);
    QFile extensions(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the certificate extensions");
        return;
    }
    extensions.write(altNames.toLatin1()
        + "\n"
          "basicConstraints=critical,CA:FALSE\n"
          "keyUsage=critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage=serverAuth\n");
    extensions.close();

    // A P-256 elliptic-curve key written without a passphrase (-nodes), so the generated keys load
    // without a password.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
        QStringLiteral("-nodes")};
    // The order matters: the self-signed CA comes first, then the server key and signing request,
    // and last the CA signs the request with server.ext, creating its serial file beside them.
    // Both certificates are valid for seven days.
    const QList<QStringList> steps = {
        QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList {QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), days,
                QStringLiteral("-subj"), QStringLiteral("/CN=Korvanta Test Panel CA"),
                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        QStringList {QStringLiteral("req")} + ecKey
            + QStringList {QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost")},
        QStringList {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"), days,
            QStringLiteral("-extfile"), QStringLiteral("server.ext")},
    };
    for (const QStringList &step : steps) {
        // The first failing step stops the chain, and its message stays as the error.
        m_error = run(step, dir);
        if (!m_error.isEmpty())
            return;
    }

    m_caFile = QDir(dir).filePath(QStringLiteral("ca.pem"));
    m_ca = QSslCertificate(readFile(m_caFile), QSsl::Pem);
    m_server =
        QSslCertificate(readFile(QDir(dir).filePath(QStringLiteral("server.pem"))), QSsl::Pem);
    m_serverKey =
        QSslKey(readFile(QDir(dir).filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (m_ca.isNull() || m_server.isNull() || m_serverKey.isNull())
        m_error = QStringLiteral("the generated certificates cannot be read");
}

QSslConfiguration TestCertificates::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The CA is sent after the server certificate, so a client holding ca.pem sees the whole
    // chain. VerifyNone means the server asks for no client certificate.
    configuration.setLocalCertificateChain({m_server, m_ca});
    configuration.setPrivateKey(m_serverKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
