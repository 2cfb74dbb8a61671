import QtQuick
import QtTest
import appclient

// The e-mail rules every sign-in screen applies before it sends an address.
TestCase {
    name: "AuthValidation"

    function repeat(text, count) {
        return new Array(count + 1).join(text)
    }

    // A domain of `length` units (133 to 195) in labels no longer than 63.
    function domainOf(length) {
        return repeat("d", 63) + "." + repeat("d", 63) + "." + repeat("d", length - 132) + ".com"
    }

    function test_validEmailAddress_data() {
        const local64 = repeat("l", 64)
        return [
            { tag: "shortest shape", email: "a@b.cd", length: 6, valid: true },
            { tag: "five units", email: "a@b.c", length: 5, valid: false },
            { tag: "five units, no dot", email: "ab@cd", length: 5, valid: false },
            { tag: "local part of 64", email: local64 + "@example.com", valid: true },
            { tag: "local part of 65", email: local64 + "l@example.com", valid: false },
            { tag: "254 units", email: local64 + "@" + domainOf(189), length: 254, valid: true },
            { tag: "255 units", email: local64 + "@" + domainOf(190), length: 255, valid: false },
            { tag: "label of 63", email: "a@" + repeat("b", 63) + ".com", valid: true },
            { tag: "label of 64", email: "a@" + repeat("b", 64) + ".com", valid: false },
            { tag: "empty", email: "", valid: false },
            { tag: "undefined", email: undefined, valid: false },
            { tag: "no at sign", email: "ann.example.com", valid: false },
            { tag: "two at signs", email: "ann@lee@example.com", valid: false },
            { tag: "at signs side by side", email: "ann@@example.com", valid: false },
            { tag: "empty local part", email: "@example.com", valid: false },
            { tag: "domain without dot", email: "ann@localhost", valid: false },
            { tag: "domain with two dots", email: "ann@example..com", valid: false },
            { tag: "domain starting with dot", email: "ann@.example.com", valid: false },
            { tag: "domain ending with dot", email: "ann@example.com.", valid: false },
            { tag: "local part starting with dot", email: ".ann@example.com", valid: false },
            { tag: "local part ending with dot", email: "ann.@example.com", valid: false },
            { tag: "local part with two dots", email: "ann..lee@example.com", valid: false },
            { tag: "single dot inside local part", email: "ann.lee@example.com", valid: true },
            { tag: "apostrophe", email: "o'neil@example.com", valid: true },
            { tag: "plus sign", email: "ann+vpn@example.com", valid: true },
            { tag: "slash", email: "ann/lee@example.com", valid: true },
            { tag: "all atom symbols", email: "!#$%&'*+/=?^_{|}~-@example.com", valid: true },
            { tag: "grave accent", email: "ann`lee@example.com", valid: false },
            { tag: "parenthesis", email: "ann(x)@example.com", valid: false },
            { tag: "comma", email: "ann,lee@example.com", valid: false },
            { tag: "quoted local part", email: "\"ann\"@example.com", valid: false },
            { tag: "non-ASCII letter in local part", email: "josé@example.com", valid: false },
            { tag: "non-ASCII domain", email: "ann@exämple.com", valid: false },
            // Lower-cases to an ASCII "k".
            { tag: "Kelvin sign in domain", email: "ann@\u212Aorvanta.com", valid: false },
            { tag: "label starting with hyphen", email: "ann@-example.com", valid: false },
            { tag: "label ending with hyphen", email: "ann@example-.com", valid: false },
            { tag: "underscore in domain", email: "ann@ex_ample.com", valid: false },
            { tag: "hyphen inside label", email: "ann@ex-ample.com", valid: true },
            { tag: "top-level label with digit", email: "ann@example.c0m", valid: false },
            { tag: "top-level label with hyphen", email: "ann@example.co-m", valid: false },
            { tag: "one-letter top-level label", email: "ann@example.c", valid: false },
            { tag: "dotted numeric host", email: "ann@192.168.1.1", valid: false },
            { tag: "address literal", email: "ann@[192.168.1.1]", valid: false },
            { tag: "top-level label of 63", email: "ann@example." + repeat("z", 63), valid: true },
            { tag: "capitals", email: "Ann.Lee@Example.COM", valid: true },
            { tag: "blanks around", email: "  ann@example.com \t\n", valid: true },
            { tag: "no-break and ideographic spaces around",
              email: "\u00a0\u3000ann@example.com\u2029\ufeff", valid: true },
            { tag: "inner blank", email: "ann @example.com", valid: false },
            { tag: "inner tab", email: "ann@exa\tmple.com", valid: false },
            { tag: "inner no-break space", email: "ann\u00a0lee@example.com", valid: false },
        ]
    }

    function test_validEmailAddress(data) {
        if (data.length !== undefined)
            compare(data.email.length, data.length)
        compare(AuthValidation.validEmailAddress(data.email), data.valid)
    }

    function test_normalizedEmail_data() {
        return [
            { tag: "blanks", email: "  Ann.Lee@Example.COM \t", normalized: "Ann.Lee@Example.COM" },
            { tag: "line breaks and no-break space", email: "\n\u00a0ann@example.com\r\n",
              normalized: "ann@example.com" },
            { tag: "inner blank kept", email: " a b ", normalized: "a b" },
            { tag: "undefined", email: undefined, normalized: "" },
        ]
    }

    function test_normalizedEmail(data) {
        compare(AuthValidation.normalizedEmail(data.email), data.normalized)
    }

    function test_registerEmailAliasAllowed_data() {
        return [
            { tag: "plain", email: "ann@mail.example.com", allowed: true },
            { tag: "dot before at", email: "ann.lee@example.com", allowed: false },
            { tag: "plus before at", email: "ann+vpn@example.com", allowed: false },
            { tag: "leading dot", email: ".ann@example.com", allowed: false },
            { tag: "blanks around", email: " ann@example.com ", allowed: true },
            { tag: "no at sign", email: "annlee", allowed: true },
            { tag: "no at sign, dotted", email: "ann.lee", allowed: false },
            { tag: "plus only after at", email: "ann@ex+ample.com", allowed: true },
        ]
    }

    function test_registerEmailAliasAllowed(data) {
        compare(AuthValidation.registerEmailAliasAllowed(data.email), data.allowed)
    }
}
