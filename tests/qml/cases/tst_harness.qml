import QtQuick
import QtTest

// The stand-ins behave as the tests of every screen expect.
TestCase {
    name: "Harness"

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
    }

    function test_everyObjectIsPublished() {
        for (const object of [auth, appConfig, service, subscription, subscribeHandler, store,
                              announcement, versionChecker, subscriptionPresentation, appUpdater,
                              qrCode, trayHandler])
            verify(object !== null && object !== undefined)
        compare(appInfo.name, "Korvanta VPN")
        compare(appInfo.version, "1.6.2")
        compare(appInfo.settingsFilePath, harness.settingsFilePath)
        verify(String(appInfo.settingsFileUrl).startsWith("file://"))
    }

    function test_callsAndResults() {
        verify(auth.login("a@example.com", "secret"))
        auth.results = { login: false, getSubscription: index => ({ index: index }) }
        verify(!auth.login("b@example.com", "other"))
        compare(auth.callCount("login"), 2)
        compare(auth.lastArgs("login"), ["b@example.com", "other"])
        subscribeHandler.results = { getSubscription: index => ({ tier: index === 0 ? "vip" : "free" }) }
        compare(subscribeHandler.getSubscription(0).tier, "vip")
        auth.clearCalls()
        compare(auth.callCount("login"), 0)
    }

    // A QML stand-in has one function for both overloads of a slot; the
    // shorter call must record only the arguments it was given.
    function test_overloadsShareOneFunction() {
        auth.registerAccount("a@example.com", "secret")
        compare(auth.lastArgs("registerAccount"), ["a@example.com", "secret"])
        auth.registerAccount("a@example.com", "secret", "INVITE")
        compare(auth.lastArgs("registerAccount"), ["a@example.com", "secret", "INVITE"])
        auth.registerPhoneAccount("13800000000", "secret")
        compare(auth.lastArgs("registerPhoneAccount"), ["13800000000", "secret"])
    }

    SignalSpy { id: failedSpy; signalName: "loginFailed" }
    SignalSpy { id: connectionSpy; signalName: "connectionFailed" }

    function test_signalsAreEmitted() {
        failedSpy.clear()
        failedSpy.target = auth
        auth.loginFailed("Login failed.")
        compare(failedSpy.count, 1)
        compare(failedSpy.signalArguments[0][0], "Login failed.")

        connectionSpy.clear()
        connectionSpy.target = service
        service.connectionFailed("VPN service failed")
        compare(connectionSpy.count, 1)
    }

    function test_serviceStub() {
        compare(service.localProxyPort, 1080)
        service.isConnected = true
        verify(service.isConnected)
        service.ToggleConnection()
        service.forceDisconnect("user_disconnect")
        service.forceDisconnect()
        compare(service.callCount("forceDisconnect"), 2)
        compare(service.lastArgs("forceDisconnect"), ["unspecified"])
        compare(service.callCount("ToggleConnection"), 1)
        service.results = { requestPrivileges: false }
        verify(!service.requestPrivileges())
    }

    function test_resetGivesFreshState() {
        auth.isLoggedIn = true
        auth.login("a", "b")
        harness.resetStubs()
        verify(!auth.isLoggedIn)
        compare(auth.callCount("login"), 0)
    }

    function test_openUrlExternallyIsRecorded() {
        Qt.openUrlExternally("https://example.com/docs")
        Qt.openUrlExternally("http://example.org")
        compare(harness.openedUrls, ["https://example.com/docs", "http://example.org"])
    }

    function test_settingsFileIsOurs() {
        harness.setSettingValue("Window", "width", 500)
        compare(harness.settingValue("Window", "width"), 500)
        harness.clearSettingsFile()
        compare(harness.settingValue("Window", "width"), undefined)
    }
}
