import QtQuick

// The script shape that Qt 6.4's JIT compiles wrongly: a closure over the
// function's own argument, then closures over a for-of loop's variable.
// run(calls) calls it that often and answers how many calls came back right;
// with a collection at every allocation, a compiled one crashes the process
// within a few calls.
QtObject {
    property var state

    function answers(target, outcomes) {
        const results = {}
        results.reset = function() { target.state = 0 }
        for (const method of ["login", "loginWithPhone"]) {
            results[method] = function() {
                return Object.prototype.hasOwnProperty.call(outcomes, method)
                    ? outcomes[method] : true
            }
        }
        return results
    }

    function run(calls) {
        let right = 0
        for (let call = 0; call < calls; ++call) {
            const results = answers(this, { login: "refused " + call })
            if (results.login() === "refused " + call && results.loginWithPhone() === true)
                ++right
        }
        return right
    }
}
