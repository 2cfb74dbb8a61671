import QtQuick
import QtTest
import appclient

// The update dialog follows the updater's state and reports its failures.
TestCase {
    id: testCase
    name: "AppUpdateDialog"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Item {
        id: host
        width: testCase.width
        height: testCase.height
    }

    Component {
        id: dialogComponent
        AppUpdateDialog { parent: host }
    }

    function init() {
        harness.resetStubs()
        Theme.darkMode = false
        host.width = Qt.binding(() => testCase.width)
    }

    function cleanup() {
        // A notice left open by a failing test must not cover the next one.
        const notice = openNotice()
        if (notice)
            notice.close()
    }

    // The notice that no browser opened an address, over the window.
    function openNotice() {
        return findChild(testCase.Window.window.contentItem, "linkOpenFailureDialog")
    }

    // An offer that can be downloaded and checked.
    function offerUpdate() {
        versionChecker.latestVersion = "1.7.0"
        versionChecker.updateAvailable = true
        versionChecker.metadataFetchSucceeded = true
        versionChecker.downloadUrl = "https://dl.example.com/korvanta-1.7.0.run"
        versionChecker.downloadVerifiable = true
    }

    function openDialog() {
        const dialog = createTemporaryObject(dialogComponent, testCase)
        verify(dialog)
        dialog.showUpdate()
        tryCompare(dialog, "opened", true)
        // The body's rows take their places before the first frame.
        waitForRendering(dialog.contentItem)
        return dialog
    }

    function part(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function test_views_data() {
        return [
            { tag: "offer", state: "idle", title: "New version available",
              message: "Version 1.7.0 is available. Download and install it now?",
              notice: true, bar: false, later: "Not now", proceed: "Download", proceedShown: true },
            { tag: "downloading", state: "downloading", title: "Downloading update",
              message: "You can close this window. The download will continue.",
              notice: false, bar: true, later: "Close", proceed: "Cancel", proceedShown: true },
            { tag: "ready", state: "ready", title: "Update downloaded",
              message: "The download is ready. Use the system installer to finish updating.",
              notice: false, bar: false, later: "Close", proceed: "Install", proceedShown: true },
            { tag: "installing", state: "installing", title: "Preparing Installation",
              message: "Disconnecting the VPN before opening the installer…",
              notice: false, bar: true, later: "Close", proceed: "", proceedShown: false },
        ]
    }

    function test_views(data) {
        offerUpdate()
        appUpdater.state = data.state
        appUpdater.progress = 0.5
        const dialog = openDialog()
        compare(part(dialog, "updateTitle").text, data.title)
        compare(part(dialog, "updateMessage").text, data.message)
        compare(part(dialog, "updateNotice").visible, data.notice)
        const bar = part(dialog, "updateProgressBar")
        compare(bar.visible, data.bar)
        compare(part(dialog, "laterButton").text, data.later)
        const proceed = part(dialog, "proceedButton")
        compare(proceed.visible, data.proceedShown)
        if (data.proceedShown) {
            compare(proceed.text, data.proceed)
            verify(proceed.enabled)
        }
        // Installing never shows a measured bar.
        if (data.state === "installing")
            verify(bar.indeterminate)
        verify(!part(dialog, "updateUnavailable").visible)
    }

    function test_proceedActions_data() {
        return [
            { tag: "download", state: "idle", call: "downloadUpdate", closes: false },
            { tag: "cancel", state: "downloading", call: "cancelDownload", closes: true },
            { tag: "install", state: "ready", call: "installUpdate", closes: false },
        ]
    }

    function test_proceedActions(data) {
        offerUpdate()
        appUpdater.state = data.state
        appUpdater.errorKey = "update_download_failed"
        const dialog = openDialog()
        const failure = part(dialog, "updateFailure")
        verify(failure.visible)
        compare(failure.text, "The download failed. Please try again.")
        mouseClick(part(dialog, "proceedButton"))
        compare(appUpdater.calls.map(call => call.method), [data.call])
        // The failure row goes before the action starts.
        compare(dialog.failureKey, "")
        verify(!failure.visible)
        if (data.closes)
            tryCompare(dialog, "visible", false)
        else
            verify(dialog.visible)
    }

    function test_laterClosesAndChangesNothing() {
        offerUpdate()
        const dialog = openDialog()
        mouseClick(part(dialog, "laterButton"))
        tryCompare(dialog, "visible", false)
        compare(appUpdater.calls, [])
    }

    // Cancelled: the updater clears its key, so the next opening shows the
    // offer without a failure.
    function test_cancelThenReopen() {
        offerUpdate()
        appUpdater.state = "downloading"
        const dialog = openDialog()
        mouseClick(part(dialog, "proceedButton"))
        tryCompare(dialog, "visible", false)
        appUpdater.state = "idle"
        appUpdater.errorKey = ""
        dialog.showUpdate()
        tryCompare(dialog, "opened", true)
        compare(part(dialog, "updateTitle").text, "New version available")
        verify(!part(dialog, "updateFailure").visible)
    }

    function test_offerDisabled_data() {
        return [
            { tag: "checking", change: { isChecking: true }, unavailable: false },
            { tag: "no version document", change: { metadataFetchSucceeded: false }, unavailable: false },
            { tag: "nothing newer", change: { updateAvailable: false }, unavailable: false },
            { tag: "no download address", change: { downloadUrl: "", downloadVerifiable: false },
              unavailable: true },
        ]
    }

    function test_offerDisabled(data) {
        offerUpdate()
        for (const key in data.change)
            versionChecker[key] = data.change[key]
        const dialog = openDialog()
        const proceed = part(dialog, "proceedButton")
        verify(proceed.visible)
        verify(!proceed.enabled)
        verify(Qt.colorEqual(proceed.background.color, Theme.authButtonDisabledColor))
        compare(part(dialog, "updateUnavailable").visible, data.unavailable)
        mouseClick(proceed)
        compare(appUpdater.callCount("downloadUpdate"), 0)
    }

    // A release without a digest is never installed by the client: the
    // download opens the download page, or else the website, in the browser.
    function test_offerWithoutDigest_data() {
        return [
            { tag: "package address", downloadUrl: "https://dl.example.com/korvanta-1.7.0.run",
              updateUrl: "https://example.com", opened: ["https://dl.example.com/korvanta-1.7.0.run"] },
            { tag: "website only", downloadUrl: "", updateUrl: "https://example.com/download",
              opened: ["https://example.com/download"] },
            { tag: "no web address", downloadUrl: "", updateUrl: "", opened: [] },
        ]
    }

    function test_offerWithoutDigest(data) {
        offerUpdate()
        versionChecker.downloadVerifiable = false
        versionChecker.downloadUrl = data.downloadUrl
        versionChecker.updateUrl = data.updateUrl
        harness.clearOpenedUrls()
        const dialog = openDialog()
        const proceed = part(dialog, "proceedButton")
        compare(proceed.text, "Download")
        compare(proceed.enabled, data.opened.length > 0)
        mouseClick(proceed)
        compare(harness.openedUrls, data.opened)
        compare(appUpdater.calls, [])
        if (data.opened.length > 0)
            tryCompare(dialog, "visible", false)
    }

    // A package this system cannot start (no sealed copy of it can be made):
    // the download page opens as for a release without a digest, and the
    // next offer leads there as well.
    function test_packageThatCannotStart() {
        offerUpdate()
        harness.clearOpenedUrls()
        const dialog = openDialog()
        appUpdater.installsItself = false
        appUpdater.downloadPageRequested()
        const page = "https://dl.example.com/korvanta-1.7.0.run"
        compare(harness.openedUrls, [page])
        tryCompare(dialog, "visible", false)
        dialog.showUpdate()
        tryCompare(dialog, "opened", true)
        mouseClick(part(dialog, "proceedButton"))
        compare(harness.openedUrls, [page, page])
        compare(appUpdater.callCount("downloadUpdate"), 0)
    }

    // Without a browser the download page is offered to copy, whichever way
    // the dialog was sent there, and also once it is hidden.
    function test_downloadPageWithoutBrowser_data() {
        return [
            { tag: "Download, release without a digest", cause: "button" },
            { tag: "package that cannot start", cause: "package" },
            { tag: "package that cannot start, dialog hidden", cause: "package", hidden: true },
        ]
    }

    function test_downloadPageWithoutBrowser(data) {
        offerUpdate()
        const page = "https://dl.example.com/korvanta-1.7.0.run"
        harness.clearOpenedUrls()
        const dialog = openDialog()
        harness.setUrlOpeningRefused(true)
        ignoreWarning(new RegExp("No such method"))
        if (data.cause === "button") {
            versionChecker.downloadVerifiable = false
            mouseClick(part(dialog, "proceedButton"))
        } else {
            if (data.hidden) {
                dialog.close()
                tryCompare(dialog, "visible", false)
            }
            appUpdater.installsItself = false
            appUpdater.downloadPageRequested()
        }
        compare(harness.openedUrls, [])
        let notice = null
        tryVerify(() => (notice = openNotice()) !== null && notice.opened)
        compare(notice.address, page)
        compare(findChild(notice.contentItem, "linkCopyField").text, page)
        tryCompare(dialog, "visible", false)
        compare(appUpdater.callCount("downloadUpdate"), 0)
        notice.close()
        tryVerify(() => openNotice() === null)
    }

    function test_progress_data() {
        return [
            { tag: "unknown total", progress: -1, indeterminate: true, percent: "" },
            { tag: "an eighth", progress: 0.125, indeterminate: false, percent: "13%" },
            { tag: "almost nothing", progress: 0.004, indeterminate: false, percent: "0%" },
            { tag: "nothing yet", progress: 0, indeterminate: false, percent: "0%" },
            { tag: "complete", progress: 1, indeterminate: false, percent: "100%" },
        ]
    }

    function test_progress(data) {
        offerUpdate()
        appUpdater.state = "downloading"
        appUpdater.progress = data.progress
        const dialog = openDialog()
        const bar = part(dialog, "updateProgressBar")
        const percent = part(dialog, "updatePercentage")
        compare(bar.indeterminate, data.indeterminate)
        compare(bar.value, Math.max(0, data.progress))
        compare(percent.visible, data.percent !== "")
        if (data.percent !== "")
            compare(percent.text, data.percent)
    }

    function test_failureOpensTheDialog_data() {
        return [
            { tag: "download failed", state: "idle", key: "update_download_failed",
              text: "The download failed. Please try again.", title: "New version available" },
            { tag: "disconnect failed", state: "ready", key: "update_disconnect_failed",
              text: "Unable to disconnect the VPN. Disconnect it, then try installing again.",
              title: "Update downloaded" },
            { tag: "unknown key", state: "idle", key: "update_something_new",
              text: "update_something_new", title: "New version available" },
        ]
    }

    function test_failureOpensTheDialog(data) {
        offerUpdate()
        const dialog = createTemporaryObject(dialogComponent, testCase)
        appUpdater.state = data.state
        appUpdater.errorKey = data.key
        appUpdater.operationFailed(data.key)
        tryCompare(dialog, "opened", true)
        compare(part(dialog, "updateTitle").text, data.title)
        const failure = part(dialog, "updateFailure")
        verify(failure.visible)
        compare(failure.text, data.text)
        verify(Qt.colorEqual(failure.color, Theme.dangerColor))
        // Closing keeps the failure for the next opening.
        dialog.close()
        tryCompare(dialog, "visible", false)
        dialog.showUpdate()
        tryCompare(dialog, "opened", true)
        verify(part(dialog, "updateFailure").visible)
    }

    function test_width_data() {
        return [
            { tag: "400", host: 400, width: 360 },
            { tag: "460", host: 460, width: 420 },
            { tag: "800", host: 800, width: 420 },
        ]
    }

    function test_width(data) {
        host.width = data.host
        const dialog = openDialog()
        compare(dialog.width, data.width)
    }

    function test_escapeCloses_data() {
        return [
            { tag: "offer", state: "idle" },
            { tag: "installing", state: "installing" },
        ]
    }

    function test_escapeCloses(data) {
        appUpdater.state = data.state
        const dialog = openDialog()
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(appUpdater.calls, [])
    }

    function test_proceedLabelOnAccent() {
        offerUpdate()
        const dialog = openDialog()
        const label = part(dialog, "proceedButton").contentItem
        verify(Qt.colorEqual(label.color, "white"))
        Theme.darkMode = true
        verify(Qt.colorEqual(label.color, "#0b1322"))
    }
}
