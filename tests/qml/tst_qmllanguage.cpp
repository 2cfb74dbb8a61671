/*
 * Checks the QML Translations object through QmlTestEngine. It covers the language chosen at start
 * from the default locale and two settings locations, the settings file being written as soon as a
 * choice is made, and the agreement between the three text tables, the error-phrase table and the
 * keys named in the QML sources. Each test builds its own QmlTestEngine after initTestCase has
 * prepared the application once. cleanup restores an en_US default locale and clears the
 * application's settings, so no row inherits another's state. Some checks read the source files
 * directly to see layout that evaluated objects no longer show.
 */
#include "qmlTestEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links in the statically built appclientPlugin so the engine can resolve its QML module without
// searching for a plugin at run time.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The settings group and keys shared by the test and the language code; markerKey records that the
// stored language was chosen on purpose.
const QString languageGroup = QStringLiteral("Language");
const QString languageKey = QStringLiteral("language");
const QString markerKey = QStringLiteral("languagePreferenceSaved");

// `text` as a JavaScript string literal.
QString scriptString(const QString &text)
{
    // JSON-encodes a one-element array and strips the brackets: text a"b gives ["a\"b"], and
    // mid(1).chopped(1) leaves "a\"b", quoted and escaped, ready to paste into an evaluate()
    // expression.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1).chopped(1));
}

// Returns an empty string when the file cannot be opened, so a caller fails later on a missing
// marker rather than here.
QString readSource(const QString &name)
{
    QFile file(QDir(QStringLiteral(KORVANTA_QML_SOURCE_DIR)).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class tst_QmlLanguage : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once before everything, cleanup after every test function, and
    // feeds each _data slot's rows one at a time to its namesake.
    void initTestCase();
    void cleanup();
    void startupChoice_data();
    void startupChoice();
    void storeReadsTheChosenLanguage();
    void tableSections_data();
    void tableSections();
    void englishTableTexts();
    void errorPhraseTable();
    void everyKeyNamedInQmlExists();
};

void tst_QmlLanguage::initTestCase()
{
    // Done once before the first test function, and so before any QmlTestEngine below is
    // constructed.
    QmlHarness::prepareApplication();
}

void tst_QmlLanguage::cleanup()
{
    // startupChoice and storeReadsTheChosenLanguage change the process-wide default locale, which
    // every later QLocale() picks up, so it is put back after each test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Wipes what a row stored, so one row's saved language or marker cannot decide the next row's
    // result.
    QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName()).clear();
}

