#pragma once

#include <QString>

// Whether the text holds a C0 control character (U+0000 to U+001F) or
// U+007F. Texts from outside that end up in a single line (node tags, names
// shown by the interface) are refused or passed over when they do.
bool containsControlCharacter(const QString &text);
