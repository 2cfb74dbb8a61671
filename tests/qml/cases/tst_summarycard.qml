import QtQuick
import QtTest
import appclient

// The plan summary card: its arithmetic (traffic units, shares, the bar's
// colour, days to the reset on a fixed clock, dates on a UTC+8 clock in any
// local time zone), which rows it shows, and its two actions. The CTest run
// also repeats this file under two other local time zones.
TestCase {
    id: testCase
    name: "SummaryCard"
    width: 420
    height: 400
    visible: true
    when: windowShown

    readonly property real gib: 1073741824
    readonly property double now: 1735660800000

    Component {
        id: cardComponent
        SubscriptionSummaryCard { width: 400 }
    }

    SignalSpy { id: resetSpy; signalName: "resetTrafficRequested" }
    SignalSpy { id: emptySpy; signalName: "emptyActionRequested" }

    function init() {
        harness.resetStubs()
    }

    function createCard(properties) {
        const card = createTemporaryObject(cardComponent, testCase, properties || {})
        verify(card)
        card.clock = () => testCase.now
        resetSpy.target = card
        emptySpy.target = card
        resetSpy.clear()
        emptySpy.clear()
        return card
    }

    function part(card, name) {
        const found = findChild(card, name)
        verify(found, name)
        return found
    }

    function test_trafficText_data() {
        return [
            { tag: "zero", bytes: 0, text: "0 GB" },
            { tag: "negative", bytes: -5, text: "0 GB" },
            { tag: "bytes", bytes: 512, text: "512 B" },
            { tag: "one KB", bytes: 1024, text: "1.0 KB" },
            { tag: "a half rounds up", bytes: 1280, text: "1.3 KB" },
            { tag: "one and a half", bytes: 1536, text: "1.5 KB" },
            { tag: "unit before rounding", bytes: 1048575, text: "1024 KB" },
            { tag: "100 MB", bytes: 100 * 1048576, text: "100 MB" },
            { tag: "50 GB", bytes: 50 * 1073741824, text: "50.0 GB" },
            { tag: "99.96 GB", bytes: 99.96 * 1073741824, text: "100.0 GB" },
            { tag: "TB is the last unit", bytes: 2 * 1099511627776 * 1024, text: "2048 TB" },
        ]
    }

    function test_trafficText(data) {
        const card = createCard()
        compare(card.formatTrafficBytes(data.bytes, true), data.text)
    }

    function test_zeroWithoutTheGbRule() {
        compare(createCard().formatTrafficBytes(0, false), "0 B")
    }

    function test_shares_data() {
        return [
            { tag: "untouched", traffic: 100, used: 0, percent: 100, ratio: 0, bar: false },
            { tag: "34 of 100", traffic: 100, used: 34, percent: 65, ratio: 0.34, bar: true },
            { tag: "995 of 1000", traffic: 1000, used: 995, percent: 1, ratio: 0.995, bar: true },
            { tag: "one byte of 100 GiB", traffic: 100 * 1073741824, used: 1, percent: 99,
              ratio: 1 / (100 * 1073741824), bar: true },
            { tag: "all used", traffic: 1000, used: 1000, percent: 0, ratio: 1, bar: true },
            { tag: "more than all", traffic: 1000, used: 4000, percent: 0, ratio: 1, bar: true },
        ]
    }

    function test_shares(data) {
        const card = createCard({ subscriptionData: { tier: "vip", traffic: data.traffic,
                                                      download: data.used * 0.75, upload: data.used * 0.25 } })
        compare(card.trafficRemainingPercent, data.percent)
        fuzzyCompare(card.trafficUsageRatio, data.ratio, 1e-12)
        compare(part(card, "trafficRemainingText").text, data.percent + "% remaining")
        compare(part(card, "trafficBar").visible, data.bar)
    }

    function test_barColour_data() {
        return [
            { tag: "just below 0.6", ratio: 0.5999, colour: "accent" },
            { tag: "0.6", ratio: 0.6, colour: "#d97757" },
            { tag: "0.82", ratio: 0.82, colour: "#c15c4a" },
            { tag: "0.94", ratio: 0.94, colour: "#a9473a" },
            { tag: "full", ratio: 1, colour: "#a9473a" },
        ]
    }

    function test_barColour(data) {
        const card = createCard({ subscriptionData: { tier: "vip", traffic: 10000, download: data.ratio * 10000 } })
        verify(Qt.colorEqual(card.trafficProgressColor(), data.colour === "accent" ? Theme.accentColor
                                                                                  : data.colour))
    }

    function test_resetDays_data() {
        return [
            { tag: "1 ms ahead", offset: 1, days: 1, text: "Days until reset 1d" },
            { tag: "exactly one day", offset: 86400000, days: 1, text: "Days until reset 1d" },
            { tag: "a day and 1 ms", offset: 86400001, days: 2, text: "Days until reset 2d" },
            { tag: "in the past", offset: -5000, days: 0, text: "Days until reset 0d" },
            { tag: "no reset time", resetTime: 0, days: -1 },
        ]
    }

    function test_resetDays(data) {
        const card = createCard()
        card.subscriptionData = { tier: "vip", traffic: 100,
                                  reset_time: data.resetTime === undefined ? now + data.offset : data.resetTime }
        compare(card.resetDays, data.days)
        const text = part(card, "resetDaysText")
        compare(text.visible, data.days >= 0)
        if (data.text)
            compare(text.text, data.text)
    }

    // The wall clock of UTC+8, in every local time zone.
    function test_expiry_data() {
        return [
            { tag: "midnight in UTC+8", expire: 1735660800000, text: "Expires 2025-01-01 00:00 UTC+8" },
            { tag: "1 ms earlier", expire: 1735660799999, text: "Expires 2024-12-31 23:59 UTC+8" },
            { tag: "seconds are dropped", expire: 1735660859999, text: "Expires 2025-01-01 00:00 UTC+8" },
            { tag: "a leap day", expire: 1709136000000, text: "Expires 2024-02-29 00:00 UTC+8" },
            { tag: "no end", expire: 0, text: "Expires No expiration limit" },
            { tag: "no plan", record: {}, text: "Expires —" },
        ]
    }

    function test_expiry(data) {
        const card = createCard({ subscriptionData: data.record || { tier: "vip", expire_time: data.expire } })
        compare(part(card, "subscriptionExpiryText").text, data.text)
    }

    function test_timeZoneOfThisRun() {
        // Recorded so that each run of the file shows which zone it ran in.
        console.log("local UTC offset (minutes west):", new Date(now).getTimezoneOffset())
        compare(createCard().formatDate(now), "2025-01-01 00:00 UTC+8")
    }

    // Which rows show, for each kind of map and each configuration.
    function test_rows_data() {
        const withTraffic = { tier: "vip", traffic: 100 * gib, download: gib, reset_time: now + 86400000,
                              can_reset_traffic: true }
        const noTraffic = { tier: "vip", traffic: 0, reset_time: now + 86400000, can_reset_traffic: true }
        const menu = { showResetActionWithoutTraffic: true, showResetScheduleWithoutTraffic: false }
        return [
            { tag: "no plan", data: {}, config: {}, row: true, figures: "— / —", button: false, track: true,
              footer: true, remaining: "— remaining", days: false },
            { tag: "no plan with a reset time", data: { reset_time: now + 1 }, config: {}, row: true,
              button: false, track: true, footer: true, remaining: "— remaining", days: true },
            { tag: "plan with traffic", data: withTraffic, config: {}, row: true,
              figures: "1.0 GB / 100 GB", button: true, track: true, footer: true, remaining: "99% remaining",
              days: true },
            { tag: "plan without traffic, page", data: noTraffic, config: {}, row: false, button: false,
              track: false, footer: true, days: true },
            { tag: "plan without traffic, menu", data: noTraffic, config: menu, row: true, button: true,
              track: false, footer: false },
            { tag: "menu, no reset offered", data: Object.assign({}, noTraffic, { can_reset_traffic: false }),
              config: menu, row: false, button: false, track: false, footer: false },
            { tag: "signed out: no button", data: withTraffic, config: {}, signedOut: true, row: true,
              button: false, track: true, footer: true, days: true },
            { tag: "the text true is not true", data: Object.assign({}, withTraffic, { can_reset_traffic: "true" }),
              config: {}, row: true, button: false, track: true, footer: true, days: true },
            { tag: "the number 1 is not true", data: Object.assign({}, withTraffic, { can_reset_traffic: 1 }),
              config: {}, row: true, button: false, track: true, footer: true, days: true },
        ]
    }

    function test_rows(data) {
        const properties = Object.assign({ subscriptionData: data.data, isLoggedIn: !data.signedOut }, data.config)
        const card = createCard(properties)
        compare(part(card, "trafficRow").visible, data.row)
        compare(part(card, "resetTrafficButton").visible, data.button)
        compare(part(card, "trafficTrack").visible, data.track)
        compare(part(card, "trafficFooter").visible, data.footer)
        if (data.figures)
            compare(part(card, "trafficFigures").text, data.figures)
        if (data.remaining !== undefined)
            compare(part(card, "trafficRemainingText").text, data.remaining)
        if (data.footer) {
            // The share left shows with the track: with traffic data, or without a plan.
            compare(part(card, "trafficRemainingText").visible, data.track)
            compare(part(card, "resetDaysText").visible, !!data.days)
        }
        if (data.button) {
            mouseClick(part(card, "resetTrafficButton"))
            compare(resetSpy.count, 1)
        }
    }

    function test_badge_data() {
        return [
            { tag: "no plan", data: {}, label: "No Plan", emoji: false, crown: false, colour: "accent" },
            { tag: "tier text", data: { tier: "vip" }, label: "VIP", emoji: false, crown: true,
              colour: "accent" },
            { tag: "trial tier text", data: { tier: "vip_trial" }, label: "VIP Trial", crown: true,
              emoji: false, colour: "accent" },
            { tag: "free without emoji", data: { tier: "free" }, label: "Free", emoji: false, crown: false,
              colour: "accent" },
            { tag: "presentation", data: { tier: "vip", name: "Annual", subscribe_id: 7 },
              presentation: { label: "VIP Annual", emoji: "👑", color: { light: "#b7791f", dark: "#f6c453" } },
              label: "VIP Annual", emoji: true, crown: false, colour: "#b7791f", args: ["Annual", "7", "vip"] },
            { tag: "catalogue id text first", data: { tier: "vip", subscribe_id: 7, subscribe_id_string: "70" },
              presentation: {}, label: "VIP", emoji: false, crown: true, colour: "accent", args: ["", "70", "vip"] },
            { tag: "a light colour only, in dark mode", data: { tier: "vip" }, dark: true,
              presentation: { color: { light: "#b7791f" } }, label: "VIP", emoji: false, crown: true,
              colour: "accent" },
            { tag: "markup stays text", data: { tier: "vip" }, presentation: { label: "<b>Gold</b>" },
              label: "<b>Gold</b>", emoji: false, crown: true, colour: "accent" },
        ]
    }

    function test_badge(data) {
        Theme.darkMode = !!data.dark
        subscriptionPresentation.results = { plan: (name, id, tier, locale) => data.presentation || ({}) }
        const card = createCard({ subscriptionData: data.data })
        compare(part(card, "subscriptionPlanBadgeLabel").text, data.label)
        compare(part(card, "subscriptionPlanBadgeLabel").textFormat, Text.PlainText)
        compare(part(card, "subscriptionPlanBadgeEmoji").visible, data.emoji)
        compare(part(card, "subscriptionPlanBadgeFallbackIcon").visible, data.crown)
        verify(Qt.colorEqual(card.planColor, data.colour === "accent" ? Theme.accentColor : data.colour))
        if (data.args)
            compare(subscriptionPresentation.lastArgs("plan").slice(0, 3), data.args)
        verify(subscriptionPresentation.callCount("ensureLoaded") >= 1)
        Theme.darkMode = false
    }

    function test_badgeFollowsANewDocument() {
        let label = ""
        subscriptionPresentation.results = { plan: (name, id, tier, locale) => ({ label: label }) }
        const card = createCard({ subscriptionData: { tier: "vip" } })
        compare(card.planLabel, "VIP")
        label = "Gold"
        subscriptionPresentation.revision += 1
        compare(card.planLabel, "Gold")
    }

    function test_emptyAction_data() {
        return [
            { tag: "no plan, enabled: tap inside", data: {}, enabled: true, release: "inside", emitted: 1,
              hover: true },
            { tag: "no plan, enabled: release outside", data: {}, enabled: true, release: "outside",
              emitted: 0, hover: true },
            { tag: "no plan, not enabled", data: {}, enabled: false, release: "inside", emitted: 0,
              hover: false },
            { tag: "with a plan", data: { tier: "vip" }, enabled: true, release: "inside", emitted: 0,
              hover: false },
        ]
    }

    function test_emptyAction(data) {
        const card = createCard({ subscriptionData: data.data, emptyActionEnabled: data.enabled })
        mouseMove(card, 40, 20)
        if (data.hover)
            tryVerify(() => Qt.colorEqual(card.color, Theme.activeBackgroundColor))
        else
            verify(Qt.colorEqual(card.color, Theme.hoverBackgroundColor))
        mousePress(card, 40, 20)
        mouseRelease(card, data.release === "inside" ? 40 : card.width + 50, data.release === "inside" ? 20 : 300)
        compare(emptySpy.count, data.emitted)
    }
}
