/*
 * In test-seam builds, answers a line-based JSON protocol on a local socket so that an outside
 * test can read the QML scene of the main window. Probe listens on the socket, handles each
 * complete request line, resolves object paths by a breadth-first search over QObject and visual
 * children, and writes one compact JSON reply per line. A "watch" request leaves a PropertyWatch
 * as a child of the socket; it sends one more line when the property matches or its object is
 * destroyed, and from then on serve() reads no further requests on that connection. In other
 * builds installWhenRequested does nothing.
 */
#include "windowProbe.h"

#ifdef KORVANTA_TEST_SEAMS

#include "buildConfig.h"
#include "logger/logStream.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace {

// Items and the other objects of the scene below `object`: its QObject
// children (popups, timers, ...) and, for items, the visual children too.
QList<QObject *> sceneChildren(QObject *object)
{
    // An item's visual children need not be its QObject children, so the two lists are merged with
    // duplicates dropped; a window adds its content item, which is the way the search gets from
    // the window into the scene.
    QList<QObject *> children = object->children();
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        const QList<QQuickItem *> visual = item->childItems();
        for (QQuickItem *child : visual) {
            if (!children.contains(child))
                children.append(child);
        }
    }
    if (auto *window = qobject_cast<QQuickWindow *>(object))
        children.append(window->contentItem());
    return children;
}

QList<QObject *> descendantsNamed(const QList<QObject *> &roots, const QString &name)
{
    // Breadth-first, so matches come out level by level; `seen` keeps an object that is reachable
    // through both child lists, or from two roots, from being visited or reported twice. The roots
    // themselves are never tested against the name.
    QList<QObject *> found;
    QSet<QObject *> seen;
    QList<QObject *> pending = roots;
    while (!pending.isEmpty()) {
        QObject *object = pending.takeFirst();
        const QList<QObject *> children = sceneChildren(object);
        for (QObject *child : children) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            if (child->objectName() == name)
                found.append(child);
            pending.append(child);
        }
    }
    return found;
}

// The item that shows `object`: the object itself, or for a popup the item
// that holds its content.
QQuickItem *shownItem(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object))
        return item;
    if (auto *window = qobject_cast<QQuickWindow *>(object))
        return window->contentItem();
    // For an object that is neither item nor window, such as a popup, its "contentItem" property
    // is read and that item's parent counts as what shows it; without such a property the result
    // is null.
    auto *content = object->property("contentItem").value<QQuickItem *>();
    return content ? content->parentItem() : nullptr;
}

bool shown(QObject *object)
{
    QQuickItem *item = shownItem(object);
    if (!item || !item->isVisible() || !item->window() || !item->window()->isVisible())
        return false;
    if (!qobject_cast<QQuickItem *>(object) && !object->property("visible").toBool())
        return false;
    // isVisible() already accounts for hidden ancestors, but opacity is not inherited that way, so
    // any ancestor at opacity 0 makes the object count as not shown.
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (at->opacity() <= 0)
            return false;
    }
    return true;
}

// The item's own area; boundingRect() of a text input is its text's.
QRectF itemRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QJsonArray rectArray(const QRectF &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

// Shared by replies and by PropertyWatch's comparison, so an expected value is matched against
// this same form; a value that QJsonValue cannot convert is sent as its string form instead of
// null, unless the variant was null itself.
QJsonValue jsonValue(const QVariant &value)
{
    const QJsonValue converted = QJsonValue::fromVariant(value);
    if (!converted.isNull() || value.isNull())
        return converted;
    return value.toString();
}

QJsonObject describe(QObject *object, int matches, const QJsonArray &properties)
{
    QJsonObject answer {{QStringLiteral("found"), matches}};
    QQuickItem *item = shownItem(object);
    if (item) {
        const QRectF rect = itemRect(item);
        QRectF inSight = rect;
        // Cut down by each clipping ancestor and then by the window: an item at (-20, 10, 100, 30)
        // in an 800x600 window gives visibleRect [0, 10, 80, 30], and a fully clipped item gives
        // an empty rectangle.
        for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
            if (at->clip())
                inSight &= itemRect(at);
        }
        if (QQuickWindow *window = item->window())
            inSight &= QRectF(QPointF(0, 0), window->size());
        answer.insert(QStringLiteral("x"), rect.x());
        answer.insert(QStringLiteral("y"), rect.y());
        answer.insert(QStringLiteral("width"), rect.width());
        answer.insert(QStringLiteral("height"), rect.height());
        answer.insert(QStringLiteral("visibleRect"), rectArray(inSight));
        answer.insert(QStringLiteral("enabled"), item->isEnabled());
    }
    answer.insert(QStringLiteral("visible"), shown(object));
    // Only objects that have a "text" property get the key; asked property names that the object
    // lacks read as an invalid variant and come out as null.
    const QVariant text = object->property("text");
    if (text.isValid())
        answer.insert(QStringLiteral("text"), text.toString());
    QJsonObject values;
    for (const QJsonValue &name : properties) {
        const QByteArray key = name.toString().toUtf8();
        values.insert(name.toString(), jsonValue(object->property(key.constData())));
    }
    answer.insert(QStringLiteral("properties"), values);
    return answer;
}

