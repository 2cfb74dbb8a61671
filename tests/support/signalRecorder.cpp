/*
 * Connects every signal that the source declares beyond QObject's own to one slot, which appends
 * the emitting signal's name, so a test reads emissions in order. take() hands the list over and
 * empties it.
 */
#include "signalRecorder.h"

#include <QMetaMethod>

SignalRecorder::SignalRecorder(QObject *source)
{
    const QMetaObject *meta = source->metaObject();
    // record() is looked up once by its signature and reused for each connection.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    // QObject's own signals (destroyed, objectNameChanged) are left out.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            connect(source, method, this, slot);
    }
}

QStringList SignalRecorder::take()
{
    QStringList names;
    names.swap(m_names);
    return names;
}

void SignalRecorder::record()
{
    // All signals share this slot, so senderSignalIndex tells which one fired.
    const QMetaMethod method = sender()->metaObject()->method(senderSignalIndex());
    m_names.append(QString::fromLatin1(method.name()));
}
