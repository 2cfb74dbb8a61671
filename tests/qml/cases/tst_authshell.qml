import QtQuick
import QtTest
import appclient

// The card of the three sign-in screens: its height against the screen's,
// centred with 32 free above and below when the screen is short, and the
// form scrolling inside it when it does not fit.
TestCase {
    id: testCase
    name: "AuthShell"
    width: 400
    height: 1200
    visible: true
    when: windowShown

    Component { id: loginComponent; LoginView {} }
    Component { id: registerComponent; RegisterView { active: true } }
    Component { id: resetComponent; ResetPasswordView { active: true } }

    function init() {
        harness.resetStubs()
        // The registration and reset forms at their tallest step.
        auth.registrationState = 4
        auth.passwordResetState = 4
    }

    function test_height_data() {
        const rows = []
        const screens = [{ name: "login", component: loginComponent, minimum: 560 },
                         { name: "register", component: registerComponent, minimum: 620 },
                         { name: "reset", component: resetComponent, minimum: 560 }]
        for (const screen of screens) {
            for (const height of [1200, 700, 500, 64, 30]) {
                rows.push({ tag: screen.name + " " + height, component: screen.component,
                            minimum: screen.minimum, height: height })
            }
        }
        return rows
    }

    function test_height(data) {
        const view = createTemporaryObject(data.component, testCase,
                                           { width: 400, height: data.height })
        verify(view)
        const shell = findChild(view, "shell")
        verify(shell)
        const form = shell.form
        const expected = Math.max(0, Math.min(data.height - 64, Math.max(data.minimum,
                                                                         form.implicitHeight + 48)))
        compare(shell.height, expected)
        compare(shell.width, 400)
        fuzzyCompare(shell.y, (data.height - expected) / 2, 0.5)
        if (data.height === 500)
            compare(shell.height, 436)
        if (data.height <= 64)
            compare(shell.height, 0)
        const scroll = shell.flickable
        if (data.height === 1200) {
            // Room enough: nothing scrolls, and the form starts at the top,
            // below an 8-high spacer.
            verify(shell.height >= data.minimum)
            compare(scroll.contentHeight, scroll.height)
            compare(findChild(view, "networkNoticePanel").y, 8 + form.spacing)
        } else if (data.height === 500) {
            // Too tall for the card: the form scrolls inside it.
            verify(scroll.contentHeight > scroll.height)
            scroll.contentY = scroll.contentHeight - scroll.height
            verify(scroll.contentY > 0)
        }
    }
}
