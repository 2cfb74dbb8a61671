/*
 * Checks the Simplified (zh) and Traditional (zhHant) Chinese translation tables against the
 * English table and against each other. The three tables are read once from a QML engine into a
 * shared Tables object, and each test slot compares them with fixed data held here: exact quoted
 * texts, the pairs of keys allowed to share a text, typography rules, forbidden Traditional forms,
 * and the WordChange table of Simplified words that the Traditional text replaces with Taiwan
 * wording. traditionalFollowsSimplified ties these together by mapping each Traditional text back
 * to Simplified characters, masking the word changes on both sides, and requiring a match. The
 * helpers keep no state beyond function-static caches built on first use.
 */
#include "qmlTestEngine.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Imports the static appclientPlugin so that its QML module is registered with the engines this
// binary creates.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

using namespace Qt::StringLiterals;

namespace {

// Traditional characters of the Traditional table and the Simplified form
// each stands for, in pairs, for turning a Traditional text back into
// Simplified characters. A new Traditional character in the table needs its
// pair here.
const QString traditionalToSimplified
    = u"並并佈布來来個个們们備备傳传僅仅價价優优儲储兌兑內内兩两冊册則则剛刚動动務务勵励區区"
      u"員员問问啟启單单嗎吗嘗尝國国圍围園园圖图團团執执寬宽將将專专對对層层屬属帳账後后"
      u"從从復复態态應应戶户掃扫換换擇择擊击據据擷撷敗败數数斷断於于時时暫暂會会條条標标"
      u"機机檔档檢检權权歡欢沒没淺浅準准溝沟潔洁瀏浏為为無无熱热狀状獎奖獲获現现環环當当"
      u"發发監监盤盘瞭了確确碼码積积穩稳節节簡简約约級级細细終终結结統统經经維维網网緒绪"
      u"線线總总繞绕繼继續续聽听臺台與与處处號号裝装製制複复覆复規规視视覽览觀观訂订計计"
      u"訊讯記记訪访設设許许診诊註注詢询試试話话該该詳详誌志認认語语誤误請请論论諮咨謹谨"
      u"證证議议讀读變变讓让買买費费資资賺赚購购軟软較较載载輸输轉转連连週周過过這这適适選选還还"
      u"郵邮錄录錯错鎖锁鐘钟鑑鉴長长閉闭開开間间閱阅關关陸陆隊队隨随隱隐離离頁页預预領领"
      u"頻频題题額额顯显餘余驗验體体點点"_s;

// Simplified forms that a Traditional text never holds. 注 (專注) and 制
// (無限制) are standard Traditional characters too and are left out.
const QString simplifiedOnly
    = u"与专两个为买于仅从们优会传体余储兑关内册准击则刚创务动励区单发变台号后吗听启员周"
      u"咨团园围国图处备复奖宽对将尝层属布并应开当录志态总户执扫择换据撷数断无时显暂机权"
      u"条来标档检欢沟没洁浅浏点热状环现监盘码确离积稳简约级线细终经结绕络统继绪续维网节"
      u"获装观规视览计订认让议讯记许论设访证诊试话询该详语误请读谨败账购费资赚软转载较输过"
      u"运还这连适选邮鉴钟链锁错长闭问间阅队陆随隐页预领频题额验"_s;

// Forms of other Traditional usage (Hong Kong, older or variant forms), a
// common misspelling of sign-in and the curly quotation marks (the table
// quotes with corner brackets), none of which the Taiwan table uses.
const QStringList foreignForms{u"啓"_s, u"綫"_s, u"賬"_s, u"網絡"_s, u"數碼"_s, u"網上"_s,
    u"在線"_s, u"登陸"_s, u"“"_s, u"”"_s};

// Where a Chinese character may touch a Latin letter, a digit or a placeholder
// without the blank between them.
const QStringList tightKeys{u"vip_standard_route"_s, u"vip_premium_route"_s,
    u"subscription_tier_vip_trial"_s, u"traffic_remaining_percent"_s, u"next_reset_days_value"_s,
    u"plan_duration_day_one"_s, u"plan_duration_day_many"_s, u"plan_duration_week_one"_s,
    u"plan_duration_week_many"_s, u"plan_duration_month_one"_s, u"plan_duration_month_many"_s,
    u"plan_duration_year_one"_s, u"plan_duration_year_many"_s, u"plan_duration_hour_one"_s,
    u"plan_duration_hour_many"_s, u"plan_duration_minute_one"_s, u"plan_duration_minute_many"_s};

// The two texts that name ASCII characters: they may hold any of them.
const QStringList symbolKeys{u"password_requirement_allowed_chars"_s,
    u"error_email_alias_not_allowed"_s};

// A slogan and a bare English label that stand as sentences of their own.
const QStringList sentenceKeys{u"reward_subtitle"_s, u"balance_payment_unavailable"_s};

// Full-width marks that may not follow a blank and may not be followed by one; typography checks
// every blank against this set.
const QString fullWidthMarks = u"，。？！、：（）“”「」…"_s;

// Only the basic CJK Unified Ideographs block counts, so a character from an extension block is
// treated as neither Han nor Latin by the spacing checks.
bool isHan(QChar c)
{
    return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff;
}

// The code point limit restricts this to ASCII letters and digits, and '%' is included so that a
// placeholder such as %1 next to a Han character counts as touching Latin text.
bool isLatinOrDigit(QChar c)
{
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'%');
}

// Collects every %N in order of appearance, so comparing two lists checks both the count and the
// order; for example, "%1 到 %2 个字符" gives ["%1", "%2"]. Only one digit is matched, so %10 would be
// read as %1.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression placeholder(u"%[0-9]"_s);
    QStringList found;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext())
        found.append(matches.next().captured());
    return found;
}

// Returns the ellipsis a text ends with, either the single character … or three dots, and an empty
// string otherwise. The single character is tested first; for example, "加载中..." gives "..." and
// "正在上传…" gives "…".
QString ellipsisEnding(const QString &text)
{
    if (text.endsWith(u"…"_s))
        return u"…"_s;
    return text.endsWith(u"..."_s) ? u"..."_s : QString();
}