// One watch: answers {"matched": true} on its connection as soon as the
// property of the item holds the value (checked at once and at every change
// the item signals), or {"matched": false} when the item goes away.
class PropertyWatch : public QObject {
    Q_OBJECT

public:
    // Being a child of the socket, the watch is destroyed with the connection, and serve() finds
    // it there. The notify signal is connected to check() by meta-method because the property only
    // supplies its signal as a QMetaMethod. check() is not called here, so the "watching" reply
    // always goes out first.
    PropertyWatch(QObject *target, const QMetaProperty &property, const QJsonValue &expected,
        QLocalSocket *socket)
        : QObject(socket)
        , m_target(target)
        , m_property(property)
        , m_expected(expected)
        , m_socket(socket)
    {
        const int check = metaObject()->indexOfSlot("check()");
        connect(target, property.notifySignal(), this, metaObject()->method(check));
        connect(target, &QObject::destroyed, this, [this] { finish(false); });
    }

public slots:
    void check()
    {
        // m_target is a QPointer and reads null once the object is destroyed; the value is
        // compared in its JSON form.
        if (m_target && jsonValue(m_property.read(m_target)) == m_expected)
            finish(true);
    }

private:
    void finish(bool matched)
    {
        // Both a check and the destroyed signal can end the watch; the flag lets only the first
        // send an answer. The watch object stays on the socket afterwards, which keeps serve()
        // from reading more requests there.
        if (m_finished)
            return;
        m_finished = true;
        if (m_target)
            disconnect(m_target, nullptr, this, nullptr);
        // Sent at once: the other end times what led to the change.
        m_socket->write(QJsonDocument(QJsonObject {{QStringLiteral("matched"), matched}})
                            .toJson(QJsonDocument::Compact)
            + '\n');
        m_socket->flush();
    }

    QPointer<QObject> m_target;
    QMetaProperty m_property;
    QJsonValue m_expected;
    QLocalSocket *m_socket;
    bool m_finished = false;
};

class Probe : public QObject {
public:
    Probe(QQuickWindow *window, QObject *parent)
        : QObject(parent)
        , m_window(window)
    {
    }

    bool listen(const QString &name)
    {
        // Removes a socket left over by an earlier run, which would otherwise make listen() fail;
        // UserAccessOption limits connections to the same user.
        QLocalServer::removeServer(name);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(name))
            return false;
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // Drains every connection pending at this signal; each is served whenever it has data
            // and deleted later once it disconnects.
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return true;
    }

