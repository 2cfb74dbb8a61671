import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// What the connect page shows without a plan to display: the free-time claim,
// the no-plan summary, a power hero that can still stop a running connection,
// and one way onward (sign in, or the store). Every action is the page's
// (claimFreePlan, handleEmptyStateAction).
Flickable {
    id: emptyStateFlickable
    objectName: "emptyStateFlickable"

    // The connect page.
    property Item page: null

    clip: true
    boundsBehavior: Flickable.DragOverBounds
    flickableDirection: Flickable.VerticalFlick
    contentWidth: width
    // Always a pixel taller than the view, so a pull can start.
    contentHeight: Math.max(height + 1, emptyStateContent.implicitHeight)

    // In the page's right margin (the page's column fills the page, so the
    // view's position is the page's); shown only when the content is really
    // taller than the view, not for the pixel that lets a pull start.
    ScrollBar.vertical: AppScrollBar {
        objectName: "emptyStateScrollBar"
        parent: emptyStateFlickable.page
        x: emptyStateFlickable.x + emptyStateFlickable.width + 1
        y: emptyStateFlickable.y
        height: emptyStateFlickable.height
        visible: emptyStateFlickable.visible && !emptyStateFlickable.page.nodePickerOpen
                 && emptyStateContent.implicitHeight > emptyStateFlickable.height
    }

    ColumnLayout {
        id: emptyStateContent
        objectName: "emptyStateContent"
        width: emptyStateFlickable.width
        height: Math.max(emptyStateFlickable.height, implicitHeight)
        spacing: 12

        Rectangle {
            id: freeTimeButton
            objectName: "freeTimeButton"

            readonly property bool hovered: freeTimeButtonHover.hovered
            readonly property bool down: freeTimeButtonTap.pressed

            Layout.fillWidth: true
            Layout.preferredHeight: 56
            radius: Theme.menuItemRadius
            border.width: 1
            border.color: Theme.hairlineColor
            enabled: emptyStateFlickable.page.active && !emptyStateFlickable.page.claimFreeInProgress
                     && !emptyStateFlickable.page.connectionTransitionInProgress
            opacity: enabled ? 1.0 : 0.68
            color: down || hovered ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor

            Behavior on color { ColorAnimation { duration: 120 } }
            Behavior on opacity { NumberAnimation { duration: 120 } }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 12

                AppIcon {
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    Layout.alignment: Qt.AlignVCenter
                    source: "qrc:/icons/reward.svg"
                    tint: Theme.accentColor
                }
                Text {
                    objectName: "freeTimeLabel"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: emptyStateFlickable.page.claimFreeInProgress ? Translations.t("processing")
                                                                       : Translations.t("get_free_time")
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                AppIcon {
                    visible: !emptyStateFlickable.page.claimFreeInProgress
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: "qrc:/icons/chevron-right.svg"
                    tint: Theme.mutedTextColor
                }
                AppBusyIndicator {
                    objectName: "freeTimeBusyIndicator"
                    visible: emptyStateFlickable.page.claimFreeInProgress
                    running: visible
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    padding: 0
                }
            }

            HoverHandler {
                id: freeTimeButtonHover
                cursorShape: freeTimeButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
            TapHandler {
                id: freeTimeButtonTap
                enabled: freeTimeButton.enabled
                gesturePolicy: TapHandler.ReleaseWithinBounds
                onTapped: emptyStateFlickable.page.claimFreePlan()
            }
        }

        SubscriptionSummaryCard {
            id: noPlanSummaryCard
            objectName: "noPlanSummaryCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumHeight: emptyStateFlickable.page.subscriptionSummaryCardMinimumHeight
            subscriptionData: ({})
            isLoggedIn: auth.isLoggedIn
            emptyActionEnabled: true
            onEmptyActionRequested: emptyStateFlickable.page.handleEmptyStateAction()
        }

        Rectangle {
            objectName: "emptyHeroBlock"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: emptyHeroLayout.implicitHeight
                            + Math.max(0, emptyStateFlickable.page.summaryToHeroSpacing - 12)
            color: "transparent"

            ColumnLayout {
                id: emptyHeroLayout
                objectName: "emptyHeroLayout"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: Math.max(0, emptyStateFlickable.page.summaryToHeroSpacing - 12)
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                height: implicitHeight
                spacing: 12

                PowerHero {
                    id: emptyPowerHero
                    objectName: "emptyPowerHero"
                    partPrefix: "empty"
                    Layout.fillWidth: true
                    // In a short view the hero takes the height left below
                    // the summary, so that its status line is whole where the
                    // view rests; the action button is then scrolled to.
                    Layout.preferredHeight: Math.max(emptyStateFlickable.page.heroPanelHeight - 80,
                        Math.min(emptyStateFlickable.page.heroPanelHeight,
                                 emptyStateFlickable.height - freeTimeButton.height
                                 - noPlanSummaryCard.height - 2 * emptyStateContent.spacing - 8))
                    displayedConnected: false
                    accentSoftColor: emptyStateFlickable.page.accentSoftColor
                    accentShadowColor: emptyStateFlickable.page.accentShadowColor
                    successSoftColor: emptyStateFlickable.page.accentSoftColor
                    successShadowColor: emptyStateFlickable.page.accentShadowColor
                    statusWraps: true
                    statusGap: 22
                    statusText: service.isDisconnecting ? Translations.t("disconnecting_status")
                                : service.isConnecting ? Translations.t("connecting_status")
                                : service.isConnected ? Translations.t("connected_status")
                                : auth.isLoggedIn ? Translations.t("no_purchased_subscription")
                                : Translations.t("not_logged_in")
                    pressEnabled: !service.isDisconnecting
                    onPowerPressed: {
                        restartPulse()
                        emptyStateFlickable.page.handleEmptyStateAction(true)
                    }
                }

                Rectangle {
                    id: emptyNodeSelectorButton
                    objectName: "emptyNodeSelectorButton"

                    readonly property bool shouldPromptLogin: !auth.isLoggedIn

                    // A long label is elided; the button keeps its size.
                    Layout.preferredWidth: 208
                    Layout.preferredHeight: 56
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 12
                    radius: Theme.menuItemRadius
                    border.width: 1
                    border.color: Theme.hairlineColor
                    enabled: !emptyStateFlickable.page.connectionTransitionInProgress
                    opacity: enabled ? 1.0 : 0.55
                    color: emptyNodeSelectorArea.containsMouse ? Theme.activeBackgroundColor
                                                               : Theme.hoverBackgroundColor

                    RowLayout {
                        id: emptyNodeSelectorRow
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 12

                        AppIcon {
                            objectName: "emptyNodeSelectorIcon"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            Layout.alignment: Qt.AlignVCenter
                            source: emptyNodeSelectorButton.shouldPromptLogin ? "qrc:/icons/lock.svg"
                                                                              : "qrc:/icons/store.svg"
                            tint: Theme.accentColor
                        }
                        Text {
                            objectName: "emptyNodeSelectorLabel"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: emptyNodeSelectorButton.shouldPromptLogin ? Translations.t("sign_in_account")
                                                                            : Translations.t("purchase_plan")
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
                        id: emptyNodeSelectorArea
                        objectName: "emptyNodeSelectorArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: emptyNodeSelectorButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: emptyStateFlickable.page.handleEmptyStateAction()
                    }
                }
            }
        }
    }
}
