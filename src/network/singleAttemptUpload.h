#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

// A request body that the transport may read once. The transport asks to
// rewind it when it wants to send the body again: after a 307/308 redirect,
// but also after a dropped connection, where a second copy could reach the
// server twice. Only one rewind is granted, and only while the reply shows an
// acceptable redirect (rewindAllowed); every other rewind fails and the
// transport ends the reply with a content re-send error.
class SingleAttemptUpload : public QIODevice {
    Q_OBJECT

public:
    explicit SingleAttemptUpload(const QByteArray &data, QObject *parent = nullptr);

    bool isSequential() const override;
    qint64 pos() const override;
    bool reset() override;
    qint64 bytesAvailable() const override;

    bool rewindAllowed() const;
    void setRewindAllowed(bool allowed);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_position = 0;
    bool m_rewindAllowed = false;
};

// Whether an answer lets the body be sent again to where it points: a 307 or
// 308 with a Location that resolves against `replyUrl` to a valid target with
// a host and no user info, whose scheme is https, or http when the request
// was plain http as well.
bool isAcceptableRedirect(int httpStatus, const QByteArray &location, const QUrl &replyUrl);
