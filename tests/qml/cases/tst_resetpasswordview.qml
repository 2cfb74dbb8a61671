import QtQuick
import QtTest
import appclient
import "authFlow.js" as AuthFlow

// The password-reset screen against the `auth` stand-in, which answers as the
// back end does: what shows in each state, the three requests with what they
// send and what their failures show, and the fresh start at every visit and
// change of mode (which the main view owns, as here).
AuthTestCase {
    id: testCase
    name: "ResetPasswordView"
    width: 400
    height: 900

    Component {
        id: viewComponent
        ResetPasswordView {
            width: testCase.width
            height: testCase.height
            active: true
            onResetModeChangeRequested: function(mode) {
                resetMode = mode === "phone" ? "phone" : "email"
            }
        }
    }

    SignalSpy { id: loginSpy; signalName: "navigateToLogin" }

    function init() {
        harness.resetStubs()
        AuthFlow.script(auth, {})
        loginSpy.clear()
    }

    function createView(mode) {
        const view = createTemporaryObject(viewComponent, testCase, { resetMode: mode || "email" })
        verify(view)
        loginSpy.target = view
        return view
    }

    function shownBlocks(view) {
        return ["contactStep", "codeStep", "newPasswordStep", "successText"]
                .filter(name => part(view, name).visible)
    }

    function test_blocksForState_data() {
        return [
            { tag: "Idle, phone reset off", state: 0, blocks: ["contactStep"], switchText: "",
              button: "sendCodeButton", label: "Send Verification Code" },
            { tag: "Idle, phone reset on", state: 0, phoneEnabled: true, blocks: ["contactStep"],
              switchText: "Reset with phone number" },
            // The way back to e-mail stays offered.
            { tag: "Idle, phone mode, phone reset off", state: 0, mode: "phone",
              blocks: ["contactStep"], switchText: "Reset with email" },
            { tag: "SendingCode", state: 1, loading: true, blocks: ["contactStep"], switchText: "",
              button: "sendCodeButton", label: "Sending..." },
            { tag: "CodeSent", state: 2, phoneEnabled: true, blocks: ["codeStep"],
              switchText: "Reset with phone number", button: "verifyButton", label: "Confirm" },
            { tag: "VerifyingCode", state: 3, loading: true, blocks: ["codeStep"], switchText: "",
              button: "verifyButton", label: "Verifying..." },
            { tag: "CodeVerified", state: 4, blocks: ["newPasswordStep"], switchText: "",
              button: "resetButton", label: "Reset Password" },
            { tag: "Resetting", state: 5, loading: true, blocks: ["newPasswordStep"], switchText: "",
              button: "resetButton", label: "Resetting..." },
            { tag: "Completed", state: 6, phoneEnabled: true, mode: "phone", blocks: ["successText"],
              switchText: "" },
        ]
    }

    function test_blocksForState(data) {
        auth.phoneRegistrationEnabled = data.phoneEnabled === true
        const view = createView(data.mode)
        auth.passwordResetState = data.state
        auth.isLoading = data.loading === true
        compare(shownBlocks(view), data.blocks)
        const switchButton = part(view, "switchResetMethodButton")
        compare(switchButton.visible ? switchButton.text : "", data.switchText)
        verify(part(view, "loginLinkButton").visible)
        compare(part(view, "loginLinkButton").enabled, data.loading !== true)
        if (data.state === 6)
            compare(part(view, "successText").text,
                    "Password reset successfully. You can now log in with your new password.")
        if (data.button) {
            compare(part(view, data.button).text, data.label)
            if (data.loading)
                verify(!part(view, data.button).enabled)
        }
    }

    function test_flow_data() {
        return [
            { tag: "code sent", until: 1, state: 2, error: "",
              calls: { sendPasswordResetCode: ["Ann@Example.com"] } },
            { tag: "code refused", until: 1, outcomes: { sendPasswordResetCode: "Failed to send code" },
              state: 0, error: "Failed to send verification code", cooldown: 0 },
            { tag: "request failed", until: 1, outcomes: { sendPasswordResetCode: "HTTP 502 request failed" },
              state: 0, error: "HTTP 502 request failed", cooldown: 0 },
            { tag: "wrong code", until: 2, outcomes: { verifyPasswordResetCode: "Invalid code" },
              state: 2, error: "Invalid verification code",
              calls: { verifyPasswordResetCode: ["Ann@Example.com", "1357ab"] } },
            { tag: "code accepted", until: 2, state: 4, error: "" },
            { tag: "reset refused", until: 3, outcomes: { resetPassword: "Failed to reset password" },
              state: 4, error: "Failed to reset password" },
            { tag: "empty failure", until: 3, outcomes: { resetPassword: "" }, state: 4,
              error: "Something went wrong. Please try again." },
            { tag: "reset", until: 3, state: 6, error: "",
              calls: { resetPassword: ["Ann@Example.com", "newpass99"] } },
            { tag: "phone: reset", mode: "phone", until: 3, state: 6, error: "",
              calls: { sendPhonePasswordResetCode: ["13800138000"],
                       verifyPhonePasswordResetCode: ["13800138000", "1357ab"],
                       resetPhonePassword: ["13800138000", "newpass99"] } },
        ]
    }

    function test_flow(data) {
        AuthFlow.script(auth, data.outcomes)
        const phone = data.mode === "phone"
        const view = createView(data.mode)
        typeInto(part(view, phone ? "phoneField" : "emailField"), phone ? "13800138000" : " Ann@Example.com  ")
        click(part(view, "sendCodeButton"))
        if (data.until >= 2) {
            compare(part(view, "codeSentLabel").text,
                    "Code sent to " + (phone ? "+86 13800138000" : "Ann@Example.com"))
            typeInto(part(view, "codeField"), "1357ab")
            click(part(view, "verifyButton"))
        }
        if (data.until >= 3) {
            typeInto(part(view, "passwordField"), "newpass99")
            typeInto(part(view, "confirmPasswordField"), "newpass99")
            click(part(view, "resetButton"))
        }
        compare(auth.passwordResetState, data.state)
        compare(part(view, "errorText").text, data.error)
        compare(part(view, "errorText").visible, data.error !== "")
        // The reset signs nobody in.
        verify(!auth.isLoggedIn)
        if (data.cooldown !== undefined)
            compare(view.resendCooldown, data.cooldown)
        for (const method in data.calls || {}) {
            compare(auth.callCount(method), 1, method)
            compare(auth.lastArgs(method), data.calls[method], method)
        }
        if (data.state === 0)
            compare(part(view, "emailField").text, " Ann@Example.com  ")
        if (data.until === 2 && data.state === 2)
            compare(part(view, "codeField").text, "1357ab")
        if (data.until === 3 && data.state === 4) {
            compare(part(view, "passwordField").text, "newpass99")
            compare(part(view, "confirmPasswordField").text, "newpass99")
            // The next edit clears the failure.
            typeInto(part(view, "confirmPasswordField"), "x")
            compare(part(view, "errorText").text, "")
        }
    }

    function test_contactChecks_data() {
        return [
            { tag: "no at sign", email: "ann.example.com", error: "Enter a valid email address" },
            // Only registration refuses aliases.
            { tag: "alias", email: "ann.lee+vpn@example.com", error: "",
              sent: "ann.lee+vpn@example.com" },
            { tag: "number with second digit 2", phone: "12800138000",
              error: "Enter a valid Chinese phone number" },
            { tag: "ten digits", phone: "1380013800", error: "Enter a valid Chinese phone number" },
        ]
    }

    function test_contactChecks(data) {
        const view = createView(data.phone ? "phone" : "email")
        if (data.phone) {
            part(view, "phoneField").text = data.phone
            view.sendResetCode()
        } else {
            typeInto(part(view, "emailField"), data.email)
            click(part(view, "sendCodeButton"))
        }
        compare(part(view, "errorText").text, data.error)
        compare(auth.callCount("sendPasswordResetCode"), data.sent ? 1 : 0)
        compare(auth.callCount("sendPhonePasswordResetCode"), 0)
        compare(view.pendingEmail, data.sent || "")
        compare(auth.passwordResetState, data.sent ? 2 : 0)
    }

    function test_opensInTheLoginScreensMode_data() {
        return [{ tag: "e-mail", mode: "email" }, { tag: "phone", mode: "phone" }]
    }

    function test_opensInTheLoginScreensMode(data) {
        const view = createView(data.mode)
        compare(auth.callCount("resetPasswordResetState"), 1)
        compare(part(view, "phoneInput").visible, data.mode === "phone")
        compare(part(view, "emailField").visible, data.mode === "email")
        compare(part(view, "contactLabel").text, data.mode === "phone" ? "Phone number" : "Email")
        compare(part(part(view, "phoneInput"), "phonePrefix").text, "CN +86")
    }

    function test_modeSwitchStartsOver() {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "sendCodeButton"))
        typeInto(part(view, "codeField"), "135790")
        click(part(view, "verifyButton"))
        typeInto(part(view, "passwordField"), "newpass99")
        click(part(part(view, "confirmPasswordField"), "eyeToggle"))
        verify(view.resendCooldown > 0)
        auth.clearCalls()
        click(part(view, "switchResetMethodButton"))
        compare(view.resetMode, "phone")
        compare(auth.callCount("resetPasswordResetState"), 1)
        compare(shownBlocks(view), ["contactStep"])
        verify(part(view, "phoneInput").visible)
        for (const name of ["emailField", "phoneField", "codeField", "passwordField",
                            "confirmPasswordField"])
            compare(part(view, name).text, "", name)
        compare([view.pendingEmail, view.resendCooldown, view.passwordsVisible], ["", 0, false])
        compare(part(view, "resendLink").text, "Resend Code")
    }

    function test_everyVisitStartsOver() {
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "sendCodeButton"))
        auth.passwordResetCodeVerificationFailed("Invalid code")
        view.active = false
        view.active = true
        compare(auth.passwordResetState, 0)
        compare(shownBlocks(view), ["contactStep"])
        compare(part(view, "emailField").text, "")
        compare(part(view, "errorText").text, "")
    }

    function test_loginLinkForgetsTheReset() {
        const view = createView()
        auth.passwordResetState = 6
        auth.clearCalls()
        click(part(view, "loginLinkButton"))
        compare(auth.callCount("resetPasswordResetState"), 1)
        compare(loginSpy.count, 1)
        compare(auth.passwordResetState, 0)
    }
}
