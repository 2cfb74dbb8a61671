import QtQuick
import QtQuick.Shapes

// The power hero of the connect page: a drifting glow, the round power button
// with its press pulse and hover growth, optionally a progress ring and a
// reconnect flash, and a status line. Shared by the plan card and the empty
// state, which name its parts by `partPrefix` ("" gives "powerButton",
// "empty" gives "emptyPowerButton") and decide what a press does.
//
// The glow moves only while the hero is on screen in a visible window: a
// client hidden in the tray must not keep the render loop busy.
Item {
    id: hero

    property string partPrefix: ""
    // The success palette while true, the accent palette while false.
    property bool displayedConnected: false
    property color accentSoftColor
    property color accentShadowColor
    property color successSoftColor
    property color successShadowColor
    property string statusText: ""
    // The plan card's status line is one line, 18 px below the cluster; the
    // empty state's wraps, 22 px below.
    property bool statusWraps: false
    property int statusGap: 18
    property bool pressEnabled: true
    property bool pointingCursor: true
    // The progress ring of the plan card.
    property bool showProgressRing: false
    property bool connectInProgress: false
    property bool disconnectInProgress: false
    readonly property bool reconnectInProgress: _reconnecting
    readonly property bool animationsAllowed: visible && Window.visibility !== Window.Hidden
                                              && Window.visibility !== Window.Minimized
    readonly property real sweepDeg: powerProgressRing.sweepDeg
    readonly property bool hovered: powerMouseArea.containsMouse

    property bool _reconnecting: false

    signal powerPressed()

    function partName(part) {
        return partPrefix === "" ? "power" + part : partPrefix + "Power" + part
    }

    function restartPulse() {
        powerPulse.restart()
    }

    // Plays the single sweep after a route switch, from its start.
    function startReconnectFlash() {
        reconnectFlashAnim.stop()
        reconnectFlashAnim.start()
    }

    function stopReconnectFlash() {
        if (!reconnectFlashAnim.running)
            return
        reconnectFlashAnim.stop()
        _reconnecting = false
    }

    // Where the cluster and the status line go. At its full height of 300
    // the cluster is centred with the status line below it. A shorter hero
    // (a small window) lifts the cluster and, if that is not enough, draws
    // it smaller, so that the status line stays whole where the page rests.
    // The status line may reach into the content's bottom margin.
    readonly property real contentHeight: Math.max(0, height - 16)
    readonly property real clusterRoom: contentHeight + 8 - statusGap - statusLine.implicitHeight
    readonly property real clusterScale: Math.max(0.6, Math.min(1, clusterRoom / 214))
    readonly property real clusterExtent: 214 * clusterScale
    readonly property real clusterTop: Math.max(0, Math.min((contentHeight - clusterExtent) / 2,
                                                             clusterRoom - clusterExtent))

    implicitHeight: 300

    // The glow.
    Item {
        id: haloGroup
        objectName: hero.partName("Halo")

        property real driftA: 0
        property real driftB: 0
        property real breathe: 0

        width: 252
        height: 252
        x: (hero.width - width) / 2
        // Centred on the cluster, and as much smaller.
        y: 8 + hero.clusterTop + hero.clusterExtent / 2 - height / 2
        scale: hero.clusterScale

        Rectangle {
            width: 230 + 10 * haloGroup.breathe
            height: width
            radius: width / 2
            anchors.centerIn: parent
            color: hero.displayedConnected ? Theme.successColor : Theme.accentColor
            opacity: hero.displayedConnected ? 0.14 : 0.10
        }
        Rectangle {
            x: 22 + 14 * haloGroup.driftA
            y: 34 - 8 * haloGroup.breathe
            width: 214
            height: 186
            radius: 93
            rotation: 18
            color: hero.displayedConnected ? hero.successSoftColor : hero.accentSoftColor
            opacity: 0.24
        }
        Rectangle {
            x: 16 - 18 * haloGroup.driftB
            y: 20 + 10 * haloGroup.driftA
            width: 196
            height: 220
            radius: 98
            rotation: -20
            color: hero.displayedConnected ? hero.successShadowColor : hero.accentShadowColor
            opacity: hero.displayedConnected ? 0.18 : 0.16
        }
        Rectangle {
            x: 32 - 10 * haloGroup.breathe
            y: 30 + 8 * haloGroup.driftB
            width: 188
            height: 188
            radius: 94
            color: hero.displayedConnected ? Theme.successColor : Theme.accentColor
            opacity: hero.displayedConnected ? 0.12 : 0.09
        }

        // Each loop resumes from where it stopped, so the glow does not jump.
        SequentialAnimation on driftA {
            objectName: hero.partName("DriftA")
            running: hero.animationsAllowed
            loops: Animation.Infinite
            NumberAnimation { to: 1; duration: 2200; easing.type: Easing.InOutSine }
            NumberAnimation { to: 0; duration: 2200; easing.type: Easing.InOutSine }
        }
        SequentialAnimation on driftB {
            running: hero.animationsAllowed
            loops: Animation.Infinite
            NumberAnimation { to: 1; duration: 2800; easing.type: Easing.InOutSine }
            NumberAnimation { to: 0; duration: 2800; easing.type: Easing.InOutSine }
        }
        SequentialAnimation on breathe {
            running: hero.animationsAllowed
            loops: Animation.Infinite
            NumberAnimation { to: 1; duration: 1800; easing.type: Easing.InOutSine }
            NumberAnimation { to: 0; duration: 1800; easing.type: Easing.InOutSine }
        }
    }

    Item {
        id: powerHeroContent
        objectName: hero.partName("HeroContent")
        anchors.fill: parent
        anchors.margins: 8

        Item {
            id: powerCluster
            objectName: hero.partName("Cluster")
            width: 214
            height: 214
            anchors.horizontalCenter: parent.horizontalCenter
            y: hero.clusterTop - (height - hero.clusterExtent) / 2
            scale: hero.clusterScale

            Rectangle {
                objectName: hero.partName("Corona")
                width: 200
                height: 200
                radius: 100
                anchors.centerIn: parent
                color: hero.displayedConnected ? hero.successSoftColor : hero.accentSoftColor
                opacity: 0.30
            }

            Shape {
                id: powerProgressRing
                objectName: hero.partName("ProgressRing")

                property real sweepDeg: 0

                width: 214
                height: 214
                anchors.centerIn: parent
                visible: hero.showProgressRing
                         && (hero.connectInProgress || hero.disconnectInProgress || hero.reconnectInProgress
                             || sweepDeg > 0)
                antialiasing: true
                layer.enabled: visible
                layer.samples: 4

                ShapePath {
                    strokeColor: Theme.successColor
                    strokeWidth: 4
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin

                    PathAngleArc {
                        centerX: 107
                        centerY: 107
                        radiusX: 102
                        radiusY: 102
                        startAngle: -90
                        sweepAngle: powerProgressRing.sweepDeg
                    }
                }
            }

            Item {
                id: powerButton
                objectName: hero.partName("Button")

                // The pulse dips to pulseScale, then returns by pulseReturn
                // (0 to 1) to the hover scale as it is at each frame, so that
                // a pointer leaving during the pulse is followed at once.
                property real pulseScale: 1
                property real pulseReturn: 1
                readonly property real hoverScale: powerMouseArea.containsMouse ? 1.08 : 1.0
                property real animatedHoverScale: hoverScale

                width: 132
                height: 132
                anchors.centerIn: parent
                scale: powerPulse.running
                       ? pulseScale + (animatedHoverScale - pulseScale) * pulseReturn
                       : animatedHoverScale

                Behavior on animatedHoverScale {
                    NumberAnimation { duration: 140; easing.type: Easing.OutBack }
                }

                // The button's face, so that the white shield stands 3:1
                // from it: the theme's accent (success while connected) in
                // the light theme, where the pale glow alone left it near
                // 2:1; a deepening of the glow in the dark theme.
                Rectangle {
                    objectName: hero.partName("Face")
                    anchors.fill: parent
                    radius: width / 2
                    color: Theme.darkMode ? Theme.appBackgroundColor
                                          : hero.displayedConnected ? Theme.successColor : Theme.accentColor
                    opacity: Theme.darkMode ? 0.3 : 1
                }
                Rectangle {
                    id: powerTapRing
                    objectName: hero.partName("TapRing")
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: hero.displayedConnected ? hero.successSoftColor : hero.accentSoftColor
                    opacity: 0
                    scale: 0.86
                }
                Rectangle {
                    id: powerTapFlash
                    objectName: hero.partName("TapFlash")
                    anchors.fill: parent
                    radius: width / 2
                    color: hero.displayedConnected ? hero.successSoftColor : hero.accentSoftColor
                    opacity: 0
                    scale: 0.78
                }
                AppIcon {
                    objectName: hero.partName("Icon")
                    width: 64
                    height: 64
                    anchors.centerIn: parent
                    source: "qrc:/icons/connect.svg"
                    tint: "white"
                }
                MouseArea {
                    id: powerMouseArea
                    objectName: hero.partName("MouseArea")
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: hero.pressEnabled
                    cursorShape: hero.pointingCursor && enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: hero.powerPressed()
                }
            }
        }

        Text {
            id: statusLine
            objectName: hero.partName("StatusText")
            y: hero.clusterTop + hero.clusterExtent + hero.statusGap
            anchors.left: parent.left
            anchors.right: parent.right
            text: hero.statusText
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: 18
            font.weight: Theme.emphasisFontWeight
            horizontalAlignment: Text.AlignHCenter
            wrapMode: hero.statusWraps ? Text.WordWrap : Text.NoWrap
            elide: hero.statusWraps ? Text.ElideNone : Text.ElideRight
        }
    }

    SequentialAnimation {
        id: powerPulse
        objectName: hero.partName("Pulse")

        ParallelAnimation {
            NumberAnimation { target: powerTapRing; property: "opacity"; from: 0.95; to: 0; duration: 620
                              easing.type: Easing.OutCubic }
            NumberAnimation { target: powerTapRing; property: "scale"; from: 0.78; to: 1.42; duration: 620
                              easing.type: Easing.OutCubic }
            SequentialAnimation {
                ScriptAction {
                    script: {
                        const current = powerButton.scale
                        powerButton.pulseReturn = 0
                        powerButton.pulseScale = current
                    }
                }
                NumberAnimation { target: powerButton; property: "pulseScale"; to: 0.92; duration: 90
                                  easing.type: Easing.OutCubic }
                NumberAnimation { target: powerButton; property: "pulseReturn"; from: 0; to: 1
                                  duration: 260; easing.type: Easing.OutBack }
            }
            SequentialAnimation {
                ParallelAnimation {
                    NumberAnimation { target: powerTapFlash; property: "opacity"; from: 0; to: 0.52
                                      duration: 80; easing.type: Easing.OutCubic }
                    NumberAnimation { target: powerTapFlash; property: "scale"; from: 0.78; to: 1.04
                                      duration: 120; easing.type: Easing.OutCubic }
                }
                ParallelAnimation {
                    NumberAnimation { target: powerTapFlash; property: "opacity"; to: 0; duration: 420
                                      easing.type: Easing.OutCubic }
                    NumberAnimation { target: powerTapFlash; property: "scale"; to: 1.22; duration: 420
                                      easing.type: Easing.OutCubic }
                }
            }
        }
        ScriptAction {
            script: {
                powerTapRing.opacity = 0
                powerTapRing.scale = 0.86
                powerTapFlash.opacity = 0
                powerTapFlash.scale = 0.78
            }
        }
    }

    // The ring during a start or a stop.
    SequentialAnimation {
        id: powerProgressAnim
        objectName: hero.partName("ProgressAnim")
        running: hero.showProgressRing && (hero.connectInProgress || hero.disconnectInProgress)
        loops: Animation.Infinite
        onRunningChanged: {
            // The ring disappears, unless the reconnect flash draws it.
            if (!running && !reconnectFlashAnim.running)
                powerProgressRing.sweepDeg = 0
        }

        ScriptAction { script: powerProgressRing.sweepDeg = 0 }
        NumberAnimation { target: powerProgressRing; property: "sweepDeg"; from: 0; to: 360; duration: 1500
                          easing.type: Easing.InOutCubic }
        PauseAnimation { duration: 200 }
    }

    // After a switch of the live route: one sweep while "Connecting..." shows,
    // then the arc draws back.
    SequentialAnimation {
        id: reconnectFlashAnim
        objectName: hero.partPrefix === "" ? "reconnectFlashAnim" : hero.partPrefix + "ReconnectFlashAnim"

        ScriptAction {
            script: {
                hero._reconnecting = true
                powerProgressRing.sweepDeg = 0
            }
        }
        NumberAnimation { target: powerProgressRing; property: "sweepDeg"; from: 0; to: 360; duration: 1500
                          easing.type: Easing.InOutCubic }
        ScriptAction { script: hero._reconnecting = false }
        NumberAnimation { target: powerProgressRing; property: "sweepDeg"; to: 0; duration: 180
                          easing.type: Easing.OutCubic }
    }
}