// Holds the three tables as maps from key to text, plus the English key order. The order is kept
// in a separate list because QVariantMap sorts its keys.
struct Tables {
    QStringList keys;
    QVariantMap en;
    QVariantMap zh;
    QVariantMap zhHant;

    Tables()
    {
        // One engine serves all four reads. Object.keys returns the table's string keys in
        // insertion order, so keys follows the order in which the English table is written.
        QmlTestEngine ui;
        keys = ui.evaluate(u"Object.keys(Translations.en)"_s).toStringList();
        en = ui.evaluate(u"Translations.en"_s).toMap();
        zh = ui.evaluate(u"Translations.zh"_s).toMap();
        zhHant = ui.evaluate(u"Translations.zhHant"_s).toMap();
    }

    // Any name other than "zh" selects the Traditional table; the data functions only pass "zh" or
    // "zhHant".
    const QVariantMap &table(const QString &name) const { return name == u"zh"_s ? zh : zhHant; }
};

// The tables are loaded on the first call and then shared by every test. That first call comes
// from a test slot, which QtTest runs after initTestCase has prepared the application.
const Tables &tables()
{
    static const Tables loaded;
    return loaded;
}

// A word of Simplified usage that the Traditional table replaces by the word
// of Taiwan usage in some texts and keeps in others.
struct WordChange {
    // Listed longest first within a row, such as 校园网 before 网络 and 断开连接 before 断开, so that
    // traditionalFollowsSimplified masks the longer phrase before its shorter part can split it.
    QStringList simplified; // the words in the Simplified table
    QStringList kept; // the same words in Traditional characters
    QStringList traditional; // the Taiwan words that replace them
    // An empty list means every key whose Simplified text holds one of the words, as computed by
    // keysHolding.
    QStringList replacedIn; // keys where they are replaced; empty: every text
    // Any other list names the kept keys outright. wordChanges requires the replaced and kept keys
    // together to equal the holding keys exactly, with no key in both.
    QStringList keptIn; // keys where they stay; "*": every other text
    // wordChanges compares this count with the number of Simplified texts that hold at least one
    // of the words, so a new text that uses the word changes the count and forces the row to be
    // reviewed.
    int texts; // Simplified texts that hold one of the words
};

