/*
 * Rebuilds a JSON object with one member changed along a path. It handles one path part per call
 * and recurses into the member named by that part. Each level returns a changed copy that its
 * caller inserts back into the parent.
 */
#include "jsonPaths.h"

#include <QJsonArray>
#include <QRegularExpression>

QJsonObject withMember(QJsonObject object, const QStringList &path, const QJsonValue &value)
{
    // A part such as "routes[2]" splits into the key "routes" and the index 2. A part without
    // brackets keeps index 0, so a list met on the way stands for its first item.
    static const QRegularExpression indexed(QStringLiteral(R"(^(.*)\[(\d+)\]$)"));
    const QRegularExpressionMatch match = indexed.match(path.first());
    const QString key = match.hasMatch() ? match.captured(1) : path.first();
    const qsizetype index = match.hasMatch() ? match.captured(2).toLongLong() : 0;
    const QJsonValue inner = object.value(key);
    if (path.size() == 1) {
        if (match.hasMatch() && inner.isArray()) {
            QJsonArray array = inner.toArray();
            // On the last part, an indexed list item is replaced in place. It is never removed,
            // even when the value is undefined.
            array[index] = value;
            object.insert(key, array);
        } else if (value.isUndefined()) {
            object.remove(key);
        } else {
            object.insert(key, value);
        }
        return object;
    }
    if (inner.isArray()) {
        QJsonArray array = inner.toArray();
        array[index] = withMember(array[index].toObject(), path.mid(1), value);
        object.insert(key, array);
    } else {
        // A member that is missing or is not an object becomes an empty object, so the path
        // creates the members it lacks.
        object.insert(key, withMember(inner.toObject(), path.mid(1), value));
    }
    return object;
}
