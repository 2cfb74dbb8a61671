import QtQuick

// Turns a downward over-drag of a page's Flickable into a refresh request: an
// indicator whose arc grows with the pull, and refreshRequested() when the
// user lets go after having pulled at least the trigger distance during
// that drag. Takes no input of its own.
Item {
    id: pullToRefresh

    property var targetFlickable: null
    property bool refreshing: false
    property real minimumTriggerDistance: 72
    readonly property real triggerDistance: Math.max(minimumTriggerDistance, height / 6)
    readonly property real restingContentY: (targetFlickable && targetFlickable.originY !== undefined)
                                            ? targetFlickable.originY : 0
    readonly property real pullDistance: {
        if (!targetFlickable)
            return 0
        const contentY = targetFlickable.contentY !== undefined ? targetFlickable.contentY : 0
        return Math.max(0, restingContentY - contentY)
    }
    readonly property real progress: Math.min(1, pullDistance / triggerDistance)
    readonly property real indicatorTopOffset: 10 + progress * 28
    property bool pulledDuringDrag: false
    property bool triggerArmed: false

    signal refreshRequested()

    anchors.fill: parent
    z: 70
    visible: enabled && !refreshing && pullDistance > 2

    function configureTarget() {
        if (targetFlickable && targetFlickable.boundsBehavior !== undefined)
            targetFlickable.boundsBehavior = Flickable.DragOverBounds
    }

    function _targetDragging() {
        return !!(targetFlickable && targetFlickable.dragging)
    }

    function _draggingChanged() {
        if (!enabled || !targetFlickable) {
            pulledDuringDrag = false
            return
        }
        if (_targetDragging()) {
            pulledDuringDrag = pullDistance > 0
            triggerArmed = progress >= 1
            return
        }
        if (pulledDuringDrag && !refreshing && triggerArmed)
            refreshRequested()
        pulledDuringDrag = false
        triggerArmed = false
    }

    function _contentYChanged() {
        if (enabled && targetFlickable && _targetDragging()) {
            pulledDuringDrag = pullDistance > 0
            if (progress >= 1)
                triggerArmed = true
        }
        iconCanvas.requestPaint()
    }

    Component.onCompleted: configureTarget()
    onTargetFlickableChanged: Qt.callLater(configureTarget)
    onProgressChanged: iconCanvas.requestPaint()
    onRefreshingChanged: iconCanvas.requestPaint()

    Connections {
        target: pullToRefresh.targetFlickable
        ignoreUnknownSignals: true
        function onDraggingChanged() { pullToRefresh._draggingChanged() }
        function onContentYChanged() { pullToRefresh._contentYChanged() }
    }

    Item {
        id: indicator
        objectName: "pullToRefreshIndicator"
        width: 44
        height: 44
        anchors.horizontalCenter: parent.horizontalCenter
        y: pullToRefresh.indicatorTopOffset
        opacity: 0.45 + pullToRefresh.progress * 0.55
        scale: 0.90 + pullToRefresh.progress * 0.10

        // Follows the finger during a drag; settles afterwards.
        Behavior on y {
            enabled: !pullToRefresh._targetDragging()
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
        Behavior on opacity {
            NumberAnimation { duration: 120 }
        }
        Behavior on scale {
            NumberAnimation { duration: 120 }
        }

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 2
            radius: width / 2
            color: "#000000"
            opacity: Theme.darkMode ? 0.24 : 0.12
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.elevatedSurfaceColor
            border.width: 1
            border.color: Theme.hairlineColor
        }

        Canvas {
            id: iconCanvas
            objectName: "pullToRefreshCanvas"
            anchors.fill: parent
            antialiasing: true

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.clearRect(0, 0, width, height)
                const centerX = width / 2
                const centerY = height / 2
                const radius = Math.min(width, height) / 2 - 11
                const progress = pullToRefresh.progress
                ctx.lineWidth = 3
                ctx.lineCap = "round"

                ctx.globalAlpha = 0.58
                ctx.strokeStyle = Theme.dividerColor
                ctx.beginPath()
                ctx.arc(centerX, centerY, radius, 0, 2 * Math.PI, false)
                ctx.stroke()

                ctx.globalAlpha = 0.35 + progress * 0.65
                ctx.strokeStyle = Theme.accentColor
                ctx.beginPath()
                const start = -Math.PI / 2
                ctx.arc(centerX, centerY, radius, start,
                        start + 2 * Math.PI * Math.max(0.08, progress) * 0.94, false)
                ctx.stroke()
            }
        }
    }
}