const QList<WordChange> &wordChangeTable()
{
    // Row order matters. wordChanges_data numbers the rows, and traditionalFollowsSimplified masks
    // each row with its own private-use character, applied in row order. A longer phrase must
    // therefore come before any row for a word it contains, such as 断开连接 before 连接 and 移动数据 before
    // 数据, where both rows apply to one key.
    static const QList<WordChange> changes = [] {
        QList<WordChange> list;
        const auto change = [&list](QStringList simplified, QStringList kept,
                                QStringList traditional, QStringList replacedIn, QStringList keptIn,
                                int texts) {
            list.append({simplified, kept, traditional, replacedIn, keptIn, texts});
        };
        change({u"登录"_s}, {u"登錄"_s}, {u"登入"_s}, {}, {}, 26);
        change({u"退出"_s}, {u"退出"_s}, {u"登出"_s}, {u"logout"_s}, {u"exit_application"_s}, 2);
        change({u"设置"_s}, {u"設置"_s}, {u"設定"_s}, {}, {}, 6);
        change({u"校园网"_s, u"网络"_s}, {u"校園網"_s, u"網絡"_s}, {u"校園網路"_s, u"網路"_s}, {},
            {}, 5);
        change({u"局域网"_s}, {u"局域網"_s}, {u"區域網路"_s}, {}, {}, 3);
        change({u"服务器"_s}, {u"服務器"_s}, {u"伺服器"_s}, {}, {}, 3);
        change({u"超时"_s}, {u"超時"_s}, {u"逾時"_s}, {}, {}, 2);
        change({u"链接"_s}, {u"鏈接"_s}, {u"連結"_s}, {}, {}, 7);
        change({u"支持"_s}, {u"支持"_s}, {u"支援"_s}, {}, {}, 4);
        change({u"创建"_s}, {u"創建"_s}, {u"建立"_s}, {}, {}, 4);
        change({u"更改"_s}, {u"更改"_s}, {u"變更"_s}, {}, {}, 3);
        change({u"安装程序"_s}, {u"安裝程序"_s}, {u"安裝程式"_s}, {}, {}, 3);
        change({u"安装包"_s}, {u"安裝包"_s}, {u"安裝套件"_s}, {u"update_invalid_package"_s}, {}, 1);
        change({u"窗口"_s}, {u"窗口"_s}, {u"視窗"_s}, {u"update_download_background"_s}, {}, 1);
        change({u"通过"_s}, {u"通過"_s}, {u"透過"_s},
            {u"update_install_started"_s, u"privilege_unavailable_message"_s}, {}, 2);
        change({u"软件包"_s}, {u"軟件包"_s}, {u"軟體套件"_s}, {}, {}, 1);
        change({u"程序菜单"_s}, {u"程序菜單"_s}, {u"程式選單"_s}, {}, {}, 1);
        // Two Simplified words map to the same Taiwan word 儲存, so both sides mask to one token and
        // the comparison still lines up.
        change({u"存储"_s, u"保存"_s}, {u"存儲"_s, u"保存"_s}, {u"儲存"_s, u"儲存"_s},
            {u"update_storage_failed"_s, u"qr_save_failed_message"_s},
            {u"qr_security_message"_s, u"qr_download"_s, u"qr_saved_title"_s, u"qr_saved_message"_s,
                u"qr_save_failed_title"_s},
            7);
        change({u"默认"_s}, {u"默認"_s}, {u"預設"_s}, {u"login_security_title"_s}, {}, 1);
        change({u"信息"_s}, {u"信息"_s}, {u"資訊"_s},
            {u"login_sync_title"_s, u"no_subscription_info"_s}, {}, 2);
        change({u"界面"_s}, {u"界面"_s}, {u"介面"_s}, {u"login_panel_caption"_s}, {}, 1);
        change({u"字符"_s}, {u"字符"_s}, {u"字元"_s}, {u"password_requirement_length"_s}, {}, 1);
        change(
            {u"移动数据"_s}, {u"移動數據"_s}, {u"行動數據"_s}, {u"login_network_notice"_s}, {}, 1);
        change({u"数据"_s}, {u"數據"_s}, {u"資料"_s}, {u"error_fetch_failed"_s},
            {u"login_network_notice"_s}, 2);
        change({u"智能"_s}, {u"智能"_s}, {u"智慧"_s}, {u"routing_smart"_s}, {}, 1);
        change({u"全局"_s}, {u"全局"_s}, {u"全域"_s}, {u"routing_global"_s}, {}, 1);
        change({u"捕获"_s}, {u"捕獲"_s}, {u"擷取"_s}, {u"tunnel_subtitle"_s}, {}, 1);
        change({u"数字化"_s}, {u"數字化"_s}, {u"數位化"_s},
            {u"no_refund_short"_s, u"no_refund_body"_s}, {}, 2);
        change({u"运行"_s}, {u"運行"_s}, {u"執行"_s}, {u"vpn_disconnect_failed_message"_s}, {}, 1);
        change({u"更高版本"_s}, {u"更高版本"_s}, {u"更新版本"_s},
            {u"system_proxy_requires_android_10"_s}, {}, 1);
        change({u"阻止"_s}, {u"阻止"_s}, {u"封鎖"_s}, {u"system_proxy_unavailable_in_lockdown"_s},
            {}, 1);
        change({u"暗夜模式"_s}, {u"暗夜模式"_s}, {u"深色模式"_s}, {u"dark_mode"_s}, {}, 1);
        change({u"在线"_s}, {u"在線"_s}, {u"線上"_s},
            {u"support_chat_title"_s, u"support_chat_open"_s}, {}, 2);
        change({u"文件"_s}, {u"文件"_s}, {u"檔案"_s}, {u"ticket_image_files"_s}, {}, 1);
        change({u"用户"_s}, {u"用戶"_s}, {u"使用者"_s}, {u"no_refund_body"_s},
            {u"error_user_not_found"_s}, 2);
        change({u"获取"_s}, {u"獲取"_s}, {u"取得"_s},
            {u"error_checkout_url_missing"_s, u"error_update_url_unavailable"_s,
                u"official_site_url_pending"_s, u"qr_security_message"_s},
            {u"fetching"_s}, 5);
        change({u"打开"_s}, {u"打開"_s}, {u"開啟"_s},
            {u"update_installing_message"_s, u"update_install_failed"_s, u"open_app"_s,
                u"version_check_failed_message"_s, u"error_update_url_unavailable"_s,
                u"support_chat_open"_s, u"payment_link_open_failed_message"_s,
                u"link_open_failed_title"_s, u"link_open_failed_message"_s},
            {u"official_site_open"_s, u"payment_opening_message"_s, u"payment_link_cooldown"_s}, 12);
        // Row ten stays ahead of the 连接 row below: in vpn_disconnect_failed_title both rows apply,
        // and masking 连接 first would leave 断开 behind in the Simplified text while 中斷連線 remained
        // whole.
        change({u"断开连接"_s, u"断开"_s}, {u"斷開連接"_s, u"斷開"_s}, {u"中斷連線"_s, u"中斷"_s},
            {u"update_install_notice"_s, u"update_installing_message"_s,
                u"update_disconnect_failed"_s, u"vpn_disconnect_failed_title"_s,
                u"vpn_disconnect_failed_message"_s, u"disconnecting_status"_s},
            {u"disconnect"_s, u"tap_disconnect"_s, u"subscription_verify_failed_message"_s,
                u"subscription_changed_message"_s},
            10);
        // The "*" in keptIn means the texts not listed as replaced keep 連接; their number is
        // derived as 29 holding keys minus the nine listed.
        change({u"连接"_s}, {u"連接"_s}, {u"連線"_s},
            {u"version_check_failed_message"_s, u"login_network_notice"_s, u"error_timeout"_s,
                u"error_connection"_s, u"error_connection_restart_title"_s,
                u"vpn_disconnect_failed_title"_s, u"vpn_disconnect_failed_message"_s,
                u"disconnecting_status"_s, u"system_proxy_unavailable_in_lockdown"_s},
            {u"*"_s}, 29);
        // The Taiwan word 應用程式 contains the kept form 應用, which is why wordChanges deletes the
        // Taiwan words before it checks that no kept form is left.
        change({u"应用"_s}, {u"應用"_s}, {u"應用程式"_s},
            {u"app_updates"_s, u"update_invalid_package"_s, u"update_install_permission"_s},
            {u"open_app"_s, u"exit_application"_s, u"update_required_message"_s,
                u"version_check_failed_message"_s, u"error_connection_restart_message"_s,
                u"error_update_url_unavailable"_s, u"language_subtitle"_s, u"appearance_subtitle"_s,
                u"privilege_explanation"_s},
            12);
        change({u"设备"_s}, {u"設備"_s}, {u"裝置"_s},
            {u"update_unavailable"_s, u"appearance_subtitle"_s, u"tunnel_on_description"_s,
                u"lan_sharing_subtitle"_s, u"system_proxy_requires_android_10"_s},
            {u"login_subheading"_s, u"qr_saved_message"_s, u"devices"_s, u"device_count"_s,
                u"unlimited_devices"_s, u"device_limit_summary"_s,
                u"device_limit_unlimited_summary"_s},
            12);
        // Visiting a site reads 造訪, reaching the client over the LAN 存取.
        change({u"访问"_s}, {u"訪問"_s}, {u"造訪"_s, u"存取"_s},
            {u"update_unavailable"_s, u"lan_sharing_on"_s},
            {u"login_badge"_s, u"login_security_body"_s}, 4);
        change({u"当前"_s}, {u"當前"_s}, {u"目前"_s},
            {u"current_version_label"_s, u"store_plan_restricted"_s}, {u"*"_s}, 15);
        change({u"加载"_s}, {u"加載"_s}, {u"載入"_s},
            {u"error_fetch_failed"_s, u"no_subscriptions"_s},
            {u"loading"_s, u"invite_code_missing"_s}, 4);
        change({u"刷新"_s}, {u"刷新"_s}, {u"重新整理"_s},
            {u"no_subscriptions"_s, u"store_plan_verification_required"_s,
                u"store_plan_unavailable"_s, u"store_catalog_incomplete"_s},
            {u"subscription_unavailable_message"_s, u"subscription_verify_failed_message"_s,
                u"subscription_check_failed_message"_s, u"payment_success_message"_s,
                u"reward_redeem_success_message"_s},
            9);
        change({u"重置"_s}, {u"重置"_s}, {u"重設"_s}, {u"next_reset_days"_s}, {u"*"_s}, 11);
        return list;
    }();
    return changes;
}

