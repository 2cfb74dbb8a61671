/*
 * Checks that each stub object QmlHarness publishes to QML offers the same QML-visible interface
 * as its back-end class, comparing properties with their types, notify signals, signals and public
 * methods through Qt's meta-object system after mapping C++ types onto what QML can express.
 * readInterface collects one class's members past given offsets into an Interface. differences
 * compares two Interfaces in both directions and returns readable messages. The data-driven test
 * pairs each published name with the real class's static meta-object, using one engine and harness
 * created in initTestCase and shared by both tests. A second test checks the published names and
 * the keys of appInfo.
 */
#include "appConfig.h"
#include "backend/announcementHandler.h"
#include "backend/authHandler.h"
#include "backend/qrCodeHandler.h"
#include "backend/storeHandler.h"
#include "backend/subscribeHandler.h"
#include "qmlHarness.h"
#include "service/service.h"
#include "subscription/subscriptionHandler.h"
#include "subscription/subscriptionPresentation.h"
#include "trayHandler.h"
#include "version/appUpdater.h"
#include "version/versionChecker.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// Links in the statically built appclientPlugin so the harness engine can resolve its QML module.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// QML cannot spell every C++ type: a map, a list or no result is `var` (a
// list<string> argument of a QML function is one too), a 64-bit count is a
// double, an enumeration an int.
QString comparableType(const QByteArray &name)
{
    static const QSet<QByteArray> variants{
        "", "void", "QVariant", "QVariantMap", "QVariantList", "QStringList", "QJSValue"};
    static const QSet<QByteArray> numbers{
        "double", "qlonglong", "qulonglong", "qint64", "quint64", "long long", "unsigned long long"};
    if (variants.contains(name))
        return QStringLiteral("var");
    if (numbers.contains(name))
        return QStringLiteral("double");
    return QString::fromLatin1(name);
}

// Parameter and result types of one method, already passed through comparableType.
struct Method {
    QStringList parameters;
    QString result;
};

// What QML sees of a class beyond QObject, or of a stand-in beyond its base.
struct Interface {
    // Property name to comparable type; an enumeration property is recorded as int.
    QMap<QString, QString> propertyTypes;
    // Property name to the signature of its notify signal, for properties that have one.
    QMap<QString, QString> notifySignals;
    // Signatures in the form built by signature(), e.g. changed(double,QString).
    QSet<QString> signalSignatures;
    // A multimap because C++ overloads share a name.
    QMultiMap<QString, Method> methods;
};

QStringList parameterTypes(const QMetaMethod &method)
{
    QStringList types;
    for (int i = 0; i < method.parameterCount(); ++i)
        types.append(comparableType(method.parameterTypeName(i)));
    return types;
}

QString signature(const QMetaMethod &method)
{
    // A signal changed(qint64, QString) becomes changed(double,QString), so real and stub signals
    // compare after the same type mapping.
    return QStringLiteral("%1(%2)").arg(
        QString::fromLatin1(method.name()), parameterTypes(method).join(QLatin1Char(',')));
}

// Reads properties from propertyFrom and methods from methodFrom up to the class's totals; signals
// are kept at any access level, other methods only when public.
Interface readInterface(const QMetaObject *meta, int methodFrom, int propertyFrom)
{
    Interface found;
    for (int i = propertyFrom; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        found.propertyTypes.insert(name,
            property.isEnumType() ? QStringLiteral("int") : comparableType(property.typeName()));
        if (property.hasNotifySignal())
            found.notifySignals.insert(name, signature(property.notifySignal()));
    }
    for (int i = methodFrom; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            found.signalSignatures.insert(signature(method));
        else if (method.access() == QMetaMethod::Public)
            found.methods.insert(QString::fromLatin1(method.name()),
                {parameterTypes(method), comparableType(method.typeName())});
    }
    return found;
}

// Every way the stand-in differs from the real class.
QStringList differences(const Interface &real, const Interface &stub)
{
    QStringList found;
    // First direction: every property of the real class must exist in the stub with the same type,
    // and its notify signal must exist there as a signal.
    for (auto it = real.propertyTypes.cbegin(); it != real.propertyTypes.cend(); ++it) {
        if (!stub.propertyTypes.contains(it.key()))
            found << QStringLiteral("property %1 missing").arg(it.key());
        else if (stub.propertyTypes.value(it.key()) != it.value())
            found << QStringLiteral("property %1 is %2, real %3")
                         .arg(it.key(), stub.propertyTypes.value(it.key()), it.value());
        const QString notify = real.notifySignals.value(it.key());
        if (!notify.isEmpty() && !stub.signalSignatures.contains(notify))
            found << QStringLiteral("notify signal %1 of %2 missing").arg(notify, it.key());
    }
    for (const QString &signal : real.signalSignatures) {
        if (!stub.signalSignatures.contains(signal))
            found << QStringLiteral("signal %1 missing").arg(signal);
    }
    for (auto it = real.methods.cbegin(); it != real.methods.cend(); ++it) {
        // QML has no overloads: there one function takes the arguments of
        // every overload as a prefix of its own.
        const QList<Method> candidates = stub.methods.values(it.key());
        if (candidates.isEmpty()) {
            found << QStringLiteral("method %1 missing").arg(it.key());
            continue;
        }
        const Method &wanted = it.value();
        // Example: real load(QString) returning void wants (QString) giving var; a stub
        // load(QString,var) giving var is accepted as a prefix match, a stub load() is not. A
        // result type that differs always rejects.
        const bool accepted = std::any_of(candidates.cbegin(), candidates.cend(),
            [&wanted](const Method &own) {
                return own.parameters.size() >= wanted.parameters.size()
                    && own.parameters.mid(0, wanted.parameters.size()) == wanted.parameters
                    && own.result == wanted.result;
            });
        if (!accepted) {
            QStringList own;
            for (const Method &candidate : candidates)
                own << QStringLiteral("(%1) giving %2")
                           .arg(candidate.parameters.join(QLatin1Char(',')), candidate.result);
            found << QStringLiteral("no method %1 takes (%2) and gives %3; the stand-in's: %4")
                         .arg(it.key(), wanted.parameters.join(QLatin1Char(',')), wanted.result,
                             own.join(QLatin1String(", ")));
        }
    }

    // Second direction: nothing the stub exposes may be absent from the real class.
    for (auto it = stub.propertyTypes.cbegin(); it != stub.propertyTypes.cend(); ++it) {
        if (!real.propertyTypes.contains(it.key()))
            found << QStringLiteral("property %1 not in the real class").arg(it.key());
    }
    for (const QString &signal : stub.signalSignatures) {
        // A QML property brings a change signal of its own name.
        const bool ownChange = signal.endsWith(QLatin1String("Changed()"))
            && stub.propertyTypes.contains(signal.chopped(int(qstrlen("Changed()"))));
        if (!real.signalSignatures.contains(signal) && !ownChange)
            found << QStringLiteral("signal %1 not in the real class").arg(signal);
    }
    // Only method names are checked in this direction, not their signatures.
    for (const QString &name : stub.methods.uniqueKeys()) {
        if (!real.methods.contains(name))
            found << QStringLiteral("method %1 not in the real class").arg(name);
    }
    return found;
}

} // namespace