void tst_QmlLanguage::startupChoice_data()
{
    // saved and marker are the language and marker keys at the current location, legacy and
    // legacyMarker the same keys at the default (older) location; the last four columns are the
    // expected results.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("saved");
    QTest::addColumn<QVariant>("marker");
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<QVariant>("legacyMarker");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("explicitChoice");
    // What the settings file holds afterwards; an invalid value: no key.
    QTest::addColumn<QVariant>("savedAfter");
    QTest::addColumn<QVariant>("markerAfter");

    // An invalid QVariant means the key is absent; yes is the string "true", the form the settings
    // file holds.
    const QVariant none;
    const QVariant yes = QStringLiteral("true");
    // First start, with nothing stored: zh_HK and zh_TW give zh-Hant, zh_SG gives zh, fr_FR and C
    // give en, and nothing is written.
    QTest::newRow("first start zh_HK") << "zh_HK" << none << none << none << none << "zh-Hant"
                                       << false << none << none;
    QTest::newRow("first start zh_SG") << "zh_SG" << none << none << none << none << "zh" << false
                                       << none << none;
    QTest::newRow("first start zh_TW") << "zh_TW" << none << none << none << none << "zh-Hant"
                                       << false << none << none;
    QTest::newRow("first start fr_FR") << "fr_FR" << none << none << none << none << "en" << false
                                       << none << none;
    QTest::newRow("first start C") << "C" << none << none << none << none << "en" << false << none
                                   << none;
    // A stored en without the marker does not count as a choice, so the zh_CN locale wins, and the
    // stored value is left as it was with no marker added.
    QTest::newRow("en without marker follows zh_CN")
        << "zh_CN" << QVariant(QStringLiteral("en")) << none << none << none << "zh" << false
        << QVariant(QStringLiteral("en")) << none;
    QTest::newRow("en with marker") << "zh_CN" << QVariant(QStringLiteral("en")) << yes << none
                                    << none << "en" << true << QVariant(QStringLiteral("en")) << yes;
    // A stored zh counts as a choice even without the marker, and the marker is then written.
    QTest::newRow("zh without marker gains it")
        << "en_US" << QVariant(QStringLiteral("zh")) << none << none << none << "zh" << true
        << QVariant(QStringLiteral("zh")) << yes;
    // A legacy value with its marker is copied to the current location; the legacy keys stay
    // unchanged.
    QTest::newRow("legacy zh-Hant with marker moves over")
        << "en_US" << none << none << QVariant(QStringLiteral("zh-Hant")) << yes << "zh-Hant"
        << true << QVariant(QStringLiteral("zh-Hant")) << yes;
    // The unsupported code fr is passed over in favour of legacy zh, which is then written with a
    // marker over the current value.
    QTest::newRow("unsupported code yields to legacy zh")
        << "en_US" << QVariant(QStringLiteral("fr")) << none << QVariant(QStringLiteral("zh"))
        << none << "zh" << true << QVariant(QStringLiteral("zh")) << yes;
    // A supported stored code blocks the legacy value even with no marker, and nothing new is
    // written.
    QTest::newRow("saved en keeps legacy zh out")
        << "en_US" << QVariant(QStringLiteral("en")) << none << QVariant(QStringLiteral("zh"))
        << none << "en" << false << QVariant(QStringLiteral("en")) << none;
    // zh-CN is not accepted as a language code, so the fr_FR locale gives en; the stored keys are
    // left untouched.
    QTest::newRow("zh-CN is no saved language")
        << "fr_FR" << QVariant(QStringLiteral("zh-CN")) << yes << none << none << "en" << false
        << QVariant(QStringLiteral("zh-CN")) << yes;
    // A marker with no language leaves the choice to the locale: zh_MO gives zh-Hant, with no
    // explicit choice.
    QTest::newRow("marker alone makes no choice")
        << "zh_MO" << none << yes << none << none << "zh-Hant" << false << none << yes;
}

void tst_QmlLanguage::startupChoice()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, saved);
    QFETCH(QVariant, marker);
    QFETCH(QVariant, legacy);
    QFETCH(QVariant, legacyMarker);
    QFETCH(QString, language);
    QFETCH(bool, explicitChoice);
    QFETCH(QVariant, savedAfter);
    QFETCH(QVariant, markerAfter);

    // The locale is set before the engine is constructed.
    QLocale::setDefault(locale == QLatin1String("C") ? QLocale::c() : QLocale(locale));
    QmlTestEngine ui;
    // The settings are written after the engine exists but before Translations is first evaluated,
    // so these rows pass only if the choice is made no earlier than that first access.
    if (saved.isValid())
        ui.harness->setSettingValue(languageGroup, languageKey, saved);
    if (marker.isValid())
        ui.harness->setSettingValue(languageGroup, markerKey, marker);
    // The setDefault variants write the legacy location that the legacy columns describe.
    if (legacy.isValid())
        ui.harness->setDefaultSettingValue(languageGroup, languageKey, legacy);
    if (legacyMarker.isValid())
        ui.harness->setDefaultSettingValue(languageGroup, markerKey, legacyMarker);

    QCOMPARE(ui.evaluate(QStringLiteral("Translations.currentLanguage")).toString(), language);
    QCOMPARE(ui.evaluate(QStringLiteral("Translations.hasLanguagePreference")).toBool(),
        explicitChoice);

    // settingValue yields an invalid QVariant for an absent key, which matches none in the data.
    QCOMPARE(ui.harness->settingValue(languageGroup, languageKey), savedAfter);
    QCOMPARE(ui.harness->settingValue(languageGroup, markerKey), markerAfter);
    // The old location is only ever read.
    QCOMPARE(ui.harness->defaultSettingValue(languageGroup, languageKey), legacy);
    QCOMPARE(ui.harness->defaultSettingValue(languageGroup, markerKey), legacyMarker);
}