// Scans the Simplified text of every key for any of the words; a key that holds several of them is
// counted once because the result is a set.
QSet<QString> keysHolding(const QStringList &words)
{
    QSet<QString> keys;
    for (const QString &key : tables().keys) {
        const QString text = tables().zh.value(key).toString();
        for (const QString &word : words) {
            if (text.contains(word))
                keys.insert(key);
        }
    }
    return keys;
}

// The keys whose Simplified word the Traditional table replaces.
QSet<QString> replacedKeys(const WordChange &change)
{
    return change.replacedIn.isEmpty()
        ? keysHolding(change.simplified)
        : QSet<QString>(change.replacedIn.cbegin(), change.replacedIn.cend());
}

// Maps each Traditional character listed in the pair table to its Simplified form and leaves all
// other characters unchanged. Two Traditional characters may map to one Simplified form, as 複 and
// 覆 both map to 复, so the mapping cannot be reversed.
QString toSimplifiedCharacters(const QString &text)
{
    static const QHash<QChar, QChar> simplifiedOf = [] {
        QHash<QChar, QChar> map;
        // Reads the table two characters at a time, Traditional then Simplified; the i + 1 bound
        // skips a trailing odd character rather than reading past the end.
        for (qsizetype i = 0; i + 1 < traditionalToSimplified.size(); i += 2)
            map.insert(traditionalToSimplified.at(i), traditionalToSimplified.at(i + 1));
        return map;
    }();
    QString result = text;
    for (QChar &c : result)
        c = simplifiedOf.value(c, c);
    return result;
}

} // namespace

// The slots run in declaration order after initTestCase. Each _data function adds rows and its
// slot then runs once per row.
class tst_QmlChineseTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tableShape_data();
    void tableShape();
    void quotedTexts_data();
    void quotedTexts();
    void sharedTexts_data();
    void sharedTexts();
    void typography_data();
    void typography();
    void traditionalForms();
    void wordChanges_data();
    void wordChanges();
    void traditionalFollowsSimplified();
};

void tst_QmlChineseTexts::initTestCase()
{
    // The data-driven slots read tables(), whose engine needs the application object this call
    // prepares.
    QmlHarness::prepareApplication();
}

// One row per Chinese table; sharedTexts and typography reuse these rows.
void tst_QmlChineseTexts::tableShape_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("zh") << u"zh"_s;
    QTest::newRow("zhHant") << u"zhHant"_s;
}

// The keys of English, in its order; a text for each, with the placeholders
// of the English text in the same order, on one line and without stray
// blanks.
void tst_QmlChineseTexts::tableShape()
{
    QFETCH(QString, table);
    // A separate engine reads this table's own key order, which the shared QVariantMap cannot
    // keep.
    QmlTestEngine ui;
    const QStringList keys
        = ui.evaluate(u"Object.keys(Translations.%1)"_s.arg(table)).toStringList();
    // Requires the fixed key count and also the exact English key order, so a missing, extra or
    // moved key fails here before any text check runs.
    QCOMPARE(keys.size(), 437);
    QCOMPARE(keys, tables().keys);

    const QVariantMap &texts = tables().table(table);
    QStringList likeEnglish;
    for (const QString &key : keys) {
        const QVariant value = texts.value(key);
        const QString text = value.toString();
        const QString english = tables().en.value(key).toString();
        // Every value must be a non-empty string, so no key may hold a number, an array or
        // undefined.
        QVERIFY2(value.typeId() == QMetaType::QString && !text.isEmpty(), qPrintable(key));
        QVERIFY2(
            text == text.trimmed() && !text.contains(u"  "_s), qPrintable(key + u": "_s + text));
        for (const QChar c : text)
            QVERIFY2(c.unicode() >= 0x20 && !c.isSurrogate(), qPrintable(key + u": "_s + text));
        QVERIFY2(placeholders(text) == placeholders(english), qPrintable(key + u": "_s + text));
        // A text ends with the same ellipsis form as its English text, or with none if the English
        // has none; for example, English "Loading..." requires "加载中..." rather than "加载中…".
        QVERIFY2(ellipsisEnding(text) == ellipsisEnding(english), qPrintable(key + u": "_s + text));
        if (text == english)
            likeEnglish.append(key);
    }
    // Anything else equal to English is a text left untranslated.
    QCOMPARE(likeEnglish,
        (QStringList{u"plan_capacity_summary"_s, u"copyright_template"_s,
            u"subscription_tier_vip"_s, u"points_placeholder"_s}));
}

