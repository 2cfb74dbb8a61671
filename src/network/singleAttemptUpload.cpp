/*
 * Serves a request body from memory and allows one rewind per grant. A second send by the
 * transport therefore fails unless setRewindAllowed(true) was called for it, which the header ties
 * to an acceptable redirect.
 */
#include "singleAttemptUpload.h"

#include <cstring>

SingleAttemptUpload::SingleAttemptUpload(const QByteArray &data, QObject *parent)
    : QIODevice(parent), m_data(data)
{
}

bool SingleAttemptUpload::isSequential() const
{
    // Being sequential, with pos() fixed at 0, stops the transport from seeking, so sending the
    // body again must go through reset().
    return true;
}

qint64 SingleAttemptUpload::pos() const
{
    return 0;
}

bool SingleAttemptUpload::reset()
{
    // Each grant covers exactly one rewind: using it clears the flag, so the next rewind fails
    // until permission is given again.
    if (!m_rewindAllowed)
        return false;
    m_rewindAllowed = false;
    m_position = 0;
    return true;
}

qint64 SingleAttemptUpload::bytesAvailable() const
{
    return (m_data.size() - m_position) + QIODevice::bytesAvailable();
}

bool SingleAttemptUpload::rewindAllowed() const
{
    return m_rewindAllowed;
}

void SingleAttemptUpload::setRewindAllowed(bool allowed)
{
    m_rewindAllowed = allowed;
}

qint64 SingleAttemptUpload::readData(char *data, qint64 maxSize)
{
    if (maxSize == 0)
        return 0;
    const qint64 left = m_data.size() - m_position;
    // Returning -1 signals end of data once every byte has been read.
    if (left <= 0)
        return -1;
    const qint64 count = qMin(maxSize, left);
    std::memcpy(data, m_data.constData() + m_position, size_t(count));
    m_position += count;
    return count;
}

qint64 SingleAttemptUpload::writeData(const char *, qint64)
{
    return -1;
}

bool isAcceptableRedirect(int httpStatus, const QByteArray &location, const QUrl &replyUrl)
{
    // Only 307 and 308 keep the method and body. An https reply that points to http is refused,
    // while http to http is allowed.
    if (location.isEmpty() || (httpStatus != 307 && httpStatus != 308))
        return false;
    const QUrl target = replyUrl.resolved(QUrl::fromEncoded(location));
    if (!target.isValid() || target.host().isEmpty() || !target.userInfo().isEmpty())
        return false;
    const QString scheme = target.scheme();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && replyUrl.scheme() == QLatin1String("http"));
}