// The store opens the settings file itself, with plain QSettings, right after
// the choice: the file must already hold it, in the shared form.
void tst_QmlLanguage::storeReadsTheChosenLanguage()
{
    QmlTestEngine ui;
    // The || true makes the check independent of what setLanguagePreference returns; it still
    // fails if evaluation itself does not produce true.
    QVERIFY(ui.evaluate(QStringLiteral("Translations.setLanguagePreference(\"zh-Hant\") || true"))
                .toBool());

    // A separate INI reader on the same path, so group and key names must match what the QML side
    // writes.
    QSettings store(ui.harness->settingsFilePath(), QSettings::IniFormat);
    store.beginGroup(languageGroup);
    QCOMPARE(store.value(languageKey).toString(), QStringLiteral("zh-Hant"));
    // The default false makes a missing marker fail the check.
    QCOMPARE(store.value(markerKey, false).toBool(), true);
    // On disk at once, not when the interface gets round to it.
    QFile file(ui.harness->settingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The raw bytes prove plain-text values in the Language group; the file content is printed on
    // failure.
    QVERIFY2(written.contains("[Language]") && written.contains("language=zh-Hant")
            && written.contains("languagePreferenceSaved=true"),
        written.constData());

    // A second start takes the saved choice, whatever the locale says.
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    // The first engine is destroyed before the second is built. The fr_FR locale alone would give
    // en, so getting zh shows the saved choice is what counts.
    ui.engine.reset();
    QmlTestEngine next;
    next.harness->setSettingValue(languageGroup, languageKey, QStringLiteral("zh"));
    next.harness->setSettingValue(languageGroup, markerKey, true);
    QCOMPARE(next.evaluate(QStringLiteral("Translations.currentLanguage")).toString(),
        QStringLiteral("zh"));
}

void tst_QmlLanguage::tableSections_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QString>("table");
    // Each row gives the file, the text that opens the table, the text that closes it (searched
    // after the opening) and the Translations property built from it; the closing indentation
    // differs between the QML property and the JS files.
    QTest::newRow("en") << QStringLiteral("Translations.qml")
                        << QStringLiteral("readonly property var en: ({")
                        << QStringLiteral("\n    })") << QStringLiteral("en");
    QTest::newRow("zh") << QStringLiteral("ZhTexts.js") << QStringLiteral("var texts = {")
                        << QStringLiteral("\n}") << QStringLiteral("zh");
    QTest::newRow("zhHant") << QStringLiteral("ZhHantTexts.js") << QStringLiteral("var texts = {")
                            << QStringLiteral("\n}") << QStringLiteral("zhHant");
}

// Each table is written in the same eleven sections, each after a comment
// naming it, so that the three stay aligned entry by entry.
void tst_QmlLanguage::tableSections()
{
    QFETCH(QString, file);
    QFETCH(QString, opening);
    QFETCH(QString, closing);
    QFETCH(QString, table);
    const QString source = readSource(file);
    const qsizetype start = source.indexOf(opening);
    const qsizetype end = source.indexOf(closing, start);
    QVERIFY(start >= 0 && end > start);
    // The slice runs from the opening text up to the closing one, and mid(1) drops the opening
    // line, so only the table body is scanned.
    const QStringList lines = source.mid(start, end - start).split(QLatin1Char('\n')).mid(1);

    // A comment line starts a section; an entry line must begin with a lower-case key, a colon, a
    // space and a double quote.
    static const QRegularExpression comment(QStringLiteral("^\\s*// (.+)$"));
    static const QRegularExpression entry(QStringLiteral("^\\s*([a-z][a-z0-9_]*): \""));
    // Entries before the first section comment are counted under (updates).
    QStringList names{QStringLiteral("(updates)")};
    QList<int> counts{0};
    QStringList sourceKeys;
    for (const QString &line : lines) {
        const auto section = comment.match(line);
        const auto key = entry.match(line);
        if (section.hasMatch()) {
            names.append(section.captured(1));
            counts.append(0);
        } else if (key.hasMatch()) {
            ++counts.last();
            sourceKeys.append(key.captured(1));
        } else {
            // Any other non-blank line fails, so an entry split over several lines or with a
            // non-string value is rejected.
            QVERIFY2(line.trimmed().isEmpty(), qPrintable(line));
        }
    }
    const QStringList expectedNames{QStringLiteral("(updates)"), QStringLiteral("Main"),
        QStringLiteral("LoginView"), QStringLiteral("RegisterView"),
        QStringLiteral("ResetPasswordView"), QStringLiteral("Error messages"),
        QStringLiteral("MainView"), QStringLiteral("SubscriptionsPage"),
        QStringLiteral("TicketPage"), QStringLiteral("StorePage"), QStringLiteral("RewardPage")};
    QCOMPARE(names, expectedNames);
    // The section counts sum to 437 (32+16+25+25+9+35+60+106+26+75+28), the total checked for the
    // evaluated table below.
    QCOMPARE(counts, (QList<int>{32, 16, 25, 25, 9, 35, 60, 106, 26, 75, 28}));

    QmlTestEngine ui;
    const QStringList keys
        = ui.evaluate(QStringLiteral("Object.keys(Translations.%1)").arg(table)).toStringList();
    QCOMPARE(keys.size(), 437);
    QCOMPARE(keys, sourceKeys);
    QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), 437);
}

