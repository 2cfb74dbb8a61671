import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The store's plan list: the group tabs, the selected group's description,
// the catalogue message, one section per plan with a card of price options
// and a capacity line, and the short no-refund note. Every value and every
// decision is the store page's; a click only calls the page.
ColumnLayout {
    id: planList

    required property Item page
    readonly property alias tabsScroll: planTabsScroll

    spacing: page.sectionSpacing

    // How far one wheel event moves the tabs: pixel deltas as they come,
    // else half the angle (one notch of 120 moves 60 pixels).
    function wheelStep(pixelDelta, angleDelta) {
        const steps = [pixelDelta ? pixelDelta.x : 0, pixelDelta ? pixelDelta.y : 0,
                       angleDelta ? angleDelta.x / 2 : 0, angleDelta ? angleDelta.y / 2 : 0]
        const step = steps.find(value => value !== 0 && isFinite(value))
        return step === undefined ? 0 : step
    }

    function scrollTabs(pixelDelta, angleDelta) {
        const limit = Math.max(0, planTabsScroll.contentWidth - planTabsScroll.width)
        const next = planTabsScroll.contentX - wheelStep(pixelDelta, angleDelta)
        planTabsScroll.contentX = Math.min(limit, Math.max(0, next))
    }

    Flickable {
        id: planTabsScroll
        objectName: "storePlanTabs"
        Layout.fillWidth: true
        Layout.preferredHeight: 52
        visible: planList.page.catalogGroups.length > 1 && !store.hasActivePaidSubscription
        clip: true
        contentWidth: planTabsRow.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.DragOverBounds

        // Shows that more tabs lie beside the ones in sight.
        ScrollBar.horizontal: AppScrollBar {}

        // Under the tabs: they ignore the wheel, so it lands here. While the
        // tabs fit, the wheel passes on and scrolls the page.
        MouseArea {
            objectName: "planTabsWheelArea"
            width: Math.max(planTabsScroll.contentWidth, planTabsScroll.width)
            height: planTabsScroll.height
            acceptedButtons: Qt.NoButton
            enabled: planTabsScroll.contentWidth > planTabsScroll.width
            onWheel: function(wheel) {
                planList.scrollTabs(wheel.pixelDelta, wheel.angleDelta)
                wheel.accepted = true
            }
        }

        Row {
            id: planTabsRow
            objectName: "planTabsRow"
            y: (planTabsScroll.height - height) / 2
            spacing: 8

            Repeater {
                model: planList.page.catalogGroups

                Button {
                    id: catalogTab
                    objectName: "storePlanTab-" + modelData.id

                    required property var modelData
                    readonly property bool selected: modelData.id === planList.page.selectedCatalogGroupId

                    implicitWidth: implicitContentWidth + 32
                    implicitHeight: 42
                    leftPadding: 16
                    rightPadding: 16
                    enabled: !planList.page.purchaseInProgress && !planList.page.paymentOverlayOpen
                    hoverEnabled: true

                    HoverHandler {
                        cursorShape: catalogTab.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: planList.page.rowRadius
                        color: planList.page.rowBackground(catalogTab.selected, catalogTab.hovered,
                                                           catalogTab.down)
                    }

                    contentItem: RowLayout {
                        spacing: 8

                        EmojiIcon {
                            objectName: "storePlanTabEmoji"
                            Layout.alignment: Qt.AlignVCenter
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            visible: catalogTab.modelData.emoji !== ""
                            text: catalogTab.modelData.emoji
                            color: Theme.textColor
                            font.pixelSize: 18
                        }

                        Text {
                            objectName: "storePlanTabLabel"
                            Layout.alignment: Qt.AlignVCenter
                            text: catalogTab.modelData.label
                            textFormat: Text.PlainText
                            verticalAlignment: Text.AlignVCenter
                            color: Theme.presentationColor(catalogTab.modelData,
                                                           catalogTab.selected ? Theme.accentColor
                                                                               : Theme.textColor)
                            font.pixelSize: planList.page.bodySize
                            font.weight: Theme.emphasisFontWeight
                        }
                    }

                    onClicked: planList.page.selectCatalogGroup(modelData.id)
                }
            }
        }
    }

    Text {
        objectName: "storeGroupDescription"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        visible: !store.hasActivePaidSubscription && text !== ""
        text: planList.page.selectedCatalogGroup.description
              ? planList.page.selectedCatalogGroup.description : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.mutedTextColor
        font.pixelSize: planList.page.bodySize
    }

    Text {
        objectName: "storeCatalogMessage"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        visible: !planList.page.showingPageLoading
                 && (planList.page.catalogHasRestrictedPlans || planList.page.catalogPlans.length === 0)
        text: !store.hasPurchaseEligibility ? Translations.t("store_plan_verification_required")
              : planList.page.catalogHasRestrictedPlans ? Translations.t("store_plan_restricted")
              : Translations.t("store_plan_unavailable")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: Theme.mutedTextColor
        font.pixelSize: planList.page.metaSize
    }

    // A positioner, not a layout: this Qt's layouts keep a delegate that the
    // repeater deleted while the page was hidden (a sign-out, a new
    // catalogue), and the window's next resize reads it.
    Column {
        id: planSections
        objectName: "storePlanSections"
        Layout.fillWidth: true
        visible: planSectionsRepeater.count > 0
        spacing: planList.page.sectionSpacing

        Repeater {
            id: planSectionsRepeater
            model: planList.page.catalogPlanSections

            ColumnLayout {
                id: planSection
                objectName: "storePlanSection-" + modelData.plan.id

                required property var modelData
                readonly property int bestValueQuantity: planList.page.bestValueQuantityFor(modelData.options)

                width: planSections.width
                spacing: planList.page.sectionSpacing

                Text {
                    objectName: "storePlanSectionTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: !store.hasActivePaidSubscription
                    text: planSection.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textColor
                    font.pixelSize: planList.page.sectionTitleSize
                    font.weight: Theme.emphasisFontWeight
                }

                Rectangle {
                    objectName: "storePlanCard"
                    Layout.fillWidth: true
                    implicitHeight: planRows.implicitHeight
                    visible: planSection.modelData.options.length > 0
                    radius: planList.page.cardRadius
                    color: Theme.surfaceColor
                    clip: true

                    Column {
                        id: planRows
                        width: parent.width
                        spacing: 0

                        Repeater {
                            model: planSection.modelData.options

                            Item {
                                id: planRow
                                objectName: "storePlanOption-" + modelData.subscribe_id + "-" + modelData.quantity

                                required property int index
                                required property var modelData
                                readonly property bool selected: Number(modelData.subscribe_id)
                                                                 === planList.page.selectedCheckoutPlanId
                                                                 && modelData.quantity
                                                                 === planList.page.selectedPlanQuantity
                                readonly property string badgeLabel: modelData.quantity
                                                                     === planSection.bestValueQuantity
                                                                     ? Translations.t("store_best_value") : ""
                                readonly property bool isFirst: index === 0
                                readonly property bool isLast: index === planSection.modelData.options.length - 1

                                width: planRows.width
                                height: planList.page.rowHeight

                                PartlyRoundedRectangle {
                                    objectName: "storePlanOptionBackground"
                                    anchors.fill: parent
                                    radius: planList.page.cardRadius
                                    roundTop: planRow.isFirst
                                    roundBottom: planRow.isLast
                                    color: planList.page.rowBackground(planRow.selected, planMouse.containsMouse,
                                                                       planMouse.pressed)
                                }

                                Rectangle {
                                    objectName: "storePlanOptionDivider"
                                    width: parent.width
                                    height: 1
                                    visible: !planRow.isFirst
                                    color: Theme.dividerColor
                                }

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 16
                                    anchors.rightMargin: 16
                                    spacing: 12

                                    ColumnLayout {
                                        id: optionText
                                        Layout.fillWidth: true
                                        Layout.alignment: Qt.AlignVCenter
                                        spacing: 3

                                        RowLayout {
                                            Layout.fillWidth: true
                                            spacing: 6

                                            Text {
                                                objectName: "storePlanOptionDuration"
                                                Layout.maximumWidth: optionText.width
                                                                     - (optionBadge.visible ? optionBadge.implicitWidth + 6 : 0)
                                                text: planRow.modelData.label
                                                textFormat: Text.PlainText
                                                color: Theme.textColor
                                                font.pixelSize: planList.page.bodySize
                                                font.weight: Theme.emphasisFontWeight
                                                elide: Text.ElideRight
                                            }

                                            Rectangle {
                                                id: optionBadge
                                                objectName: "storePlanOptionBadge"
                                                visible: planRow.badgeLabel !== ""
                                                implicitWidth: badgeText.implicitWidth + 10
                                                implicitHeight: 18
                                                radius: 9
                                                color: Theme.accentColor

                                                Text {
                                                    id: badgeText
                                                    anchors.centerIn: parent
                                                    text: planRow.badgeLabel
                                                    textFormat: Text.PlainText
                                                    color: Theme.darkMode ? "#0b1322" : "white"
                                                    font.pixelSize: 9
                                                    font.weight: Theme.emphasisFontWeight
                                                }
                                            }

                                            Item { Layout.fillWidth: true }
                                        }

                                        Text {
                                            objectName: "storePlanOptionSubLabel"
                                            Layout.fillWidth: true
                                            text: planList.page.planSubLabel(planRow.modelData)
                                            textFormat: Text.PlainText
                                            color: Theme.mutedTextColor
                                            font.pixelSize: planList.page.metaSize
                                            elide: Text.ElideRight
                                        }
                                    }

                                    RowLayout {
                                        Layout.alignment: Qt.AlignVCenter
                                        spacing: 12

                                        ColumnLayout {
                                            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                                            spacing: 1

                                            Text {
                                                objectName: "storePlanOptionPrice"
                                                Layout.alignment: Qt.AlignRight
                                                horizontalAlignment: Text.AlignRight
                                                text: planList.page.displayCurrencySymbol
                                                      + planList.page.displayPriceForPlanItem(planRow.modelData).toFixed(2)
                                                textFormat: Text.PlainText
                                                color: Theme.textColor
                                                font.pixelSize: planList.page.bodySize
                                                font.weight: Theme.strongFontWeight
                                            }

                                            Text {
                                                objectName: "storePlanOptionListPrice"
                                                Layout.alignment: Qt.AlignRight
                                                horizontalAlignment: Text.AlignRight
                                                visible: planList.page.hasBackendDiscountForPlanItem(planRow.modelData)
                                                text: planList.page.displayCurrencySymbol
                                                      + planList.page.originalPriceForPlanItem(planRow.modelData).toFixed(2)
                                                textFormat: Text.PlainText
                                                color: Theme.mutedTextColor
                                                font.pixelSize: planList.page.metaSize
                                                font.strikeout: true
                                            }
                                        }

                                        SelectionMark {
                                            objectName: "storePlanOptionMark"
                                            Layout.alignment: Qt.AlignVCenter
                                            checked: planRow.selected
                                        }
                                    }
                                }

                                MouseArea {
                                    id: planMouse
                                    objectName: "planMouse"
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: planList.page.selectPlanOption(planRow.modelData)
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "storePlanCardFrame"
                        anchors.fill: parent
                        radius: planList.page.cardRadius
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.dividerColor
                    }
                }

                Text {
                    objectName: "storePlanCapacity"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: text !== ""
                    text: planList.page.planCapacityLabel(planSection.modelData.plan)
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    color: Theme.textColor
                    font.pixelSize: planList.page.bodySize
                }
            }
        }
    }

    Text {
        objectName: "storeNoRefundNote"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        visible: planList.page.catalogPlanOptions.length > 0
        text: Translations.t("no_refund_short")
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: Theme.mutedTextColor
        font.pixelSize: planList.page.metaSize
    }

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: 8
    }
}