// Each row is named "table key", for example "zh update_hide", so a failure points to the exact
// text.
void tst_QmlChineseTexts::quotedTexts_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const auto quoted = [](const char *table, const char *key, const QString &text) {
        QTest::addRow("%s %s", table, key)
            << QString::fromLatin1(table) << QString::fromLatin1(key) << text;
    };
    quoted("zh", "update_retry_countdown", u"请在 %1 秒后重试。"_s);
    quoted("zh", "update_available_message", u"新版本 %1 已发布，是否下载并安装？"_s);
    quoted("zh", "update_install_notice", u"安装前会断开 VPN，请按系统提示完成更新。"_s);
    quoted("zh", "update_hide", u"关闭"_s);
    quoted("zh", "update_install", u"安装更新"_s);
    quoted("zh", "update_install_permission",
        u"请在 Android 设置中允许此应用安装更新，返回后再次点击“安装更新”。"_s);
    quoted("zh", "loading", u"加载中..."_s);
    quoted("zh", "email", u"邮箱"_s);
    quoted("zh", "password", u"密码"_s);
    quoted("zh", "no_account", u"没有账号？注册"_s);
    quoted("zh", "step_email", u"邮箱"_s);
    quoted("zh", "step_verify", u"验证"_s);
    quoted("zh", "step_password", u"密码"_s);
    quoted("zh", "send_verification_code", u"发送验证码"_s);
    quoted("zh", "send_code", u"发送验证码"_s);
    quoted("zh", "enter_code_sent_to", u"验证码已发送至"_s);
    quoted("zh", "verify_code", u"验证"_s);
    quoted("zh", "resend_in", u"%1 秒后重发"_s);
    quoted("zh", "invite_code_optional", u"邀请码（可选）"_s);
    quoted("zh", "password_requirement_length", u"%1 到 %2 个字符"_s);
    quoted("zh", "password_requirement_allowed_chars",
        u"字母、数字及以下符号：! @ # $ % ^ & * ( ) _ + - = [ ] { } ; ' : \" \\ | , . < > / ? ~"_s);
    quoted("zh", "step_new_password", u"新密码"_s);
    quoted("zh", "new_password", u"新密码"_s);
    quoted("zh", "error_email_alias_not_allowed", u"邮箱 @ 前不能使用 + 或 ."_s);
    quoted("zh", "error_password_required", u"请输入密码"_s);
    quoted("zh", "error_auth_expired_title", u"登录已失效"_s);
    quoted("zh", "error_timeout", u"连接超时"_s);
    quoted("zh", "error_server", u"服务器错误，请稍后重试"_s);
    quoted("zh", "logout", u"退出"_s);
    quoted("zh", "settings", u"设置"_s);
    quoted("zh", "expires", u"到期"_s);
    quoted("zh", "dark_mode", u"暗夜模式"_s);
    quoted("zh", "light_mode", u"浅色模式"_s);
    quoted("zh", "upload_logs", u"上传日志"_s);
    quoted("zh", "uploading_logs", u"正在上传…"_s);
    quoted("zh", "upload_logs_title", u"上传日志"_s);
    quoted("zh", "upload_logs_cooldown", u"日志刚刚上传过，请在约 %1 分钟后再试。"_s);
    quoted("zh", "official_site_address", u"官网地址：%1"_s);
    quoted("zh", "routing_subtitle", u"选择流量的路由方式。更改后需重新连接以生效。"_s);
    quoted("zh", "routing_smart", u"智能分流"_s);
    quoted("zh", "routing_global", u"全局模式（无规则）"_s);
    quoted("zh", "tunnel_subtitle", u"选择流量的捕获方式。更改后需重新连接以生效。"_s);
    quoted("zh", "tunnel_on", u"系统隧道"_s);
    quoted("zh", "tunnel_off_description", u"HTTP/SOCKS：127.0.0.1:%1，无需管理员。"_s);
    quoted("zh", "lan_sharing", u"局域网共享"_s);
    quoted("zh", "lan_sharing_on_description", u"对局域网开放 HTTP/SOCKS 0.0.0.0:%1。"_s);
    quoted("zh", "vip_standard_route", u"VIP标准线路"_s);
    quoted("zh", "vip_premium_route", u"VIP高速线路"_s);
    quoted("zh", "residential_route", u"家宽"_s);
    quoted("zh", "free_plan_claim_wait_hours", u"距离下次领取还有 %1 小时 %2 分钟。"_s);
    quoted("zh", "next_reset_days_value", u"距离下次重置天数 %1天"_s);
    quoted("zh", "traffic_remaining_percent", u"剩余%1"_s);
    quoted("zh", "traffic_total_summary", u"总计 %1 流量"_s);
    quoted("zh", "plan_capacity_summary", u"%1 · %2"_s);
    quoted("zh", "reset_traffic_action", u"购买"_s);
    quoted("zh", "system_proxy_unavailable_in_lockdown",
        u"Android 的“阻止未使用 VPN 的连接”设置开启时，无法使用代理模式。请使用系统隧道或关闭该设置。"_s);
    quoted("zh", "connected_status_with_route", u"已连接 - %1"_s);
    quoted("zh", "copyright_template", u"© %1 %2"_s);
    quoted("zh", "enter_password", u"请输入密码"_s);
    quoted(
        "zh", "privilege_explanation", u"此应用需要管理员权限来创建VPN隧道。请输入密码以继续。"_s);
    quoted("zh", "tickets", u"客服"_s);
    quoted("zh", "support_chat_open", u"打开在线客服"_s);
    quoted("zh", "close", u"关闭"_s);
    quoted("zh", "admin", u"客服"_s);
    quoted("zh", "ticket_image_too_large", u"图片转换后仍大于 1 MB，请选择较小的图片。"_s);
    quoted("zh", "subscription_tier_vip_trial", u"VIP试用"_s);
    quoted("zh", "subscription_tier_vip", u"VIP"_s);
    quoted("zh", "plan_duration_day_one", u"%1天"_s);
    quoted("zh", "plan_duration_day_many", u"%1天"_s);
    quoted("zh", "plan_duration_week_one", u"%1周"_s);
    quoted("zh", "plan_duration_week_many", u"%1周"_s);
    quoted("zh", "plan_duration_month_one", u"%1个月"_s);
    quoted("zh", "plan_duration_month_many", u"%1个月"_s);
    quoted("zh", "plan_duration_year_one", u"%1年"_s);
    quoted("zh", "plan_duration_year_many", u"%1年"_s);
    quoted("zh", "plan_duration_hour_one", u"%1小时"_s);
    quoted("zh", "plan_duration_hour_many", u"%1小时"_s);
    quoted("zh", "plan_duration_minute_one", u"%1分钟"_s);
    quoted("zh", "plan_duration_minute_many", u"%1分钟"_s);
    quoted("zh", "plan_duration_unlimited", u"不限时"_s);
    quoted("zh", "device_limit_summary", u"最多允许 %1 台设备"_s);
    quoted("zh", "payment", u"支付："_s);
    quoted("zh", "total", u"总计："_s);
    quoted("zh", "purchase", u"购买"_s);
    quoted("zh", "no_refund_understand", u"我已阅读并同意上述条款"_s);
    quoted("zh", "payment_link_cooldown", u"%1 秒后可再次打开"_s);
    quoted("zh", "reward_login_hint", u"登录后可查看并分享您的专属邀请码。"_s);
    quoted("zh", "points_placeholder", u"--"_s);
    quoted("zh", "reward_redeem_success_message", u"套餐已兑换，正在刷新你的订阅..."_s);
    quoted("zh", "balance_payment_unavailable", u"积分兑换暂时不可用。"_s);
    quoted("zh", "invite_rewards_body",
        u"好友使用你的邀请码注册并订阅后，你获得他们消费金额 15% 的抵扣积分，可直接在此页面兑换套餐时间。"_s);
    quoted("zhHant", "update_hide", u"關閉"_s);
    quoted("zhHant", "update_unavailable", u"暫無適用於此裝置的下載連結，請稍後重試或造訪官網。"_s);
    quoted("zhHant", "update_install_permission",
        u"請在 Android 設定中允許此應用程式安裝更新，返回後再次點擊「安裝更新」。"_s);
    quoted("zhHant", "exit_application", u"退出應用"_s);
    quoted("zhHant", "email", u"郵箱"_s);
    quoted("zhHant", "password", u"密碼"_s);
    quoted("zhHant", "login_network_notice",
        u"請避免使用校園網路等受限網路，以免無法登入或連線。建議切換至行動數據、個人熱點或其他網路。"_s);
    quoted("zhHant", "step_email", u"郵箱"_s);
    quoted("zhHant", "step_verify", u"驗證"_s);
    quoted("zhHant", "step_password", u"密碼"_s);
    quoted("zhHant", "send_verification_code", u"發送驗證碼"_s);
    quoted("zhHant", "send_code", u"發送驗證碼"_s);
    quoted("zhHant", "verify_code", u"驗證"_s);
    quoted("zhHant", "password_requirement_length", u"%1 到 %2 個字元"_s);
    quoted("zhHant", "step_new_password", u"新密碼"_s);
    quoted("zhHant", "new_password", u"新密碼"_s);
    quoted("zhHant", "error_password_required", u"請輸入密碼"_s);
    quoted("zhHant", "error_timeout", u"連線逾時"_s);
    quoted("zhHant", "logout", u"登出"_s);
    quoted("zhHant", "settings", u"設定"_s);
    quoted("zhHant", "dark_mode", u"深色模式"_s);
    quoted("zhHant", "upload_logs", u"上傳日誌"_s);
    quoted("zhHant", "upload_logs_title", u"上傳日誌"_s);
    quoted("zhHant", "qr_saved_message", u"二維碼已保存到設備。"_s);
    quoted("zhHant", "routing_smart", u"智慧分流"_s);
    quoted("zhHant", "tunnel_subtitle", u"選擇流量的擷取方式。變更後需重新連接以生效。"_s);
    quoted("zhHant", "lan_sharing", u"區域網路共享"_s);
    quoted("zhHant", "fetching", u"獲取中..."_s);
    quoted("zhHant", "plan_capacity_summary", u"%1 · %2"_s);
    quoted("zhHant", "reset_traffic_action", u"購買"_s);
    quoted("zhHant", "system_proxy_unavailable_in_lockdown",
        u"Android 的「封鎖未使用 VPN 的連線」設定開啟時，無法使用代理模式。請使用系統隧道或關閉該設定。"_s);
    quoted("zhHant", "disconnecting_status", u"正在中斷連線..."_s);
    quoted("zhHant", "copyright_template", u"© %1 %2"_s);
    quoted("zhHant", "disconnect", u"斷開"_s);
    quoted("zhHant", "no_subscriptions", u"未找到訂閱。點擊重新整理載入。"_s);
    quoted("zhHant", "enter_password", u"請輸入密碼"_s);
    quoted("zhHant", "privilege_explanation",
        u"此應用需要管理員權限來建立 VPN 隧道。請輸入密碼以繼續。"_s);
    quoted("zhHant", "tickets", u"客服"_s);
    quoted("zhHant", "support_chat_open", u"開啟線上客服"_s);
    quoted("zhHant", "close", u"關閉"_s);
    quoted("zhHant", "admin", u"客服"_s);
    quoted("zhHant", "subscription_tier_vip", u"VIP"_s);
    quoted("zhHant", "plan_duration_day_one", u"%1天"_s);
    quoted("zhHant", "plan_duration_day_many", u"%1天"_s);
    quoted("zhHant", "plan_duration_week_one", u"%1週"_s);
    quoted("zhHant", "plan_duration_week_many", u"%1週"_s);
    quoted("zhHant", "plan_duration_month_one", u"%1個月"_s);
    quoted("zhHant", "plan_duration_month_many", u"%1個月"_s);
    quoted("zhHant", "plan_duration_year_one", u"%1年"_s);
    quoted("zhHant", "plan_duration_year_many", u"%1年"_s);
    quoted("zhHant", "plan_duration_hour_one", u"%1小時"_s);
    quoted("zhHant", "plan_duration_hour_many", u"%1小時"_s);
    quoted("zhHant", "plan_duration_minute_one", u"%1分鐘"_s);
    quoted("zhHant", "plan_duration_minute_many", u"%1分鐘"_s);
    quoted("zhHant", "purchase", u"購買"_s);
    quoted("zhHant", "points_placeholder", u"--"_s);
    // The plan a user bought is 套餐 wherever it is named, beside the
    // subscription list's 订阅; options read as finished phrases.
    quoted("zh", "current_subscription", u"当前已购套餐"_s);
    quoted("zh", "current_subscription_expiry", u"当前套餐到期时间"_s);
    quoted("zh", "no_valid_subscription", u"无有效套餐"_s);
    quoted("zh", "no_purchased_subscription", u"暂无有效套餐"_s);
    quoted("zh", "lan_sharing_on", u"允许局域网访问"_s);
    quoted("zh", "tunnel_on_description", u"接管设备的全部流量（需管理员权限）。"_s);
    quoted("zhHant", "current_subscription", u"當前已購套餐"_s);
    quoted("zhHant", "current_subscription_expiry", u"當前套餐到期時間"_s);
    quoted("zhHant", "no_valid_subscription", u"無有效套餐"_s);
    quoted("zhHant", "no_purchased_subscription", u"暫無有效套餐"_s);
    quoted("zhHant", "lan_sharing_on", u"允許區域網路存取"_s);
    quoted("zhHant", "tunnel_on_description", u"接管裝置的全部流量（需管理員權限）。"_s);
}

