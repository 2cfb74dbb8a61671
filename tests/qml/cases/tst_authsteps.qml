import QtQuick
import QtTest
import appclient
import "authFlow.js" as AuthFlow

// The code step and the new-password step, which registration and the
// password reset share, on both screens: the resend countdown, the code
// field, the password rules and input filter, the mismatch notice, the eye
// toggle and what differs between the two screens.
AuthTestCase {
    id: testCase
    name: "AuthSteps"
    width: 400
    height: 1000

    Component {
        id: registerComponent
        RegisterView {
            width: testCase.width
            height: testCase.height
            active: true
        }
    }

    Component {
        id: resetComponent
        ResetPasswordView {
            width: testCase.width
            height: testCase.height
            active: true
        }
    }

    readonly property var screens: ({
        register: { component: registerComponent, state: "registrationState",
                    send: "sendVerificationCode", submitButton: "createButton",
                    submitCall: "registerAccount", passwordLabel: "Password",
                    idleLabel: "Create Account", busyLabel: "Creating Account...", invite: true },
        reset: { component: resetComponent, state: "passwordResetState",
                 send: "sendPasswordResetCode", submitButton: "resetButton",
                 submitCall: "resetPassword", passwordLabel: "New Password",
                 idleLabel: "Reset Password", busyLabel: "Resetting...", invite: false },
    })

    function init() {
        harness.resetStubs()
        AuthFlow.script(auth, {})
    }

    // The screen at its code step (step 2) or new-password step (step 3),
    // reached with real input.
    function openAt(screenName, step) {
        const screen = screens[screenName]
        const view = createTemporaryObject(screen.component, testCase)
        verify(view)
        typeInto(part(view, "emailField"), "ann@example.com")
        click(part(view, "sendCodeButton"))
        compare(auth[screen.state], 2)
        if (step === 3) {
            typeInto(part(view, "codeField"), "135790")
            click(part(view, "verifyButton"))
            compare(auth[screen.state], 4)
        }
        return view
    }

    function bothScreens(rows) {
        const all = []
        for (const screenName of ["register", "reset"]) {
            for (const row of rows || [{ tag: "" }]) {
                const copy = Object.assign({}, row)
                copy.tag = screenName + (row.tag ? ": " + row.tag : "")
                copy.screen = screenName
                all.push(copy)
            }
        }
        return all
    }

    // Code step ---------------------------------------------------------------

    function test_resendCountdown_data() {
        return bothScreens()
    }

    function test_resendCountdown(data) {
        const view = openAt(data.screen, 2)
        const send = screens[data.screen].send
        const link = part(view, "resendLink")
        compare(view.resendCooldown, 60)
        compare(link.text, "Resend in 60s")
        verify(!link.active)
        compare(link.color, Theme.authMutedTextColor)
        click(link)
        compare(auth.callCount(send), 1)

        const seen = []
        const record = () => seen.push(link.text)
        link.textChanged.connect(record)
        part(view, "resendTimer").interval = 5
        tryCompare(view, "resendCooldown", 0, 5000)
        link.textChanged.disconnect(record)
        const expected = []
        for (let seconds = 59; seconds >= 1; --seconds)
            expected.push("Resend in " + seconds + "s")
        expected.push("Resend Code")
        compare(seen, expected)
        verify(link.active)
        compare(link.color, Theme.authAccentStrongColor)

        // The code goes to the contact it went to before, not to the
        // (hidden) field's text.
        part(view, "emailField").text = "other@example.com"
        click(link)
        compare(auth.callCount(send), 2)
        compare(auth.lastArgs(send), ["ann@example.com"])
        compare(view.resendCooldown, 60)
        compare(auth[screens[data.screen].state], 2)
    }

    function test_failedResendReturnsToTheContact_data() {
        return bothScreens()
    }

    function test_failedResendReturnsToTheContact(data) {
        const view = openAt(data.screen, 2)
        const send = screens[data.screen].send
        view.resendCooldown = 0
        AuthFlow.script(auth, { [send]: "too many requests" })
        click(part(view, "resendLink"))
        compare(auth[screens[data.screen].state], 0)
        verify(part(view, "contactStep").visible)
        compare(part(view, "emailField").text, "ann@example.com")
        compare(part(view, "errorText").text, "Too many requests, please try again later")
        compare(view.resendCooldown, 0)
    }

    // Any six characters; Return confirms only when the button could.
    function test_codeField_data() {
        return bothScreens([
            { tag: "letters and digits", typed: "ab12cd9", code: "ab12cd", calls: 1 },
            { tag: "empty", typed: "", code: "", calls: 0 },
            { tag: "loading", typed: "135790", code: "135790", loading: true, calls: 0 },
        ])
    }

    function test_codeField(data) {
        const view = openAt(data.screen, 2)
        const field = part(view, "codeField")
        typeInto(field, data.typed)
        compare(field.text, data.code)
        auth.isLoading = data.loading === true
        compare(part(view, "verifyButton").enabled, data.code !== "" && data.loading !== true)
        auth.results = {}
        auth.clearCalls()
        field.forceActiveFocus()
        keyClick(Qt.Key_Return)
        const method = data.screen === "register" ? "verifyCode" : "verifyPasswordResetCode"
        compare(auth.callCount(method), data.calls)
        if (data.calls)
            compare(auth.lastArgs(method), ["ann@example.com", data.code])
    }

    // New-password step -------------------------------------------------------

    function test_passwordRules_data() {
        return bothScreens([
            { tag: "eight with letter and digit", password: "abcdefg1", rules: [true, true, true] },
            { tag: "symbols too", password: "Aa1!@#$%^&*()_+-=[]{};':\"\\|,.<>/?~",
              rules: [true, true, true] },
            { tag: "sixty-four", password: new Array(33).join("a1"), rules: [true, true, true] },
            { tag: "seven", password: "abcdef1", rules: [false, true, true] },
            { tag: "letters only", password: "abcdefgh", rules: [true, true, false] },
            { tag: "digits only", password: "12345678", rules: [true, false, true] },
            { tag: "symbols without digit", password: "abc!@#$%", rules: [true, true, false] },
            { tag: "empty", password: "", rules: [false, false, false] },
        ])
    }

    function test_passwordRules(data) {
        const view = openAt(data.screen, 3)
        typeInto(part(view, "passwordField"), data.password)
        compare(part(view, "passwordField").text, data.password)
        const met = data.rules
        compare([view.passwordLengthValid(), view.passwordHasLetter(), view.passwordHasNumber()], met)
        const all = met.every(rule => rule)
        compare(view.passwordHasValidCharacters(), data.password !== "")
        compare(view.passwordMeetsRequirements(), all)
        const rows = ["lengthRequirement", "letterRequirement", "numberRequirement"]
        for (let i = 0; i < rows.length; ++i) {
            const mark = part(part(view, rows[i]), "requirementMark")
            const text = part(part(view, rows[i]), "requirementText")
            compare(mark.text, met[i] ? "✓" : "○", rows[i])
            compare(mark.color, met[i] ? Theme.authAccentStrongColor : Theme.authMutedTextColor)
            compare(text.color, met[i] ? Theme.authTextColor : Theme.authMutedTextColor)
        }
        compare(part(part(view, "lengthRequirement"), "requirementText").text, "8 to 64 characters")
        const submit = part(view, screens[data.screen].submitButton)
        verify(!submit.enabled)
        typeInto(part(view, "confirmPasswordField"), data.password)
        compare(submit.enabled, all)
    }

    // What cannot be typed or pasted into either password field.
    function test_passwordInputFilter_data() {
        const rows = []
        for (const field of ["passwordField", "confirmPasswordField"]) {
            rows.push({ tag: field + ": space", field: field, typed: "abc d", text: "abcd" })
            rows.push({ tag: field + ": backtick", field: field, typed: "ab`c", text: "abc" })
            rows.push({ tag: field + ": accented letter", field: field, inserted: "é", text: "" })
            rows.push({ tag: field + ": inserted text with a blank", field: field,
                        inserted: "abc def1", text: "" })
            rows.push({ tag: field + ": inserted text too long", field: field,
                        inserted: new Array(71).join("x"), text: new Array(65).join("x") })
        }
        return bothScreens(rows)
    }

    function test_passwordInputFilter(data) {
        const view = openAt(data.screen, 3)
        const field = part(view, data.field)
        if (data.typed !== undefined)
            typeInto(field, data.typed)
        else
            field.insert(0, data.inserted)
        compare(field.text, data.text)
        compare(field.maximumLength, 64)
        if (data.text.length === 64) {
            typeInto(field, "y")
            compare(field.text.length, 64)
        }
    }

    function test_mismatchNotice_data() {
        return bothScreens([
            { tag: "confirmation empty", confirmation: "", shown: false, enabled: false },
            { tag: "prefix", confirmation: "abc", shown: true, enabled: false },
            { tag: "equal", confirmation: "abcdef12", shown: false, enabled: true },
            { tag: "other case", confirmation: "ABCDEF12", shown: true, enabled: false },
        ])
    }

    function test_mismatchNotice(data) {
        const view = openAt(data.screen, 3)
        typeInto(part(view, "passwordField"), "abcdef12")
        typeInto(part(view, "confirmPasswordField"), data.confirmation)
        const notice = part(view, "passwordMatchError")
        compare(notice.visible, data.shown)
        compare(notice.text, "Passwords do not match")
        compare(part(view, screens[data.screen].submitButton).enabled, data.enabled)
    }

    function test_eyeToggleShowsBoth_data() {
        return bothScreens()
    }

    function test_eyeToggleShowsBoth(data) {
        const view = openAt(data.screen, 3)
        const fields = [part(view, "passwordField"), part(view, "confirmPasswordField")]
        const state = () => fields.map(field => [field.echoMode, String(part(field, "eyeIcon").source)])
        const masked = [TextInput.Password, "qrc:/icons/eye-off.svg"]
        const shown = [TextInput.Normal, "qrc:/icons/eye.svg"]
        compare(state(), [masked, masked])
        click(part(fields[1], "eyeToggle"))
        verify(view.passwordsVisible)
        compare(state(), [shown, shown])
        click(part(fields[0], "eyeToggle"))
        compare(state(), [masked, masked])
        auth.isLoading = true
        click(part(fields[0], "eyeToggle"))
        verify(!view.passwordsVisible)
    }

    function test_returnInConfirmation_data() {
        return bothScreens([
            { tag: "enabled", password: "abcdef12", calls: 1 },
            { tag: "rules not met", password: "abcdefgh", calls: 0 },
            { tag: "loading", password: "abcdef12", loading: true, calls: 0 },
        ])
    }

    function test_returnInConfirmation(data) {
        const view = openAt(data.screen, 3)
        typeInto(part(view, "passwordField"), data.password)
        typeInto(part(view, "confirmPasswordField"), data.password)
        auth.results = {}
        auth.isLoading = data.loading === true
        keyClick(Qt.Key_Return)
        compare(auth.callCount(screens[data.screen].submitCall), data.calls)
        // Return in the first password field never submits.
        part(view, "passwordField").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(auth.callCount(screens[data.screen].submitCall), data.calls)
    }

    function test_variants_data() {
        return bothScreens()
    }

    function test_variants(data) {
        const screen = screens[data.screen]
        const view = openAt(data.screen, 3)
        const step = part(view, "newPasswordStep")
        compare(part(view, "passwordField").placeholderText, screen.passwordLabel)
        const labels = []
        for (let i = 0; i < step.children.length; ++i) {
            const child = step.children[i]
            if (child.visible && child.text !== undefined && child.objectName === "")
                labels.push(child.text)
        }
        compare(labels, screen.invite
                ? ["Password", "Confirm Password", "Invite Code (Optional)"]
                : ["New Password", "Confirm Password"])
        compare(part(view, "inviteCodeField").visible, screen.invite)
        const submit = part(view, screen.submitButton)
        compare(submit.text, screen.idleLabel)
        auth.isLoading = true
        compare(submit.text, screen.busyLabel)
        verify(part(submit, "busyIndicator").running)
        verify(!part(view, "passwordField").enabled)
    }
}
