#pragma once

#include <QString>
#include <QStringList>

// The application font: the Chinese face first, the Latin face second, then
// any other embedded family.
//
// Only the Latin face (Inter) is embedded. The Chinese face is the system's
// "Noto Sans CJK SC" (a package dependency, found through fontconfig): the
// CJK font files are about 20 MB per weight, and embedding them would put
// that much into every process's memory at registration. Naming the family
// explicitly, rather than leaving Han characters to fontconfig's fallback,
// keeps the simplified-Chinese glyph forms whatever the user's locale.
namespace BundledFonts {

inline constexpr char kDefaultFolder[] = ":/fonts";
inline constexpr char kSystemChineseFamily[] = "Noto Sans CJK SC";

// Orders families by the preferred words "Noto Sans SC", "Noto Sans CJK SC"
// and "Inter" (contained, any case), then the rest; each family once,
// keeping the given order within each group.
QStringList orderFamilies(const QStringList &families);

// Registers every *.ttf and *.otf file of the folder (sorted by name), adds
// the system Chinese family when it is installed and no embedded family is
// Chinese, and makes the ordered list the application's default font.
// Returns the ordered families (empty when nothing was registered).
QStringList registerBundledFonts(const QString &folder = QLatin1String(kDefaultFolder));

} // namespace BundledFonts