// The texts the product's own wording fixes, word for word.
void tst_QmlChineseTexts::quotedTexts()
{
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(QString, text);
    // A key missing from the table reads as an empty string and fails the comparison.
    QCOMPARE(tables().table(table).value(key).toString(), text);
}

void tst_QmlChineseTexts::sharedTexts_data()
{
    // The same two rows as tableShape, one for each Chinese table.
    tableShape_data();
}

// Sixteen pairs of keys share one text each; no other text serves two keys,
// so that a text copied to the wrong key shows.
void tst_QmlChineseTexts::sharedTexts()
{
    QFETCH(QString, table);
    const QVariantMap &texts = tables().table(table);
    QMap<QString, QStringList> keysByText;
    // The texts are grouped in English key order, so each joined pair lists its keys in that
    // order, for example update_hide before close.
    for (const QString &key : tables().keys)
        keysByText[texts.value(key).toString()].append(key);
    QStringList shared;
    for (const QStringList &keys : std::as_const(keysByText)) {
        if (keys.size() > 1)
            shared.append(keys.join(u'='));
    }
    shared.sort();
    QStringList expected{u"update_hide=close"_s, u"email=step_email"_s,
        u"password=step_password"_s, u"step_verify=verify_code"_s,
        u"send_verification_code=send_code"_s, u"step_new_password=new_password"_s,
        u"error_password_required=enter_password"_s, u"upload_logs=upload_logs_title"_s,
        u"reset_traffic_action=purchase"_s, u"tickets=admin"_s};
    // Six plan duration units add six pairs to the ten above, making sixteen. Each shared pair
    // takes one text away, so 437 keys less 16 gives the 421 distinct texts checked below.
    for (const char *unit : {"day", "week", "month", "year", "hour", "minute"})
        expected.append(u"plan_duration_%1_one=plan_duration_%1_many"_s.arg(QLatin1String(unit)));
    expected.sort();
    QCOMPARE(shared, expected);
    QCOMPARE(keysByText.size(), 421);
}

