#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

// The QR code of `text` (its UTF-8 bytes, error correction at least M) as
// black 12-pixel modules on white with a four-module border. Throws a
// standard exception when the text does not fit a version-40 symbol.
QImage renderQrCodeImage(const QString &text);

// One text shown as a QR code: the website address on the official-website
// page, offered to QML as a PNG data URL and saved as a PNG file where the
// user chooses.
class QrCodeHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString imageDataUrl READ imageDataUrl NOTIFY imageChanged)

public:
    explicit QrCodeHandler(QObject *parent = nullptr);

    QString text() const { return m_text; }
    QString imageDataUrl() const { return m_imageDataUrl; }
    // Null while the text is empty or could not be rendered.
    QImage image() const { return m_image; }
    // The image as a PNG file; empty when there is no image.
    QByteArray pngData() const;

public slots:
    void setText(const QString &text);
    // Asks where to save and writes the PNG there; true when it was written.
    bool saveQrCode();

signals:
    void textChanged();
    void imageChanged();
    void qrCodeSaved(const QString &location);
    void operationFailed(const QString &error);

private:
    QString m_text;
    QString m_imageDataUrl;
    QImage m_image;
};
