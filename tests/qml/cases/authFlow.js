// Makes the `auth` stand-in answer the sign-in, registration and reset
// requests as AuthHandler does: inside the call, loading and the running
// state first, then loading cleared, the outcome state and the outcome
// signal. `outcomes` maps a method name to true (success) or to the error
// text of a failure; a method not named succeeds.

function answer(auth, outcomes, method, stateProperty, running, success, failure,
                succeeded, failed) {
    return function() {
        auth.isLoading = true
        auth[stateProperty] = running
        const outcome = Object.prototype.hasOwnProperty.call(outcomes, method) ? outcomes[method]
                                                                               : true
        auth.isLoading = false
        if (outcome === true) {
            auth[stateProperty] = success
            succeeded()
        } else {
            auth[stateProperty] = failure
            auth[failed](outcome)
        }
    }
}

function script(auth, outcomes) {
    const o = outcomes || {}
    const results = {}
    const registration = function(method, running, success, failure, succeeded, failed) {
        results[method] = answer(auth, o, method, "registrationState", running, success, failure,
                                 succeeded, failed)
    }
    const reset = function(method, running, success, failure, succeeded, failed) {
        results[method] = answer(auth, o, method, "passwordResetState", running, success, failure,
                                 succeeded, failed)
    }
    for (const method of ["sendVerificationCode", "sendPhoneVerificationCode"])
        registration(method, 1, 2, 0, () => auth.verificationCodeSent(), "verificationCodeFailed")
    for (const method of ["verifyCode", "verifyPhoneCode"])
        registration(method, 3, 4, 2, () => auth.codeVerified(), "codeVerificationFailed")
    for (const method of ["registerAccount", "registerPhoneAccount"]) {
        registration(method, 5, 6, 4, function() {
            auth.isLoggedIn = true
            auth.registrationSucceeded()
        }, "registrationFailed")
    }
    for (const method of ["sendPasswordResetCode", "sendPhonePasswordResetCode"])
        reset(method, 1, 2, 0, () => auth.passwordResetCodeSent(), "passwordResetCodeFailed")
    for (const method of ["verifyPasswordResetCode", "verifyPhonePasswordResetCode"]) {
        reset(method, 3, 4, 2, () => auth.passwordResetCodeVerified(),
              "passwordResetCodeVerificationFailed")
    }
    for (const method of ["resetPassword", "resetPhonePassword"])
        reset(method, 5, 6, 4, () => auth.passwordResetSucceeded(), "passwordResetFailed")
    results.resetRegistrationState = function() { auth.registrationState = 0 }
    results.resetPasswordResetState = function() { auth.passwordResetState = 0 }
    for (const method of ["login", "loginWithPhonePassword"]) {
        results[method] = function() {
            auth.isLoading = true
            const outcome = Object.prototype.hasOwnProperty.call(o, method) ? o[method] : true
            auth.isLoading = false
            if (outcome !== true) {
                auth.loginFailed(outcome)
                return false
            }
            auth.isLoggedIn = true
            auth.loginSucceeded()
            return true
        }
    }
    auth.results = results
}