void tst_QmlChineseTexts::typography_data()
{
    tableShape_data();
}

// Full-width punctuation; one blank between Chinese and a Latin run, a number
// or a placeholder, none elsewhere; Latin only for the few terms kept; the
// endings of errors, labels and questions.
void tst_QmlChineseTexts::typography()
{
    // Each rule is checked for every key of the table, and the first failure reports "key: text".
    QFETCH(QString, table);
    const QVariantMap &texts = tables().table(table);
    static const QRegularExpression fixedRuns(
        u"%[12]|\\.\\.\\.$| / | - | · |HTTP/SOCKS|\\d+(\\.\\d+){3}(:%1)?|15%|^--$"_s);
    // The classes cover every printable ASCII character that is neither a letter, a digit nor a
    // blank.
    static const QRegularExpression asciiMark(u"[!-/:-@\\[-`{-~]"_s);
    static const QRegularExpression latinWord(u"[A-Za-z]+"_s);
    static const QSet<QString> keptTerms {
        u"VPN"_s, u"VIP"_s, u"Android"_s, u"HTTP"_s, u"SOCKS"_s, u"MB"_s};
    for (const QString &key : tables().keys) {
        const QString text = texts.value(key).toString();
        const QString english = tables().en.value(key).toString();
        const QString where = key + u": "_s + text;
        // The two texts that list ASCII symbols skip only the mark check; their Latin words and
        // spacing are still checked.
        if (!symbolKeys.contains(key)) {
            QString rest = text;
            rest.replace(fixedRuns, QString());
            QVERIFY2(!rest.contains(asciiMark), qPrintable(where));
        }
        // Every run of ASCII letters must be a whole kept term, so "VPNs" or a lowercase "vpn"
        // would fail.
        auto words = latinWord.globalMatch(text);
        while (words.hasNext())
            QVERIFY2(keptTerms.contains(words.next().captured()), qPrintable(where));

        // Tight keys let Han text touch Latin letters, digits or %, as in "VIP标准线路" and "剩余%1"; in
        // zh, privilege_explanation writes "创建VPN隧道" without blanks.
        const bool tight
            = tightKeys.contains(key) || (table == u"zh"_s && key == u"privilege_explanation"_s);
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            const QChar a = text.at(i);
            const QChar b = text.at(i + 1);
            if (!tight)
                QVERIFY2(!(isHan(a) && isLatinOrDigit(b)) && !(isLatinOrDigit(a) && isHan(b)),
                    qPrintable(where));
            // A blank may not come before a full-width mark or an ellipsis, and may not sit
            // between two Han characters, because Chinese words take no blank between them.
            if (a == u' ') {
                QVERIFY2(!fullWidthMarks.contains(b) && !text.mid(i + 1).startsWith(u"..."_s),
                    qPrintable(where));
                QVERIFY2(!(i > 0 && isHan(text.at(i - 1)) && isHan(b)), qPrintable(where));
            }
            // Nor may a blank follow a full-width mark, whose own width already separates the next
            // run.
            if (b == u' ')
                QVERIFY2(!fullWidthMarks.contains(a), qPrintable(where));
        }

        // Short errors stand without a closing mark, other sentences end in
        // the full stop; a label before a value ends in the full-width colon;
        // a question in the question mark.
        if (key.startsWith(u"error_"_s)) {
            // back() needs a non-empty text, which tableShape requires of every key.
            QVERIFY2(!u"。！？"_s.contains(text.back()), qPrintable(where));
        } else if (!sentenceKeys.contains(key)) {
            // The full stop follows English: "Loading..." is not a sentence and "Try again later."
            // is, so the first may not end in 。 and the second must.
            const bool sentence = english.endsWith(u'.') && !english.endsWith(u"..."_s);
            QVERIFY2(sentence == text.endsWith(u"。"_s), qPrintable(where));
        }
        // The English text is trimmed so that a label such as "Payment: " still requires the
        // Chinese text, for example "支付：", to end in the full-width colon.
        if (english.trimmed().endsWith(u':'))
            QVERIFY2(text.endsWith(u"："_s), qPrintable(where));
        if (english.endsWith(u'?'))
            QVERIFY2(text.endsWith(u"？"_s), qPrintable(where));
    }
}

