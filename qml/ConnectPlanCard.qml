import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The card of the connect page for the subscription it displays: the plan's
// summary, the power button, and the route selector. It reads the page's
// state and calls the page's flows; it keeps nothing of its own.
Item {
    id: subscriptionCard
    objectName: "subscriptionCard"

    // The connect page.
    property Item page: null
    // The height of the list the card is shown in: a short card still fills it.
    property real listHeight: 0

    readonly property int subscriptionIndex: {
        const revision = page.subscriptionDataRevision
        return page.displaySubscriptionIndex()
    }
    property var subData: {
        const revision = page.subscriptionDataRevision
        const connected = service.isConnected
        const connectedUrl = service.connectedSubscription
        const snapshot = page.connectedSubscriptionSnapshot
        return page.displaySubscriptionData()
    }
    readonly property string subscriptionUrl: String(subData.url || "")
    readonly property bool isActiveSubscription: service.isConnected
        && page.subscriptionMatchesConnected(subscriptionUrl, String(subData.id_string || ""))
    readonly property bool connectInProgress: service.isConnecting
    readonly property bool disconnectInProgress: service.isDisconnecting
    readonly property bool reconnectInProgress: powerHero.reconnectInProgress
    readonly property bool displayedConnected: !connectInProgress && !reconnectInProgress
                                               && isActiveSubscription
    // Which of the five looks the power button has: 1 disconnecting,
    // 2 reconnect flash, 3 connecting, 4 connected, 5 idle.
    readonly property int powerRow: disconnectInProgress ? 1 : reconnectInProgress ? 2
                                    : connectInProgress ? 3 : isActiveSubscription ? 4 : 5
    readonly property string statusText: {
        switch (powerRow) {
        case 1:
            return Translations.t("disconnecting_status")
        case 2:
        case 3:
            return Translations.t("connecting_status")
        case 4:
            return Translations.t("connected_status_with_route").arg(
                        page.connectedRouteLabel(subData.tier, service.selectedProxy))
        default:
            return Translations.t("tap_connect")
        }
    }

    // What the route selector names: the live route of the connected
    // subscription, else the choice remembered for this one.
    readonly property int selectionMemoryRevision: subscribeHandler.rememberedSelectionRevision
    readonly property bool isAutoSelected: {
        if (isActiveSubscription)
            return service.autoRoute
        const revision = selectionMemoryRevision
        return !!subscribeHandler.rememberedAutoForSubscription(subscriptionUrl)
    }
    readonly property string selectedCluster: {
        const revision = page.subscriptionDataRevision
        if (isAutoSelected)
            return ""
        // The cluster of the tag in use keeps naming the same country when a
        // refresh renumbers the routes inside it.
        if (isActiveSubscription)
            return String((subscribeHandler.routeGroupForTag(service.selectedProxy) || {}).clusterKey || "")
        const memory = selectionMemoryRevision
        return String(subscribeHandler.rememberedClusterForSubscription(subscriptionUrl) || "")
    }
    readonly property string nodeSummary: {
        if (isAutoSelected || selectedCluster === "")
            return subData.tier === "free" ? Translations.t("auto_free_route") : Translations.t("auto_route")
        return String(subscribeHandler.clusterDisplayName(selectedCluster, Translations.currentLanguage) || "")
    }

    // A press on the power button, by the row of its look.
    function pressPower() {
        if (!auth.isLoggedIn) {
            page.loginRequested()
            return
        }
        if (powerRow === 1 || powerRow === 2)
            return
        if (powerRow === 3) {
            powerHero.restartPulse()
            service.forceDisconnect("user_cancel_start")
            return
        }
        if (powerRow === 4) {
            powerHero.restartPulse()
            service.ToggleConnection()
            return
        }
        if (subData.has_remaining_traffic === false) {
            page.showNoRemainingTraffic()
            return
        }
        if (!subscribeHandler.hasAvailableRouteForSubscription(subscriptionIndex)) {
            page.showNoAvailableRoute()
            return
        }
        // Read again now: the list may have changed since the card was drawn.
        const url = String((subscribeHandler.getSubscription(subscriptionIndex) || {}).url || "")
        if (url === "") {
            page.showNoAvailableRoute()
            return
        }
        // The pulse starts before the service may change its state in the call.
        powerHero.restartPulse()
        page.startOrQueueSubscriptionConnection(url)
    }

    implicitHeight: cardLayout.implicitHeight + 28
    height: Math.max(listHeight, implicitHeight)

    Connections {
        target: subscriptionCard.page
        function onReconnectFlashRequested(subscriptionIndex) {
            if (subscriptionIndex === subscriptionCard.subscriptionIndex)
                powerHero.startReconnectFlash()
        }
    }

    Connections {
        target: service
        // A new transition ends the flash; its own progress loop takes over.
        function onConnectionTransitionChanged() {
            if (service.connectionTransitionActive)
                powerHero.stopReconnectFlash()
        }
    }

    ColumnLayout {
        id: cardLayout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        SubscriptionSummaryCard {
            id: subscriptionSummaryCard
            objectName: "subscriptionSummaryCard"
            Layout.fillWidth: true
            Layout.leftMargin: -12
            Layout.rightMargin: -12
            Layout.topMargin: 4
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumHeight: subscriptionCard.page.subscriptionSummaryCardMinimumHeight
            subscriptionData: subscriptionCard.subData
            isLoggedIn: auth.isLoggedIn
            onResetTrafficRequested: {
                if (!subscriptionCard.page.connectionTransitionInProgress)
                    subscriptionCard.page.openStoreRequested()
            }
        }

        ColumnLayout {
            objectName: "heroColumn"
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: Math.max(0, subscriptionCard.page.summaryToHeroSpacing - 12)
            spacing: 0

            PowerHero {
                id: powerHero
                objectName: "powerHero"
                Layout.fillWidth: true
                // In a short list the hero takes the height left below the
                // summary, so that its status line is whole where the list
                // rests; the route selector is then scrolled to.
                Layout.preferredHeight: Math.max(subscriptionCard.page.heroPanelHeight - 80,
                    Math.min(subscriptionCard.page.heroPanelHeight,
                             subscriptionCard.listHeight - subscriptionSummaryCard.height - 36))
                displayedConnected: subscriptionCard.displayedConnected
                accentSoftColor: subscriptionCard.page.accentSoftColor
                accentShadowColor: subscriptionCard.page.accentShadowColor
                successSoftColor: subscriptionCard.page.successSoftColor
                successShadowColor: subscriptionCard.page.successShadowColor
                statusText: subscriptionCard.statusText
                showProgressRing: true
                connectInProgress: subscriptionCard.connectInProgress
                disconnectInProgress: subscriptionCard.disconnectInProgress
                // Presses while disconnecting or during the flash are ignored;
                // the arrow says so.
                pointingCursor: subscriptionCard.powerRow >= 3
                onPowerPressed: subscriptionCard.pressPower()
            }
        }

        Rectangle {
            id: nodeSelectorButton
            objectName: "nodeSelectorButton"

            readonly property string clusterFlagIcon:
                String(subscribeHandler.clusterFlagIconPath(subscriptionCard.selectedCluster) || "")
            readonly property bool hasFlag: clusterFlagIcon !== ""
            readonly property bool hasSelection: subscriptionCard.selectedCluster !== ""

            // A long country name is elided; the button keeps its size.
            Layout.preferredWidth: 208
            Layout.preferredHeight: 56
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            radius: Theme.menuItemRadius
            enabled: !subscriptionCard.page.connectionTransitionInProgress
            opacity: enabled ? 1.0 : 0.55
            color: nodeSelectorArea.containsMouse ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
            border.width: 1
            border.color: Theme.hairlineColor

            RowLayout {
                id: nodeSelectorRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12

                Item {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    Layout.alignment: Qt.AlignVCenter

                    AppIcon {
                        objectName: "nodeSelectorShuffleIcon"
                        anchors.fill: parent
                        visible: subscriptionCard.isAutoSelected
                        source: "qrc:/icons/shuffle.svg"
                        tint: Theme.accentColor
                    }
                    AppIcon {
                        objectName: "nodeSelectorPlaceIcon"
                        anchors.fill: parent
                        visible: !subscriptionCard.isAutoSelected
                                 && (!nodeSelectorButton.hasSelection || !nodeSelectorButton.hasFlag)
                        source: nodeSelectorButton.hasSelection ? "qrc:/icons/globe.svg" : "qrc:/icons/pin.svg"
                        tint: Theme.accentColor
                    }
                    FramedFlag {
                        objectName: "nodeSelectorFlagImage"
                        anchors.centerIn: parent
                        width: 24
                        height: 18
                        visible: !subscriptionCard.isAutoSelected && nodeSelectorButton.hasSelection
                                 && nodeSelectorButton.hasFlag
                        source: visible ? nodeSelectorButton.clusterFlagIcon : ""
                        decodeSize: Qt.size(96, 72)
                    }
                }

                Text {
                    objectName: "nodeSelectorLabel"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: subscriptionCard.nodeSummary
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: 16
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                }

                AppIcon {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: "qrc:/icons/chevron-right.svg"
                    tint: Theme.mutedTextColor
                }
            }

            MouseArea {
                id: nodeSelectorArea
                objectName: "nodeSelectorArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: nodeSelectorButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: {
                    if (subscriptionCard.subData.has_remaining_traffic === false)
                        subscriptionCard.page.showNoRemainingTraffic()
                    else
                        subscriptionCard.page.openNodePicker(subscriptionCard.subscriptionIndex,
                                                             subscriptionCard.subscriptionUrl)
                }
            }
        }

        // Keeps the content at the top of a tall card.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 3
        }
    }
}
