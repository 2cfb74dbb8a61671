/*
 * Sets the application's default font from the font files of a folder, and swaps the families when
 * the interface language changes. registerBundledFonts() registers the files, orders their
 * families with orderFamilies(), stores that order in registeredOrder() and installs it as the
 * application font. useLanguage() builds the family list for a language from that stored order. It
 * does nothing until registration has stored a non-empty order. It sets the new list as the
 * application font and walks every Quick window, rewriting each font that still has the previous
 * list. LanguageFollower waits for the engine's first shown window, then calls useLanguage()
 * whenever the Translations singleton's currentLanguage changes.
 */
#include "bundledFonts.h"

#include "logger/logStream.h"

#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace BundledFonts {

namespace {

// The position of each word matters: containsChineseFamily reads entries 0 and 1 as the Chinese
// words, and orderFamilies gives earlier words higher priority.
const QStringList &preferredWords()
{
    static const QStringList words = {QStringLiteral("Noto Sans SC"),
        QLatin1String(kSystemChineseFamily), QStringLiteral("Inter")};
    return words;
}

// A case-insensitive substring match, so a family such as "noto sans cjk sc medium" also counts.
bool containsChineseFamily(const QStringList &families)
{
    for (const QString &family : families) {
        if (family.contains(preferredWords().at(0), Qt::CaseInsensitive)
            || family.contains(preferredWords().at(1), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The families registerBundledFonts() ordered.
QStringList &registeredOrder()
{
    // Empty until registerBundledFonts() registers at least one family; useLanguage() returns
    // early while it is empty.
    static QStringList families;
    return families;
}

// Gives `to` to the font of every object under `object` whose font has the
// families `from`. Items are reached through their child items and their
// object children both: a closed popup's items have no parent item.
void moveFonts(QObject *object, const QStringList &from, const QStringList &to, QSet<QObject *> &seen)
{
    // An object can be reached both as a child item and as an object child; the seen set visits it
    // only once and stops cycles.
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    const QMetaObject *meta = object->metaObject();
    const int index = meta->indexOfProperty("font");
    if (index >= 0) {
        const QMetaProperty property = meta->property(index);
        // Only a writable property of type QFont is changed; other properties named font are left
        // alone.
        if (property.isWritable() && property.metaType() == QMetaType::fromType<QFont>()) {
            QFont font = property.read(object).value<QFont>();
            // The family list must be equal entry by entry and in the same order. A font whose
            // families the interface set itself keeps them.
            if (font.families() == from) {
                font.setFamilies(to);
                property.write(object, font);
            }
        }
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children)
            moveFonts(child, from, to, seen);
    }
    const QObjectList children = object->children();
    for (QObject *child : children)
        moveFonts(child, from, to, seen);
}

// Watches for the first shown window of an engine, then follows the
// language of its Translations singleton.
class LanguageFollower : public QObject {
    Q_OBJECT

public:
    // Parented to the engine, so the follower is deleted with it. The filter is installed on the
    // application object, so it sees events sent to every object.
    explicit LanguageFollower(QQmlEngine *engine) : QObject(engine), m_engine(engine)
    {
        QGuiApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The singleton has not been reached yet; after a failed attempt the filter stays
        // installed and the next Show tries again.
        if (event->type() == QEvent::Show && !m_translations) {
            auto *window = qobject_cast<QQuickWindow *>(watched);
            if (window && qmlEngine(window) == m_engine)
                follow(window);
        }
        // Returning false lets every event reach its target unchanged.
        return false;
    }

private slots:
    void apply()
    {
        if (m_translations)
            useLanguage(m_translations->property("currentLanguage").toString());
    }

private:
    // The singleton as the window's own code names it.
    void follow(QQuickWindow *window)
    {
        // Evaluated in the window's own context, so the name resolves the way the window's QML
        // resolves it.
        QQmlExpression singleton(qmlContext(window), window, QStringLiteral("Translations"));
        m_translations = singleton.evaluate().value<QObject *>();
        if (singleton.hasError() || !m_translations)
            return;
        QGuiApplication::instance()->removeEventFilter(this);
        const QMetaObject *meta = m_translations->metaObject();
        const QMetaProperty language = meta->property(meta->indexOfProperty("currentLanguage"));
        // The singleton's type is known only at run time, so its notify signal is connected to
        // apply() through meta-methods instead of a typed connect.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("apply()"));
        connect(m_translations, language.notifySignal(), this, slot);
        // Applies the current language at once, without waiting for the first change.
        apply();
    }

    QPointer<QQmlEngine> m_engine;
    QPointer<QObject> m_translations;
};

} // namespace

// Each preferred word takes its matching families in input order, and the last pass takes the
// rest; the contains check keeps duplicates out. Example: ["Inter", "Foo", "Noto Sans CJK SC"]
// gives ["Noto Sans CJK SC", "Inter", "Foo"].
QStringList orderFamilies(const QStringList &families)
{
    QStringList ordered;
    const auto take = [&](const auto &accept) {
        for (const QString &family : families) {
            if (!ordered.contains(family) && accept(family))
                ordered.append(family);
        }
    };
    for (const QString &word : preferredWords())
        take([&word](const QString &family) { return family.contains(word, Qt::CaseInsensitive); });
    take([](const QString &) { return true; });
    return ordered;
}

QStringList registerBundledFonts(const QString &folder)
{
    const QDir directory(folder);
    // A missing folder leaves the application font and registeredOrder() untouched.
    if (!directory.exists())
        return {};

    QStringList registered;
    const QFileInfoList files = directory.entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        // A file that fails to register is logged and skipped; the remaining files are still
        // tried.
        if (id < 0) {
            AppDebugStream() << "[Main] Failed to register bundled font" << file.fileName();
            continue;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        for (const QString &family : families) {
            if (!registered.contains(family))
                registered.append(family);
        }
    }
    // With nothing registered, the system Chinese family is not added and the default font is not
    // changed.
    if (registered.isEmpty())
        return {};

    const QString systemChinese = QLatin1String(kSystemChineseFamily);
    // The system face is appended only when it is installed and no registered family already
    // matches a Chinese word; orderFamilies then moves it to the front.
    if (!containsChineseFamily(registered) && QFontDatabase::hasFamily(systemChinese))
        registered.append(systemChinese);

    const QStringList ordered = orderFamilies(registered);
    // Stored before the font is set, as the base list that useLanguage() later builds from.
    registeredOrder() = ordered;
    QFont font;
    font.setFamilies(ordered);
    QGuiApplication::setFont(font);
    AppDebugStream() << "[Main] Bundled font stack:" << ordered.join(QStringLiteral(", "));
    return ordered;
}

QStringList familiesForLanguage(
    const QStringList &ordered, const QString &language, bool traditionalInstalled)
{
    // Every other language, or a missing Traditional face, keeps the stored order. For example,
    // with the face installed, "zh-Hant" and ["Noto Sans CJK SC", "Inter"] give ["Noto Sans CJK
    // TC", "Noto Sans CJK SC", "Inter"].
    if (language != QLatin1String(kTraditionalLanguage) || !traditionalInstalled)
        return ordered;
    QStringList families {QLatin1String(kSystemTraditionalFamily)};
    for (const QString &family : ordered) {
        if (!families.contains(family))
            families.append(family);
    }
    return families;
}

void useLanguage(const QString &language)
{
    if (registeredOrder().isEmpty())
        return;
    const QStringList families = familiesForLanguage(registeredOrder(), language,
        QFontDatabase::hasFamily(QLatin1String(kSystemTraditionalFamily)));
    const QStringList previous = QGuiApplication::font().families();
    // An unchanged list skips the window walk. Switching between two languages that both use the
    // stored order costs nothing.
    if (families == previous)
        return;
    // Starts from the current application font, so only the families change and the size and other
    // attributes stay.
    QFont font = QGuiApplication::font();
    font.setFamilies(families);
    QGuiApplication::setFont(font);
    AppDebugStream() << QStringLiteral("[Main] Font stack for %1: %2")
                            .arg(language, families.join(QStringLiteral(", ")));
    QSet<QObject *> seen;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
            // The walk from the window follows only its object children, so the content item tree
            // is passed as well. The shared seen set keeps each object to one visit across all
            // windows.
            moveFonts(quickWindow, previous, families, seen);
            moveFonts(quickWindow->contentItem(), previous, families, seen);
        }
    }
}

void followInterfaceLanguage(QQmlEngine *engine)
{
    // No pointer is kept; the engine owns the follower as its parent.
    new LanguageFollower(engine);
}

} // namespace BundledFonts

#include "bundledFonts.moc"
