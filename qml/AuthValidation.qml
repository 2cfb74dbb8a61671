pragma Singleton
import QtQml

// Whether a typed e-mail address may go to the panel. An address that passes
// is plain ASCII: a local part of the atom characters of Internet mail and
// single dots, one "@", and a dotted host name whose last label is letters
// only. Quoted local parts, comments, address literals and non-ASCII
// characters never pass. The screens send `normalizedEmail`, letter case
// kept; the checks themselves ignore case.
QtObject {
    readonly property int minimumLength: 6
    readonly property int maximumLength: 254
    readonly property int maximumLocalPartLength: 64
    readonly property int maximumLabelLength: 63

    readonly property var localPartCharacters: /^[A-Za-z0-9.!#$%&'*+\/=?^_{|}~-]+$/
    readonly property var domainCharacters: /^[A-Za-z0-9.-]+$/
    readonly property var topLevelLabel: /^[A-Za-z]{2,63}$/

    // The field's text without white space at either end (what the engine's
    // trim removes: blanks, tabs, line breaks, no-break and other Unicode
    // spaces, the byte-order mark).
    function normalizedEmail(email) {
        return email === undefined || email === null ? "" : String(email).trim()
    }

    function validEmailAddress(email) {
        const value = normalizedEmail(email)
        if (value.length < minimumLength || value.length > maximumLength || /\s/.test(value))
            return false
        const parts = value.split("@")
        if (parts.length !== 2)
            return false
        const local = parts[0]
        if (local.length < 1 || local.length > maximumLocalPartLength)
            return false
        if (local.startsWith(".") || local.endsWith(".") || local.includes(".."))
            return false
        if (!localPartCharacters.test(local))
            return false
        // The character test comes before lower-casing: a few non-ASCII
        // letters (the Kelvin sign) lower-case to ASCII ones and would
        // otherwise slip through.
        if (!domainCharacters.test(parts[1]))
            return false
        const domain = parts[1].toLowerCase()
        if (!domain.includes(".") || domain.includes(".."))
            return false
        const labels = domain.split(".")
        for (const label of labels) {
            if (label.length < 1 || label.length > maximumLabelLength
                    || label.startsWith("-") || label.endsWith("-"))
                return false
        }
        return topLevelLabel.test(labels[labels.length - 1])
    }

    // Registration refuses sub-addresses and dotted aliases of one mailbox:
    // no "+" and no "." before the "@" (the whole text when there is none).
    function registerEmailAliasAllowed(email) {
        const value = normalizedEmail(email)
        const at = value.indexOf("@")
        const local = at < 0 ? value : value.slice(0, at)
        return !local.includes("+") && !local.includes(".")
    }
}