class tst_QmlStubs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stubMirrorsRealClass_data();
    void stubMirrorsRealClass();
    void publishesEveryContextProperty();

private:
    // Created in initTestCase and kept for the whole run; m_harness is installed into it there and
    // used by both tests.
    std::unique_ptr<QQmlEngine> m_engine;
    QmlHarness *m_harness = nullptr;
};

void tst_QmlStubs::initTestCase()
{
    QmlHarness::prepareApplication();
    m_engine = std::make_unique<QQmlEngine>();
    m_harness = QmlHarness::install(m_engine.get());
}

void tst_QmlStubs::stubMirrorsRealClass_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quintptr>("real");

    // One row per back-end class; a new class is one more row.
    const auto row = [](const char *name, const QMetaObject &meta) {
        // The row name is also the name the stub is looked up under, and the meta-object travels
        // as its address in an integer column.
        QTest::newRow(name) << QString::fromLatin1(name) << quintptr(&meta);
    };
    row("auth", AuthHandler::staticMetaObject);
    row("appConfig", AppConfig::staticMetaObject);
    row("subscription", SubscriptionHandler::staticMetaObject);
    row("subscribeHandler", SubscribeHandler::staticMetaObject);
    row("store", StoreHandler::staticMetaObject);
    row("subscriptionPresentation", SubscriptionPresentation::staticMetaObject);
    row("service", service::staticMetaObject);
    row("trayHandler", TrayHandler::staticMetaObject);
    row("announcement", AnnouncementHandler::staticMetaObject);
    row("versionChecker", VersionChecker::staticMetaObject);
    row("appUpdater", AppUpdater::staticMetaObject);
    row("qrCode", QrCodeHandler::staticMetaObject);
}

void tst_QmlStubs::stubMirrorsRealClass()
{
    QFETCH(QString, name);
    QFETCH(quintptr, real);
    // Turns the address back into the static meta-object, which lives for the whole program.
    const auto *realMeta = reinterpret_cast<const QMetaObject *>(real);
    const QObject *stub = m_harness->stub(name);
    QVERIFY2(stub, qPrintable(name));
    const QMetaObject *stubMeta = stub->metaObject();

    // The real class is read past QObject's own members, so members it inherits from intermediate
    // bases count too; the stub is read only past its own offsets, leaving out its base class.
    const Interface realInterface = readInterface(realMeta,
        QObject::staticMetaObject.methodCount(), QObject::staticMetaObject.propertyCount());
    const Interface stubInterface
        = readInterface(stubMeta, stubMeta->methodOffset(), stubMeta->propertyOffset());
    const QStringList found = differences(realInterface, stubInterface);
    // Lists every difference at once, prefixed with the stub name.
    QVERIFY2(found.isEmpty(), qPrintable(name + QLatin1String(": ") + found.join(QLatin1String("; "))));
}

void tst_QmlStubs::publishesEveryContextProperty()
{
    const QStringList expected{QStringLiteral("auth"), QStringLiteral("appConfig"),
        QStringLiteral("service"), QStringLiteral("subscription"),
        QStringLiteral("subscribeHandler"), QStringLiteral("store"),
        QStringLiteral("announcement"), QStringLiteral("versionChecker"),
        QStringLiteral("subscriptionPresentation"), QStringLiteral("appUpdater"),
        QStringLiteral("qrCode"), QStringLiteral("trayHandler"), QStringLiteral("appInfo")};
    // Compared as a list, so the order of the names matters as well as their set.
    QCOMPARE(QmlHarness::contextPropertyNames(), expected);
    for (const QString &name : expected) {
        // appInfo is a map rather than a stub object, so it is checked through appInfo() below
        // instead.
        if (name != QLatin1String("appInfo"))
            QVERIFY2(m_harness->stub(name), qPrintable(name));
    }
    const QVariantMap info = m_harness->appInfo();
    // Only the presence of each key is checked, not its value.
    for (const char *key : {"name", "version", "versionCode", "organization", "package",
             "settingsFilePath", "settingsFileUrl", "supportChatUrl"})
        QVERIFY2(info.contains(QLatin1String(key)), key);
}

QTEST_MAIN(tst_QmlStubs)
#include "tst_qmlstubs.moc"