void tst_QmlLanguage::englishTableTexts()
{
    QmlTestEngine ui;
    // A QVariantMap is sorted by key, so the loop below runs alphabetically, not in source order.
    const QVariantMap en = ui.evaluate(QStringLiteral("Translations.en")).toMap();
    QCOMPARE(en.size(), 437);

    // Keys are a lower-case letter followed by 1 to 35 more characters, so 2 to 36 in all.
    static const QRegularExpression keyForm(QStringLiteral("^[a-z][a-z0-9_]{1,35}$"));
    static const QRegularExpression placeholder(QStringLiteral("%[0-9]"));
    int withPlaceholder = 0;
    QStringList withBoth;
    QStringList beyondAscii;
    for (auto it = en.cbegin(); it != en.cend(); ++it) {
        QVERIFY2(keyForm.match(it.key()).hasMatch(), qPrintable(it.key()));
        const QString text = it.value().toString();
        // Every value must be a non-empty string.
        QVERIFY2(it.value().typeId() == QMetaType::QString && !text.isEmpty(), qPrintable(it.key()));
        const bool first = text.contains(QLatin1String("%1"));
        const bool second = text.contains(QLatin1String("%2"));
        // A text may use %2 only if it also uses %1.
        QVERIFY2(first || !second, qPrintable(it.key()));
        // No other digit follows a per cent sign ("15%" stays a character).
        auto matches = placeholder.globalMatch(text);
        while (matches.hasNext()) {
            const QString found = matches.next().captured();
            QVERIFY2(found == QLatin1String("%1") || found == QLatin1String("%2"),
                qPrintable(it.key()));
        }
        withPlaceholder += first ? 1 : 0;
        if (second)
            withBoth.append(it.key());
        // Any character outside 0x20 to 0x7e, including a tab or newline, marks the key; the break
        // records each key once.
        for (const QChar c : text) {
            if (c.unicode() > 0x7e || c.unicode() < 0x20) {
                beyondAscii.append(it.key());
                break;
            }
        }
    }
    // 43 texts use %1, and the seven listed below of those also use %2.
    QCOMPARE(withPlaceholder, 43);
    withBoth.sort();
    QCOMPARE(withBoth,
        (QStringList{QStringLiteral("copyright_template"), QStringLiteral("free_plan_claim_wait_hours"),
            QStringLiteral("password_requirement_length"), QStringLiteral("plan_capacity_summary"),
            QStringLiteral("privilege_not_permitted_message"), QStringLiteral("privilege_unavailable_message"),
            QStringLiteral("traffic_used_breakdown")}));
    beyondAscii.sort();
    QCOMPARE(beyondAscii,
        (QStringList{QStringLiteral("copyright_template"), QStringLiteral("plan_capacity_summary"),
            QStringLiteral("privilege_request_running"), QStringLiteral("update_checking"),
            QStringLiteral("update_installing_message"), QStringLiteral("uploading_logs")}));

    // Yields an empty string for a missing key, which then fails the comparisons that follow.
    const auto text = [&en](const char *key) { return en.value(QLatin1String(key)).toString(); };
    const QChar ellipsis(0x2026);
    QVERIFY(text("update_checking").endsWith(ellipsis));
    QVERIFY(text("update_installing_message").endsWith(ellipsis));
    QCOMPARE(text("uploading_logs"), QStringLiteral("Uploading") + ellipsis);
    QCOMPARE(text("loading"), QStringLiteral("Loading..."));
    QCOMPARE(text("plan_capacity_summary"), QStringLiteral("%1 ") + QChar(0x00b7) + QStringLiteral(" %2"));
    QCOMPARE(text("copyright_template"), QChar(0x00a9) + QStringLiteral(" %1 %2"));
    QCOMPARE(text("total"), QStringLiteral("Total: "));
    QCOMPARE(text("discounted"), QStringLiteral("Discounted: "));
    QCOMPARE(text("points_placeholder"), QStringLiteral("--"));
    QCOMPARE(text("unlimited"), QStringLiteral("unlimited"));
    QCOMPARE(text("password_requirement_allowed_chars"),
        QStringLiteral("Letters, numbers, and symbols: ! @ # $ % ^ & * ( ) _ + - = [ ] { } ; ' : "
                       "\" \\ | , . < > / ? ~"));
    QCOMPARE(text("password_requirement_allowed_chars").size(), 92);
    // Passes the placeholder check above because the per cent sign is not followed by a digit.
    QCOMPARE(text("invite_rewards_body").count(QLatin1String("15%")), 1);
    // Six texts stand under two keys each.
    using Pair = std::pair<const char *, const char *>;
    for (const auto &[a, b] : std::initializer_list<Pair>{{"email", "step_email"},
             {"password", "step_password"}, {"step_new_password", "new_password"},
             {"upload_logs", "upload_logs_title"}, {"reset_traffic_action", "purchase"},
             {"update_hide", "close"}})
        QCOMPARE(text(a), text(b));
}