private:
    void serve(QLocalSocket *socket)
    {
        // A watch keeps its connection to itself.
        while (socket->canReadLine() && !socket->findChild<PropertyWatch *>()) {
            const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
            const bool watch = request.value(QStringLiteral("command")).toString() == u"watch";
            const QJsonObject reply = watch ? startWatch(request, socket) : answer(request);
            socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
            if (watch) {
                // Flushed so that "watching" goes out before any "matched"; checking at once
                // catches a property that already holds the value, since its notify signal only
                // fires on later changes.
                socket->flush();
                if (PropertyWatch *started = socket->findChild<PropertyWatch *>())
                    started->check();
            }
        }
    }

    // Sets up a watch of the item's property on `socket`; the answer says
    // whether it is in place ({"watching": true}) or why not.
    QJsonObject startWatch(const QJsonObject &request, QLocalSocket *socket)
    {
        int matches = 0;
        QObject *item = itemAt(request.value(QStringLiteral("path")).toString(), &matches);
        if (!item)
            return {{QStringLiteral("found"), 0}};
        const QByteArray name = request.value(QStringLiteral("property")).toString().toUtf8();
        // indexOfProperty returns -1 for an unknown name, which gives an invalid QMetaProperty and
        // the error below.
        const QMetaProperty property =
            item->metaObject()->property(item->metaObject()->indexOfProperty(name.constData()));
        if (!property.isValid() || !property.hasNotifySignal())
            return {{QStringLiteral("error"), QStringLiteral("no property that signals its changes")}};
        new PropertyWatch(item, property, request.value(QStringLiteral("value")), socket);
        return {{QStringLiteral("watching"), true}};
    }

    QJsonObject answer(const QJsonObject &request)
    {
        // m_window is a QPointer, so this answer covers every command after the window is gone.
        if (!m_window)
            return {{QStringLiteral("error"), QStringLiteral("no window")}};
        const QString command = request.value(QStringLiteral("command")).toString();
        if (command == QLatin1String("find"))
            return find(request.value(QStringLiteral("path")).toString(),
                request.value(QStringLiteral("properties")).toArray());
        if (command == QLatin1String("window")) {
            const QRect geometry = m_window->geometry();
            QQuickItem *focus = m_window->activeFocusItem();
            // The native window id is sent as a decimal string; "focus" is empty when no item has
            // active focus.
            return {{QStringLiteral("x"), geometry.x()}, {QStringLiteral("y"), geometry.y()},
                {QStringLiteral("width"), geometry.width()},
                {QStringLiteral("height"), geometry.height()},
                {QStringLiteral("visible"), m_window->isVisible()},
                {QStringLiteral("active"), m_window->isActive()},
                {QStringLiteral("windowId"), QString::number(m_window->winId())},
                {QStringLiteral("focus"), focus ? focus->objectName() : QString()}};
        }
        if (command == QLatin1String("translate"))
            return {{QStringLiteral("text"), translate(request.value(QStringLiteral("key")).toString())}};
        if (command == QLatin1String("screenshot")) {
            const QString file = request.value(QStringLiteral("file")).toString();
            // No grab is tried for an empty file name; QImage::save picks the format from the
            // file's suffix and reports false when it fails.
            return {{QStringLiteral("saved"), !file.isEmpty() && m_window->grabWindow().save(file)}};
        }
        return {{QStringLiteral("error"), QStringLiteral("unknown command")}};
    }

    QJsonObject find(const QString &path, const QJsonArray &properties)
    {
        int matches = 0;
        QObject *chosen = itemAt(path, &matches);
        if (!chosen)
            return {{QStringLiteral("found"), 0}};
        return describe(chosen, matches, properties);
    }

    // The item at `path`: of several matches the first shown one; null when
    // there is none. `matches` counts them.
    QObject *itemAt(const QString &path, int *matches)
    {
        // The search starts from the window, whose own name may be the first step; every other
        // step searches below all candidates of the previous one. For "registerView/emailField"
        // under a window of another name, all objects named registerView are found first, then all
        // named emailField below any of them; `matches` counts the last set.
        QList<QObject *> candidates {m_window.data()};
        const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            // The window itself answers to its own name as the first step.
            const bool window = candidates.size() == 1 && candidates.first() == m_window
                && m_window->objectName() == name;
            candidates = window ? candidates : descendantsNamed(candidates, name);
            if (candidates.isEmpty())
                return nullptr;
        }
        // An empty path, such as "" or "/", finds nothing rather than the window.
        if (names.isEmpty())
            return nullptr;
        *matches = int(candidates.size());
        for (QObject *candidate : std::as_const(candidates)) {
            if (shown(candidate))
                return candidate;
        }
        return candidates.first();
    }

    // The interface's own text for a key in its current language, so that a
    // test reads what a person should see whatever the language.
    QString translate(const QString &key)
    {
        // The helper object is built on the first translate request and then kept, owned by the
        // probe. It is a small QML object that imports appclient and calls its Translations.t,
        // with qrc:/ added to the engine's import paths; without an engine, or when it fails to
        // build, the answer is empty text.
        if (!m_translations) {
            QQmlEngine *engine = qmlEngine(m_window);
            if (!engine)
                return {};
            engine->addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(engine);
            component.setData("import QtQml\nimport appclient\n"
                              "QtObject { function t(key) { return Translations.t(key) } }",
                QUrl());
            m_translations = component.create();
            if (!m_translations) {
                AppDebugStream() << "[Main] Window probe:" << component.errorString();
                return {};
            }
            m_translations->setParent(this);
        }
        QVariant text;
        // QML functions take and return QVariant, so the key is wrapped and the result is read
        // back as text.
        QMetaObject::invokeMethod(m_translations, "t", Q_RETURN_ARG(QVariant, text),
            Q_ARG(QVariant, QVariant(key)));
        return text.toString();
    }

    QPointer<QQuickWindow> m_window;
    QLocalServer m_server;
    QObject *m_translations = nullptr;
};

} // namespace

namespace WindowProbe {

void installWhenRequested(QObject *root)
{
    // Does nothing when no socket name is configured or when the root is not a QQuickWindow. The
    // probe is owned by the window, and a socket it cannot listen on is only logged, so the client
    // runs on.
    const QString socket = BuildConfig::windowProbeSocket();
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (socket.isEmpty() || !window)
        return;
    auto *probe = new Probe(window, window);
    if (!probe->listen(socket))
        AppDebugStream() << "[Main] Window probe cannot listen on" << socket;
}

} // namespace WindowProbe

#include "windowProbe.moc"

#else

namespace WindowProbe {

// Builds without test seams accept the call and do nothing.
void installWhenRequested(QObject *)
{
}

} // namespace WindowProbe

#endif
