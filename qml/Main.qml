import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Window
import Qt.labs.settings
import "WebContent.js" as WebContent

// The one window of the client: its frame and remembered size, the start-up
// cover and version gate, closing to the tray, and the window's dialogs.
// Created once at start-up and never destroyed while the process runs.
Window {
    id: mainWindow
    objectName: "mainWindow"

    // The toolkit shades the page behind every modal pop-up of the window
    // with this colour at half strength.
    palette.shadow: Theme.modalShadeColor

    // Frame, sizing and start-up.
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property int desktopPreferredWidth: 400
    readonly property int desktopPreferredHeight: 900
    readonly property int desktopMinimumWidth: 360
    readonly property int desktopMinimumHeight: 560
    readonly property int desktopMaximumWidth: 480
    readonly property int desktopMaximumHeight: 900
    // The room of the window's screen less the frame; the start-up's window
    // fitting writes it, zero until then.
    property size desktopAvailableContentSize: Qt.size(0, 0)
    readonly property int availableScreenWidth: Math.floor(
        desktopAvailableContentSize.width > 0 ? desktopAvailableContentSize.width
        : Screen.width > 0 ? Screen.width : desktopPreferredWidth)
    readonly property int availableScreenHeight: Math.floor(
        desktopAvailableContentSize.height > 0 ? desktopAvailableContentSize.height
        : Screen.height > 0 ? Screen.height : desktopPreferredHeight)
    readonly property int desktopMaxWidth: Math.max(1, Math.min(desktopMaximumWidth, availableScreenWidth))
    readonly property int desktopMaxHeight: Math.max(1, Math.min(desktopMaximumHeight, availableScreenHeight))
    readonly property int desktopMinWidth: Math.min(desktopMinimumWidth, desktopMaxWidth)
    readonly property int desktopMinHeight: Math.min(desktopMinimumHeight, desktopMaxHeight)
    readonly property int desktopWidth: fittedWindowSize(desktopPreferredWidth, desktopMinWidth, desktopMaxWidth)
    readonly property int desktopHeight: fittedWindowSize(desktopPreferredHeight, desktopMinHeight, desktopMaxHeight)
    readonly property int savedDesktopWidth: sanitizedWindowSize(
        rememberedWindowSize.width, desktopWidth, desktopMinWidth, desktopMaxWidth)
    readonly property int savedDesktopHeight: sanitizedWindowSize(
        rememberedWindowSize.height, desktopHeight, desktopMinHeight, desktopMaxHeight)
    // The back end's settings file; without appInfo the default location.
    readonly property string windowSettingsFile: typeof appInfo !== "undefined" && appInfo
                                                 && appInfo.settingsFilePath
                                                 ? String(appInfo.settingsFilePath) : ""
    readonly property var rememberedWindowSize: readRememberedWindowSize(windowSettingsFile)
    readonly property int mobileWidth: 400
    readonly property int mobileHeight: 760
    readonly property int unconstrainedWindowSize: 16777215
    readonly property int minimumStartupLoadingMs: 800
    readonly property string windowWidthSetting: "width"
    readonly property string windowHeightSetting: "height"
    property bool startupLoadingDelayElapsed: false
    property bool sessionInitializationRequested: false
    property bool windowSizeInitialized: false
    property bool startupUpdatePending: false
    property bool startupVersionHandled: false
    // The first frame shows only the start-up cover. The window's content is
    // made after it, a little in every frame while the cover turns, and the
    // version check and the session, whose changes the content follows, are
    // asked for once it is there; so is the first request's setting up of
    // the network stack.
    property bool firstFrameDrawn: false
    readonly property int firstFrameFallbackMs: 1000
    property bool startupChecksStarted: false
    readonly property bool contentMade: mainContentLoader.status === Loader.Ready
                                        && appUpdateDialogLoader.status === Loader.Ready
                                        && closeChoiceLoader.status === Loader.Ready
    // The larger pop-ups, made with the content (see madeNow()).
    readonly property AppUpdateDialog appUpdateDialog: appUpdateDialogLoader.item
    readonly property Popup closeChoiceOverlay: closeChoiceLoader.item

    // Closing and the tray.
    property string selectedCloseBehavior: "tray"
    readonly property string trayMenuLanguage: Translations.currentLanguage

    // Messages and announcements.
    readonly property bool canShowStartupAnnouncement: startupLoadingDelayElapsed
                                                       && startupVersionHandled
                                                       && versionChecker.canUseApp
                                                       && !auth.isInitializing
                                                       && mainContentLoader.item !== null
                                                       && mainContentLoader.item.canShowStartupAnnouncement
    property var activeAnnouncement: ({})
    property int lastPopupAnnouncementId: 0

    width: isMobile ? mobileWidth : savedDesktopWidth
    height: isMobile ? mobileHeight : savedDesktopHeight
    minimumWidth: isMobile ? 0 : desktopMinWidth
    minimumHeight: isMobile ? 0 : desktopMinHeight
    maximumWidth: isMobile ? unconstrainedWindowSize : desktopMaxWidth
    maximumHeight: isMobile ? unconstrainedWindowSize : desktopMaxHeight
    visible: true
    title: typeof appInfo !== "undefined" && appInfo ? appInfo.name : ""
    color: Theme.appBackgroundColor

    function fittedWindowSize(preferred, minimum, maximum) {
        return Math.max(minimum, Math.min(preferred, maximum))
    }

    function sanitizedWindowSize(value, fallback, minimum, maximum) {
        const number = Number(value)
        if (!isFinite(number) || number < minimum || number > maximum)
            return fallback
        return Math.round(number)
    }

    // The remembered size is read through value() and written with setValue
    // and sync, so that the file holds it at once. The settings object gets
    // its file here rather than by a binding: a read before that binding had
    // run would go to the default file, and nothing would tell this binding.
    function readRememberedWindowSize(fileName) {
        windowSettings.fileName = fileName
        return { width: windowSettings.value(windowWidthSetting, 0),
                 height: windowSettings.value(windowHeightSetting, 0) }
    }

    function saveWindowSize() {
        if (isMobile || !windowSizeInitialized)
            return
        windowSettings.setValue(windowWidthSetting, Math.round(mainWindow.width))
        windowSettings.setValue(windowHeightSetting, Math.round(mainWindow.height))
        windowSettings.sync()
    }

    // The pop-up of one of the loaders below, made at once when it is needed
    // before its turn after the first frame.
    function madeNow(loader) {
        loader.asynchronous = false
        loader.active = true
        return loader.item
    }

    function startStartupChecks() {
        if (startupChecksStarted)
            return
        startupChecksStarted = true
        versionChecker.checkMinimumSupportedVersion()
        initializeSessionWhenAllowed()
    }

    function initializeSessionWhenAllowed() {
        if (sessionInitializationRequested || !versionChecker.canUseApp)
            return
        sessionInitializationRequested = true
        auth.initializeSession()
    }

    function maybeShowStartupUpdate() {
        if (!startupUpdatePending || !startupLoadingDelayElapsed || loadingOverlay.active)
            return
        startupUpdatePending = false
        if (appConfig.checkUpdatesOnStartup && versionChecker.updateAvailable
                && !versionChecker.updateRequired)
            madeNow(appUpdateDialogLoader).showUpdate()
    }

    function restoreFromSystemTray() {
        dismissCloseChoiceOverlay()
        mainWindow.show()
        mainWindow.visibility = Window.Windowed
        mainWindow.raise()
        mainWindow.requestActivate()
    }

    function minimizeToSystemTray() {
        dismissCloseChoiceOverlay()
        trayHandler.minimizeToTray()
        mainWindow.hide()
    }

    function openCloseChoiceOverlay() {
        selectedCloseBehavior = "tray"
        const prompt = madeNow(closeChoiceLoader)
        prompt.rememberChoice = false
        prompt.open()
    }

    function dismissCloseChoiceOverlay() {
        if (closeChoiceOverlay)
            closeChoiceOverlay.close()
    }

    function applyCloseChoice() {
        const behavior = selectedCloseBehavior === "exit" ? "exit" : "tray"
        if (closeChoiceOverlay.rememberChoice)
            trayHandler.closeBehavior = behavior
        if (behavior === "exit")
            trayHandler.exitApplication()
        else
            minimizeToSystemTray()
    }

    function updateTrayMenuTranslations() {
        if (!trayHandler.available)
            return
        const texts = {}
        for (const key of ["open_app", "close_behavior", "ask_every_time", "exit_application",
                           "minimize_to_tray"])
            texts[key] = Translations.t(key)
        trayHandler.setMenuTranslations(texts)
    }

    function showMessage(title, text) {
        messageDialog.messageTitle = title ? String(title) : Translations.t("notice")
        messageDialog.messageText = text ? String(text) : ""
        messageDialog.open()
    }

    function announcementTitle(item, fallback) {
        if (!item || item.title === undefined || item.title === null)
            return fallback
        const title = String(item.title).trim()
        return title !== "" ? title : fallback
    }

    // Announcement content is the provider's rich text. Nothing in it may
    // make the client fetch from the network on its own: only text markup and
    // web links are kept, and links open only on a click.
    function announcementContentHtml(content) {
        return WebContent.announcementHtml(content)
    }

    function openAnnouncementLink(link) {
        WebContent.openWebAddress(link, mainWindow.contentItem)
    }

    function showAnnouncementDialog(item) {
        if (!item)
            return
        activeAnnouncement = item
        announcementSettleTimer.stop()
        announcementDialog.settling = false
        announcementDialog.open()
    }

    function maybeOpenAnnouncementDialog() {
        if (!canShowStartupAnnouncement || announcement.popupAnnouncementCount <= 0
                || announcementDialog.visible)
            return
        announcementOpenTimer.restart()
    }

    function openAnnouncementDialog(force) {
        if (!canShowStartupAnnouncement || announcement.popupAnnouncementCount <= 0
                || (appUpdateDialog && appUpdateDialog.visible) || startupUpdatePending)
            return
        const item = announcement.getPopupAnnouncement(0)
        if (!item || item.id === undefined || item.id === null)
            return
        if (!force && item.id === lastPopupAnnouncementId)
            return
        activeAnnouncement = item
        lastPopupAnnouncementId = item.id
        announcementDialog.settling = true
        announcementSettleTimer.restart()
        announcementDialog.open()
    }

    onWidthChanged: if (windowSizeInitialized) windowSizeSaveTimer.restart()
    onHeightChanged: if (windowSizeInitialized) windowSizeSaveTimer.restart()
    // The binding's first value arrives during creation, whose end hands the
    // tray its texts anyway.
    onTrayMenuLanguageChanged: if (windowSizeInitialized) updateTrayMenuTranslations()
    onCanShowStartupAnnouncementChanged: maybeOpenAnnouncementDialog()
    onContentMadeChanged: if (contentMade) startStartupChecks()

    onClosing: function(close) {
        close.accepted = false
        if (isMobile) {
            service.moveApplicationToBackground()
            return
        }
        if (!trayHandler.available || trayHandler.exitRequested || versionChecker.updateRequired
                || trayHandler.closeBehavior === "exit")
            trayHandler.exitApplication()
        else if (trayHandler.closeBehavior === "tray")
            minimizeToSystemTray()
        else
            openCloseChoiceOverlay()
    }

    Component.onCompleted: {
        updateTrayMenuTranslations()
        windowSizeInitialized = true
    }

    // Sent on this thread just before the first frame's scene is handed to
    // the renderer; the content is begun right after that hand-over.
    Connections {
        target: mainWindow
        enabled: !mainWindow.firstFrameDrawn
        function onAfterAnimating() {
            Qt.callLater(function() { mainWindow.firstFrameDrawn = true })
        }
    }

    // A window that is not exposed draws no frame.
    Timer {
        objectName: "firstFrameFallbackTimer"
        interval: mainWindow.firstFrameFallbackMs
        running: !mainWindow.firstFrameDrawn
        onTriggered: mainWindow.firstFrameDrawn = true
    }

    Settings {
        id: windowSettings
        category: "Window"
    }

    Dialog {
        id: messageDialog
        objectName: "messageDialog"
        // Bound here as well: a dialog made before a change of theme keeps
        // the window's old shade otherwise.
        palette.shadow: Theme.modalShadeColor

        property string messageTitle: Translations.t("notice")
        property string messageText: ""

        parent: mainWindow.contentItem
        anchors.centerIn: parent
        width: Math.min(mainWindow.width - 36, 340)
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: DialogCard {}

        contentItem: ColumnLayout {
            spacing: 0

            DialogHeader {
                Layout.fillWidth: true
                title: messageDialog.messageTitle
                onCloseRequested: messageDialog.close()
            }

            Text {
                objectName: "messageText"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                text: messageDialog.messageText
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.25
                wrapMode: Text.WordWrap
            }

            AccentButton {
                objectName: "messageOkButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 18
                text: Translations.t("ok")
                onClicked: messageDialog.close()
            }
        }
    }

    Loader {
        id: appUpdateDialogLoader
        objectName: "appUpdateDialogLoader"
        asynchronous: true
        active: mainWindow.firstFrameDrawn

        sourceComponent: AppUpdateDialog {
            parent: mainWindow.contentItem
            onClosed: mainWindow.maybeOpenAnnouncementDialog()
        }
    }

    Dialog {
        id: announcementDialog
        objectName: "announcementDialog"
        // Bound here as well: a dialog made before a change of theme keeps
        // the window's old shade otherwise.
        palette.shadow: Theme.modalShadeColor

        readonly property real maximumHeight: mainWindow.height * 0.8
        // The pop-up that opens by itself comes a moment after a sign-in,
        // when the person may already be clicking at the window. Until it
        // has been in sight for a moment it lets presses outside through:
        // such a press closes it and still reaches what it was aimed at.
        property bool settling: false

        parent: mainWindow.contentItem
        anchors.centerIn: parent
        width: Math.min(mainWindow.width - 36, 360)
        height: Math.min(maximumHeight, implicitHeight)
        modal: !settling
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: DialogCard {}
        // The same shade while settling as once modal.
        T.Overlay.modeless: Rectangle {
            color: Qt.rgba(announcementDialog.palette.shadow.r, announcementDialog.palette.shadow.g,
                           announcementDialog.palette.shadow.b, 0.5)
        }

        contentItem: ColumnLayout {
            spacing: 0

            DialogHeader {
                id: announcementHeader
                Layout.fillWidth: true
                title: mainWindow.announcementTitle(mainWindow.activeAnnouncement,
                                                    Translations.t("notice"))
                maximumLineCount: 2
                onCloseRequested: announcementDialog.close()
            }

            Flickable {
                id: announcementBody
                objectName: "announcementBody"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(
                    Math.max(96, announcementDialog.maximumHeight - announcementHeader.rowHeight
                             - 16 - 14 - 1),
                    contentHeight)
                clip: true
                contentWidth: width
                contentHeight: announcementText.height + 52
                interactive: contentHeight > height
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds

                ScrollBar.vertical: AppScrollBar {
                    objectName: "announcementScrollBar"
                }

                Text {
                    id: announcementText
                    objectName: "announcementText"
                    x: 20
                    y: 18
                    width: announcementBody.width - 40
                    // Rich text takes its link colour from a style sheet, not
                    // from linkColor; ours goes in after the content's own are gone.
                    text: "<style>a { color: " + Theme.accentColor + "; }</style>"
                          + mainWindow.announcementContentHtml(mainWindow.activeAnnouncement
                                                               ? mainWindow.activeAnnouncement.content
                                                               : "")
                    textFormat: Text.RichText
                    color: Theme.mutedTextColor
                    linkColor: Theme.accentColor
                    font.pixelSize: Theme.bodyFontSize
                    lineHeight: 1.25
                    wrapMode: Text.WordWrap
                    onLinkActivated: function(link) { mainWindow.openAnnouncementLink(link) }

                    HoverHandler {
                        cursorShape: announcementText.hoveredLink !== "" ? Qt.PointingHandCursor
                                                                         : Qt.ArrowCursor
                    }
                }
            }
        }
    }

    Connections {
        target: announcement
        function onPopupAnnouncementsChanged() { mainWindow.maybeOpenAnnouncementDialog() }
    }

    Connections {
        target: auth
        function onIsInitializingChanged() { mainWindow.maybeOpenAnnouncementDialog() }
    }

    PageLoadingOverlay {
        id: loadingOverlay
        objectName: "startupLoadingOverlay"
        z: 100
        backgroundColor: Theme.appBackgroundColor
        sheetOpacity: 1
        active: (versionChecker.isChecking && !versionChecker.checked)
                || (!versionChecker.checked && !versionChecker.updateRequired)
                || auth.isInitializing
                || !mainWindow.startupLoadingDelayElapsed
                || !mainWindow.contentMade
        onActiveChanged: if (!active) mainWindow.maybeShowStartupUpdate()
    }

    Loader {
        id: mainContentLoader
        anchors.fill: parent
        z: 0
        asynchronous: true
        active: mainWindow.firstFrameDrawn

        sourceComponent: MainView {
            objectName: "mainContent"
            visible: versionChecker.canUseApp
            enabled: versionChecker.canUseApp && !service.isExiting
                     && appUpdater.state !== "installing"
            onShowMessage: function(title, text) { mainWindow.showMessage(title, text) }
            onAnnouncementSelected: function(item) { mainWindow.showAnnouncementDialog(item) }
            onUpdateRequested: mainWindow.madeNow(appUpdateDialogLoader).showUpdate()
        }
    }

    Item {
        id: versionBlocker
        objectName: "versionBlocker"

        readonly property string downloadUrl: versionChecker.updateAvailable
                                              && versionChecker.downloadUrl !== ""
                                              ? versionChecker.downloadUrl : versionChecker.updateUrl

        anchors.fill: parent
        z: 1000
        visible: versionChecker.updateRequired

        Rectangle {
            anchors.fill: parent
            color: Theme.appBackgroundColor
        }

        // Nothing beneath the gate can be clicked or hovered.
        MouseArea {
            anchors.fill: parent
            enabled: versionBlocker.visible
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
        }

        Rectangle {
            objectName: "versionBlockerCard"
            anchors.centerIn: parent
            width: Math.min(mainWindow.width - 36, 340)
            height: versionBlockerColumn.implicitHeight + 36
            radius: Theme.menuItemRadius
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor

            ColumnLayout {
                id: versionBlockerColumn
                anchors.fill: parent
                anchors.margins: 18
                spacing: 14

                Text {
                    Layout.fillWidth: true
                    text: Translations.t("update_required_title")
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.emphasisFontSize
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Text {
                    Layout.fillWidth: true
                    text: Translations.t("update_required_message")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    lineHeight: 1.25
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "versionBlockerVersions"
                    Layout.fillWidth: true
                    text: Translations.labelled("current_version_label", versionChecker.currentVersion)
                          + (versionChecker.minimumVersion !== ""
                             ? "\n" + Translations.labelled("minimum_version_label",
                                                            versionChecker.minimumVersion)
                             : "")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.captionFontSize
                    lineHeight: 1.25
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                Button {
                    id: downloadButton
                    objectName: "downloadButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    visible: versionBlocker.downloadUrl !== ""
                    enabled: visible
                    hoverEnabled: true
                    text: Translations.t("update_download_link")
                    // The client installs only a package it can check; without
                    // a digest the download page opens in the browser.
                    onClicked: {
                        if (versionChecker.updateAvailable && versionChecker.downloadUrl !== ""
                                && versionChecker.downloadVerifiable)
                            mainWindow.madeNow(appUpdateDialogLoader).showUpdate()
                        else
                            WebContent.openWebAddress(versionBlocker.downloadUrl,
                                                      mainWindow.contentItem)
                    }

                    HoverHandler { cursorShape: Qt.PointingHandCursor }

                    readonly property bool pointed: pressed || hovered
                    readonly property color labelColor: pointed
                                                        ? (Theme.darkMode ? "#0b1322" : "white")
                                                        : Theme.accentColor

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: downloadButton.pressed ? Theme.accentStrongColor
                               : downloadButton.hovered ? Theme.accentColor
                               : Theme.hoverBackgroundColor
                        border.width: 1
                        border.color: downloadButton.pointed ? Theme.accentColor : Theme.dividerColor
                        Behavior on color { ColorAnimation { duration: 120 } }
                        Behavior on border.color { ColorAnimation { duration: 120 } }
                    }
                    contentItem: Text {
                        text: downloadButton.text
                        textFormat: Text.PlainText
                        color: downloadButton.labelColor
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }
                }

                AccentButton {
                    objectName: "exitButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 44
                    text: Translations.t("ok")
                    onClicked: {
                        if (trayHandler.available)
                            trayHandler.exitApplication()
                        else
                            versionChecker.exitApplication()
                    }
                }
            }
        }
    }

    // One radio-like choice of the close-choice prompt.
    component CloseChoiceOption: AbstractButton {
        id: option

        property bool marked: false

        implicitHeight: 44
        hoverEnabled: true

        HoverHandler { cursorShape: Qt.PointingHandCursor }

        background: Rectangle {
            radius: Theme.menuItemRadius
            color: (option.pressed || option.hovered) ? Theme.hoverBackgroundColor : "transparent"
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        contentItem: Item {
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 12
                spacing: 10

                Rectangle {
                    width: 20
                    height: 20
                    radius: 10
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.contentBackgroundColor
                    border.width: 2
                    border.color: option.marked ? Theme.accentColor : Theme.controlOutlineColor

                    Rectangle {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        radius: 5
                        visible: option.marked
                        color: Theme.accentColor
                    }
                }

                Text {
                    width: parent.width - 30
                    anchors.verticalCenter: parent.verticalCenter
                    text: option.text
                    textFormat: Text.PlainText
                    color: option.marked ? Theme.accentColor : Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: option.marked ? Theme.emphasisFontWeight : Theme.bodyFontWeight
                    elide: Text.ElideRight
                }
            }
        }
    }

    Loader {
        id: closeChoiceLoader
        asynchronous: true
        active: mainWindow.firstFrameDrawn

        sourceComponent: Popup {
            id: closeChoiceOverlay
            objectName: "closeChoiceOverlay"
            // Bound here as well: a pop-up made before a change of theme keeps
            // the window's old shade otherwise.
            palette.shadow: Theme.modalShadeColor

            property alias rememberChoice: rememberCloseChoice.checked

            parent: mainWindow.contentItem
            x: 0
            y: 0
            width: mainWindow.width
            height: mainWindow.height
            z: 100000
            modal: true
            focus: true
            padding: 0
            closePolicy: Popup.NoAutoClose

            background: Rectangle {
                color: Theme.appBackgroundColor
            }

            contentItem: Item {
                MouseArea {
                    anchors.fill: parent
                    enabled: closeChoiceOverlay.visible
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                    preventStealing: true
                }

                DialogCard {
                    objectName: "closeChoiceCard"
                    anchors.centerIn: parent
                    width: Math.min(mainWindow.width - 36, 344)
                    height: closeChoiceColumn.implicitHeight

                    ColumnLayout {
                        id: closeChoiceColumn
                        anchors.fill: parent
                        spacing: 14

                        DialogHeader {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 4
                            title: Translations.t("close_behavior")
                            titleObjectName: "closeChoiceTitle"
                            closeButtonObjectName: "closeChoiceDismissButton"
                            onCloseRequested: mainWindow.dismissCloseChoiceOverlay()
                        }

                        CloseChoiceOption {
                            objectName: "minimizeToTrayOption"
                            Layout.fillWidth: true
                            Layout.leftMargin: 18
                            Layout.rightMargin: 18
                            text: Translations.t("minimize_to_tray")
                            marked: mainWindow.selectedCloseBehavior === "tray"
                            onClicked: mainWindow.selectedCloseBehavior = "tray"
                        }

                        CloseChoiceOption {
                            objectName: "exitAppOption"
                            Layout.fillWidth: true
                            Layout.leftMargin: 18
                            Layout.rightMargin: 18
                            text: Translations.t("exit_application")
                            marked: mainWindow.selectedCloseBehavior === "exit"
                            onClicked: mainWindow.selectedCloseBehavior = "exit"
                        }

                        CheckBox {
                            id: rememberCloseChoice
                            objectName: "rememberCloseChoice"
                            Layout.fillWidth: true
                            Layout.leftMargin: 18
                            Layout.rightMargin: 18
                            Layout.topMargin: 2
                            text: Translations.t("remember_close_choice")
                            hoverEnabled: true

                            HoverHandler { cursorShape: Qt.PointingHandCursor }

                            indicator: Rectangle {
                                x: 18
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                radius: 5
                                color: rememberCloseChoice.checked ? Theme.accentColor
                                                                   : Theme.contentBackgroundColor
                                border.width: 1
                                border.color: rememberCloseChoice.checked ? Theme.accentColor
                                                                          : Theme.controlOutlineColor

                                AppIcon {
                                    anchors.centerIn: parent
                                    width: 14
                                    height: 14
                                    visible: rememberCloseChoice.checked
                                    source: "qrc:/icons/check.svg"
                                    tint: Theme.darkMode ? "#0b1322" : "white"
                                }
                            }
                            contentItem: Text {
                                leftPadding: 42
                                text: rememberCloseChoice.text
                                textFormat: Text.PlainText
                                color: Theme.mutedTextColor
                                font.pixelSize: Theme.bodyFontSize
                                verticalAlignment: Text.AlignVCenter
                                wrapMode: Text.WordWrap
                            }
                        }

                        AccentButton {
                            objectName: "closeChoiceOkButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 44
                            Layout.leftMargin: 18
                            Layout.rightMargin: 18
                            Layout.bottomMargin: 18
                            text: Translations.t("ok")
                            onClicked: mainWindow.applyCloseChoice()
                        }
                    }
                }
            }
        }
    }

    Timer {
        id: startupLoadingTimer
        objectName: "startupLoadingTimer"
        interval: mainWindow.minimumStartupLoadingMs
        running: true
        onTriggered: {
            mainWindow.startupLoadingDelayElapsed = true
            mainWindow.maybeShowStartupUpdate()
            mainWindow.maybeOpenAnnouncementDialog()
        }
    }

    Timer {
        id: announcementOpenTimer
        objectName: "announcementOpenTimer"
        interval: 300
        onTriggered: mainWindow.openAnnouncementDialog(false)
    }

    Timer {
        id: announcementSettleTimer
        objectName: "announcementSettleTimer"
        interval: 500
        onTriggered: announcementDialog.settling = false
    }

    Timer {
        id: windowSizeSaveTimer
        objectName: "windowSizeSaveTimer"
        interval: 250
        onTriggered: mainWindow.saveWindowSize()
    }

    Connections {
        target: versionChecker
        function onCanUseAppChanged() { mainWindow.initializeSessionWhenAllowed() }
        function onCheckFinished(manual) {
            if (manual) {
                if (versionChecker.updateAvailable)
                    mainWindow.madeNow(appUpdateDialogLoader).showUpdate()
                return
            }
            mainWindow.startupUpdatePending = appConfig.checkUpdatesOnStartup
                    && versionChecker.updateAvailable && !versionChecker.updateRequired
            mainWindow.startupVersionHandled = true
            mainWindow.maybeShowStartupUpdate()
        }
    }

    Connections {
        target: trayHandler
        function onShowWindowRequested() { mainWindow.restoreFromSystemTray() }
    }
}
