#pragma once

// Qt 6.4's baseline JIT for script functions can leave stale values on the
// script stack: a function that makes a closure over its own arguments and
// then closures over a for-of loop's variable is enough. The garbage
// collector follows those values, and the process crashes now and then, at
// whatever collection happens to meet one. Script functions therefore stay
// in the bytecode interpreter. What qmlcachegen compiled ahead of time still
// runs as native code: Qt's own interpreter switch (QV4_FORCE_INTERPRETER)
// would turn that off too, so the engine is only told never to compile.
namespace QmlJit {

inline constexpr char kCallThresholdVariable[] = "QV4_JIT_CALL_THRESHOLD";

// Call before the first script or QML engine is created: each engine reads
// the threshold once, when it is made.
void turnOff();

} // namespace QmlJit
