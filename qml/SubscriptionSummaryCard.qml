import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The summary of one subscription: plan badge, expiry (on a fixed UTC+8
// clock), traffic used against the quota with a bar, the share left, the days
// until the next reset, and a button that asks for a traffic reset. An empty
// map is an account without a plan; such a card can be made tappable. It
// reports its two actions and decides nothing.
Rectangle {
    id: summaryCard

    property var subscriptionData: ({})
    property bool isLoggedIn: false
    property bool emptyActionEnabled: false
    property bool showResetActionWithoutTraffic: false
    property bool showResetScheduleWithoutTraffic: true
    // The current time in milliseconds since the epoch; tests set a fixed one.
    property var clock: function() { return Date.now() }

    readonly property var record: subscriptionData || ({})
    readonly property string tierKey: record.tier ? String(record.tier) : ""
    readonly property bool hasPlan: tierKey !== ""
    readonly property string catalogueId: {
        const text = record.subscribe_id_string ? String(record.subscribe_id_string) : ""
        if (text !== "")
            return text
        const id = Number(record.subscribe_id || 0)
        return id !== 0 ? String(id) : ""
    }
    readonly property var planPresentation: {
        if (typeof subscriptionPresentation === "undefined" || !subscriptionPresentation)
            return ({})
        // Looked up again for a new document and a new language.
        const revision = subscriptionPresentation.revision
        return subscriptionPresentation.plan(record.name ? String(record.name) : "", catalogueId, tierKey,
                                             Translations.currentLanguage) || ({})
    }
    readonly property string planLabel: {
        if (!hasPlan)
            return Translations.t("no_plan")
        const label = planPresentation.label ? String(planPresentation.label) : ""
        const tierTextKey = "subscription_tier_" + tierKey
        return label !== "" ? label : Translations.t(tierTextKey)
    }
    readonly property string planEmoji: hasPlan && planPresentation.emoji ? String(planPresentation.emoji) : ""
    readonly property color planColor: hasPlan ? Theme.presentationColor(planPresentation, Theme.accentColor)
                                               : Theme.accentColor
    readonly property real trafficTotalBytes: Math.max(0, Number(record.traffic) || 0)
    readonly property real trafficUsedBytes: Math.max(0, Number(record.download) || 0)
                                             + Math.max(0, Number(record.upload) || 0)
    readonly property real trafficUsageRatio: trafficTotalBytes > 0
                                              ? Math.min(1, trafficUsedBytes / trafficTotalBytes) : 0
    readonly property real trafficRemainingBytes: Math.max(0, trafficTotalBytes - trafficUsedBytes)
    readonly property bool hasTrafficUsageData: hasPlan && trafficTotalBytes > 0
    readonly property int trafficRemainingPercent: {
        const percent = Math.floor(Math.max(0, 1 - trafficUsageRatio) * 100)
        // 0 % only when nothing at all is left.
        return percent === 0 && trafficRemainingBytes > 0 ? 1 : percent
    }
    readonly property int resetDays: resetDaysRemaining()
    readonly property string expiryDateTime: formatDate(record.expire_time)
    readonly property bool canResetTraffic: isLoggedIn && record.can_reset_traffic === true
    readonly property bool showTrafficRow: hasTrafficUsageData || !hasPlan
                                           || (showResetActionWithoutTraffic && canResetTraffic)
    readonly property bool showTrafficFooter: hasTrafficUsageData || !hasPlan
                                              || (showResetScheduleWithoutTraffic && resetDays >= 0)
    readonly property bool emptyActionAvailable: emptyActionEnabled && !hasPlan

    signal resetTrafficRequested()
    signal emptyActionRequested()

    function padDatePart(value) {
        return value < 10 ? "0" + value : String(value)
    }

    // The time on a UTC+8 wall clock, whatever the computer's time zone.
    function formatDate(timestamp) {
        const time = Number(timestamp) || 0
        if (!(time > 0))
            return ""
        const date = new Date(time + 28800000)
        return date.getUTCFullYear() + "-" + padDatePart(date.getUTCMonth() + 1) + "-"
               + padDatePart(date.getUTCDate()) + " " + padDatePart(date.getUTCHours()) + ":"
               + padDatePart(date.getUTCMinutes()) + " UTC+8"
    }

    function formatTrafficBytes(bytes, zeroAsGb) {
        let value = Math.max(0, Number(bytes) || 0)
        if (value === 0 && zeroAsGb)
            return "0 GB"
        const units = ["B", "KB", "MB", "GB", "TB"]
        let unit = 0
        // The unit is chosen before rounding: 1048575 bytes are 1024 KB.
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            unit += 1
        }
        const decimals = value >= 100 || unit === 0 ? 0 : 1
        return value.toFixed(decimals) + " " + units[unit]
    }

    // Counted when the map changes; the card keeps no timer of its own.
    function resetDaysRemaining() {
        const resetTime = Number(record.reset_time) || 0
        if (!(resetTime > 0))
            return -1
        return Math.max(0, Math.ceil((resetTime - clock()) / 86400000))
    }

    function trafficProgressColor() {
        const ratio = trafficUsageRatio
        if (ratio < 0.6)
            return Theme.accentColor
        if (ratio < 0.82)
            return "#d97757"
        if (ratio < 0.94)
            return "#c15c4a"
        return "#a9473a"
    }

    implicitHeight: cardColumn.implicitHeight + 28
    radius: Theme.menuItemRadius
    color: emptyActionAvailable && (emptyCardTap.pressed || emptyCardHover.hovered)
           ? Theme.activeBackgroundColor : Theme.hoverBackgroundColor
    border.width: 1
    border.color: Theme.hairlineColor

    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutCubic } }

    Component.onCompleted: {
        if (typeof subscriptionPresentation !== "undefined" && subscriptionPresentation)
            subscriptionPresentation.ensureLoaded()
    }

    HoverHandler {
        id: emptyCardHover
        objectName: "emptyCardHover"
        enabled: summaryCard.emptyActionAvailable
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    TapHandler {
        id: emptyCardTap
        objectName: "emptyCardTap"
        enabled: summaryCard.emptyActionAvailable
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: summaryCard.emptyActionRequested()
    }

    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "subscriptionPlanBadge"
                Layout.preferredWidth: Math.min(badgeContent.implicitWidth + 18,
                                                Math.max(0, (cardColumn.width - 12) * 0.55))
                Layout.minimumWidth: 0
                Layout.preferredHeight: 28
                Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
                radius: 14
                color: Theme.activeBackgroundColor
                clip: true

                RowLayout {
                    id: badgeContent
                    anchors.fill: parent
                    anchors.leftMargin: 9
                    anchors.rightMargin: 9
                    spacing: 5

                    EmojiIcon {
                        objectName: "subscriptionPlanBadgeEmoji"
                        visible: summaryCard.planEmoji !== ""
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        Layout.alignment: Qt.AlignVCenter
                        text: summaryCard.planEmoji
                        font.pixelSize: 16
                        color: Theme.textColor
                    }
                    AppIcon {
                        objectName: "subscriptionPlanBadgeFallbackIcon"
                        visible: summaryCard.hasPlan && summaryCard.tierKey !== "free"
                                 && summaryCard.planEmoji === ""
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        Layout.alignment: Qt.AlignVCenter
                        source: "qrc:/icons/crown.svg"
                        tint: summaryCard.planColor
                    }
                    Text {
                        objectName: "subscriptionPlanBadgeLabel"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: summaryCard.planLabel
                        textFormat: Text.PlainText
                        color: summaryCard.planColor
                        font.pixelSize: Theme.bodyFontSize
                        font.weight: Theme.emphasisFontWeight
                        elide: Text.ElideRight
                    }
                }
            }

            Text {
                objectName: "subscriptionExpiryText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: Translations.t("expires") + " "
                      + (summaryCard.expiryDateTime !== "" ? summaryCard.expiryDateTime
                         : summaryCard.hasPlan ? Translations.t("subscription_no_expiry_limit") : "—")
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: Theme.bodyFontSize
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignRight
                // A narrow card breaks the date onto further lines rather
                // than cutting it.
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }

        RowLayout {
            objectName: "trafficRow"
            Layout.fillWidth: true
            visible: summaryCard.showTrafficRow
            spacing: 8

            Text {
                objectName: "trafficUsageLabel"
                visible: summaryCard.hasTrafficUsageData || !summaryCard.hasPlan
                Layout.alignment: Qt.AlignVCenter
                text: Translations.t("traffic_usage")
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: Theme.metaFontSize
                font.weight: Theme.emphasisFontWeight
            }
            Text {
                objectName: "trafficFigures"
                visible: summaryCard.hasTrafficUsageData || !summaryCard.hasPlan
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: summaryCard.hasPlan
                      ? summaryCard.formatTrafficBytes(summaryCard.trafficUsedBytes, true) + " / "
                        + summaryCard.formatTrafficBytes(summaryCard.trafficTotalBytes, true)
                      : "— / —"
                textFormat: Text.PlainText
                color: Theme.accentColor
                font.pixelSize: Theme.bodyFontSize
                font.weight: Theme.emphasisFontWeight
                // Shrinks a little in a narrow card before anything is cut.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Theme.metaFontSize
                elide: Text.ElideRight
            }
            Item {
                visible: summaryCard.hasPlan && !summaryCard.hasTrafficUsageData
                Layout.fillWidth: true
            }

            Button {
                id: resetTrafficButton
                objectName: "resetTrafficButton"
                visible: summaryCard.canResetTraffic
                Layout.preferredHeight: 38
                Layout.preferredWidth: Math.max(78, 16 + 6 + resetLabel.implicitWidth + 10 + 10 + 4)
                Layout.alignment: Qt.AlignVCenter
                leftPadding: 10
                rightPadding: 10
                hoverEnabled: visible
                onClicked: summaryCard.resetTrafficRequested()

                HoverHandler { cursorShape: Qt.PointingHandCursor }

                background: Rectangle {
                    radius: Theme.menuItemRadius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.hairlineColor

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 1
                        radius: Math.max(0, Theme.menuItemRadius - 1)
                        color: Theme.activeBackgroundColor
                        opacity: resetTrafficButton.pressed ? 0.92 : resetTrafficButton.hovered ? 0.62 : 0
                        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
                    }
                }
                contentItem: RowLayout {
                    spacing: 6
                    AppIcon {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        Layout.alignment: Qt.AlignVCenter
                        source: "qrc:/icons/refresh-cw.svg"
                        tint: Theme.iconColor
                    }
                    Text {
                        id: resetLabel
                        Layout.alignment: Qt.AlignVCenter
                        text: Translations.t("reset_traffic")
                        textFormat: Text.PlainText
                        color: Theme.textColor
                        font.pixelSize: Theme.metaFontSize
                        font.weight: Theme.emphasisFontWeight
                    }
                }
            }
        }

        Rectangle {
            id: trafficTrack
            objectName: "trafficTrack"
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            visible: summaryCard.hasTrafficUsageData || !summaryCard.hasPlan
            radius: 3
            clip: true
            color: Theme.darkMode ? Theme.activeBackgroundColor : "#c9d8e8"

            Rectangle {
                objectName: "trafficBar"
                width: trafficTrack.width * summaryCard.trafficUsageRatio
                height: parent.height
                visible: width > 0
                radius: trafficTrack.radius
                color: summaryCard.trafficProgressColor()
                Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.OutCubic } }
            }
        }

        RowLayout {
            objectName: "trafficFooter"
            Layout.fillWidth: true
            visible: summaryCard.showTrafficFooter
            spacing: 8

            Text {
                objectName: "trafficRemainingText"
                visible: summaryCard.hasTrafficUsageData || !summaryCard.hasPlan
                Layout.fillWidth: true
                text: Translations.t("traffic_remaining_percent").arg(
                          summaryCard.hasTrafficUsageData ? summaryCard.trafficRemainingPercent + "%" : "—")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.metaFontSize
                font.weight: Theme.emphasisFontWeight
                elide: Text.ElideRight
            }
            Item {
                visible: !(summaryCard.hasTrafficUsageData || !summaryCard.hasPlan)
                Layout.fillWidth: true
            }
            Text {
                objectName: "resetDaysText"
                visible: summaryCard.resetDays >= 0
                Layout.alignment: Qt.AlignRight
                text: Translations.t("next_reset_days_value").arg(summaryCard.resetDays)
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.metaFontSize
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
            }
        }
    }
}
