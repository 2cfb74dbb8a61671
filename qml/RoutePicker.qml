import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The route picker over the connect page: automatic routing, the route
// groups as tabs, and the countries of the browsed group. What a click does
// is the page's (handleAutoRouteClick, handleCountryRowClick); this layer
// only shows the page's picker state. While the page switches the live route
// a blocker swallows every press, so a second click cannot cut the first
// request short.
Item {
    id: nodePickerPage
    objectName: "nodePickerPage"

    // The connect page whose picker state this layer shows.
    property Item page: null

    readonly property bool open: page ? page.nodePickerOpen : false

    // The tab strip: least scroll that shows the browsed group's tab.
    function ensureGroupVisible() {
        let tab = null
        for (let index = 0; index < routeGroupTabs.count; ++index) {
            const item = routeGroupTabs.itemAt(index)
            if (item && item.section === page.nodePickerGroup) {
                tab = item
                break
            }
        }
        if (!tab) {
            routeGroupTabsScroll.contentX = 0
            return
        }
        let target = routeGroupTabsScroll.contentX
        const viewWidth = routeGroupTabsScroll.width
        if (tab.x < target)
            target = tab.x
        else if (tab.x + tab.width > target + viewWidth)
            target = tab.width > viewWidth ? tab.x : tab.x + tab.width - viewWidth
        routeGroupTabsScroll.scrollTo(target)
    }

    function resetGroupView() {
        nodePickerList.positionViewAtBeginning()
        page.ensureNodePickerGroupVisible()
    }

    visible: open || opacity > 0
    enabled: open
    opacity: open ? 1 : 0
    x: open ? 0 : width * 0.08
    z: 30

    Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    Behavior on x { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

    Rectangle {
        anchors.fill: parent
        color: Theme.contentBackgroundColor
    }

    ColumnLayout {
        id: pickerColumn
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.bottomMargin: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12

            Button {
                id: nodePickerBackButton
                objectName: "nodePickerBackButton"
                Layout.preferredWidth: 46
                Layout.preferredHeight: 46
                flat: true
                padding: 0
                hoverEnabled: true
                onClicked: nodePickerPage.page.closeNodePicker()

                HoverHandler { cursorShape: Qt.PointingHandCursor }

                background: Rectangle {
                    radius: Theme.menuItemRadius
                    color: (nodePickerBackButton.pressed || nodePickerBackButton.hovered)
                           ? Theme.hoverBackgroundColor : "transparent"
                }
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        source: "qrc:/icons/arrow-left.svg"
                        tint: Theme.iconColor
                    }
                }
            }

            Text {
                objectName: "nodePickerTitle"
                Layout.fillWidth: true
                text: Translations.t("choose_country")
                textFormat: Text.PlainText
                color: Theme.textColor
                // A sub-title under the window's own 24 px title.
                font.pixelSize: 20
                font.weight: Theme.emphasisFontWeight
                elide: Text.ElideRight
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.dividerColor
        }

        Rectangle {
            id: autoRouteRow
            objectName: "autoRouteRow"

            readonly property bool isActive: service.isConnected && service.autoRoute
                && nodePickerPage.page.subscriptionMatchesConnected(
                       nodePickerPage.page.nodePickerSubscriptionUrl,
                       nodePickerPage.page.nodePickerSubscriptionId)

            Layout.fillWidth: true
            Layout.minimumHeight: Theme.menuItemHeight
            Layout.preferredHeight: Theme.menuItemHeight
            radius: Theme.menuItemRadius
            enabled: !nodePickerPage.page.connectionTransitionInProgress
            opacity: enabled ? 1 : 0.55
            color: isActive ? Theme.activeBackgroundColor
                            : autoRouteArea.containsMouse ? Theme.hoverBackgroundColor : "transparent"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 14

                AppIcon {
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                    Layout.alignment: Qt.AlignVCenter
                    source: "qrc:/icons/shuffle.svg"
                    tint: Theme.accentColor
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 2

                    Text {
                        objectName: "autoRouteTitle"
                        Layout.fillWidth: true
                        text: nodePickerPage.page.nodePickerFreeTier ? Translations.t("auto_free_route")
                                                                    : Translations.t("auto_route")
                        textFormat: Text.PlainText
                        color: autoRouteRow.isActive ? Theme.accentColor : Theme.textColor
                        font.pixelSize: 15
                        font.weight: Theme.emphasisFontWeight
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Translations.t("auto_route_subtitle")
                        textFormat: Text.PlainText
                        color: Theme.mutedTextColor
                        font.pixelSize: Theme.metaFontSize
                        elide: Text.ElideRight
                    }
                }

                AppIcon {
                    objectName: "autoRouteCheck"
                    visible: autoRouteRow.isActive
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    source: "qrc:/icons/check.svg"
                    tint: Theme.accentColor
                }
            }

            MouseArea {
                id: autoRouteArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: autoRouteRow.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: nodePickerPage.page.handleAutoRouteClick()
            }
        }

        Item {
            id: routeGroupTabsBar
            objectName: "routeGroupTabsBar"

            readonly property bool hasOverflow: routeGroupTabsRow.implicitWidth > width + 1
            readonly property int scrollButtonWidth: 44

            Layout.fillWidth: true
            Layout.preferredHeight: 44
            visible: nodePickerPage.page.nodePickerGroups.length > 0

            Flickable {
                id: routeGroupTabsScroll
                objectName: "routeGroupTabs"

                readonly property real maxContentX: Math.max(0, contentWidth - width)

                function scrollTo(value) {
                    contentX = Math.max(0, Math.min(maxContentX, value))
                }

                anchors.fill: parent
                anchors.leftMargin: routeGroupTabsBar.hasOverflow ? routeGroupTabsBar.scrollButtonWidth + 6 : 0
                anchors.rightMargin: routeGroupTabsBar.hasOverflow ? routeGroupTabsBar.scrollButtonWidth + 6 : 0
                clip: true
                contentWidth: routeGroupTabsRow.implicitWidth
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AlwaysOff }
                onWidthChanged: Qt.callLater(nodePickerPage.page.ensureNodePickerGroupVisible)

                // A vertical wheel turn or touchpad swipe scrolls the strip
                // sideways, and nothing below it.
                WheelHandler {
                    objectName: "routeGroupTabsWheel"
                    enabled: routeGroupTabsScroll.contentWidth > routeGroupTabsScroll.width
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    onWheel: function(event) {
                        const amount = event.pixelDelta.x !== 0 ? event.pixelDelta.x
                                     : event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                     : event.angleDelta.x !== 0 ? event.angleDelta.x / 2
                                     : event.angleDelta.y / 2
                        routeGroupTabsScroll.scrollTo(routeGroupTabsScroll.contentX - amount)
                        event.accepted = true
                    }
                }

                Row {
                    id: routeGroupTabsRow
                    objectName: "routeGroupTabsRow"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    onImplicitWidthChanged: Qt.callLater(nodePickerPage.page.ensureNodePickerGroupVisible)

                    Repeater {
                        id: routeGroupTabs
                        objectName: "routeGroupTabsRepeater"
                        model: nodePickerPage.page.nodePickerGroups
                        onCountChanged: Qt.callLater(nodePickerPage.page.ensureNodePickerGroupVisible)

                        delegate: Button {
                            id: routeGroupTab

                            required property var modelData
                            readonly property string section: String(modelData.section || "")
                            readonly property bool selected: section === nodePickerPage.page.nodePickerGroup
                            readonly property bool accentedGroup: section !== "standard"
                            readonly property var presentation:
                                nodePickerPage.page.routeGroupPresentation(modelData)
                            readonly property string emoji: String(presentation.emoji || "")

                            objectName: "routeGroupTab-" + section
                            implicitWidth: tabContent.implicitWidth + 32
                            height: 42
                            leftPadding: 16
                            rightPadding: 16
                            hoverEnabled: true
                            onClicked: nodePickerPage.page.nodePickerGroup = section
                            onVisualFocusChanged: {
                                // Keyboard focus only: a press must not move the
                                // content under a drag about to start.
                                if (visualFocus)
                                    routeGroupTabsScroll.scrollTo(
                                        x - Math.max(0, routeGroupTabsScroll.width - width) / 2)
                            }

                            HoverHandler {
                                cursorShape: routeGroupTab.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                            }

                            background: Rectangle {
                                radius: Theme.menuItemRadius
                                color: routeGroupTab.selected ? Theme.activeBackgroundColor
                                       : (routeGroupTab.pressed || routeGroupTab.hovered)
                                         ? Theme.hoverBackgroundColor : "transparent"
                            }

                            contentItem: Row {
                                id: tabContent
                                spacing: 8

                                AppIcon {
                                    objectName: "routeGroupTabIcon"
                                    visible: routeGroupTab.emoji === ""
                                    width: 18
                                    height: 18
                                    anchors.verticalCenter: parent.verticalCenter
                                    source: routeGroupTab.section === "vip" ? "qrc:/icons/crown.svg"
                                            : routeGroupTab.section === "group:res" ? "qrc:/icons/home.svg"
                                            : "qrc:/icons/globe.svg"
                                    tint: Theme.presentationColor(routeGroupTab.presentation,
                                              routeGroupTab.accentedGroup ? Theme.accentColor
                                                                          : Theme.mutedTextColor)
                                }
                                EmojiIcon {
                                    objectName: "routeGroupTabEmoji"
                                    visible: routeGroupTab.emoji !== ""
                                    width: 22
                                    height: 22
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: routeGroupTab.emoji
                                    font.pixelSize: 18
                                    color: Theme.textColor
                                }
                                Text {
                                    objectName: "routeGroupTabLabel"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: nodePickerPage.page.routeGroupLabel(routeGroupTab.modelData)
                                    textFormat: Text.PlainText
                                    color: Theme.presentationColor(routeGroupTab.presentation,
                                               routeGroupTab.accentedGroup ? Theme.accentColor
                                                                           : Theme.textColor)
                                    font.pixelSize: 15
                                    font.weight: Theme.emphasisFontWeight
                                }
                            }
                        }
                    }
                }
            }

            // A tab cut by an edge of the strip fades out there, so that it
            // reads as more to scroll to rather than as a broken tab.
            Repeater {
                model: 2

                delegate: Rectangle {
                    id: tabsFade

                    required property int index
                    readonly property bool atEnd: index === 1
                    readonly property color fadeColor: Theme.contentBackgroundColor

                    objectName: atEnd ? "routeGroupTabsFadeEnd" : "routeGroupTabsFadeStart"
                    x: tabsFade.atEnd ? routeGroupTabsScroll.x + routeGroupTabsScroll.width - width : routeGroupTabsScroll.x
                    y: routeGroupTabsScroll.y
                    width: 32
                    height: routeGroupTabsScroll.height
                    visible: routeGroupTabsBar.hasOverflow
                             && (tabsFade.atEnd ? routeGroupTabsScroll.contentX < routeGroupTabsScroll.maxContentX - 1
                                       : routeGroupTabsScroll.contentX > 1)
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop {
                            position: 0
                            color: Qt.rgba(tabsFade.fadeColor.r, tabsFade.fadeColor.g, tabsFade.fadeColor.b,
                                           tabsFade.atEnd ? 0 : 1)
                        }
                        GradientStop {
                            position: 1
                            color: Qt.rgba(tabsFade.fadeColor.r, tabsFade.fadeColor.g, tabsFade.fadeColor.b,
                                           tabsFade.atEnd ? 1 : 0)
                        }
                    }
                }
            }

            Repeater {
                model: 2

                delegate: Button {
                    id: scrollButton

                    required property int index
                    readonly property bool forward: index === 1

                    objectName: forward ? "routeGroupsNext" : "routeGroupsPrevious"
                    x: forward ? routeGroupTabsBar.width - width : 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: routeGroupTabsBar.scrollButtonWidth
                    height: 42
                    padding: 0
                    flat: true
                    visible: routeGroupTabsBar.hasOverflow
                    enabled: forward ? routeGroupTabsScroll.contentX < routeGroupTabsScroll.contentWidth
                                         - routeGroupTabsScroll.width - 1
                                     : routeGroupTabsScroll.contentX > 1
                    hoverEnabled: enabled
                    focusPolicy: Qt.TabFocus
                    onClicked: {
                        routeGroupTabsScroll.cancelFlick()
                        const step = Math.max(80, routeGroupTabsScroll.width * 0.75)
                        routeGroupTabsScroll.scrollTo(routeGroupTabsScroll.contentX + (forward ? step : -step))
                    }

                    HoverHandler {
                        cursorShape: scrollButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    background: Rectangle {
                        radius: Theme.menuItemRadius
                        color: scrollButton.enabled && (scrollButton.pressed || scrollButton.hovered
                                                        || scrollButton.visualFocus)
                               ? Theme.hoverBackgroundColor : "transparent"
                    }
                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            rotation: scrollButton.forward ? 0 : 180
                            source: "qrc:/icons/chevron-right.svg"
                            tint: scrollButton.enabled ? Theme.accentColor : Theme.iconDisabledColor
                        }
                    }
                }
            }
        }

        ListView {
            id: nodePickerList
            objectName: "routeCountryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: nodePickerPage.page.nodePickerVisibleNodes
            spacing: 4
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            // In the page's right margin, beside the rows rather than over them.
            ScrollBar.vertical: AppScrollBar {
                objectName: "routeCountryScrollBar"
                parent: nodePickerPage
                x: nodePickerList.x + nodePickerList.width + 1
                y: pickerColumn.y + nodePickerList.y
                height: nodePickerList.height
            }

            delegate: Rectangle {
                id: nodePickerRow

                required property var modelData
                readonly property bool pickerSubscriptionActive: service.isConnected
                    && nodePickerPage.page.subscriptionMatchesConnected(
                           nodePickerPage.page.nodePickerSubscriptionUrl,
                           nodePickerPage.page.nodePickerSubscriptionId)
                readonly property string activeCluster: pickerSubscriptionActive
                    ? String((subscribeHandler.routeGroupForTag(service.selectedProxy) || {}).clusterKey || "")
                    : ""
                readonly property string nodeFlagIcon:
                    String(subscribeHandler.clusterFlagIconPath(String(modelData.name || "")) || "")
                readonly property bool hasNodeFlag: nodeFlagIcon !== ""
                readonly property bool routeEnabled: modelData.enabled !== false
                readonly property bool isActiveNode: pickerSubscriptionActive && !service.autoRoute
                                                     && activeCluster === String(modelData.name || "")
                readonly property string displayName: {
                    const name = subscribeHandler.clusterDisplayName(String(modelData.name || ""),
                                                                     Translations.currentLanguage)
                    return name ? String(name) : Translations.t("node")
                }

                objectName: "nodePickerRow-" + String(modelData.name || "")
                width: ListView.view.width
                height: Theme.menuItemHeight
                radius: Theme.menuItemRadius
                enabled: !nodePickerPage.page.connectionTransitionInProgress
                opacity: enabled ? 1 : 0.55
                color: isActiveNode ? Theme.activeBackgroundColor
                                    : nodePickerMouseArea.containsMouse ? Theme.hoverBackgroundColor
                                                                        : "transparent"

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    spacing: 14
                    opacity: nodePickerRow.routeEnabled ? 1 : 0.46

                    Item {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        Layout.alignment: Qt.AlignVCenter

                        AppIcon {
                            objectName: "nodeGlobeIcon"
                            anchors.fill: parent
                            visible: !nodePickerRow.hasNodeFlag
                            source: "qrc:/icons/globe.svg"
                            tint: !nodePickerRow.routeEnabled ? Theme.iconDisabledColor
                                  : nodePickerRow.isActiveNode ? Theme.accentColor : Theme.iconColor
                        }
                        FramedFlag {
                            objectName: "nodeFlag"
                            anchors.centerIn: parent
                            visible: nodePickerRow.hasNodeFlag
                            width: 22
                            height: 16
                            source: nodePickerRow.nodeFlagIcon
                            decodeSize: Qt.size(88, 66)
                        }
                    }

                    Text {
                        objectName: "nodeName"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        text: nodePickerRow.displayName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.weight: nodePickerRow.isActiveNode ? Theme.emphasisFontWeight
                                                                : Theme.bodyFontWeight
                        color: !nodePickerRow.routeEnabled ? Theme.subtleTextColor
                               : nodePickerRow.isActiveNode ? Theme.accentColor : Theme.textColor
                    }

                    AppIcon {
                        objectName: "nodeCheck"
                        visible: nodePickerRow.isActiveNode
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        source: "qrc:/icons/check.svg"
                        tint: Theme.accentColor
                    }
                    // A row selects a route and leads nowhere: no chevron,
                    // only the lock of a route the plan does not include.
                    AppIcon {
                        objectName: "nodeTrailingIcon"
                        visible: !nodePickerRow.isActiveNode && !nodePickerRow.routeEnabled
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        source: "qrc:/icons/lock.svg"
                        tint: Theme.iconDisabledColor
                    }
                }

                MouseArea {
                    id: nodePickerMouseArea
                    objectName: "nodePickerMouseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: nodePickerRow.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: nodePickerPage.page.handleCountryRowClick(nodePickerRow.modelData)
                }
            }
        }
    }

    // Swallows every press while the live route is being switched. Hidden,
    // not just disabled, at other times: a visible mouse area would put its
    // own arrow cursor over the rows.
    MouseArea {
        objectName: "routeSwitchInputBlocker"
        anchors.fill: parent
        z: 100
        visible: nodePickerPage.page.routeSwitchInProgress
        enabled: visible
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
    }
}
