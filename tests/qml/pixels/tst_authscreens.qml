import QtQuick
import QtTest
import appclient
import "../fixtures"

// The three sign-in screens in the window, at its smallest and largest
// size, in both themes, at each step: no text cut off, and a screenshot of
// each for a person to look at.
TestCase {
    id: testCase
    name: "AuthScreens"
    when: windowShown

    FrameSpy { id: frames }

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
    }

    function child(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    function readyWindow(width, height) {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", width)
        harness.setSettingValue("Window", "height", height)
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 1000) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        compare([win.width, win.height], [width, height])
        tryVerify(() => win.contentItem.width > 0)
        versionChecker.currentVersion = "1.6.2"
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win.contentItem, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        return win
    }

    function layoutPending(item) {
        if (isPolishScheduled(item))
            return true
        for (let i = 0; i < item.children.length; ++i) {
            if (layoutPending(item.children[i]))
                return true
        }
        return false
    }

    // Every shown text of the screen fits its width; a text that does not
    // wrap is not cut short.
    function verifyNothingCut(item, screenName) {
        if (!item.visible)
            return
        if (item.text !== undefined && item.contentWidth !== undefined && item.truncated !== undefined) {
            verify(!item.truncated, screenName + ": " + item.text)
            if (item.wrapMode === Text.NoWrap && item.width > 0)
                verify(item.contentWidth <= item.width + 1,
                       screenName + ": " + item.text + " " + item.contentWidth + " > " + item.width)
        }
        for (let i = 0; i < item.children.length; ++i)
            verifyNothingCut(item.children[i], screenName)
    }

    // Fields, buttons and panels span the form.
    function verifyFullWidth(screen, screenName) {
        const formWidth = child(screen, "shell").flickable.width
        for (const name of ["networkNoticePanel", "emailField", "phoneInput", "passwordField",
                            "confirmPasswordField", "inviteCodeField", "codeField", "errorText",
                            "passwordMatchError", "successText", "loginButton", "sendCodeButton",
                            "verifyButton", "createButton", "resetButton"]) {
            const item = findChild(screen, name)
            if (item && item.visible)
                compare(item.width, formWidth, screenName + ": " + name)
        }
    }

    function test_screens_data() {
        const scenes = ["login", "loginPhoneLoading", "registerContact", "registerCode",
                        "registerPassword", "resetContact", "resetCode", "resetPassword",
                        "resetSuccess"]
        const rows = []
        for (const scene of scenes) {
            for (const dark of [false, true]) {
                const theme = dark ? "dark" : "light"
                rows.push({ tag: scene + "-narrow-" + theme, scene: scene, dark: dark,
                            width: 360, height: 560 })
                if (scene === "login" || scene === "registerPassword" || scene === "resetSuccess")
                    rows.push({ tag: scene + "-wide-" + theme, scene: scene, dark: dark,
                                width: 480, height: 900 })
            }
        }
        return rows
    }

    function test_screens(data) {
        Theme.darkMode = data.dark
        const win = readyWindow(data.width, data.height)
        const main = child(win.contentItem, "mainContent")
        auth.phoneRegistrationEnabled = true
        let screen = null
        if (data.scene.startsWith("login")) {
            main.showLoginPage()
            screen = child(main, "loginView")
            if (data.scene === "login") {
                child(screen, "emailField").text = "ann.lee@example.com"
                child(screen, "passwordField").text = "secret"
                auth.loginFailed("账户已被冻结，请联系客服处理。Account frozen: contact support.")
            } else {
                screen.switchLoginMode("phone")
                child(screen, "phoneField").text = "13800138000"
                child(screen, "passwordField").text = "secret"
                auth.isLoading = true
            }
        } else if (data.scene.startsWith("register")) {
            main.showRegisterPage()
            screen = child(main, "registerView")
            if (data.scene === "registerContact") {
                screen.switchRegistrationMode("phone")
                child(screen, "phoneField").text = "13800138000"
            } else {
                screen.pendingEmail = "ann@example.com"
                auth.registrationState = data.scene === "registerCode" ? 2 : 4
                screen.resendCooldown = 42
                child(screen, "codeField").text = "1357"
                child(screen, "passwordField").text = "abcdefgh"
                child(screen, "confirmPasswordField").text = "abc"
                auth.registrationFailed("Invite code not found")
            }
        } else {
            main.showResetPasswordPage("email")
            screen = child(main, "resetPasswordView")
            if (data.scene === "resetContact") {
                child(screen, "emailField").text = "ann@example"
                screen.sendResetCode()
            } else if (data.scene === "resetCode") {
                screen.pendingEmail = "ann@example.com"
                auth.passwordResetState = 2
                screen.resendCooldown = 0
            } else if (data.scene === "resetPassword") {
                auth.passwordResetState = 4
                child(screen, "passwordField").text = "newpass99"
                child(screen, "confirmPasswordField").text = "newpass99"
            } else {
                auth.passwordResetState = 6
            }
        }
        verify(screen.visible)
        tryVerify(() => !layoutPending(win.contentItem), 5000, "the layouts settle")
        verifyNothingCut(screen, data.tag)
        verifyFullWidth(screen, data.tag)
        frames.nextFrame(win)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/auth-" + data.tag + ".png")
    }
}
