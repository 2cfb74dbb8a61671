import QtQuick
import QtTest
import appclient
import "authFlow.js" as AuthFlow

// The sign-in screen against the `auth` stand-in: when the button may be
// used, what is sent, the number filter, Return, the error panel and the
// resets around a sign-in.
AuthTestCase {
    id: testCase
    name: "LoginView"
    width: 400
    height: 800

    Component {
        id: viewComponent
        LoginView {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy { id: resetSpy; signalName: "navigateToResetPassword" }
    SignalSpy { id: registerSpy; signalName: "navigateToRegister" }

    function init() {
        harness.resetStubs()
        AuthFlow.script(auth, {})
        resetSpy.clear()
        registerSpy.clear()
    }

    function createView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        resetSpy.target = view
        registerSpy.target = view
        return view
    }

    function fill(view, mode, email, phone, password) {
        if (mode === "phone")
            view.switchLoginMode("phone")
        part(view, "emailField").text = email
        part(view, "phoneField").text = phone
        part(view, "passwordField").text = password
    }

    function test_loginButtonEnabled_data() {
        return [
            { tag: "email: empty", mode: "email", email: "", phone: "", password: "", enabled: false },
            { tag: "email: address only", mode: "email", email: "ann@example.com", phone: "",
              password: "", enabled: false },
            { tag: "email: password only", mode: "email", email: "", phone: "", password: "x",
              enabled: false },
            // The address is judged only on submission.
            { tag: "email: blanks", mode: "email", email: " ", phone: "", password: " ",
              enabled: true },
            { tag: "email: malformed address", mode: "email", email: "ann", phone: "",
              password: "x", enabled: true },
            { tag: "email: loading", mode: "email", email: "ann@example.com", phone: "",
              password: "x", loading: true, enabled: false },
            { tag: "phone: good number", mode: "phone", email: "", phone: "13800138000",
              password: "x", enabled: true },
            { tag: "phone: second digit 2", mode: "phone", email: "", phone: "12800138000",
              password: "x", enabled: false },
            { tag: "phone: ten digits", mode: "phone", email: "", phone: "1380013800",
              password: "x", enabled: false },
            { tag: "phone: no password", mode: "phone", email: "", phone: "19912345678",
              password: "", enabled: false },
            { tag: "phone: address is no number", mode: "phone", email: "ann@example.com",
              phone: "", password: "x", enabled: false },
            { tag: "phone: loading", mode: "phone", email: "", phone: "13800138000",
              password: "x", loading: true, enabled: false },
        ]
    }

    function test_loginButtonEnabled(data) {
        const view = createView()
        fill(view, data.mode, data.email, data.phone, data.password)
        auth.isLoading = data.loading === true
        compare(part(view, "loginButton").enabled, data.enabled)
    }

    // What a click on the button sends, typed key by key.
    function test_submit_data() {
        return [
            { tag: "address trimmed, case and password kept", mode: "email",
              account: "  Ann.Lee@Example.COM ", password: "  pass word ",
              method: "login", args: ["Ann.Lee@Example.COM", "  pass word "] },
            // Registration refuses these aliases; signing in does not.
            { tag: "alias address", mode: "email", account: "ann.lee+vpn@example.com",
              password: "x", method: "login", args: ["ann.lee+vpn@example.com", "x"] },
            { tag: "invalid address", mode: "email", account: "ann@localhost", password: "x",
              error: "Enter a valid email address" },
            { tag: "number as digits", mode: "phone", account: "13800138000", password: " p ",
              method: "loginWithPhonePassword", args: ["13800138000", " p "] },
        ]
    }

    function test_submit(data) {
        const view = createView()
        if (data.mode === "phone")
            click(part(view, "switchLoginMethodButton"))
        typeInto(part(view, data.mode === "phone" ? "phoneField" : "emailField"), data.account)
        typeInto(part(view, "passwordField"), data.password)
        auth.results = {}
        click(part(view, "loginButton"))
        compare(auth.callCount("login") + auth.callCount("loginWithPhonePassword"),
                data.method ? 1 : 0)
        if (data.method)
            compare(auth.lastArgs(data.method), data.args)
        compare(part(view, "errorText").text, data.error || "")
        compare(part(view, "errorText").visible, data.error !== undefined)
        // The field itself keeps what was typed.
        compare(part(view, data.mode === "phone" ? "phoneField" : "emailField").text, data.account)
    }

    // The button stays disabled for a bad number; a direct call still checks.
    function test_submitRefusesBadNumber() {
        const view = createView()
        fill(view, "phone", "", "12345678901", "secret1")
        view.submitLogin()
        compare(part(view, "errorText").text, "Enter a valid Chinese phone number")
        compare(auth.callCount("loginWithPhonePassword"), 0)
    }

    function test_numberFieldTakesOnlyElevenDigits() {
        const view = createView()
        click(part(view, "switchLoginMethodButton"))
        const field = part(view, "phoneField")
        typeInto(field, "138-0013 a80009")
        compare(field.text, "13800138000")
        field.text = ""
        field.insert(0, "1380013800x")
        compare(field.text, "")
        field.insert(0, "1380013800012345")
        compare(field.text, "13800138000")
    }

    function test_returnSubmitsOnlyWhenEnabled_data() {
        return [
            { tag: "password field, no password", field: "passwordField", email: "ann@example.com",
              password: "", calls: 0 },
            { tag: "password field, filled", field: "passwordField", email: "ann@example.com",
              password: "secret", calls: 1 },
            { tag: "e-mail field, filled", field: "emailField", email: "ann@example.com",
              password: "secret", calls: 0 },
            { tag: "password field, loading", field: "passwordField", email: "ann@example.com",
              password: "secret", loading: true, calls: 0 },
        ]
    }

    function test_returnSubmitsOnlyWhenEnabled(data) {
        const view = createView()
        typeInto(part(view, "emailField"), data.email)
        typeInto(part(view, "passwordField"), data.password)
        part(view, data.field).forceActiveFocus()
        auth.isLoading = data.loading === true
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        compare(auth.callCount("login"), data.calls)
    }

    function test_returnInNumberFieldDoesNothing() {
        const view = createView()
        fill(view, "phone", "", "13800138000", "secret")
        part(view, "phoneField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.callCount("loginWithPhonePassword"), 0)
    }

    function test_editClearsError_data() {
        return [
            { tag: "e-mail", mode: "email", field: "emailField" },
            { tag: "number", mode: "phone", field: "phoneField" },
            { tag: "password", mode: "email", field: "passwordField" },
        ]
    }

    function test_editClearsError(data) {
        const view = createView()
        if (data.mode === "phone")
            view.switchLoginMode("phone")
        auth.loginFailed("invalid email or password")
        compare(part(view, "errorText").text, "Invalid email or password")
        typeInto(part(view, data.field), "1")
        compare(part(view, "errorText").text, "")
        verify(!part(view, "errorText").visible)
    }

    // Each failure text of the back end, as the panel shows it. The fields
    // keep what was typed.
    function test_failureTexts_data() {
        return [
            { tag: "no message", raw: "Login failed.", shown: "Login failed" },
            { tag: "401 or 403", raw: "Session verification temporarily unavailable. Please try again.",
              shown: "Session verification is temporarily unavailable. Please try again." },
            { tag: "time-out", raw: "Connection timed out", shown: "Connection timed out" },
            { tag: "no connection", raw: "Unable to connect to server",
              shown: "Unable to connect to server" },
            { tag: "server error", raw: "Server error, please try again later",
              shown: "Server error, please try again later" },
            { tag: "rate limited", raw: "Too many requests",
              shown: "Too many requests, please try again later" },
            { tag: "wrong password", raw: "invalid email or password",
              shown: "Invalid email or password" },
            { tag: "wrong phone password", raw: "Invalid phone number or password.",
              shown: "Invalid phone number or password" },
            { tag: "unknown phrase", raw: "Account frozen until 2030", shown: "Account frozen until 2030" },
            { tag: "markup stays text", raw: "<b>Locked</b> <a href=\"https://x.example\">why</a>",
              shown: "<b>Locked</b> <a href=\"https://x.example\">why</a>" },
            { tag: "empty", raw: "", shown: "Something went wrong. Please try again." },
        ]
    }

    function test_failureTexts(data) {
        AuthFlow.script(auth, { login: data.raw })
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        typeInto(part(view, "passwordField"), "secret")
        click(part(view, "loginButton"))
        const error = part(view, "errorText")
        compare(error.text, data.shown)
        verify(error.visible)
        compare(part(error, "bannerText").textFormat, Text.PlainText)
        compare(part(view, "emailField").text, "ann@example.com")
        compare(part(view, "passwordField").text, "secret")
        verify(!auth.isLoggedIn)
    }

    function test_switchingModeKeepsOnlyTheAddress() {
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "switchLoginMethodButton"))
        verify(view.phoneMode)
        verify(part(view, "phoneInput").visible)
        verify(!part(view, "emailField").visible)
        typeInto(part(view, "phoneField"), "13800138000")
        typeInto(part(view, "passwordField"), "secret")
        click(part(part(view, "passwordField"), "eyeToggle"))
        auth.loginFailed("too many requests")
        verify(view.passwordVisible)
        click(part(view, "switchLoginMethodButton"))
        compare(view.loginMode, "email")
        compare(part(view, "emailField").text, "ann@example.com")
        compare(part(view, "phoneField").text, "")
        compare(part(view, "passwordField").text, "")
        verify(!view.passwordVisible)
        compare(part(view, "errorText").text, "")
    }

    function test_phoneSignInLeavesAddressAndEmailMode() {
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "switchLoginMethodButton"))
        typeInto(part(view, "phoneField"), "13800138000")
        typeInto(part(view, "passwordField"), "secret")
        part(view, "loginScroll").contentY = 40
        click(part(view, "loginButton"))
        verify(auth.isLoggedIn)
        compare(auth.lastArgs("loginWithPhonePassword"), ["13800138000", "secret"])
        compare(view.loginMode, "email")
        compare(part(view, "emailField").text, "ann@example.com")
        compare(part(view, "phoneField").text, "")
        compare(part(view, "passwordField").text, "")
        compare(part(view, "loginScroll").contentY, 0)
    }

    function test_signedOutStartsAfresh_data() {
        return [
            { tag: "session ends" },
            { tag: "shown again", reshow: true },
        ]
    }

    function test_signedOutStartsAfresh(data) {
        const view = createView()
        typeInto(part(view, "emailField"), "ann@example.com")
        view.switchLoginMode("phone")
        part(view, "phoneField").text = "13800138000"
        auth.loginFailed("")
        if (data.reshow) {
            view.visible = false
            view.visible = true
        } else {
            auth.isLoggedInChanged()
        }
        compare(view.loginMode, "email")
        compare(part(view, "emailField").text, "")
        compare(part(view, "phoneField").text, "")
        compare(part(view, "errorText").text, "")
        // Signed in, showing it again leaves the form alone.
        typeInto(part(view, "emailField"), "bob@example.com")
        auth.isLoggedIn = true
        view.visible = false
        view.visible = true
        compare(part(view, "emailField").text, "bob@example.com")
    }

    // Anywhere on the row, in the screen's mode, also while a sign-in runs.
    function test_forgotPasswordRow_data() {
        return [
            { tag: "e-mail", mode: "email", loading: false },
            { tag: "phone", mode: "phone", loading: false },
            { tag: "phone, loading", mode: "phone", loading: true },
        ]
    }

    function test_forgotPasswordRow(data) {
        const view = createView()
        view.switchLoginMode(data.mode)
        auth.isLoading = data.loading
        const row = part(view, "forgotPasswordRow")
        click(row, 4, row.height / 2)
        compare(resetSpy.count, 1)
        compare(resetSpy.signalArguments[0][0], data.mode)
    }

    function test_loadingDisablesTheForm() {
        const view = createView()
        fill(view, "email", "ann@example.com", "", "secret")
        auth.isLoading = true
        for (const name of ["emailField", "passwordField", "loginButton", "switchLoginMethodButton",
                            "registerLinkButton"])
            verify(!part(view, name).enabled, name)
        compare(part(view, "loginButton").text, "Logging in...")
        verify(part(part(view, "loginButton"), "busyIndicator").running)
        click(part(part(view, "passwordField"), "eyeToggle"))
        verify(!view.passwordVisible)
        click(part(view, "registerLinkButton"))
        compare(registerSpy.count, 0)
        auth.isLoading = false
        click(part(view, "registerLinkButton"))
        compare(registerSpy.count, 1)
    }

    function test_eyeTogglesMask() {
        const view = createView()
        const field = part(view, "passwordField")
        compare(field.echoMode, TextInput.Password)
        click(part(field, "eyeToggle"))
        verify(view.passwordVisible)
        compare(field.echoMode, TextInput.Normal)
        compare(String(part(field, "eyeIcon").source), "qrc:/icons/eye.svg")
        click(part(field, "eyeToggle"))
        compare(field.echoMode, TextInput.Password)
        compare(String(part(field, "eyeIcon").source), "qrc:/icons/eye-off.svg")
    }
}
