#include "qmlJit.h"

#include <QByteArray>

#include <limits>

void QmlJit::turnOff()
{
    // The engine compiles a function once it has been interpreted this many
    // times; it counts in an int, so the largest one is never reached.
    qputenv(kCallThresholdVariable, QByteArray::number(std::numeric_limits<int>::max()));
}
