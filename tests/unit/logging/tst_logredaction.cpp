/*
 * Checks redactLogText against values registered through registerSensitiveValues and
 * registerSensitiveText, and against its built-in patterns: share links, bearer tokens, JSON Web
 * Tokens, key/value secrets and public IPv4 and IPv6 addresses. Registrations last for the whole
 * process, so the table rows depend on everything initTestCase registers. Later tests register
 * more values, so they use strings that do not occur in the table. The final tests check how
 * registration treats configuration JSON, a large number of values, repeated registration, and
 * registration running on another thread at the same time as redaction.
 */
#include "logger/logRedaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

// Registered values stay for the life of the process, so every value used by
// the table is registered once, up front, and chosen not to occur in the
// other rows.
class TestLogRedaction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // "zq9overlapA" and "overlapAB7" share "overlapA", and "abc", "abcd" and "abcdefgh" are
        // prefixes of one another, which the overlap and longest-first rows rely on.
        registerSensitiveValues(QJsonObject {
            {QStringLiteral("password"), QStringLiteral("Pa55w0rdXy")},
            {QStringLiteral("secret"), QStringLiteral("abc")},
            {QStringLiteral("uuid"), QStringLiteral("abcdefgh")},
            {QStringLiteral("token"), QStringLiteral("abcd")},
            {QStringLiteral("server"), QStringLiteral("zq9overlapA")},
            {QStringLiteral("private_key"), QStringLiteral("overlapAB7")},
        });
        // A second call for the same key adds to the earlier values instead of replacing them.
        registerSensitiveValues(
            QJsonObject {{QStringLiteral("password"), QStringLiteral("p\u00e4ssw\u00f6rd9")}});
        // Values whose last character a URL writes as an escape: a Base64
        // key's "=", a two-byte and a four-byte UTF-8 character.
        registerSensitiveValues(QJsonObject {
            {QStringLiteral("password"), QStringLiteral("Tr4il+Key=")},
            {QStringLiteral("secret"), QStringLiteral("geheim-w\u00f6")},
            {QStringLiteral("token"), QStringLiteral("key-\U0001F511")},
        });
        // The whole address is registered as one text, with no key needed.
        registerSensitiveText(QStringLiteral("ann.lee+vpn@example.org"));
        registerSensitiveText(QString());
    }

    void redact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Registered values.
        QTest::newRow("long value, any case, inside words")
            << QStringLiteral("p=Pa55w0rdXy P=PA55W0RDXY in xpa55w0rdxyz")
            << QStringLiteral("p=[redacted] P=[redacted] in x[redacted]z");
        // Short values such as "abc" match only as whole words, while the long password matched
        // even inside a word.
        QTest::newRow("short value alone, before a full stop, in capitals")
            << QStringLiteral("abc then abc. and ABC")
            << QStringLiteral("[redacted] then [redacted]. and [redacted]");
        // A letter, a digit or an underscore next to a short value keeps it from matching.
        QTest::newRow("short value inside words stays")
            << QStringLiteral("xabc abc1 _abc") << QStringLiteral("xabc abc1 _abc");
        // The longest registered value wins over its prefixes, so the id becomes a single marker.
        QTest::newRow("longest value first")
            << QStringLiteral("id abcdefgh") << QStringLiteral("id [redacted]");
        // Matches of the two overlapping values are joined into one span, so no leftover
        // characters remain visible.
        QTest::newRow("overlapping values leave no part behind")
            << QStringLiteral("id zq9OVERLAPab7 end") << QStringLiteral("id [redacted] end");
        // Two copies of "abcd" with nothing between them give two markers.
        QTest::newRow("adjacent values each replaced")
            << QStringLiteral("abcdabcd") << QStringLiteral("[redacted][redacted]");

        // Registered values carried percent-encoded in a URL, wholly or in
        // part, in either case of hexadecimal digits; a match covers the
        // escapes it came from.
        QTest::newRow("e-mail in a link Qt could not open")
            << QStringLiteral("Unable to detect a web browser to launch "
                              "'https://chat.example/?site=1&user_email=ann.lee%2Bvpn@example.org"
                              "&user_nickname=Source%3A%20Korvanta'")
            << QStringLiteral("Unable to detect a web browser to launch "
                              "'https://chat.example/?site=1&user_email=[redacted]"
                              "&user_nickname=Source%3A%20Korvanta'");
        // Both lowercase and uppercase hex digits are decoded, and so are escapes of characters
        // that need no escaping.
        QTest::newRow("every character encoded, lower-case digits")
            << QStringLiteral("q=%61nn.lee%2bvpn%40example%2Eorg&n=1")
            << QStringLiteral("q=[redacted]&n=1");
        // One value may mix UTF-8 escapes and plain non-ASCII characters.
        QTest::newRow("UTF-8 escapes of a non-ASCII value")
            << QStringLiteral("pw=p%C3%A4ssw%c3%b6rd9 and p\u00e4ssw%C3%B6rd9.")
            << QStringLiteral("pw=[redacted] and [redacted].");
        QTest::newRow("encoded value beside a plain one")
            << QStringLiteral("Pa55w0rdXyann.lee%2Bvpn%40example.org")
            << QStringLiteral("[redacted][redacted]");
        // A value that ends in an escape: the match covers the escape's two
        // digits too, at the end of the text as well as before more of it.
        QTest::newRow("value ending in an escape, at the end of the text")
            << QStringLiteral("pw=Tr4il%2BKey%3D") << QStringLiteral("pw=[redacted]");
        QTest::newRow("value ending in an escape, lower-case digits, text after it")
            << QStringLiteral("pw=tr4il%2bkey%3d&n=1") << QStringLiteral("pw=[redacted]&n=1");
        QTest::newRow("value ending in an escape, its last character plain")
            << QStringLiteral("pw=Tr4il%2BKey=") << QStringLiteral("pw=[redacted]");
        // A match covers only the escapes of its own characters, so the extra %3D stays.
        QTest::newRow("an escape after the value stays")
            << QStringLiteral("pw=Tr4il%2BKey%3D%3D") << QStringLiteral("pw=[redacted]%3D");
        QTest::newRow("value ending in a two-byte escape")
            << QStringLiteral("s=geheim-w%C3%B6") << QStringLiteral("s=[redacted]");
        QTest::newRow("value ending in a four-byte escape")
            << QStringLiteral("t=key-%F0%9F%94%91 t=key-%f0%9f%94%91.")
            << QStringLiteral("t=[redacted] t=[redacted].");
        // The whole-word rule for short values applies after decoding; here '=' and '&' border the
        // value.
        QTest::newRow("short value ending in an escape")
            << QStringLiteral("s=ab%63&t=%61%62%63")
            << QStringLiteral("s=[redacted]&t=[redacted]");
        // Invalid, incomplete or unregistered escapes, and a bare '%', pass through unchanged.
        QTest::newRow("escapes that decode to nothing registered stay")
            << QStringLiteral("100% of %zz, %C3 and %E4%BD alone, 50%25 %2")
            << QStringLiteral("100% of %zz, %C3 and %E4%BD alone, 50%25 %2");

        // Share links.
        QTest::newRow("vless link up to the blank")
            << QStringLiteral("link vless://u@h.example:443?security=tls#n tail")
            << QStringLiteral("link [redacted VPN URI] tail");
        // Each link ends at a blank, quote or angle bracket, and the characters around it are
        // kept.
        QTest::newRow("other schemes, any case")
            << QStringLiteral("SS://x \"hy2://y\" <tuic://z>")
            << QStringLiteral("[redacted VPN URI] \"[redacted VPN URI]\" <[redacted VPN URI]>");

        // Bearer tokens, then key/value secrets.
        QTest::newRow("authorization bearer")
            << QStringLiteral("authorization: bearer abc.def")
            << QStringLiteral("authorization: [redacted] [redacted]");
        // The word "Bearer" is kept but written with a capital only, while the token after it is
        // redacted.
        QTest::newRow("bearer without a key") << QStringLiteral("header BEARER x1y2z3, next")
                                              << QStringLiteral("header Bearer [redacted], next");

        // JSON Web Tokens.
        QTest::newRow("jwt after token=")
            << QStringLiteral("token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln")
            << QStringLiteral("token=[redacted]");
        // A JSON Web Token without a key gets its own marker.
        QTest::newRow("bare jwt") << QStringLiteral(
            "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln ok")
                                  << QStringLiteral("got [redacted token] ok");

        // Key/value secrets.
        QTest::newRow("empty double-quoted value")
            << QStringLiteral("password=\"\"") << QStringLiteral("password=\"[redacted]\"");
        // Only the uuid's value is replaced; other keys and numbers stay.
        QTest::newRow("json uuid value only")
            << QStringLiteral("{\"uuid\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\",\"port\":443}")
            << QStringLiteral("{\"uuid\":\"[redacted]\",\"port\":443}");
        // A backslash-escaped quote stays inside the value, and an unquoted value ends at '&' or
        // ';'.
        QTest::newRow("single quotes, escapes, separators")
            << QStringLiteral("Access-Token = 'a\\'b' refresh_token:xyz&next=1 passwd=p;q")
            << QStringLiteral("Access-Token = '[redacted]' refresh_token:[redacted]&next=1 "
                              "passwd=[redacted];q");
        // A key name is matched only as a whole word.
        QTest::newRow("key inside a longer word stays")
            << QStringLiteral("mytoken=visible") << QStringLiteral("mytoken=visible");

        // IPv4.
        QTest::newRow("private and special IPv4 stay")
            << QStringLiteral(
                   "192.168.1.20, 10.1.2.3, 127.0.0.1, 169.254.1.1, 172.16.0.1 and 0.0.0.0")
            << QStringLiteral(
                   "192.168.1.20, 10.1.2.3, 127.0.0.1, 169.254.1.1, 172.16.0.1 and 0.0.0.0");
        // 172.32 falls outside the 172.16 to 172.31 private block; the port after an address
        // stays.
        QTest::newRow("public IPv4")
            << QStringLiteral("to 172.32.0.1 and 203.0.113.7:443")
            << QStringLiteral("to [redacted address] and [redacted address]:443");
        // Whether a group exceeds 255 is not checked, so a four-part version number also counts as
        // an address.
        QTest::newRow("only the first two groups count")
            << QStringLiteral("300.1.2.3 version 1.6.2.0")
            << QStringLiteral("[redacted address] version [redacted address]");

        // IPv6.
        QTest::newRow("loopback, unspecified, link-local stay") << QStringLiteral(
            "::1 and :: and fe80::1%eth0") << QStringLiteral("::1 and :: and fe80::1%eth0");
        // A zone suffix such as %eth0 does not keep link-local addresses from being left alone.
        QTest::newRow("public IPv6") << QStringLiteral("peer 2001:db8::1 up")
                                     << QStringLiteral("peer [redacted address] up");
        // Times and C++ qualified names contain colons but are not taken for IPv6 addresses.
        QTest::newRow("stream line prefix and qualified names")
            << QStringLiteral("[2026-01-02T13:45:07.123Z pid=42] [/src/service/service.cpp:120] "
                              "[bool service::requestPrivileges()]: at 13:45:07 a::b::c ()")
            << QStringLiteral("[2026-01-02T13:45:07.123Z pid=42] [/src/service/service.cpp:120] "
                              "[bool service::requestPrivileges()]: at 13:45:07 a::b::c ()");

        // Long lines: captured output lines may reach 64 KiB, and a run of
        // one kind of character must not keep later secrets in the clear.
        const QString secrets = QStringLiteral(" password=hunter22 token=\"tok_abc\" at 2001:db8::7");
        const QString redactedSecrets =
            QStringLiteral(" password=[redacted] token=\"[redacted]\" at [redacted address]");
        // 65536 is the 64 KiB limit that captured output lines can reach.
        for (const qsizetype run : {qsizetype(21900), qsizetype(65536)}) {
            QTest::addRow("unquoted value of %lld units", qlonglong(run))
                << QStringLiteral("uuid=") + QString(run, u'x') + secrets
                << QStringLiteral("uuid=[redacted]") + redactedSecrets;
            // The quoted value holds run/2 escaped quotes, for example 32768 for the longer run.
            QTest::addRow("quoted value with %lld escapes", qlonglong(run / 2))
                << QStringLiteral("secret='") + QStringLiteral("\\'").repeated(run / 2)
                    + QStringLiteral("'") + secrets
                << QStringLiteral("secret='[redacted]'") + redactedSecrets;
            // A long run of colons is not an address and stays unchanged.
            QTest::addRow("%lld colons", qlonglong(run))
                << QString(run, u':') + secrets << QString(run, u':') + redactedSecrets;
        }

        QTest::newRow("nothing to redact")
            << QStringLiteral("[Main] Starting application \u4e2d\u6587 %1 \"q\"")
            << QStringLiteral("[Main] Starting application \u4e2d\u6587 %1 \"q\"");
    }

    void redact()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(redactLogText(text), expected);
    }

    // Only non-empty strings under the six keys (whole key, any case) are
    // taken, at any depth, and nothing else.
    void registrationTakesOnlySensitiveStrings()
    {
        // The keys mix exact names, different letter cases and longer names, with values of
        // several JSON types at several depths.
        const QJsonDocument config = QJsonDocument::fromJson(R"({
            "outbounds": [{
                "Server": "edge-one.example.test",
                "server_port": 58443,
                "serverName": "sni-name.example.test",
                "password": "",
                "access_token": "notregistered1",
                "TOKEN": "Upper-Token-77",
                "uuid": 12345678,
                "tls": {"private_key": "priv-key-material", "list": [{"secret": "deep-secret-9"}]}
            }]
        })");
        QVERIFY(config.isObject());
        const QString text = QStringLiteral(
            "edge-one.example.test 58443 sni-name.example.test notregistered1 upper-token-77 "
            "12345678 priv-key-material deep-secret-9");
        // Before registration the text is unchanged, which shows none of these values came from
        // earlier tests.
        QCOMPARE(redactLogText(text), text);

        // "Server" and "TOKEN" are matched without regard to case, while serverName, server_port
        // and access_token are not keys; the empty password and the numeric uuid are skipped.
        registerSensitiveValues(config.object().value(u"outbounds"));
        QCOMPARE(redactLogText(text),
            QStringLiteral("[redacted] 58443 sni-name.example.test notregistered1 [redacted] "
                           "12345678 [redacted] [redacted]"));
    }

    // Thousands of registered values are all found, in any case, and a value
    // that is only a prefix of the text's word is a value in its own right.
    void manyRegisteredValues()
    {
        QJsonArray outbounds;
        // Values 0 to 2999 are registered; the text then uses 3000 and a shortened value 15 as
        // strings that must stay unchanged.
        for (int i = 0; i < 3000; ++i)
            outbounds.append(QJsonObject {
                {QStringLiteral("uuid"), QStringLiteral("many-%1-0f1e2d3c").arg(i)}});
        registerSensitiveValues(outbounds);
        registerSensitiveValues(outbounds); // registering again adds nothing
        // "many-15-0f1e2d3" is only a prefix of a registered value, so it stays; a longer value
        // must match in full.
        QCOMPARE(redactLogText(QStringLiteral("a MANY-0-0F1E2D3C b many-2999-0f1e2d3c c "
                                              "many-3000-0f1e2d3c many-15-0f1e2d3")),
            QStringLiteral("a [redacted] b [redacted] c many-3000-0f1e2d3c many-15-0f1e2d3"));
    }

    // Redaction runs on every logging thread while configurations register
    // values on another.
    void concurrentRegistrationAndRedaction()
    {
        // The writer registers values while the main thread redacts the same strings, so each loop
        // result is only checked to be non-empty.
        std::unique_ptr<QThread> writer(QThread::create([] {
            for (int i = 0; i < 200; ++i)
                registerSensitiveValues(QJsonObject {
                    {QStringLiteral("password"), QStringLiteral("concurrent-%1").arg(i)}});
        }));
        writer->start();
        for (int i = 0; i < 200; ++i)
            QVERIFY(!redactLogText(QStringLiteral("concurrent-%1").arg(i)).isEmpty());
        QVERIFY(writer->wait());
        // Once the writer has been joined, every value it registered must be in effect.
        QCOMPARE(redactLogText(QStringLiteral("concurrent-150")), QStringLiteral("[redacted]"));
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
