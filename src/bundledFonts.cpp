#include "bundledFonts.h"

#include "logger/logStream.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace BundledFonts {

namespace {

const QStringList &preferredWords()
{
    static const QStringList words = {QStringLiteral("Noto Sans SC"),
        QLatin1String(kSystemChineseFamily), QStringLiteral("Inter")};
    return words;
}

bool containsChineseFamily(const QStringList &families)
{
    for (const QString &family : families) {
        if (family.contains(preferredWords().at(0), Qt::CaseInsensitive)
            || family.contains(preferredWords().at(1), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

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
    if (!directory.exists())
        return {};

    QStringList registered;
    const QFileInfoList files = directory.entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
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
    if (registered.isEmpty())
        return {};

    const QString systemChinese = QLatin1String(kSystemChineseFamily);
    if (!containsChineseFamily(registered) && QFontDatabase::hasFamily(systemChinese))
        registered.append(systemChinese);

    const QStringList ordered = orderFamilies(registered);
    QFont font;
    font.setFamilies(ordered);
    QGuiApplication::setFont(font);
    AppDebugStream() << "[Main] Bundled font stack:" << ordered.join(QStringLiteral(", "));
    return ordered;
}

} // namespace BundledFonts
