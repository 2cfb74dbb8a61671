import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

// The store's payment cover: over the whole window while an order is
// prepared, its payment page opened and its status followed, with the
// outcome and a way back. It shows the page's payment state and calls the
// page; nothing behind it takes input while it is open.
Item {
    id: paymentOverlayHost

    required property Item page
    readonly property Item overlayParent: Window.window ? Window.window.contentItem : page

    Rectangle {
        id: paymentOverlay
        objectName: "paymentOverlay"

        readonly property bool terminal: paymentOverlayHost.page.paymentOverlayIsTerminal()
        readonly property string paymentState: paymentOverlayHost.page.paymentState
        readonly property color onAccentColor: Theme.darkMode ? "#0b1322" : "white"

        parent: paymentOverlayHost.overlayParent
        anchors.fill: parent
        z: 110
        visible: paymentOverlayHost.page.paymentOverlayOpen
        color: Theme.contentBackgroundColor

        MouseArea {
            objectName: "paymentOverlayShield"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 320)
            spacing: 18

            Item {
                objectName: "paymentStatusIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 76
                height: 76

                Rectangle {
                    objectName: "paymentStatusCircle"
                    anchors.fill: parent
                    radius: width / 2
                    color: paymentOverlay.paymentState === "success" ? Theme.successColor
                           : (paymentOverlay.paymentState === "failed" || paymentOverlay.paymentState === "timeout")
                             ? Theme.dangerColor : Theme.activeBackgroundColor
                    opacity: paymentOverlay.terminal ? 1.0 : 0.45
                }

                AppBusyIndicator {
                    objectName: "paymentBusyIndicator"
                    anchors.centerIn: parent
                    width: 54
                    height: 54
                    visible: paymentOverlay.visible && !paymentOverlay.terminal
                    running: visible
                }

                AppIcon {
                    objectName: "paymentStatusMark"
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                    visible: paymentOverlay.terminal
                    source: paymentOverlay.paymentState === "success" ? "qrc:/icons/check.svg"
                                                                : "qrc:/icons/close.svg"
                    tint: paymentOverlay.onAccentColor
                }
            }

            Text {
                objectName: "paymentOverlayTitle"
                width: parent.width
                text: paymentOverlayHost.page.paymentOverlayTitle()
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.textColor
                font.pixelSize: 22
                font.weight: Theme.emphasisFontWeight
            }

            Text {
                objectName: "paymentOverlayMessage"
                width: parent.width
                text: paymentOverlayHost.page.paymentOverlayMessage()
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeight: 1.3
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
            }

            LinkCopyField {
                id: paymentLinkField
                objectName: "paymentLinkField"
                width: parent.width
                visible: paymentOverlay.paymentState === "waiting"
                         && paymentOverlayHost.page.paymentLinkToCopy !== ""
                text: paymentOverlayHost.page.paymentLinkToCopy
            }

            OutlineButton {
                id: paymentLinkCopyButton
                objectName: "paymentLinkCopyButton"

                property bool copied: false

                width: parent.width
                visible: paymentLinkField.visible
                text: copied ? Translations.t("copied") : Translations.t("link_copy")
                onClicked: {
                    paymentLinkField.selectAll()
                    paymentLinkField.copy()
                    paymentLinkField.deselect()
                    copied = true
                }

                Connections {
                    target: paymentOverlayHost.page
                    function onPaymentLinkToCopyChanged() { paymentLinkCopyButton.copied = false }
                }
            }

            Text {
                objectName: "paymentOrderNumber"
                width: parent.width
                visible: paymentOverlayHost.page.paymentOrderNo !== "" && !paymentOverlay.terminal
                text: paymentOverlayHost.page.paymentOrderNo
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                color: Theme.subtleTextColor
                font.pixelSize: Theme.metaFontSize
            }

            Button {
                id: paymentReturnButton
                objectName: "paymentReturnButton"
                width: parent.width
                height: 46
                visible: paymentOverlay.paymentState === "waiting"
                text: Translations.t("payment_return_to_store")
                hoverEnabled: true

                HoverHandler { cursorShape: Qt.PointingHandCursor }

                background: Rectangle {
                    radius: Theme.menuItemRadius
                    color: paymentReturnButton.pressed ? Theme.activeBackgroundColor
                           : paymentReturnButton.hovered ? Theme.hoverBackgroundColor : "transparent"
                    border.width: 1
                    border.color: Theme.hairlineColor
                }

                contentItem: Text {
                    text: paymentReturnButton.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                }

                onClicked: paymentOverlayHost.page.returnToStoreFromPayment()
            }

            Button {
                id: paymentOkButton
                objectName: "paymentOkButton"
                width: parent.width
                height: 46
                visible: paymentOverlay.terminal
                text: Translations.t("ok")
                hoverEnabled: true

                HoverHandler { cursorShape: Qt.PointingHandCursor }

                background: Rectangle {
                    radius: Theme.menuItemRadius
                    color: (paymentOkButton.pressed || paymentOkButton.hovered) ? Theme.accentStrongColor
                                                                                : Theme.accentColor
                }

                contentItem: Text {
                    text: paymentOkButton.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: paymentOverlay.onAccentColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    elide: Text.ElideRight
                }

                onClicked: paymentOverlayHost.page.resetPaymentOverlay()
            }
        }
    }
}
