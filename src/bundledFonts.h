#pragma once

#include <QString>
#include <QStringList>

class QObject;
class QQmlEngine;

// The application font: the Chinese face first, the Latin face second, then
// any other embedded family.
//
// Only the Latin face (Inter) is embedded. The Chinese face is the system's
// "Noto Sans CJK SC" (a package dependency, found through fontconfig): the
// CJK font files are about 20 MB per weight, and embedding them would put
// that much into every process's memory at registration. Naming the family
// explicitly, rather than leaving Han characters to fontconfig's fallback,
// keeps the simplified-Chinese glyph forms whatever the user's locale.
//
// The Simplified Chinese face draws the characters that both scripts share in
// the mainland's forms (說, 戶, 溫, 骨 ...), which readers of Traditional
// Chinese in Taiwan see as wrong. While the interface language is Traditional
// Chinese, the system's "Noto Sans CJK TC" (same package, Taiwan's forms)
// comes first instead.
namespace BundledFonts {

inline constexpr char kDefaultFolder[] = ":/fonts";
inline constexpr char kSystemChineseFamily[] = "Noto Sans CJK SC";
inline constexpr char kSystemTraditionalFamily[] = "Noto Sans CJK TC";
// The interface's language code for Traditional Chinese.
inline constexpr char kTraditionalLanguage[] = "zh-Hant";

// Orders families by the preferred words "Noto Sans SC", "Noto Sans CJK SC"
// and "Inter" (contained, any case), then the rest; each family once,
// keeping the given order within each group.
QStringList orderFamilies(const QStringList &families);

// Registers every *.ttf and *.otf file of the folder (sorted by name), adds
// the system Chinese family when it is installed and no embedded family is
// Chinese, and makes the ordered list the application's default font.
// Returns the ordered families (empty when nothing was registered).
QStringList registerBundledFonts(const QString &folder = QLatin1String(kDefaultFolder));

// The application font's families for an interface language: `ordered`
// (registerBundledFonts()), with the Traditional face first for Traditional
// Chinese when it is installed.
QStringList familiesForLanguage(
    const QStringList &ordered, const QString &language, bool traditionalInstalled);

// Makes the families of `language` the application font's, and gives them
// to every object of the application's windows (text items, controls,
// popups, hidden ones too) whose font still has the previous application
// families: Qt Quick items copy the application font when they are made and
// never look at it again. Nothing happens before registerBundledFonts()
// registered a family.
void useLanguage(const QString &language);

// Follows the interface language (the `currentLanguage` of the QML
// singleton Translations of `engine`) with useLanguage() from the moment the
// engine's first window is shown, when the singleton is surely made; before
// that, asking for it would make it early.
void followInterfaceLanguage(QQmlEngine *engine);

} // namespace BundledFonts
