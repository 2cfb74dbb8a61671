/*
 * One character-class pattern, compiled once on first use, tests the whole text.
 */
#include "utils/controlCharacters.h"

#include <QRegularExpression>

bool containsControlCharacter(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    return text.contains(pattern);
}
