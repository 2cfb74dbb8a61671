import QtQuick
import QtTest
import appclient
import "authFlow.js" as AuthFlow

// The registration screen against the `auth` stand-in, which answers as the
// back end does: the step shown for each state, the three requests with
// what they send and what their failures show, the checks made before a
// code is asked for, and the resets of mode and visit.
AuthTestCase {
    id: testCase
    name: "RegisterView"
    width: 400
    height: 900

    Component {
        id: viewComponent
        RegisterView {
            width: testCase.width
            height: testCase.height
            active: true
        }
    }

    SignalSpy { id: loginSpy; signalName: "navigateToLogin" }

    function init() {
        harness.resetStubs()
        AuthFlow.script(auth, {})
        loginSpy.clear()
    }

    function createView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        loginSpy.target = view
        return view
    }

    function shownSteps(view) {
        return ["contactStep", "codeStep", "newPasswordStep"].filter(name => part(view, name).visible)
    }

    function test_stepForState_data() {
        return [
            { tag: "Idle", state: 0, steps: ["contactStep"], button: "sendCodeButton",
              label: "Send Verification Code" },
            { tag: "SendingCode", state: 1, loading: true, steps: ["contactStep"],
              button: "sendCodeButton", label: "Sending..." },
            { tag: "CodeSent", state: 2, steps: ["codeStep"], button: "verifyButton", label: "Confirm" },
            { tag: "VerifyingCode", state: 3, loading: true, steps: ["codeStep"],
              button: "verifyButton", label: "Verifying..." },
            { tag: "CodeVerified", state: 4, steps: ["newPasswordStep"], button: "createButton",
              label: "Create Account" },
            { tag: "Registering", state: 5, loading: true, steps: ["newPasswordStep"],
              button: "createButton", label: "Creating Account..." },
            { tag: "Completed", state: 6, steps: [] },
        ]
    }

    function test_stepForState(data) {
        const view = createView()
        auth.registrationState = data.state
        auth.isLoading = data.loading === true
        compare(shownSteps(view), data.steps)
        verify(part(view, "loginLinkButton").visible)
        if (!data.button)
            return
        const button = part(view, data.button)
        compare(button.text, data.label)
        compare(part(button, "busyIndicator").visible, data.loading === true)
        if (data.loading) {
            verify(!button.enabled)
            for (const name of ["emailField", "phoneField", "codeField", "passwordField",
                                "confirmPasswordField", "inviteCodeField", "loginLinkButton"])
                verify(!part(view, name).enabled, name)
        }
    }

    // Walks the three steps with real input until the step `until`, with
    // the outcomes the back end gives.
    function test_flow_data() {
        return [
            { tag: "code sent", until: 1, state: 2, error: "",
              calls: { sendVerificationCode: ["Ann@Example.com"] } },
            { tag: "code refused", until: 1, outcomes: { sendVerificationCode: "Failed to send code" },
              state: 0, error: "Failed to send verification code", cooldown: 0 },
            { tag: "unknown refusal shown as sent", until: 1,
              outcomes: { sendVerificationCode: "Mailbox <full>" }, state: 0, error: "Mailbox <full>",
              cooldown: 0 },
            { tag: "wrong code", until: 2, outcomes: { verifyCode: "Invalid code" }, state: 2,
              error: "Invalid verification code", calls: { verifyCode: ["Ann@Example.com", "12 45x"] } },
            { tag: "code accepted", until: 2, state: 4, error: "" },
            { tag: "registration refused", until: 3,
              outcomes: { registerAccount: "email already exists" }, state: 4,
              error: "This email is already registered" },
            { tag: "registered", until: 3, state: 6, error: "", signedIn: true,
              calls: { registerAccount: ["Ann@Example.com", "abcdef12", " INV-1"] } },
            { tag: "phone: registered", mode: "phone", until: 3, state: 6, error: "", signedIn: true,
              calls: { sendPhoneVerificationCode: ["13800138000"],
                       verifyPhoneCode: ["13800138000", "12 45x"],
                       registerPhoneAccount: ["13800138000", "abcdef12", " INV-1"] } },
            { tag: "phone: no invite code", mode: "phone", until: 3, invite: "", state: 6, error: "",
              signedIn: true,
              calls: { registerPhoneAccount: ["13800138000", "abcdef12", ""] } },
        ]
    }

    function test_flow(data) {
        AuthFlow.script(auth, data.outcomes)
        auth.phoneRegistrationEnabled = true
        const view = createView()
        const phone = data.mode === "phone"
        if (phone)
            click(part(view, "switchRegisterMethodButton"))
        typeInto(part(view, phone ? "phoneField" : "emailField"), phone ? "13800138000" : "  Ann@Example.com ")
        click(part(view, "sendCodeButton"))
        if (data.until >= 2) {
            compare(part(view, "codeSentLabel").text,
                    "Code sent to " + (phone ? "+86 13800138000" : "Ann@Example.com"))
            typeInto(part(view, "codeField"), "12 45x")
            click(part(view, "verifyButton"))
        }
        if (data.until >= 3) {
            typeInto(part(view, "passwordField"), "abcdef12")
            typeInto(part(view, "confirmPasswordField"), "abcdef12")
            typeInto(part(view, "inviteCodeField"), data.invite === undefined ? " INV-1" : data.invite)
            click(part(view, "createButton"))
        }
        compare(auth.registrationState, data.state)
        compare(part(view, "errorText").text, data.error)
        compare(part(view, "errorText").visible, data.error !== "")
        compare(auth.isLoggedIn, data.signedIn === true)
        if (data.cooldown !== undefined)
            compare(view.resendCooldown, data.cooldown)
        for (const method in data.calls || {}) {
            compare(auth.callCount(method), 1, method)
            compare(auth.lastArgs(method), data.calls[method], method)
        }
        // A failure leaves what the user typed, ready to be corrected.
        if (data.state === 0)
            compare(part(view, "emailField").text, "  Ann@Example.com ")
        if (data.until === 2 && data.state === 2)
            compare(part(view, "codeField").text, "12 45x")
        if (data.until === 3 && data.state === 4) {
            compare(part(view, "passwordField").text, "abcdef12")
            compare(part(view, "confirmPasswordField").text, "abcdef12")
            compare(part(view, "inviteCodeField").text, " INV-1")
        }
    }

    // Contacts the screen refuses itself: nothing sent, nothing pending.
    function test_contactRefused_data() {
        return [
            { tag: "dot before at", email: "ann.lee@example.com",
              error: "Do not use + or . before @ in the email address" },
            { tag: "plus before at", email: "ann+vpn@example.com",
              error: "Do not use + or . before @ in the email address" },
            { tag: "blanks only", email: "   ", error: "Enter a valid email address" },
            { tag: "invalid and dotted", email: "ann.lee@localhost", error: "Enter a valid email address" },
            { tag: "number with second digit 1", phone: "11800138000",
              error: "Enter a valid Chinese phone number" },
        ]
    }

    function test_contactRefused(data) {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        if (data.phone) {
            view.switchRegistrationMode("phone")
            part(view, "phoneField").text = data.phone
            view.sendRegistrationCode()
        } else {
            typeInto(part(view, "emailField"), data.email)
            click(part(view, "sendCodeButton"))
        }
        compare(part(view, "errorText").text, data.error)
        compare(auth.callCount("sendVerificationCode") + auth.callCount("sendPhoneVerificationCode"), 0)
        compare([view.pendingEmail, view.pendingPhone], ["", ""])
        compare(auth.registrationState, 0)
        part(view, data.phone ? "phoneField" : "emailField").forceActiveFocus()
        keyClick(Qt.Key_Backspace)
        compare(part(view, "errorText").text, "")
    }

    function test_sendButtonEnabled_data() {
        return [
            { tag: "e-mail: empty", text: "", enabled: false },
            { tag: "e-mail: one character", text: "a", enabled: true },
            { tag: "e-mail: loading", text: "a", loading: true, enabled: false },
            { tag: "phone: ten digits", phone: true, text: "1380013800", enabled: false },
            { tag: "phone: second digit 2", phone: true, text: "12800138000", enabled: false },
            { tag: "phone: good", phone: true, text: "19912345678", enabled: true },
        ]
    }

    function test_sendButtonEnabled(data) {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        if (data.phone)
            view.switchRegistrationMode("phone")
        part(view, data.phone ? "phoneField" : "emailField").text = data.text
        auth.isLoading = data.loading === true
        compare(part(view, "sendCodeButton").enabled, data.enabled)
    }

    function test_modeSwitchStartsOver() {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "sendCodeButton"))
        typeInto(part(view, "codeField"), "135790")
        click(part(view, "verifyButton"))
        typeInto(part(view, "passwordField"), "abcdef12")
        typeInto(part(view, "inviteCodeField"), "INV")
        click(part(part(view, "passwordField"), "eyeToggle"))
        auth.clearCalls()
        click(part(view, "switchRegisterMethodButton"))
        compare(auth.callCount("resetRegistrationState"), 1)
        compare(auth.registrationState, 0)
        verify(view.phoneMode)
        compare(shownSteps(view), ["contactStep"])
        verify(part(view, "phoneInput").visible)
        compare(part(view, "switchRegisterMethodButton").text, "No phone number? Register with email")
        for (const name of ["emailField", "phoneField", "codeField", "passwordField",
                            "confirmPasswordField", "inviteCodeField"])
            compare(part(view, name).text, "", name)
        compare([view.pendingEmail, view.pendingPhone, view.resendCooldown, view.passwordsVisible],
                ["", "", 0, false])
    }

    function test_phoneRegistrationSwitchedOff() {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        view.switchRegistrationMode("phone")
        typeInto(part(view, "phoneField"), "13800138000")
        click(part(view, "sendCodeButton"))
        compare(auth.registrationState, 2)
        auth.phoneRegistrationEnabled = false
        auth.registrationMethodsChanged()
        verify(!view.phoneMode)
        compare(auth.registrationState, 0)
        compare(view.pendingPhone, "")
        verify(part(view, "emailField").visible)
        verify(!part(view, "switchRegisterMethodButton").visible)
        // Nothing changes for an e-mail registration.
        typeInto(part(view, "emailField"), "ann@example.com")
        auth.registrationMethodsChanged()
        compare(part(view, "emailField").text, "ann@example.com")
    }

    function test_everyVisitStartsOver() {
        auth.phoneRegistrationEnabled = true
        const view = createView()
        view.switchRegistrationMode("phone")
        typeInto(part(view, "phoneField"), "13800138000")
        click(part(view, "sendCodeButton"))
        typeInto(part(view, "codeField"), "1357")
        view.active = false
        view.active = true
        compare(auth.registrationState, 0)
        verify(!view.phoneMode)
        compare(shownSteps(view), ["contactStep"])
        compare(part(view, "phoneField").text, "")
        compare(part(view, "codeField").text, "")
        compare(view.resendCooldown, 0)
    }

    function test_loginLinkForgetsTheRegistration() {
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "sendCodeButton"))
        auth.clearCalls()
        click(part(view, "loginLinkButton"))
        compare(auth.callCount("resetRegistrationState"), 1)
        compare(auth.registrationState, 0)
        compare(loginSpy.count, 1)
    }

    // Without phone registration the login link follows the divider.
    function test_modeButtonOnlyWithPhoneRegistration() {
        const view = createView()
        verify(!part(view, "switchRegisterMethodButton").visible)
        auth.phoneRegistrationEnabled = true
        verify(part(view, "switchRegisterMethodButton").visible)
        compare(part(view, "switchRegisterMethodButton").text, "No email? Register with phone number")
        compare(part(part(view, "phoneInput"), "phonePrefix").text, "\uD83C\uDDE8\uD83C\uDDF3 +86")
    }
}
