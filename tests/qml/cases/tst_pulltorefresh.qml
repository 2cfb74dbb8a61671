import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "PullToRefresh"
    width: 400
    height: 600
    visible: true
    when: windowShown

    // Stands in for a Flickable: the widget reads only these.
    QtObject {
        id: fake
        property real originY: 0
        property real contentY: 0
        property bool dragging: false
        property int boundsBehavior: Flickable.StopAtBounds
    }

    Item {
        id: page
        width: 400
        height: 300

        PullToRefresh {
            id: pull
            targetFlickable: fake
        }
    }

    SignalSpy {
        id: requests
        target: pull
        signalName: "refreshRequested"
    }

    function init() {
        pull.enabled = true
        pull.refreshing = false
        pull.targetFlickable = fake
        page.height = 300
        fake.dragging = false
        fake.contentY = 0
        fake.originY = 0
        pull.pulledDuringDrag = false
        pull.triggerArmed = false
        requests.clear()
    }

    function test_configuresTarget() {
        tryCompare(fake, "boundsBehavior", Flickable.DragOverBounds)
    }

    function test_triggerDistance_data() {
        return [
            { tag: "short page", height: 300, expected: 72 },
            { tag: "432 px", height: 432, expected: 72 },
            { tag: "tall page", height: 900, expected: 150 }
        ]
    }

    function test_triggerDistance(data) {
        page.height = data.height
        compare(pull.triggerDistance, data.expected)
    }

    // Steps: "down" begins a drag, "up" ends it, a number moves the content
    // to that pull (negative: pushed up), "off"/"on" switch the widget,
    // "busy" starts a refresh.
    function test_dragSequence_data() {
        return [
            { tag: "nine tenths of the distance", steps: ["down", 30, 64.8, "up"], requests: 0 },
            { tag: "beyond, then back to half", steps: ["down", 80, 36, "up"], requests: 1 },
            { tag: "exactly the distance", steps: ["down", 72, "up"], requests: 1 },
            { tag: "beyond, back to rest", steps: ["down", 80, 0, "up"], requests: 0 },
            { tag: "beyond, rest, a little again", steps: ["down", 80, 0, 5, "up"], requests: 1 },
            { tag: "beyond, pushed up past rest", steps: ["down", 80, -20, "up"], requests: 0 },
            { tag: "released while refreshing", steps: ["down", 80, "busy", "up"], requests: 0 },
            { tag: "drag begins still pulled", steps: [90, "down", 50, "up"], requests: 1 },
            { tag: "upwards only", steps: ["down", -40, -200, "up"], requests: 0 },
            { tag: "disabled throughout", steps: ["off", "down", 100, "up"], requests: 0 },
            { tag: "disabled at release", steps: ["down", 100, "off", "up"], requests: 0 },
            { tag: "two drags, one request each", steps: ["down", 100, "up", "down", 100, "up"], requests: 2 },
            { tag: "content moving without a drag", steps: [100, 0], requests: 0 }
        ]
    }

    function test_dragSequence(data) {
        for (const step of data.steps) {
            if (step === "down")
                fake.dragging = true
            else if (step === "up")
                fake.dragging = false
            else if (step === "off")
                pull.enabled = false
            else if (step === "busy")
                pull.refreshing = true
            else
                fake.contentY = -step
        }
        compare(requests.count, data.requests)
        verify(!pull.pulledDuringDrag)
    }

    function test_flagsAfterRefreshingRelease() {
        fake.dragging = true
        fake.contentY = -100
        verify(pull.triggerArmed && pull.pulledDuringDrag)
        pull.refreshing = true
        fake.dragging = false
        verify(!pull.triggerArmed)
        verify(!pull.pulledDuringDrag)
    }

    // A drag ending while disabled leaves the arming; the next enabled drag
    // sets it afresh.
    function test_disabledReleaseKeepsArming() {
        fake.dragging = true
        fake.contentY = -100
        verify(pull.triggerArmed)
        pull.enabled = false
        fake.dragging = false
        verify(pull.triggerArmed)
        verify(!pull.pulledDuringDrag)
        pull.enabled = true
        fake.contentY = 0
        fake.dragging = true
        verify(!pull.triggerArmed)
    }

    function test_visibility_data() {
        return [
            { tag: "at rest", pull: 0, visible: false },
            { tag: "2 px", pull: 2, visible: false },
            { tag: "3 px", pull: 3, visible: true },
            { tag: "pushed up", pull: -50, visible: false },
            { tag: "3 px while refreshing", pull: 3, refreshing: true, visible: false },
            { tag: "3 px disabled", pull: 3, enabled: false, visible: false }
        ]
    }

    function test_visibility(data) {
        pull.refreshing = !!data.refreshing
        pull.enabled = data.enabled !== false
        fake.contentY = -data.pull
        compare(pull.visible, data.visible)
    }

    function test_indicatorFollowsProgress() {
        const indicator = findChild(pull, "pullToRefreshIndicator")
        fake.dragging = true
        fake.contentY = -36
        compare(pull.progress, 0.5)
        compare(pull.indicatorTopOffset, 24)
        // During a drag the indicator follows at once.
        compare(indicator.y, 24)
        fake.contentY = -200
        compare(pull.progress, 1)
        compare(indicator.y, 38)
        fake.dragging = false
        fake.contentY = 0
        tryCompare(indicator, "y", 10)
    }

    function test_originIsTheRestingPosition() {
        fake.originY = 40
        fake.contentY = 40
        compare(pull.pullDistance, 0)
        fake.contentY = 10
        compare(pull.pullDistance, 30)
    }

    function test_targetWithoutFlickableProperties() {
        const plain = Qt.createQmlObject("import QtQuick; QtObject {}", testCase)
        pull.targetFlickable = plain
        compare(pull.pullDistance, 0)
        compare(pull.restingContentY, 0)
        verify(!pull.visible)
        pull.targetFlickable = null
        compare(pull.pullDistance, 0)
        plain.destroy()
    }

    // Several changes of the target within one pass configure only the last.
    Component {
        id: flickableComponent
        Flickable { width: 100; height: 100; contentHeight: 400 }
    }

    function test_retargetConfiguresOnce() {
        const first = createTemporaryObject(flickableComponent, page)
        const second = createTemporaryObject(flickableComponent, page)
        pull.targetFlickable = first
        pull.targetFlickable = second
        compare(second.boundsBehavior, Flickable.DragAndOvershootBounds)
        tryCompare(second, "boundsBehavior", Flickable.DragOverBounds)
        // The widget follows the new target's signals.
        second.contentY = -10
        compare(pull.pullDistance, 10)
    }
}
