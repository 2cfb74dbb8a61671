import QtQuick
import QtTest
import appclient

// The card of the three sign-in screens: its height against the screen's,
// the form scrolling inside it when it does not fit, with its scroll bar;
// in the smallest window the action button and a message that appears are
// in sight, and a message never moves the fields above it.
AuthTestCase {
    id: testCase
    name: "AuthShell"
    width: 400
    height: 1200

    Component { id: loginComponent; LoginView {} }
    Component { id: registerComponent; RegisterView { active: true } }
    Component { id: resetComponent; ResetPasswordView { active: true } }
    Component { id: mainViewComponent; MainView { width: 360; height: 560 } }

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
            for (const height of [1200, 700, 500, 64, 0]) {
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
        const needed = Math.max(data.minimum, form.implicitHeight + 48)
        // A short screen gives the card all of its height before the form
        // scrolls; a tall one centres it.
        compare(shell.height, Math.min(data.height, needed))
        compare(shell.width, 400)
        fuzzyCompare(shell.y, Math.max(0, (data.height - needed) / 2), 0.5)
        const scroll = shell.flickable
        if (data.height === 1200) {
            // Room enough: nothing scrolls, no scroll bar, and the form starts
            // at the top, below an 8-high spacer.
            verify(shell.height >= data.minimum)
            compare(scroll.contentHeight, scroll.height)
            compare(findChild(view, "networkNoticePanel").y, 8 + form.spacing)
            verify(!shell.scrollBar.scrollable)
        } else if (data.height === 500) {
            // Too tall for the card: the form scrolls inside it, and says so.
            verify(scroll.contentHeight > scroll.height)
            verify(shell.scrollBar.scrollable)
            verify(shell.scrollBar.visible)
            tryVerify(() => shell.scrollBar.contentItem.opacity > 0, 5000, "the thumb fades in")
            scroll.contentY = scroll.contentHeight - scroll.height
            verify(scroll.contentY > 0)
        }
    }

    function inSight(shell, item) {
        const scroll = shell.flickable
        const top = item.mapToItem(scroll, 0, 0).y
        return item.visible && top >= 0 && top + item.height <= scroll.height
    }

    function assertInSight(shell, item, what) {
        tryVerify(() => inSight(shell, item), 5000, what + " in sight")
    }

    // The smallest window: each screen's action and a message that appears
    // can be seen without the user looking for them, and the scroll bar shows
    // whenever the form is taller than its card.
    function test_smallestWindow_data() {
        return [
            { tag: "login", page: "login", view: "loginView", button: "loginButton" },
            { tag: "register, address", page: "register", view: "registerView", state: 0,
              button: "sendCodeButton" },
            { tag: "register, code", page: "register", view: "registerView", state: 2,
              button: "verifyButton" },
            { tag: "register, password", page: "register", view: "registerView", state: 4,
              button: "createButton" },
            { tag: "reset, address", page: "reset", view: "resetPasswordView", state: 0,
              button: "sendCodeButton" },
            { tag: "reset, password", page: "reset", view: "resetPasswordView", state: 4,
              button: "resetButton" },
        ]
    }

    function test_smallestWindow(data) {
        auth.isLoggedIn = false
        auth.phoneRegistrationEnabled = true
        auth.registrationState = 0
        auth.passwordResetState = 0
        const main = createTemporaryObject(mainViewComponent, testCase)
        verify(main)
        if (data.page === "login")
            main.showLoginPage()
        else if (data.page === "register")
            main.showRegisterPage()
        else
            main.showResetPasswordPage("email")
        const view = part(main, data.view)
        tryVerify(() => view.visible && view.height > 0)
        if (data.state !== undefined) {
            auth.registrationState = data.state
            auth.passwordResetState = data.state
        }
        const shell = part(view, "shell")
        const scroll = shell.flickable
        // The card takes the page's whole height before anything scrolls.
        tryCompare(shell, "height", Math.min(view.height, Math.max(shell.minimumHeight,
                                                                   shell.form.implicitHeight + 48)))
        tryVerify(() => !layoutPending(main))
        if (scroll.contentHeight > scroll.height + 8)
            verify(shell.scrollBar.visible && shell.scrollBar.scrollable, "scroll bar when taller")
        else if (scroll.contentHeight <= scroll.height)
            verify(!shell.scrollBar.scrollable, "no scroll bar when it fits")

        // The action is in sight, or the scroll bar says there is more and
        // scrolling down reaches it.
        const button = part(view, data.button)
        if (!inSight(shell, button)) {
            verify(shell.scrollBar.scrollable, "the scroll bar shows the form goes on")
            scroll.contentY = scroll.contentHeight - scroll.height
            assertInSight(shell, button, data.button + " at the end")
            scroll.contentY = 0
        }
        const fieldsBefore = shell.mapToItem(main, 0, 0).y
        const noticeBefore = part(view, "networkNoticePanel").mapToItem(main, 0, 0).y
                + scroll.contentY

        // A long failure, as the panel may send one.
        part(view, "errorText").text = "The server could not be reached. Check your network "
                + "connection, then try again in a few minutes."
        const message = part(view, "errorText")
        assertInSight(shell, message, "the message")
        if (message.height + button.height + 40 <= scroll.height)
            assertInSight(shell, button, data.button + " beside the message")
        if (scroll.contentHeight > scroll.height + 8)
            verify(shell.scrollBar.scrollable, "the scroll bar shows once the message adds height")
        // The card did not move; only the user's scrolling moves the fields.
        compare(shell.mapToItem(main, 0, 0).y, fieldsBefore)
        compare(part(view, "networkNoticePanel").mapToItem(main, 0, 0).y
                + scroll.contentY, noticeBefore)
    }

    // In a tall window a message adds to the card's bottom: the fields above
    // it keep their places.
    function test_messageDoesNotMoveTheFields_data() {
        return [
            { tag: "login", component: loginComponent, field: "passwordField" },
            { tag: "register", component: registerComponent, field: "passwordField" },
            { tag: "reset", component: resetComponent, field: "passwordField" },
        ]
    }

    function test_messageDoesNotMoveTheFields(data) {
        const view = createTemporaryObject(data.component, testCase, { width: 400, height: 900 })
        verify(view)
        tryVerify(() => !layoutPending(view))
        const field = part(view, data.field)
        const before = field.mapToItem(view, 0, 0).y
        const shellHeight = part(view, "shell").height
        part(view, "errorText").text = "Something went wrong. Please try again."
        tryVerify(() => !layoutPending(view))
        compare(field.mapToItem(view, 0, 0).y, before)
        verify(part(view, "shell").height >= shellHeight)
    }
}
