import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The plan card of one subscription. Until it is built in full: its
// published interface, with the plan's label, the no-plan state and the
// reset-traffic action.
Rectangle {
    id: summaryCard

    property var subscriptionData: ({})
    property bool isLoggedIn: false
    property bool emptyActionEnabled: false
    property bool showResetActionWithoutTraffic: false
    property bool showResetScheduleWithoutTraffic: true
    readonly property bool hasPlan: !!subscriptionData && subscriptionData.tier !== undefined
                                    && subscriptionData.tier !== null && subscriptionData.tier !== ""
    // The tier's text is looked up under a key built from the record.
    readonly property string tierKey: hasPlan ? "subscription_tier_" + subscriptionData.tier : ""
    readonly property bool emptyActionAvailable: emptyActionEnabled && !hasPlan
    readonly property bool resetActionOffered: isLoggedIn && hasPlan
                                               && subscriptionData.can_reset_traffic === true

    signal resetTrafficRequested()
    signal emptyActionRequested()

    implicitHeight: cardColumn.implicitHeight + 28
    radius: Theme.menuItemRadius
    color: emptyActionAvailable && (cardTap.pressed || cardHover.hovered) ? Theme.activeBackgroundColor
                                                                          : Theme.hoverBackgroundColor
    border.width: 1
    border.color: Theme.hairlineColor

    Component.onCompleted: {
        if (typeof subscriptionPresentation !== "undefined" && subscriptionPresentation)
            subscriptionPresentation.ensureLoaded()
    }

    HoverHandler {
        id: cardHover
        enabled: summaryCard.emptyActionAvailable
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        id: cardTap
        enabled: summaryCard.emptyActionAvailable
        onTapped: summaryCard.emptyActionRequested()
    }

    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8

        Text {
            objectName: "subscriptionPlanLabel"
            Layout.fillWidth: true
            text: summaryCard.hasPlan ? Translations.t(summaryCard.tierKey) : Translations.t("no_plan")
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.emphasisFontSize
            font.weight: Theme.emphasisFontWeight
            elide: Text.ElideRight
        }

        Button {
            objectName: "resetTrafficButton"
            visible: summaryCard.resetActionOffered
            text: Translations.t("reset_traffic_action")
            onClicked: summaryCard.resetTrafficRequested()
        }
    }
}
