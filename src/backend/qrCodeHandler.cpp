#include "backend/qrCodeHandler.h"

#include "buildConfig.h"

#include <qrcodegen.hpp>

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

#include <exception>

namespace {

constexpr int kModulePixels = 12;
// Four modules of light border on every side, as scanners expect.
constexpr int kBorderPixels = 4 * kModulePixels;

const QString kPngSuffix = QStringLiteral(".png");
const QString kDialogCaption = QStringLiteral("QR Code");

// Where the save dialog opens: the pictures folder, else the downloads
// folder, whichever exists first, else the home folder. Both are named
// whether or not they were ever made (a fresh home has neither), and a file
// proposed inside a missing folder cannot be written.
QString qrCodeSaveFolder()
{
    for (const auto location :
        {QStandardPaths::PicturesLocation, QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

} // namespace

QImage renderQrCodeImage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int modules = code.getSize();
    const int side = modules * kModulePixels + 2 * kBorderPixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (code.getModule(x, y))
                painter.drawRect(kBorderPixels + x * kModulePixels,
                    kBorderPixels + y * kModulePixels, kModulePixels, kModulePixels);
        }
    }
    return image;
}

QrCodeHandler::QrCodeHandler(QObject *parent) : QObject(parent) { }

QByteArray QrCodeHandler::pngData() const
{
    if (m_image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !m_image.save(&buffer, "PNG"))
        return {};
    return png;
}

void QrCodeHandler::setText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    m_image = QImage();
    m_imageDataUrl.clear();
    if (!m_text.isEmpty()) {
        try {
            m_image = renderQrCodeImage(m_text);
            const QByteArray png = pngData();
            if (!png.isEmpty())
                m_imageDataUrl = QStringLiteral("data:image/png;base64,%1")
                                     .arg(QString::fromLatin1(png.toBase64()));
        } catch (const std::exception &error) {
            m_image = QImage();
            m_imageDataUrl.clear();
            emit operationFailed(QString::fromUtf8(error.what()));
        }
    }
    emit textChanged();
    emit imageChanged();
}

bool QrCodeHandler::saveQrCode()
{
    if (m_image.isNull()) {
        emit operationFailed(QStringLiteral("QR code is unavailable"));
        return false;
    }
    const QByteArray png = pngData();
    if (png.isEmpty()) {
        emit operationFailed(QStringLiteral("Failed to encode QR code image"));
        return false;
    }

    const QString folder = qrCodeSaveFolder();
    const QString proposed = QDir(folder).filePath(BuildConfig::displayName() + kPngSuffix);
    // The dialog adds the suffix to a name without one itself, so that its
    // question before replacing a file asks about the file really written.
    QFileDialog dialog(nullptr, kDialogCaption, folder, QStringLiteral("PNG Images (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(kPngSuffix.mid(1));
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    QString path = dialog.selectedFiles().constFirst();
    if (path.isEmpty())
        return false;
    // A name with another suffix still gets ".png", after the dialog asked
    // about the name without it: ask about the real one.
    if (!path.endsWith(kPngSuffix, Qt::CaseInsensitive)) {
        path += kPngSuffix;
        if (QFileInfo::exists(path)
            && QMessageBox::warning(nullptr, kDialogCaption,
                   QStringLiteral("%1 already exists.\nDo you want to replace it?")
                       .arg(QFileInfo(path).fileName()),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
            return false;
    }

    // The file appears whole or not at all; a failed write leaves any earlier
    // file of that name as it was. Unbuffered, so that a write that fails is
    // seen by commit(): a buffered one fails only while closing, which
    // QSaveFile does not count against the file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(png) != png.size()
        || !file.commit()) {
        emit operationFailed(QStringLiteral("Failed to save QR code"));
        return false;
    }
    emit qrCodeSaved(path);
    return true;
}
