#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// A throw-away certificate authority and a server certificate signed by it,
// made with the openssl command the first time a process asks for them and
// kept in a temporary directory until the process ends. The server
// certificate names "localhost", "::1" and 127.0.0.1 to 127.0.0.9, so a test
// can reach panels on several loopback addresses, and every name under
// "panel.test" ("config.panel.test", ...) for tests that resolve names with
// a fake DNS server.
class TestCertificates {
public:
    static const TestCertificates &instance();

    bool isValid() const { return m_error.isEmpty(); }
    // What went wrong when the certificates could not be made.
    QString errorText() const { return m_error; }

    // PEM file of the CA certificate: the file a client is told to trust.
    QString caFile() const { return m_caFile; }
    QSslCertificate caCertificate() const { return m_ca; }

    // TLS settings of a server that presents the server certificate.
    QSslConfiguration serverConfiguration() const;

private:
    TestCertificates();

    QString m_error;
    QString m_caFile;
    QSslCertificate m_ca;
    QSslCertificate m_server;
    QSslKey m_serverKey;
};
