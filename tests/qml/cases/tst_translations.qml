import QtQuick
import QtTest
import appclient

TestCase {
    id: testCase
    name: "Translations"

    // Entries a test put into a table, with what stood there before, so that
    // cleanup() restores the tables as shipped.
    property var injected: []

    function inject(table, key, text) {
        const had = Object.prototype.hasOwnProperty.call(table, key)
        injected.push({ table: table, key: key, had: had, text: table[key] })
        table[key] = text
    }

    function init() {
        harness.clearSettingsFile()
    }

    function cleanup() {
        for (const entry of injected.reverse()) {
            if (entry.had)
                entry.table[entry.key] = entry.text
            else
                delete entry.table[entry.key]
        }
        injected = []
        Translations.hasLanguagePreference = false
        Translations.currentLanguage = "en"
    }

    // The fallbacks, on a key of the test's own so that the shipped tables
    // do not decide the outcome.
    function test_lookup_data() {
        return [
            { tag: "English text", language: "en", key: "login", expected: "Login" },
            { tag: "unknown key shows itself", language: "en", key: "no_such_key", expected: "no_such_key" },
            { tag: "empty key", language: "en", key: "", expected: "" },
            { tag: "prototype names are no entries", language: "en", key: "constructor", expected: "constructor" },
            { tag: "zh falls back to English", language: "zh", en: "English", expected: "English" },
            { tag: "zh takes its own text", language: "zh", en: "English", zh: "简体", expected: "简体" },
            { tag: "zh ignores zh-Hant", language: "zh", en: "English", zhHant: "繁體", expected: "English" },
            { tag: "zh-Hant takes its own text", language: "zh-Hant", en: "English", zh: "简体", zhHant: "繁體", expected: "繁體" },
            { tag: "empty zh-Hant text gives zh", language: "zh-Hant", en: "English", zh: "简体", zhHant: "", expected: "简体" },
            { tag: "zh-Hant falls back to English", language: "zh-Hant", en: "English", expected: "English" },
            { tag: "empty zh text gives English", language: "zh", en: "English", zh: "", expected: "English" },
            { tag: "zh-Hant key no table holds", language: "zh-Hant", expected: "probe_key" },
            { tag: "other language code is English", language: "zh-hant", en: "English", zhHant: "繁體", expected: "English" }
        ]
    }

    function test_lookup(data) {
        const key = data.key !== undefined ? data.key : "probe_key"
        if (data.en !== undefined)
            inject(Translations.en, key, data.en)
        if (data.zh !== undefined)
            inject(Translations.zh, key, data.zh)
        if (data.zhHant !== undefined)
            inject(Translations.zhHant, key, data.zhHant)
        Translations.currentLanguage = data.language
        compare(Translations.t(key), data.expected)
    }

    // Each Chinese language shows its own table's text for every key of the
    // English table: none is missing or empty, so none falls back.
    function test_chineseLanguagesUseTheirTables_data() {
        return [
            { tag: "zh", language: "zh", table: "zh" },
            { tag: "zh-Hant", language: "zh-Hant", table: "zhHant" }
        ]
    }

    function test_chineseLanguagesUseTheirTables(data) {
        Translations.currentLanguage = data.language
        const table = Translations[data.table]
        const keys = Object.keys(Translations.en)
        compare(keys.length, 437)
        for (const key of keys) {
            const text = Translations.t(key)
            verify(text !== "" && text === table[key], key + ": " + text)
        }
    }

    // A binding that shows a text follows the language without anything else.
    Text {
        id: boundLabel
        text: Translations.t("logout")
    }

    function test_bindingFollowsLanguage() {
        compare(boundLabel.text, "Logout")
        Translations.currentLanguage = "zh"
        compare(boundLabel.text, "退出")
        Translations.currentLanguage = "zh-Hant"
        compare(boundLabel.text, "登出")
        Translations.currentLanguage = "en"
        compare(boundLabel.text, "Logout")
    }

    function test_isChineseLanguage_data() {
        return [
            { tag: "zh", code: "zh", expected: true },
            { tag: "zh-Hant", code: "zh-Hant", expected: true },
            { tag: "zh-CN", code: "zh-CN", expected: true },
            { tag: "underscore", code: "zh_CN", expected: false },
            { tag: "capitals", code: "ZH", expected: false },
            { tag: "capital region", code: "ZH-Hant", expected: false },
            { tag: "en", code: "en", expected: false },
            { tag: "zhx", code: "zhx", expected: false },
            { tag: "no code, English shown", code: undefined, current: "en", expected: false },
            { tag: "no code, Chinese shown", code: undefined, current: "zh-Hant", expected: true },
            { tag: "empty code, Chinese shown", code: "", current: "zh", expected: true }
        ]
    }

    function test_isChineseLanguage(data) {
        if (data.current !== undefined)
            Translations.currentLanguage = data.current
        compare(data.code === undefined ? Translations.isChineseLanguage()
                                        : Translations.isChineseLanguage(data.code), data.expected)
    }

    function test_normalizeAndBool() {
        compare(Translations.normalizeLanguageCode("zh-Hant"), "zh-Hant")
        compare(Translations.normalizeLanguageCode("zh-hant"), "")
        compare(Translations.normalizeLanguageCode("zh-CN"), "")
        compare(Translations.normalizeLanguageCode(undefined), "")
        for (const yes of [true, "true", 1, "1"])
            verify(Translations.boolSettingValue(yes), String(yes))
        for (const no of [false, "false", 0, "0", "yes", "", null, undefined, 2])
            verify(!Translations.boolSettingValue(no), String(no))
    }

    function test_planDuration_data() {
        return [
            { tag: "zero", quantity: 0, unit: "month", expected: "" },
            { tag: "negative", quantity: -2, unit: "month", expected: "" },
            { tag: "not a number", quantity: "abc", unit: "month", expected: "" },
            { tag: "empty quantity", quantity: "", unit: "month", expected: "" },
            { tag: "missing quantity", quantity: undefined, unit: "month", expected: "" },
            { tag: "infinite", quantity: Infinity, unit: "month", expected: "" },
            { tag: "one month, any case, blanks", quantity: 1, unit: "  Months ", expected: "1 Month" },
            { tag: "numeric text", quantity: "3", unit: "month", expected: "3 Months" },
            { tag: "fraction", quantity: 1.5, unit: "day", expected: "1.5 Days" },
            { tag: "one year", quantity: 1, unit: "YEAR", expected: "1 Year" },
            { tag: "weeks in Chinese unit", quantity: 2, unit: "週", expected: "2 Weeks" },
            { tag: "hours", quantity: 6, unit: "小时", expected: "6 Hours" },
            { tag: "one minute", quantity: 1, unit: "分鐘", expected: "1 Minute" },
            { tag: "large count stays whole", quantity: 1000000, unit: "day", expected: "1000000 Days" },
            { tag: "empty unit", quantity: 2, unit: "", expected: "2" },
            { tag: "missing unit", quantity: 2, unit: undefined, expected: "2" },
            { tag: "unknown unit kept as received", quantity: 3, unit: " Quarter ", expected: "3 Quarter" },
            { tag: "nolimit in capitals", quantity: 1, unit: "NOLIMIT", language: "en", expected: "No Expiry" },
            // The Chinese tables by the language code's own rule.
            { tag: "zh", quantity: 12, unit: "月", language: "zh", expected: "12个月" },
            { tag: "zh-CN", quantity: 6, unit: "小時", language: "zh-CN", expected: "6小时" },
            { tag: "zh-TW", quantity: 2, unit: "week", language: "zh-TW", expected: "2週" },
            { tag: "zh_TW", quantity: 12, unit: "月", language: "zh_TW", expected: "12個月" },
            { tag: "zh_HK", quantity: 1, unit: "year", language: "zh_HK", expected: "1年" },
            { tag: "zh-Hant-MO", quantity: 3, unit: "天", language: "zh-Hant-MO", expected: "3天" },
            { tag: "zh-HK-x", quantity: 1, unit: "minute", language: "zh-HK-x", expected: "1分鐘" },
            { tag: "zh-Hans-HK is Simplified", quantity: 1, unit: "minute", language: "zh-Hans-HK",
              expected: "1分钟" },
            { tag: "zh-twx is Simplified", quantity: 2, unit: "week", language: "zh-twx", expected: "2周" },
            { tag: "nolimit in Simplified", quantity: 1, unit: "nolimit", language: "zh", expected: "不限时" },
            { tag: "nolimit in Traditional", quantity: 1, unit: "NoLimit", language: "zh-Hant-MO",
              expected: "不限時" },
            { tag: "unknown unit in Chinese", quantity: 3, unit: "季", language: "zh_HK", expected: "3 季" },
            { tag: "empty Traditional text falls back to English", quantity: 12, unit: "月",
              language: "zh-Hant", zhHant: "", expected: "12 Months" },
            { tag: "current language used", quantity: 12, unit: "month", current: "zh-Hant",
              expected: "12個月" }
        ]
    }

    function test_planDuration(data) {
        const key = data.quantity === 1 ? "plan_duration_month_one" : "plan_duration_month_many"
        if (data.zh !== undefined)
            inject(Translations.zh, key, data.zh)
        if (data.zhHant !== undefined)
            inject(Translations.zhHant, key, data.zhHant)
        if (data.current !== undefined)
            Translations.currentLanguage = data.current
        compare(Translations.planDuration(data.quantity, data.unit, data.language), data.expected)
    }

    function test_errorKey_data() {
        return [
            { tag: "full stop", raw: "Login failed.", key: "error_login_failed", text: "Login failed" },
            { tag: "auth expired phrase", raw: "Authentication expired, please log in again",
              key: "error_auth_expired" },
            { tag: "Chinese phrase", raw: "请先登陆", key: "error_auth_expired" },
            { tag: "full-width full stop", raw: "请先登录。", key: "error_auth_expired" },
            { tag: "full-width marks", raw: "请先登录！？；：", key: "error_auth_expired" },
            { tag: "invalid access any case", raw: "INVALID Access", key: "error_auth_expired" },
            { tag: "prefix rule", raw: "User Telephone Not Exist for +86 138", key: "error_user_not_found" },
            { tag: "prefix rule without not", raw: "user telephone exist already", key: "error_user_not_found" },
            { tag: "trailing marks and blanks", raw: "Too many requests ! ! ", key: "error_rate_limited",
              text: "Too many requests, please try again later" },
            { tag: "inner runs of white space", raw: "  Unable\tto \n connect  to server ",
              key: "error_connection" },
            { tag: "punctuation inside stays",
              raw: "Session verification temporarily unavailable. Please try again.",
              key: "error_auth_verification" },
            { tag: "reason code", raw: "store_plan_unavailable", key: "store_plan_unavailable",
              text: "This plan or duration is unavailable. Refresh this page and try again." },
            { tag: "success", raw: "SUCCESS", key: "error_unknown",
              text: "Something went wrong. Please try again." },
            { tag: "unknown text passes through", raw: "Plan Sold OUT!", key: "", text: "Plan Sold OUT!" },
            { tag: "missing", raw: undefined, key: "error_unknown",
              text: "Something went wrong. Please try again." },
            { tag: "empty", raw: "", key: "error_unknown", text: "Something went wrong. Please try again." },
            { tag: "white space only", raw: " \t\n ", key: "error_unknown",
              text: "Something went wrong. Please try again." },
            { tag: "punctuation only passes through", raw: "...", key: "", text: "..." }
        ]
    }

    function test_errorKey(data) {
        compare(Translations.errorKey(data.raw), data.key)
        const expected = data.text !== undefined ? data.text : Translations.t(data.key)
        compare(Translations.translateError(data.raw), expected)
    }

    function test_normalizedErrorPhrase() {
        compare(Translations.normalizedErrorPhrase(" Too  Many\u3000Requests!!"), "too many requests")
        compare(Translations.normalizedErrorPhrase("a. b ."), "a. b")
    }

    function test_setLanguagePreference() {
        Translations.setLanguagePreference("zh")
        compare(Translations.currentLanguage, "zh")
        verify(Translations.hasLanguagePreference)
        compare(harness.settingValue("Language", "language"), "zh")
        verify(Translations.boolSettingValue(harness.settingValue("Language", "languagePreferenceSaved")))

        // The language already shown is saved again as an explicit choice.
        harness.clearSettingsFile()
        Translations.setLanguagePreference("zh")
        compare(harness.settingValue("Language", "language"), "zh")

        // An unsupported code chooses and saves English.
        Translations.setLanguagePreference("fr")
        compare(Translations.currentLanguage, "en")
        compare(harness.settingValue("Language", "language"), "en")
    }

    function test_supportedLanguages() {
        compare(Translations.supportedLanguages.map(l => l.code), ["en", "zh", "zh-Hant"])
        compare(Translations.supportedLanguages.map(l => l.badge), ["EN", "简中", "繁中"])
        for (const language of Translations.supportedLanguages)
            compare(language.label, language.nativeLabel)
    }

    function test_placeholders() {
        compare(Translations.t("password_requirement_length").arg(8).arg(64), "8 to 64 characters")
        compare(Translations.t("copyright_template").arg(2026).arg(appInfo.name),
                "\u00a9 2026 " + appInfo.name)
        compare(Translations.t("plan_capacity_summary").arg(Translations.t("traffic_monthly_summary").arg("100 GB"))
                .arg(Translations.t("device_limit_unlimited_summary")),
                "Monthly 100 GB traffic \u00b7 Allows unlimited devices")
        compare(Translations.t("tunnel_off_description").arg(1080), "HTTP/SOCKS at 127.0.0.1:1080, no admin needed.")
        compare(Translations.t("subscription_tier_vip_trial"), "VIP Trial")
    }

    // Filling a Chinese text replaces the placeholder alone: the blanks and
    // the marks around it stay.
    function test_chinesePlaceholders_data() {
        return [
            { tag: "countdown", language: "zh", key: "update_retry_countdown", args: [5],
              expected: "请在 5 秒后重试。" },
            { tag: "local port", language: "zh", key: "tunnel_off_description", args: [1080],
              expected: "HTTP/SOCKS：127.0.0.1:1080，无需管理员。" },
            { tag: "hours and minutes", language: "zh", key: "free_plan_claim_wait_hours", args: [2, 30],
              expected: "距离下次领取还有 2 小时 30 分钟。" },
            { tag: "per cent in the value", language: "zh", key: "traffic_remaining_percent", args: ["42%"],
              expected: "剩余42%" },
            { tag: "length range", language: "zh-Hant", key: "password_requirement_length", args: [8, 64],
              expected: "8 到 64 個字元" },
            { tag: "LAN port", language: "zh-Hant", key: "lan_sharing_on_description", args: [1080],
              expected: "對區域網路開放 HTTP/SOCKS 0.0.0.0:1080。" },
            { tag: "site address", language: "zh-Hant", key: "official_site_address", args: ["example.com"],
              expected: "官網地址：example.com" }
        ]
    }

    function test_chinesePlaceholders(data) {
        Translations.currentLanguage = data.language
        let text = Translations.t(data.key)
        for (const value of data.args)
            text = text.arg(value)
        compare(text, data.expected)
    }

    function test_chineseCapacitySummary() {
        Translations.currentLanguage = "zh-Hant"
        compare(Translations.t("plan_capacity_summary")
                .arg(Translations.t("traffic_monthly_summary").arg("100 GB"))
                .arg(Translations.t("device_limit_summary").arg(5)),
                "每月 100 GB 流量 \u00b7 最多允許 5 臺設備")
    }
}
