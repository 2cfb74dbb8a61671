import QtQuick

// What every stand-in of a back-end object has besides the interface it
// mirrors: a log of the calls made to it and the results its methods give.
// Tests write the mirrored properties directly and emit its signals by
// calling them.
QtObject {
    // Every call, oldest first: { method, args }. Kept in one array that
    // grows in place: a call made while a binding is evaluated must not
    // change a property that binding reads.
    readonly property var _log: ({ calls: [] })
    readonly property var calls: _log.calls
    // Result of a method by name: a value, or a function that gets the
    // call's arguments. A method without an entry gives its default.
    property var results: ({})

    function _called(method, args, fallback) {
        _log.calls.push({ method: method, args: args })
        if (!Object.prototype.hasOwnProperty.call(results, method))
            return fallback
        const result = results[method]
        return typeof result === "function" ? result.apply(null, args) : result
    }
    function callsTo(method) {
        return calls.filter(call => call.method === method)
    }
    function callCount(method) {
        return callsTo(method).length
    }
    function lastArgs(method) {
        const made = callsTo(method)
        return made.length > 0 ? made[made.length - 1].args : undefined
    }
    function clearCalls() {
        _log.calls.length = 0
    }
}
