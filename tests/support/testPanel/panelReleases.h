#pragma once

// The release side of the test panel: the version document that the
// configuration document names under "version_url", and the Linux package
// that it offers for download, with the package's SHA-256 digest.
//
//     PanelReleases releases(&panel);
//     releases.setPackage(installerBytes);
//     releases.setVersionDocument(releases.releaseDocument("1.6.0", "1.7.0"));
//     ... the client checks its version and downloads panel.url(PanelReleases::kPackagePath) ...
//     releases.setPackageResponse(PanelResponse::empty(404));   // or any other answer
//
// Scenario files (see testPanel.h) may carry "release": {"min_version",
// "latest_version", "update_url", "packageFile"}; the package is read from
// "packageFile" when given.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class TestPanel;
struct PanelResponse;

class PanelReleases : public QObject {
    Q_OBJECT

public:
    static const QByteArray kVersionPath;
    static const QByteArray kPackagePath;

    explicit PanelReleases(TestPanel *panel, QObject *parent = nullptr);

    // Served as it stands from now on.
    void setVersionDocument(const QJsonObject &document) { m_document = document; }
    QJsonObject versionDocument() const { return m_document; }

    // The package served at kPackagePath (200, application/octet-stream).
    void setPackage(const QByteArray &bytes);
    QByteArray package() const { return m_package; }
    // Serves this answer at kPackagePath instead of the package.
    void setPackageResponse(const PanelResponse &response);

    // A document with the minimum and newest versions, the panel's origin as
    // update_url, the package's address and, with `withDigest`, its digest.
    QJsonObject releaseDocument(
        const QString &minVersion, const QString &latestVersion, bool withDigest = true) const;
    // Lower-case hex SHA-256 of the package.
    QString packageDigest() const;

    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

private:
    TestPanel *m_panel;
    QJsonObject m_document;
    QByteArray m_package;
};