void tst_QmlLanguage::errorPhraseTable()
{
    QmlTestEngine ui;
    const QVariantMap en = ui.evaluate(QStringLiteral("Translations.en")).toMap();
    const QStringList phrases
        = ui.evaluate(QStringLiteral("Object.keys(Translations.errorPhrases)")).toStringList();
    // Object.keys gives insertion order, so the first and last phrases pin the ends of the table
    // as written.
    QCOMPARE(phrases.size(), 89);
    QCOMPARE(phrases.constFirst(), QStringLiteral("user does not exist"));
    QCOMPARE(phrases.constLast(), QStringLiteral("success"));
    const QVariantMap table = ui.evaluate(QStringLiteral("Translations.errorPhrases")).toMap();
    QSet<QString> keys;
    for (const QString &phrase : phrases) {
        // Stored in the form a lookup produces, so that a lookup is one probe.
        const QString normalized = ui.evaluate(
            QStringLiteral("Translations.normalizedErrorPhrase(%1)").arg(scriptString(phrase)))
                                       .toString();
        // Each stored phrase must come back unchanged from normalizedErrorPhrase.
        QCOMPARE(normalized, phrase);
        const QString key = table.value(phrase).toString();
        // Each phrase must map to a key that has an English text.
        QVERIFY2(en.contains(key), qPrintable(phrase + QLatin1String(" -> ") + key));
        keys.insert(key);
    }
    // 89 phrases share 44 distinct keys, so several phrases map to the same text.
    QCOMPARE(keys.size(), 44);
}

// Every key written literally in a QML file of the module, as an argument of
// t() or as the key of an option record, has an English text.
void tst_QmlLanguage::everyKeyNamedInQmlExists()
{
    QmlTestEngine ui;
    const QVariantMap en = ui.evaluate(QStringLiteral("Translations.en")).toMap();
    // Matches t( or an identifier ending in Key followed by a colon, then a key in single or
    // double quotes, e.g. t("close") or titleKey: 'close'; keys built at run time are not seen.
    static const QRegularExpression named(QStringLiteral(
        "(?:\\bt\\(\\s*|\\b[a-z][A-Za-z]*Key\\s*:\\s*)[\"']([a-z][a-z0-9_]*)[\"']"));
    const QDir dir(QStringLiteral(KORVANTA_QML_SOURCE_DIR));
    int files = 0;
    QStringList missing;
    // Only .qml files directly in the source directory are scanned; entryList does not descend
    // into subdirectories or pick up JS files.
    for (const QString &name : dir.entryList({QStringLiteral("*.qml")}, QDir::Files)) {
        ++files;
        auto matches = named.globalMatch(readSource(name));
        while (matches.hasNext()) {
            const QString key = matches.next().captured(1);
            if (!en.contains(key))
                missing.append(name + QLatin1Char(':') + key);
        }
    }
    // Keeps a wrong or empty directory from passing with nothing checked.
    QVERIFY(files > 0);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_QmlLanguage)
#include "tst_qmllanguage.moc"
