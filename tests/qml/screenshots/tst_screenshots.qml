import QtQuick
import QtTest
import appclient
import "../fixtures"
import "qrc:/appclient/WebContent.js" as WebContent

// Screenshots of every page and dialog of the window for a person to look
// at: each scene of `scenes` in the three languages, both themes, at the
// smallest window and a large one (scripts/screenshots.sh runs it and names
// the folder). A scene is a name and a function that brings the window,
// made ready and signed in, to that state through the stand-ins of the back
// end; it returns the popup it opened, if any, so that the shot waits for
// it. A new page or dialog is one more entry.
TestCase {
    id: testCase
    name: "Screenshots"
    when: windowShown

    Component {
        id: mainComponent
        Main {}
    }

    StoreFixture { id: storeFixture }
    ConnectFixture { id: connectFixture }

    // The smallest window the client allows, and the largest.
    readonly property var sizes: ({ small: Qt.size(360, 560), large: Qt.size(480, 900) })
    // File names say zh-CN and zh-TW; the interface knows them as zh and zh-Hant.
    readonly property var languages: ({ "en": "en", "zh-CN": "zh", "zh-TW": "zh-Hant" })

    readonly property var scenes: ({
        // Sign-in screens.
        login: function(win, main) {
            signOut()
            main.showLoginPage()
        },
        loginError: function(win, main) {
            signOut()
            main.showLoginPage()
            const view = child(main, "loginView")
            child(view, "emailField").text = "ann.lee@example.com"
            child(view, "passwordField").text = "secret"
            auth.loginFailed("Incorrect password")
        },
        loginPhone: function(win, main) {
            signOut()
            auth.phoneRegistrationEnabled = true
            main.showLoginPage()
            child(main, "loginView").switchLoginMode("phone")
        },
        registerContact: function(win, main) {
            signOut()
            auth.phoneRegistrationEnabled = true
            main.showRegisterPage()
        },
        registerCode: function(win, main) {
            signOut()
            main.showRegisterPage()
            const view = child(main, "registerView")
            view.pendingEmail = "ann@example.com"
            auth.registrationState = 2
            view.resendCooldown = 42
        },
        registerPassword: function(win, main) {
            signOut()
            main.showRegisterPage()
            const view = child(main, "registerView")
            auth.registrationState = 4
            child(view, "passwordField").text = "abcdefgh"
            child(view, "confirmPasswordField").text = "abc"
        },
        resetContact: function(win, main) {
            signOut()
            main.showResetPasswordPage("email")
        },
        resetCode: function(win, main) {
            signOut()
            main.showResetPasswordPage("email")
            child(main, "resetPasswordView").pendingEmail = "ann@example.com"
            auth.passwordResetState = 2
        },
        resetPassword: function(win, main) {
            signOut()
            main.showResetPasswordPage("email")
            auth.passwordResetState = 4
        },
        resetSuccess: function(win, main) {
            signOut()
            main.showResetPasswordPage("email")
            auth.passwordResetState = 6
        },
        // The side menu, signed in and out.
        menu: function(win, main) {
            main.showMenuPage()
        },
        menuSignedOut: function(win, main) {
            signOut()
            main.clearAuthPage()
            main.showMenuPage()
        },
        // The sections.
        // The connect page: a plan at rest, connecting and connected, its
        // route picker, prompts and toasts, and the page without a plan.
        connect: function(win, main) {
            offerPlan()
            showSection(main, 0)
        },
        connectConnecting: function(win, main) {
            offerPlan()
            service.isConnecting = true
            service.connectionTransitionActive = true
            showSection(main, 0)
        },
        connectConnected: function(win, main) {
            connectFixture.connectTo(offerPlan(), "JP-01 VIP")
            showSection(main, 0)
        },
        connectEmpty: function(win, main) {
            connectFixture.useSubscriptions([])
            showSection(main, 0)
        },
        connectLoading: function(win, main) {
            subscribeHandler.isLoading = true
            showSection(main, 0)
        },
        routePicker: function(win, main) {
            const plan = offerPlan()
            connectFixture.connectTo(plan, "JP-01 VIP")
            showSection(main, 0)
            child(main, "subscriptionsPage").openNodePicker(0, plan.url)
            tryCompare(child(main, "nodePickerPage"), "x", 0)
        },
        connectPrompt: function(win, main) {
            offerPlan()
            showSection(main, 0)
            child(main, "subscriptionsPage").showVipUpgradePrompt()
            return child(main, "vipUpgradeDialog")
        },
        elevation: function(win, main) {
            const plan = offerPlan()
            showSection(main, 0)
            service.hasPrivileges = false
            appConfig.tunEnabled = true
            child(main, "subscriptionsPage").connectWithPrivilegeCheck(plan.url, function() {})
            return child(main, "elevationDialog")
        },
        elevationRefused: function(win, main) {
            const plan = offerPlan()
            showSection(main, 0)
            service.hasPrivileges = false
            appConfig.tunEnabled = true
            service.results = { requestPrivilegesWithPassword: false }
            const page = child(main, "subscriptionsPage")
            page.connectWithPrivilegeCheck(plan.url, function() {})
            const dialog = child(main, "elevationDialog")
            tryCompare(dialog, "opened", true)
            child(dialog, "passwordField").text = "hunter2"
            page.submitElevation()
            return dialog
        },
        // While sudo checks the password.
        elevationChecking: function(win, main) {
            const plan = offerPlan()
            showSection(main, 0)
            service.hasPrivileges = false
            appConfig.tunEnabled = true
            child(main, "subscriptionsPage").connectWithPrivilegeCheck(plan.url, function() {})
            const dialog = child(main, "elevationDialog")
            tryCompare(dialog, "opened", true)
            child(dialog, "passwordField").text = "hunter2"
            dialog.requestRunning = true
            return dialog
        },
        elevationUnavailable: function(win, main) {
            return showElevationUnavailable(win, main, "sudo_not_installed")
        },
        elevationUnavailableSetcap: function(win, main) {
            return showElevationUnavailable(win, main, "setcap_not_installed")
        },
        elevationNotInstalled: function(win, main) {
            return showElevationUnavailable(win, main, "client_not_installed")
        },
        // The right password of an account that sudo does not serve.
        elevationNotPermitted: function(win, main) {
            const plan = offerPlan()
            showSection(main, 0)
            service.hasPrivileges = false
            appConfig.tunEnabled = true
            service.results = { requestPrivilegesWithPassword: false }
            service.privilegeRequestFailure = "sudo_not_permitted"
            const page = child(main, "subscriptionsPage")
            page.connectWithPrivilegeCheck(plan.url, function() {})
            const dialog = child(main, "elevationDialog")
            tryCompare(dialog, "opened", true)
            child(dialog, "passwordField").text = "hunter2"
            page.submitElevation()
            return child(win, "messageDialog")
        },
        flashSuccess: function(win, main) {
            offerPlan()
            showSection(main, 0)
            child(main, "subscriptionsPage").showClaimFlash(true, Translations.t("free_plan_claimed_title"),
                                                            Translations.t("free_plan_claimed_message"))
        },
        flashError: function(win, main) {
            offerPlan()
            showSection(main, 0)
            const page = child(main, "subscriptionsPage")
            page.showClaimFlash(false, Translations.t("free_plan_claim_unavailable_title"),
                                page.formatClaimRemaining(5400))
        },
        startup: function(win, main) {
            auth.isInitializing = true
        },
        store: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
        },
        storeNoRefund: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            child(main, "storePage").selectPlanOption({ subscribe_id: 1, quantity: 3 })
            return child(main, "noRefundDialog")
        },
        storeCheckout: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            const page = child(main, "storePage")
            page.selectPlanOption({ subscribe_id: 1, quantity: 3 })
            page.proceedAfterNoRefundConfirmation()
            return child(page, "purchaseDrawer")
        },
        storeCheckoutFee: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            const page = child(main, "storePage")
            page.selectPlanOption({ subscribe_id: 1, quantity: 1 })
            page.proceedAfterNoRefundConfirmation()
            const drawer = child(page, "purchaseDrawer")
            drawer.paymentSelected(1)
            return drawer
        },
        storeCheckoutDisabled: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            const page = child(main, "storePage")
            page.selectPlanOption({ subscribe_id: 1, quantity: 3 })
            storeFixture.answer("preCreateOrder", () => false)
            page.proceedAfterNoRefundConfirmation()
            return child(page, "purchaseDrawer")
        },
        storePaymentNoBrowser: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            const page = child(main, "storePage")
            page.paymentOrderNo = "202600000001"
            page.paymentLinkToCopy = "https://pay.korvanta-example.com/checkout/202600000001?token=8f2c"
            page.showPaymentOverlay("waiting", "")
        },
        linkOpenFailure: function(win, main) {
            showSection(main, 2)
            return WebContent.showLinkOpenFailure(
                "https://chat.korvanta-example.com/chat/embed/?website_id=7&user_email=a@example.com",
                win.contentItem)
        },
        storePayment: function(win, main) {
            offerCatalogue()
            showSection(main, 1)
            const page = child(main, "storePage")
            page.paymentOrderNo = "202600000001"
            page.showPaymentOverlay("waiting", "")
        },
        support: function(win, main) { showSection(main, 2) },
        rewards: function(win, main) {
            offerCatalogue()
            showSection(main, 3)
        },
        rewardsRedeem: function(win, main) {
            offerCatalogue()
            showSection(main, 3)
            const page = child(main, "rewardPage")
            page.redeemSelectedPlan()
            return child(page, "redeemCheckoutDrawer")
        },
        settings: function(win, main) { showSection(main, 4) },
        settingsEnd: function(win, main) {
            showSection(main, 4)
            scrollToEnd(child(main, "settingsScroll"))
        },
        announcements: function(win, main) {
            offerAnnouncements("page", 4)
            showSection(main, 5)
        },
        announcementsEmpty: function(win, main) {
            announcement.hasFetchedPageAnnouncements = true
            showSection(main, 5)
        },
        website: function(win, main) {
            const site = "https://www.korvanta-example-official-site.com/download/"
            versionChecker.updateUrl = site
            offerUpdate()
            qrCode.imageDataUrl = harness.qrCodeImageDataUrl(site)
            showSection(main, 6)
        },
        // Dialogs of the window and of its pages.
        uploadLogsDialog: function(win, main) {
            showSection(main, 4)
            child(main, "uploadLogsButton").clicked()
            return child(main, "uploadLogsDialog")
        },
        aboutDialog: function(win, main) {
            main.showMenuPage()
            // Made the first time the menu asks for it.
            child(win, "menuPage").aboutRequested()
            return child(main, "aboutDialog")
        },
        messageDialog: function(win, main) {
            offerPlan()
            win.showMessage(Translations.t("upload_logs_title"), Translations.t("upload_logs_success"))
            return child(win, "messageDialog")
        },
        tooManyRoutes: function(win, main) {
            offerPlan()
            main.showServiceConnectionFailure("subscription_too_many_routes:34198")
            return child(win, "messageDialog")
        },
        announcementDialog: function(win, main) {
            offerPlan()
            offerAnnouncements("popup", 1)
            win.openAnnouncementDialog(true)
            return child(win, "announcementDialog")
        },
        appUpdateDialog: function(win, main) {
            offerPlan()
            offerUpdate()
            const dialog = child(win, "appUpdateDialog")
            dialog.showUpdate()
            return dialog
        },
        appUpdateDownloading: function(win, main) {
            offerPlan()
            offerUpdate()
            appUpdater.state = "downloading"
            appUpdater.progress = 0.42
            const dialog = child(win, "appUpdateDialog")
            dialog.showUpdate()
            return dialog
        },
        closeChoice: function(win, main) {
            win.openCloseChoiceOverlay()
            return child(win, "closeChoiceOverlay")
        },
        updateRequired: function(win, main) {
            versionChecker.minimumVersion = "2.0.0"
            versionChecker.updateUrl = "https://www.korvanta-example-official-site.com/download/"
            versionChecker.updateRequired = true
            versionChecker.canUseApp = false
        }
    })

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(root, name) {
        const found = findChild(root, name) || (root.contentItem && findChild(root.contentItem, name))
        verify(found, name)
        return found
    }

    // TUN mode asked for where no password can be asked for, and why.
    function showElevationUnavailable(win, main, reason) {
        const plan = offerPlan()
        showSection(main, 0)
        service.hasPrivileges = false
        service.elevationUnavailableReason = reason
        appConfig.tunEnabled = true
        child(main, "subscriptionsPage").connectWithPrivilegeCheck(plan.url, function() {})
        return child(win, "messageDialog")
    }

    function signOut() {
        auth.isLoggedIn = false
        auth.userEmail = ""
        auth.userId = ""
    }

    function showSection(main, section) {
        main.clearAuthPage()
        main.currentSection = section
        // The view's deferred load of the section runs before the shot.
        wait(0)
    }

    function scrollToEnd(scroll) {
        tryVerify(() => scroll.contentHeight > scroll.height)
        scroll.contentY = scroll.contentHeight - scroll.height
    }

    // Two plans, the second renewing the account's subscription, two ways
    // to pay, points enough for the rewards page's plan and an invite code.
    function offerCatalogue() {
        const o = storeFixture.option
        storeFixture.plans = [
            storeFixture.plan(1, "VIP", { quantities: [1, 3, 12],
                                          price_options: [o(1, 15), o(3, 45, 42.75), o(12, 180, 144)] }),
            storeFixture.plan(3, "VIP Plus", { traffic: 300 * Math.pow(2, 30), device_limit: 5,
                                               price_options: [o(1, 30)] })]
        storeFixture.paymentMethods = [
            storeFixture.method(2, "Alipay", "alipay", "qrc:/payment/alipay.png"),
            storeFixture.method(4, "WeChat Pay", "wechat", "qrc:/payment/wechatpay.png")]
        storeFixture.install()
        // The panel's quote of the chosen option, less five for a coupon.
        storeFixture.answer("preCreateOrder", (planId, quantity, paymentId, coupon) => {
            const option = storeFixture.planById(planId).price_options.find(o => o.quantity === quantity)
            store.calculatedPrice = option.total_price
            store.couponDiscount = coupon !== "" ? 5 : 0
            // WeChat Pay adds a fee of one percent.
            store.feeAmount = paymentId === 4 ? Math.floor(option.total_price - store.couponDiscount) / 100 : 0
            store.calculatedAmount = option.total_price - store.couponDiscount + store.feeAmount
            return true
        })
        store.paymentMethodsChanged()
        subscribeHandler.results = {
            getSubscription: () => ({ id: 101, id_string: "101", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        subscribeHandler.subscriptionsChanged()
        auth.userBalance = 40
        auth.userReferCode = "KV8C2X"
    }

    // One VIP plan, a third used, with its routes in three groups; returns
    // the plan's record.
    function offerPlan() {
        const gib = Math.pow(2, 30)
        const plan = connectFixture.record(1, { name: "VIP", traffic: 200 * gib, download: 61 * gib,
                                                upload: 3 * gib, expire_time: Date.now() + 200 * 86400000,
                                                reset_time: Date.now() + 12 * 86400000, can_reset_traffic: true })
        connectFixture.useSubscriptions([plan])
        const nodes = []
        for (const country of ["us", "jp", "hk", "sg", "kr", "tw", "gb", "de"])
            nodes.push(connectFixture.node("vip", country))
        for (const country of ["us", "jp"])
            nodes.push(connectFixture.node("group:res", country))
        for (const country of ["hk", "sg"])
            nodes.push(connectFixture.node("standard", country))
        const countries = {
            us: ["United States", "美国", "美國"], jp: ["Japan", "日本", "日本"],
            hk: ["Hong Kong", "香港", "香港"], sg: ["Singapore", "新加坡", "新加坡"],
            kr: ["South Korea", "韩国", "韓國"], tw: ["Taiwan", "台湾", "台灣"],
            gb: ["United Kingdom", "英国", "英國"], de: ["Germany", "德国", "德國"]
        }
        const column = { en: 0, zh: 1, "zh-Hant": 2 }
        connectFixture.setResults(subscribeHandler, {
            getNodes: index => nodes,
            getNodesForAvailableTags: (index, tags) => nodes,
            routeGroupForTag: tag => ({ clusterKey: "jp::vip", groupId: "vip", section: "vip",
                                        groupTranslationKey: "vip_premium_route" }),
            clusterFlagIconPath: cluster => cluster ? "qrc:/flags/" + cluster.split("::")[0] + ".png" : "",
            clusterDisplayName: (cluster, language) =>
                (countries[String(cluster).split("::")[0]] || [])[column[language] || 0] || ""
        })
        return plan
    }

    // Version 1.7.0 with an installer the client can check and run.
    function offerUpdate() {
        versionChecker.metadataFetchSucceeded = true
        versionChecker.latestCheckSucceeded = true
        versionChecker.latestVersion = "1.7.0"
        versionChecker.updateAvailable = true
        versionChecker.downloadUrl = "https://dl.example.com/korvanta.run"
        versionChecker.downloadVerifiable = true
    }

    // Announcements of the page list or the pop-up list.
    function offerAnnouncements(list, count) {
        const titles = ["Scheduled maintenance on the Tokyo and Singapore routes tonight",
                        "新的法兰克福线路已上线", "", "Holiday offer: 20 % off yearly plans"]
        const items = []
        for (let i = 0; i < count; ++i)
            items.push({ id: i + 1, title: titles[i % titles.length], pinned: i === 0,
                         content: "<p>Routes in Tokyo and Singapore restart between 02:00 and "
                                  + "02:30 UTC. 东京与新加坡线路将于 02:00 至 02:30 重启。</p>" })
        if (list === "page") {
            announcement.results = { getPageAnnouncement: index => items[index] || ({}) }
            announcement.pageAnnouncementCount = items.length
            announcement.hasFetchedPageAnnouncements = true
            announcement.pageAnnouncementsChanged()
        } else {
            announcement.results = { getPopupAnnouncement: index => items[index] || ({}) }
            announcement.popupAnnouncementCount = items.length
            announcement.popupAnnouncementsChanged()
        }
    }

    // A window of the size, past its start-up, signed in as Ann.
    function readyWindow(size) {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", size.width)
        harness.setSettingValue("Window", "height", size.height)
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 1000) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        tryVerify(() => win.contentItem.width > 0)
        auth.userEmail = "ann.lee@example.com"
        auth.userId = "1024"
        auth.isLoggedIn = true
        versionChecker.currentVersion = "1.6.2"
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        return win
    }

    function test_shots_data() {
        const rows = []
        for (const scene of Object.keys(scenes)) {
            for (const language of Object.keys(languages)) {
                for (const dark of [false, true]) {
                    for (const size of Object.keys(sizes)) {
                        const tag = [scene, language, dark ? "dark" : "light", size].join("-")
                        rows.push({ tag: tag, scene: scene, language: languages[language],
                                    dark: dark, size: size })
                    }
                }
            }
        }
        return rows
    }

    function test_shots(data) {
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        const size = sizes[data.size]
        const win = readyWindow(size)
        compare([win.width, win.height], [size.width, size.height])
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.language
        const popup = scenes[data.scene](win, child(win, "mainContent"))
        if (popup)
            tryCompare(popup, "opened", true)
        waitForRendering(win.contentItem)
        // Slides, fades and the dialogs' entry transitions come to rest.
        wait(350)
        grabImage(win.contentItem).save(directory + "/" + data.tag + ".png")
    }
}
