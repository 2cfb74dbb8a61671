/*
 * Serves the release side of the test panel: a version document at one path and a package at
 * another. The version route reads m_document at each request. The package route holds a fixed
 * answer, so every setPackage or setPackageResponse call registers it again. packageDigest hashes
 * the stored bytes even while setPackageResponse serves something else.
 */
#include "panelReleases.h"

#include "testPanel.h"

#include <QCryptographicHash>
#include <QFile>

const QByteArray PanelReleases::kVersionPath = "/version.json";
const QByteArray PanelReleases::kPackagePath = "/downloads/korvanta-linux.run";

PanelReleases::PanelReleases(TestPanel *panel, QObject *parent) : QObject(parent), m_panel(panel)
{
    panel->setRouteHandler(
        "GET", kVersionPath, [this](const PanelRequest &) { return PanelResponse::json(m_document); });
    // Registers an empty package, so the download path answers 200 from the start.
    setPackage(QByteArray());
}

void PanelReleases::setPackage(const QByteArray &bytes)
{
    m_package = bytes;
    setPackageResponse(PanelResponse::text(bytes, 200, "application/octet-stream"));
}

void PanelReleases::setPackageResponse(const PanelResponse &response)
{
    m_panel->setRoute("GET", kPackagePath, response);
}

QString PanelReleases::packageDigest() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(m_package, QCryptographicHash::Sha256).toHex());
}

QJsonObject PanelReleases::releaseDocument(
    const QString &minVersion, const QString &latestVersion, bool withDigest) const
{
    const QString platform = QStringLiteral("linux");
    QJsonObject document {
        {QStringLiteral("min_version"), minVersion},
        {QStringLiteral("latest_version"), latestVersion},
        {QStringLiteral("update_url"), m_panel->origin() + QLatin1Char('/')},
        {QStringLiteral("download_urls"),
            QJsonObject {{platform, m_panel->url(QString::fromLatin1(kPackagePath)).toString()}}},
    };
    // Both maps are keyed by the same platform name, so the digest sits under the same key as its
    // download address.
    if (withDigest)
        document.insert(
            QStringLiteral("download_sha256"), QJsonObject {{platform, packageDigest()}});
    return document;
}

bool PanelReleases::loadScenario(const QJsonObject &scenario, QString *error)
{
    const QJsonValue release = scenario.value(QStringLiteral("release"));
    if (release.isUndefined())
        return true;
    // A release value that is not an object reads as empty, which gives empty versions and the
    // default update_url.
    const QJsonObject object = release.toObject();
    const QString packageFile = object.value(QStringLiteral("packageFile")).toString();
    if (!packageFile.isEmpty()) {
        QFile file(packageFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read the package file ") + packageFile;
            return false;
        }
        setPackage(file.readAll());
    }
    // The digest is offered only when a package is known; missing versions become empty strings.
    QJsonObject document = releaseDocument(object.value(QStringLiteral("min_version")).toString(),
        object.value(QStringLiteral("latest_version")).toString(), !m_package.isEmpty());
    const QString updateUrl = object.value(QStringLiteral("update_url")).toString();
    if (!updateUrl.isEmpty())
        document.insert(QStringLiteral("update_url"), updateUrl);
    setVersionDocument(document);
    return true;
}