// Taiwan's standard forms only: no Simplified character and no form of other
// Traditional usage; the corner brackets where Simplified has curly quotes.
void tst_QmlChineseTexts::traditionalForms()
{
    // Only the Traditional table is scanned; the Simplified table is used only for the quotation
    // mark comparison.
    for (const QString &key : tables().keys) {
        const QString text = tables().zhHant.value(key).toString();
        for (const QChar c : text)
            QVERIFY2(!simplifiedOnly.contains(c), qPrintable(key + u": "_s + c));
        for (const QString &form : foreignForms)
            QVERIFY2(!text.contains(form), qPrintable(key + u": "_s + form));
        // Corner brackets appear in a Traditional text exactly when the Simplified text of the
        // same key has a curly opening quote, so quoting must match key by key.
        QCOMPARE(text.contains(u"「"_s), tables().zh.value(key).toString().contains(u"“"_s));
    }
    // These pin two Traditional words, 系統 and 無限制, whose characters the Simplified-only list must
    // let through.
    QVERIFY(tables().zhHant.value(u"tunnel_on"_s).toString().contains(u"系統"_s));
    QVERIFY(tables().zhHant.value(u"no_limit"_s).toString().contains(u"無限制"_s));
}

void tst_QmlChineseTexts::wordChanges_data()
{
    // Rows are numbered in table order and named after their Simplified words joined by '/', such
    // as "校园网/网络".
    QTest::addColumn<int>("row");
    for (int row = 0; row < wordChangeTable().size(); ++row)
        QTest::addRow("%s", qPrintable(wordChangeTable().at(row).simplified.join(u'/'))) << row;
}

// Each word of Simplified usage is replaced by the Taiwan word exactly in the
// texts listed for it and kept, in Traditional characters, in the others.
void tst_QmlChineseTexts::wordChanges()
{
    QFETCH(int, row);
    const WordChange &change = wordChangeTable().at(row);
    // The Simplified texts holding any of the words must number exactly the row's texts count.
    const QSet<QString> holding = keysHolding(change.simplified);
    QCOMPARE(holding.size(), change.texts);

    const QSet<QString> replaced = replacedKeys(change);
    // "*" keeps every holding key that is not replaced; any other list is used as given and must
    // cover the rest exactly.
    const QSet<QString> kept = change.keptIn == QStringList{u"*"_s}
        ? holding - replaced
        : QSet<QString>(change.keptIn.cbegin(), change.keptIn.cend());
    QCOMPARE(replaced + kept, holding);
    QVERIFY(!replaced.intersects(kept));

    for (const QString &key : replaced) {
        QString text = tables().zhHant.value(key).toString();
        const QString where = key + u": "_s + text;
        bool found = false;
        // Each Taiwan word found is deleted before the kept forms are searched, so a Taiwan word
        // that contains a kept form, such as 應用程式 containing 應用, does not count as the old word
        // being kept. At least one Taiwan word must be present.
        for (const QString &word : change.traditional) {
            found = found || text.contains(word);
            text.remove(word);
        }
        QVERIFY2(found, qPrintable(where));
        for (const QString &word : change.kept)
            QVERIFY2(!text.contains(word), qPrintable(where));
    }
    // A kept text must still hold at least one of the old words in Traditional characters.
    for (const QString &key : kept) {
        const QString text = tables().zhHant.value(key).toString();
        bool found = false;
        for (const QString &word : change.kept)
            found = found || text.contains(word);
        QVERIFY2(found, qPrintable(key + u": "_s + text));
    }
}

// Every Traditional text, turned back into Simplified characters and with its
// word changes undone, is the Simplified text of its key: same sentence, same
// placeholders in the same place.
void tst_QmlChineseTexts::traditionalFollowsSimplified()
{
    // The replaced keys are computed once per row, so keysHolding is not rerun for each key.
    QList<QSet<QString>> replacedByRow;
    for (const WordChange &change : wordChangeTable())
        replacedByRow.append(replacedKeys(change));
    for (const QString &key : tables().keys) {
        QString simplified = tables().zh.value(key).toString();
        QString traditional = toSimplifiedCharacters(tables().zhHant.value(key).toString());
        // Corner brackets are turned back into curly quotes, matching the traditionalForms rule
        // that each 「 stands for a “.
        traditional.replace(u"「"_s, u"“"_s).replace(u"」"_s, u"”"_s);
        // Only here do the two tables differ in spacing: zh writes VPN tight between Han
        // characters, while zhHant sets it off with blanks.
        if (key == u"privilege_explanation"_s)
            traditional.replace(u" VPN "_s, u"VPN"_s);
        // One private-use character stands for a changed word on both sides.
        for (int row = 0; row < wordChangeTable().size(); ++row) {
            if (!replacedByRow.at(row).contains(key))
                continue;
            const WordChange &change = wordChangeTable().at(row);
            // Each row has its own private-use character from U+E000 upward, so two different
            // changed words can never cancel each other out. For example, settings reads 设置 in zh
            // and 設定 in zhHant, which maps back to 设定; row 2 masks both as U+E002, and the two
            // texts then match.
            const QString token(QChar(0xe000 + row));
            for (const QString &word : change.simplified)
                simplified.replace(word, token);
            for (const QString &word : change.traditional)
                traditional.replace(toSimplifiedCharacters(word), token);
        }
        QVERIFY2(traditional == simplified,
            qPrintable(key + u": "_s + traditional + u" against "_s + simplified));
    }
}

// Builds main, which creates the application object and runs every private slot of the test class.
QTEST_MAIN(tst_QmlChineseTexts)
#include "tst_qmlchinesetexts.moc"
