import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The window's content: the header, the page stack with the seven sections
// and the three sign-in pages, the slide-in side menu and the about dialog.
// It decides which page is shown and active, follows the session and the
// connection, keeps the subscription data fresh and turns failures into
// messages for the window.
Rectangle {
    id: mainView

    // Navigation.
    property int currentSection: 0
    property string authPage: ""
    property string resetPasswordMode: "email"
    property bool showingMenu: false
    property AboutDialog aboutDialog: null
    readonly property bool showingAuthPage: authPage !== ""
    readonly property bool menuBlockedByPayment: currentSection === 1 && storePageSlot.item !== null
                                                 && storePageSlot.item.paymentOverlayOpen
    readonly property bool canShowStartupAnnouncement: !menuBlockedByPayment
    readonly property bool vpnRecoveryVisible: service.connectionCleanupRequired
                                               || (showingAuthPage && !auth.isLoggedIn
                                                   && (service.isConnected
                                                       || service.connectionTransitionActive))
    readonly property bool isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property color shellBackgroundColor: Theme.appBackgroundColor
    readonly property color contentPanelColor: Theme.contentBackgroundColor
    readonly property int stackIndex: authPage === "login" ? 7
                                      : authPage === "register" ? 8
                                      : authPage === "reset" ? 9 : currentSection

    // Session, refresh and connection events.
    readonly property int connectedSubscriptionRefreshMs: 60000
    readonly property int idleSubscriptionRefreshMs: 300000
    property string lastConnectionHealthIssue: ""
    property bool logoutPending: false
    // The past expiry for which a refresh has already been asked: while the
    // list keeps that expiry, later checks wait a refresh period instead of
    // asking the panel once a second.
    property double expiredRefreshRequestedFor: 0

    signal showMessage(string title, string text)
    signal announcementSelected(var item)
    signal updateRequested()

    color: shellBackgroundColor

    // Navigation ---------------------------------------------------------

    function requiresLogin(sectionIndex) {
        return sectionIndex === 1 || sectionIndex === 5
    }

    function showLoginPage() {
        authPage = "login"
        showingMenu = false
    }

    function showRegisterPage() {
        authPage = "register"
        showingMenu = false
    }

    function showResetPasswordPage(mode) {
        resetPasswordMode = mode === "phone" ? "phone" : "email"
        authPage = "reset"
        showingMenu = false
    }

    function clearAuthPage() {
        authPage = ""
    }

    function showMenuPage() {
        showingMenu = true
        if (service.isConnected)
            refreshSubscriptionSnapshotInBackground()
        else
            refreshSubscriptionSnapshot()
        if (auth.isLoggedIn && !auth.isInitializing)
            automaticSubscriptionRefreshTimer.restart()
    }

    function hideMenuPage() {
        showingMenu = false
    }

    function selectMenuSection(sectionIndex) {
        if (requiresLogin(sectionIndex) && !auth.isLoggedIn)
            return
        hideMenuPage()
        // The menu starts sliding out before the page changes.
        Qt.callLater(function() {
            mainView.currentSection = sectionIndex
            mainView.clearAuthPage()
        })
    }

    function ensureCurrentSectionLoaded() {
        if (!auth.isLoggedIn || showingAuthPage)
            return
        if (currentSection === 0)
            subscriptionsPage.ensureSubscriptionsLoaded()
        else if (currentSection === 1 && storePageSlot.item)
            storePageSlot.item.ensureStoreDataLoaded()
        else if (currentSection === 5 && announcementPageSlot.item)
            announcementPageSlot.item.ensureAnnouncementsLoaded()
    }

    function openAboutDialog() {
        if (!aboutDialog)
            aboutDialog = aboutDialogComponent.createObject(mainView)
        aboutDialog.open()
    }

    function disconnectSource() {
        if (service.connectionCleanupRequired)
            return "cleanup_retry"
        if (service.isConnecting)
            return "user_cancel_start"
        return "user_disconnect"
    }

    // Session ----------------------------------------------------------------

    function tunnelMayBeUp() {
        return service.isConnected || service.connectionTransitionActive
               || service.connectionCleanupRequired
    }

    function requestLogout() {
        if (logoutPending)
            return
        subscriptionsPage.cancelPendingSubscriptionSwitch()
        if (!tunnelMayBeUp()) {
            auth.logout()
            return
        }
        logoutPending = true
        service.forceDisconnect("logout")
        Qt.callLater(completePendingLogoutIfDisconnected)
    }

    function completePendingLogoutIfDisconnected() {
        if (!logoutPending || service.connectionTransitionActive)
            return
        logoutPending = false
        // A stop that did not happen or did not succeed keeps the session, so
        // the live or uncertain tunnel stays in sight.
        if (service.isConnected || service.connectionCleanupRequired)
            return
        auth.logout()
    }

    function handleSignInStateChanged() {
        if (auth.isLoggedIn) {
            clearAuthPage()
            hideMenuPage()
            Qt.callLater(ensureCurrentSectionLoaded)
            automaticSubscriptionRefreshTimer.restart()
            return
        }
        subscriptionsPage.cancelPendingSubscriptionSwitch()
        logoutPending = false
        currentSection = 0
        hideMenuPage()
        showLoginPage()
        automaticSubscriptionRefreshTimer.stop()
        connectedSubscriptionExpiryTimer.stop()
        // A session may end without the user's sign-out; a live or uncertain
        // tunnel must never stay hidden behind the login page.
        if (tunnelMayBeUp())
            service.forceDisconnect("auth_lost")
    }

    function handleLoginSucceeded() {
        currentSection = 0
        clearAuthPage()
        hideMenuPage()
        Qt.callLater(ensureCurrentSectionLoaded)
    }

    function handleConnectionChanged() {
        if (logoutPending)
            Qt.callLater(completePendingLogoutIfDisconnected)
        if (auth.isLoggedIn && !auth.isInitializing)
            automaticSubscriptionRefreshTimer.restart()
        else
            automaticSubscriptionRefreshTimer.stop()
        if (service.isConnected) {
            ensureConnectedExpiryScheduled()
            refreshSubscriptionSnapshotInBackground()
        } else {
            connectedSubscriptionExpiryTimer.stop()
            lastConnectionHealthIssue = ""
            if (!logoutPending)
                refreshSubscriptionSnapshot()
        }
    }

    function handleApplicationActivated() {
        if (!auth.isLoggedIn || auth.isInitializing)
            return
        if (service.isConnected)
            ensureConnectedExpiryScheduled()
        refreshSubscriptionSnapshotInBackground()
    }

    // Subscriptions ----------------------------------------------------------

    function subscriptionByIdentity(subscriptionUrl, subscriptionId) {
        const url = subscriptionUrl ? String(subscriptionUrl) : ""
        const id = subscriptionId ? String(subscriptionId) : ""
        if (url === "" && id === "")
            return ({})
        for (let index = 0; index < subscribeHandler.subscriptionCount; ++index) {
            const item = subscribeHandler.getSubscription(index) || ({})
            const matches = id !== "" ? String(item.id_string || "") === id
                                      : String(item.url || "") === url
            if (matches)
                return item
        }
        return ({})
    }

    function refreshSubscriptionSnapshot() {
        if (!auth.isLoggedIn || auth.isInitializing || subscribeHandler.isLoading)
            return
        subscriptionsPage.suppressNextFetchFailure = true
        subscribeHandler.fetchNodes()
    }

    function refreshSubscriptionSnapshotInBackground() {
        if (!auth.isLoggedIn || auth.isInitializing)
            return
        subscribeHandler.refreshNodesInBackground()
    }

    function ensureConnectedExpiryScheduled() {
        if (!service.isConnected || !subscribeHandler.hasFetchedNodes)
            connectedSubscriptionExpiryTimer.stop()
        else
            scheduleConnectedSubscriptionExpiryCheck()
    }

    // The delay before the refresh that lets the service see an expiry; see
    // expiredRefreshRequestedFor for the floor once an expiry has passed.
    function expiryCheckDelay(expireTime, now) {
        let delay = Math.max(1000, expireTime - now + 1000)
        if (expireTime + 1000 <= now && expireTime === expiredRefreshRequestedFor)
            delay = Math.max(delay, connectedSubscriptionRefreshMs)
        return Math.min(delay, 2147483647)
    }

    function scheduleConnectedSubscriptionExpiryCheck() {
        connectedSubscriptionExpiryTimer.stop()
        if (!service.isConnected)
            return
        const subscription = subscriptionByIdentity(service.connectedSubscription,
                                                    service.connectedSubscriptionIdString)
        const expireTime = Number(subscription.expire_time || 0)
        if (!(expireTime > 0))
            return
        connectedSubscriptionExpiryTimer.expireTime = expireTime
        connectedSubscriptionExpiryTimer.interval = expiryCheckDelay(expireTime, Date.now())
        connectedSubscriptionExpiryTimer.start()
    }

    function checkConnectedSubscriptionHealth() {
        if (!service.isConnected) {
            lastConnectionHealthIssue = ""
            return
        }
        const issue = subscribeHandler.connectionUsabilityIssueForSubscriptionIdString(
                    service.connectedSubscription || "", service.connectedSubscriptionIdString || "")
        if (!issue) {
            lastConnectionHealthIssue = ""
            return
        }
        if (issue === lastConnectionHealthIssue)
            return
        lastConnectionHealthIssue = issue
        showServiceConnectionFailure(issue)
    }

    function handleConnectionFailed(error) {
        // The refusal of a privilege request reads under the password field
        // of its dialog: one failure, one message.
        if (subscriptionsPage.privilegeRequestRunning)
            return
        if (error === "subscription_expired" || error === "no_remaining_traffic") {
            if (lastConnectionHealthIssue === error)
                return
            lastConnectionHealthIssue = error
        }
        showServiceConnectionFailure(error)
    }

    function showServiceConnectionFailure(error) {
        const subscriptionIssues = ["subscription_expired", "no_remaining_traffic",
                                    "subscription_unavailable", "subscription_verify_failed"]
        // Followed by a colon and the number of routes, which the text names.
        const tooManyRoutesCode = "subscription_too_many_routes"
        let key = "vpn_connection_failed"
        if (error === "Failed to stop VPN") {
            service.recordConnectionFailurePopup("main_view", "service_disconnect_failed")
            key = "vpn_disconnect_failed"
        } else if (subscriptionIssues.indexOf(error) >= 0) {
            key = error
        } else if (String(error).startsWith(tooManyRoutesCode + ":")) {
            service.recordConnectionFailurePopup("main_view", "service_connection_failed")
            showMessage(Translations.t(tooManyRoutesCode + "_title"),
                        Translations.t(tooManyRoutesCode + "_message")
                        .arg(String(error).slice(tooManyRoutesCode.length + 1)))
            return
        } else if (error === "core_process_ended_tun") {
            // Only a new start of the client brings back a core process
            // that may use TUN mode: the message asks for it.
            service.recordConnectionFailurePopup("main_view", "service_connection_failed")
            key = "error_connection_restart"
        } else {
            service.recordConnectionFailurePopup("main_view", "service_connection_failed")
        }
        showMessage(Translations.t(key + "_title"), Translations.t(key + "_message"))
    }

    function showSubscriptionIssueMessage(title, message) {
        showMessage(title, message)
    }

    function isSubscriptionAuthFailure(error) {
        const key = Translations.errorKey(error)
        return key === "error_auth_expired" || key === "error_auth_required"
    }

    function handleSubscriptionFetchFailure(error) {
        if (!service.isConnected || !isSubscriptionAuthFailure(error))
            return
        showSubscriptionIssueMessage(Translations.t("subscription_check_failed_title"),
                                     Translations.t("subscription_check_failed_message"))
    }

    function uploadLogsFailureMessage(reason, retryAfterSeconds) {
        if (reason === "rate_limited")
            return Translations.t("upload_logs_cooldown")
                    .arg(Math.max(1, Math.ceil(Number(retryAfterSeconds || 0) / 60)))
        if (reason === "not_logged_in")
            return Translations.t("upload_logs_not_logged_in")
        if (reason === "no_logs")
            return Translations.t("upload_logs_no_logs")
        return Translations.t("upload_logs_failed")
    }

    Component.onCompleted: Qt.callLater(ensureCurrentSectionLoaded)

    // A page of the stack that is not in sight at start: made when it is
    // first shown, then kept, so that it keeps its state like the others.
    // Start-up makes only the pages it shows.
    component PageSlot: Loader {
        required property int pageIndex

        active: mainView.stackIndex === pageIndex || item !== null
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() { mainView.handleSignInStateChanged() }
        function onLoginSucceeded() { mainView.handleLoginSucceeded() }
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                mainView.handleApplicationActivated()
        }
    }

    Connections {
        target: subscribeHandler
        function onFetchFailed(error) { mainView.handleSubscriptionFetchFailure(error) }
        function onConnectionValidationRefreshFailed(error) { mainView.handleSubscriptionFetchFailure(error) }
        function onConnectionValidationSnapshotUpdated() { mainView.checkConnectedSubscriptionHealth() }
        function onNodesFetched() {
            mainView.ensureConnectedExpiryScheduled()
            mainView.checkConnectedSubscriptionHealth()
        }
        function onSubscriptionsChanged() {
            mainView.scheduleConnectedSubscriptionExpiryCheck()
            mainView.checkConnectedSubscriptionHealth()
        }
    }

    Connections {
        target: service
        function onIsConnectedChanged() { mainView.handleConnectionChanged() }
        function onConnectionTransitionChanged() {
            if (mainView.logoutPending)
                Qt.callLater(mainView.completePendingLogoutIfDisconnected)
        }
        function onConnectionFailed(error) { mainView.handleConnectionFailed(error) }
        function onLogUploadSucceeded() {
            mainView.showMessage(Translations.t("upload_logs_title"), Translations.t("upload_logs_success"))
        }
        function onLogUploadFailed(reason, retryAfterSeconds) {
            mainView.showMessage(Translations.t("upload_logs_title"),
                                 mainView.uploadLogsFailureMessage(reason, retryAfterSeconds))
        }
    }

    Timer {
        id: automaticSubscriptionRefreshTimer
        objectName: "automaticSubscriptionRefreshTimer"
        repeat: true
        interval: service.isConnected ? mainView.connectedSubscriptionRefreshMs
                                      : mainView.idleSubscriptionRefreshMs
        running: auth.isLoggedIn && !auth.isInitializing
        onTriggered: mainView.refreshSubscriptionSnapshotInBackground()
    }

    Timer {
        id: connectedSubscriptionExpiryTimer
        objectName: "connectedSubscriptionExpiryTimer"

        property double expireTime: 0

        onTriggered: {
            if (expireTime + 1000 <= Date.now())
                mainView.expiredRefreshRequestedFor = expireTime
            mainView.refreshSubscriptionSnapshotInBackground()
        }
    }

    Rectangle {
        id: contentPanel
        objectName: "contentPanel"
        anchors.fill: parent
        clip: true
        color: mainView.contentPanelColor

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Button {
                    id: menuButton
                    objectName: "menuButton"
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    padding: 0
                    hoverEnabled: true
                    enabled: !mainView.menuBlockedByPayment
                    opacity: enabled ? 1.0 : 0.38
                    onClicked: mainView.showMenuPage()

                    HoverHandler {
                        cursorShape: menuButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: (menuButton.pressed || menuButton.hovered) ? Theme.hoverBackgroundColor
                                                                          : "transparent"
                    }
                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            source: "qrc:/icons/menu.svg"
                            tint: Theme.iconColor
                        }
                    }
                }

                Repeater {
                    model: [
                        { index: 0, key: "connect" }, { index: 1, key: "store" },
                        { index: 2, key: "tickets" }, { index: 3, key: "rewards" },
                        { index: 4, key: "settings" }, { index: 5, key: "announcement" },
                        { index: 6, key: "official_site_nav" }, { index: 7, key: "login" },
                        { index: 8, key: "create_account" }, { index: 9, key: "reset_password" }
                    ]
                    Text {
                        objectName: "headerTitle_" + modelData.index
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        visible: mainView.stackIndex === modelData.index
                        text: Translations.t(modelData.key)
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: mainView.isMobile ? 20 : 24
                        font.weight: Theme.emphasisFontWeight
                        elide: Text.ElideRight
                    }
                }

                Button {
                    id: loggedOutDisconnectButton
                    objectName: "loggedOutDisconnectButton"
                    visible: mainView.vpnRecoveryVisible
                    enabled: !service.isDisconnecting
                    hoverEnabled: true
                    text: Translations.t("disconnect")
                    onClicked: service.forceDisconnect(mainView.disconnectSource())

                    HoverHandler {
                        cursorShape: loggedOutDisconnectButton.enabled ? Qt.PointingHandCursor
                                                                       : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: (loggedOutDisconnectButton.pressed || loggedOutDisconnectButton.hovered)
                               ? Theme.hoverBackgroundColor : Theme.surfaceColor
                        border.width: 1
                        border.color: Theme.hairlineColor
                    }
                    contentItem: Text {
                        text: loggedOutDisconnectButton.text
                        textFormat: Text.PlainText
                        color: loggedOutDisconnectButton.enabled ? Theme.dangerColor
                                                                 : Theme.subtleTextColor
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }

            Rectangle {
                objectName: "headerDivider"
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                visible: mainView.stackIndex >= 0 && mainView.stackIndex <= 9
                color: Theme.dividerColor
            }

            StackLayout {
                id: pageStack
                objectName: "pageStack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: mainView.stackIndex

                SubscriptionsPage {
                    id: subscriptionsPage
                    objectName: "subscriptionsPage"
                    active: !mainView.showingAuthPage && !mainView.showingMenu
                            && mainView.currentSection === 0
                    onShowMessage: function(title, text) { mainView.showMessage(title, text) }
                    onLoginRequested: mainView.showLoginPage()
                    onOpenStoreRequested: {
                        mainView.currentSection = 1
                        mainView.clearAuthPage()
                    }
                }
                PageSlot {
                    id: storePageSlot
                    pageIndex: 1
                    sourceComponent: StorePage {
                        objectName: "storePage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 1
                        menuOpen: mainView.showingMenu
                    }
                }
                PageSlot {
                    pageIndex: 2
                    sourceComponent: TicketPage {
                        objectName: "ticketPage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 2
                    }
                }
                PageSlot {
                    pageIndex: 3
                    sourceComponent: RewardPage {
                        objectName: "rewardPage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 3
                        onLoginRequested: mainView.showLoginPage()
                        onOpenStoreRequested: {
                            mainView.currentSection = 1
                            mainView.clearAuthPage()
                        }
                    }
                }
                PageSlot {
                    pageIndex: 4
                    sourceComponent: SettingsPage {
                        objectName: "settingsPage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 4
                        onUploadLogsRequested: service.uploadLogs()
                    }
                }
                PageSlot {
                    id: announcementPageSlot
                    pageIndex: 5
                    sourceComponent: AnnouncementPage {
                        objectName: "announcementPage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 5
                        onAnnouncementSelected: function(item) { mainView.announcementSelected(item) }
                    }
                }
                PageSlot {
                    pageIndex: 6
                    sourceComponent: WebsitePage {
                        objectName: "websitePage"
                        active: !mainView.showingAuthPage && !mainView.showingMenu
                                && mainView.currentSection === 6
                        onUpdateRequested: mainView.updateRequested()
                    }
                }
                LoginView {
                    objectName: "loginView"
                    onNavigateToRegister: mainView.showRegisterPage()
                    onNavigateToResetPassword: function(mode) { mainView.showResetPasswordPage(mode) }
                }
                PageSlot {
                    pageIndex: 8
                    sourceComponent: RegisterView {
                        objectName: "registerView"
                        active: mainView.authPage === "register"
                        onNavigateToLogin: mainView.showLoginPage()
                    }
                }
                PageSlot {
                    pageIndex: 9
                    sourceComponent: ResetPasswordView {
                        objectName: "resetPasswordView"
                        active: mainView.authPage === "reset"
                        resetMode: mainView.resetPasswordMode
                        onResetModeChangeRequested: function(mode) {
                            mainView.resetPasswordMode = mode === "phone" ? "phone" : "email"
                        }
                        onNavigateToLogin: mainView.showLoginPage()
                    }
                }
            }
        }

        // The store's loading cover lies over every page, also before the
        // store page was first shown (a load the rewards page started, say):
        // until then nothing of the page's own can hide it, so its rule is
        // the store's alone. Once made, the page covers with its own rule.
        PageLoadingOverlay {
            objectName: "storeLoadingCoverBeforePage"
            active: storePageSlot.item === null && store.isLoading && !store.hasStoreData
        }

        Item {
            id: menuOverlay
            objectName: "menuOverlay"

            property bool initialized: false
            // 0 hidden, 1 shown. The slide animates this share rather than x,
            // so that a change of the panel's width (the window's first
            // layout, a resize) moves the hidden menu without a visible slide.
            property real openness: initialized && mainView.showingMenu ? 1 : 0

            width: contentPanel.width
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            x: -width * (1 - openness)
            Component.onCompleted: Qt.callLater(function() { menuOverlay.initialized = true })

            Behavior on openness {
                enabled: menuOverlay.initialized
                NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
            }

            Rectangle {
                anchors.fill: parent
                color: mainView.contentPanelColor
            }

            // Nothing beneath the shown menu takes a press or hover.
            MouseArea {
                anchors.fill: parent
                enabled: mainView.showingMenu
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                preventStealing: true
            }

            MenuPage {
                id: menuPage
                objectName: "menuPage"
                anchors.fill: parent
                anchors.margins: 12
                isLoggedIn: auth.isLoggedIn
                userEmail: auth.userEmail
                currentSection: mainView.currentSection
                onSectionSelected: function(index) { mainView.selectMenuSection(index) }
                onLoginRequested: mainView.showLoginPage()
                onLogoutRequested: mainView.requestLogout()
                onCloseRequested: mainView.hideMenuPage()
                onAboutRequested: mainView.openAboutDialog()
            }
        }
    }

    // Made the first time it is asked for, as the pages start-up does not
    // show are.
    Component {
        id: aboutDialogComponent
        AboutDialog {}
    }
}
