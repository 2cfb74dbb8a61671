.pragma library

// What the window takes from the web: addresses it may open in the browser,
// and the provider's rich text, cut down to markup that can fetch nothing.

// Only web pages leave the client: an absolute http or https address with a
// host. Any other scheme (file, mailto, javascript), a relative path, an
// address without a host ("https:///x", "https://?x") or one with white space
// or control characters is never opened.
function isWebAddress(address) {
    const text = address === undefined || address === null ? "" : String(address).trim()
    const match = /^https?:\/\/([^\/?#]*)/i.exec(text)
    if (!match || /[\s\u0000-\u001f\u007f]/.test(text))
        return false
    let host = match[1]
    host = host.slice(host.lastIndexOf("@") + 1)
    host = host.startsWith("[") ? host.slice(1, Math.max(1, host.indexOf("]")))
                                : host.replace(/:[0-9]*$/, "")
    return host !== ""
}

// Hands a web address to the desktop's browser. True once the desktop took
// it; false for an address that is not a web address (nothing is tried) and
// when no browser could be started. In the second case, when `host` (any
// item of the window) is given, the window says so and offers the address
// to copy, so that a link never fails without a word.
function openWebAddress(address, host) {
    const text = address === undefined || address === null ? "" : String(address).trim()
    if (!isWebAddress(text))
        return false
    if (Qt.openUrlExternally(text))
        return true
    if (host)
        showLinkOpenFailure(text, host)
    return false
}

let linkFailureComponent = null

// The notice that no browser could open `address`, over the window of
// `host`, with the address to copy.
function showLinkOpenFailure(address, host) {
    if (linkFailureComponent === null)
        linkFailureComponent = Qt.createComponent("LinkOpenFailureDialog.qml")
    // Component.Ready: the enumeration is not in scope in a library script.
    if (linkFailureComponent.status !== 1) {
        console.warn("Link notice unavailable:", linkFailureComponent.errorString())
        return null
    }
    // The top of the host's item tree is the window's content item, so the
    // notice is centred in the window whatever the host is.
    let parent = host
    while (parent.parent)
        parent = parent.parent
    const dialog = linkFailureComponent.createObject(parent, { address: address })
    if (dialog === null)
        return null
    dialog.closed.connect(() => dialog.destroy())
    dialog.open()
    return dialog
}

// Tags kept, and the attributes each may keep. Everything else is dropped:
// images, style sheets, links to resources, frames, forms, scripts, and every
// attribute not named here.
const keptTags = {
    a: ["href"], b: [], strong: [], i: [], em: [], u: [], s: [], strike: [], del: [], ins: [],
    sub: [], sup: [], small: [], big: [], code: [], tt: [], span: ["style"],
    font: ["color"], p: ["style", "align"], div: ["style", "align"], br: [], hr: [],
    ul: [], ol: [], li: [], blockquote: [], pre: [],
    h1: ["align"], h2: ["align"], h3: ["align"], h4: ["align"], h5: ["align"], h6: ["align"],
}
const voidTags = { br: true, hr: true }
// Dropped together with everything up to their end tag.
const droppedWithContent = { style: true, script: true, head: true, title: true }
// Declarations a style attribute may keep: colours, weight, slant,
// decoration, alignment; nothing that names an address.
const keptStyles = ["color", "background-color", "font-weight", "font-style",
                    "text-decoration", "text-align"]
const colourValue = /^(?:#[0-9a-f]{3,8}|[a-z]+|rgba?\(\s*\d{1,3}%?(?:\s*,\s*\d{1,3}%?){2}(?:\s*,\s*(?:0|1|0?\.\d+))?\s*\))$/i
const wordsValue = /^[a-z0-9]+(?:[ -][a-z0-9]+)*$/i

const tagPattern = /<(\/?)([a-z][a-z0-9]*)((?:\s+[^\s"'<>\/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'<>=`]+))?)*)\s*\/?>/iy
const attributePattern = /([^\s"'<>\/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'<>=`]+)))?/g

function escapedText(text) {
    return text.replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function escapedAttribute(value) {
    return value.replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function keptStyle(value) {
    const declarations = []
    for (const part of value.split(";")) {
        const colon = part.indexOf(":")
        if (colon < 0)
            continue
        const name = part.slice(0, colon).trim().toLowerCase()
        const setting = part.slice(colon + 1).trim()
        if (keptStyles.indexOf(name) < 0)
            continue
        const allowed = name.endsWith("color") ? colourValue : wordsValue
        if (allowed.test(setting))
            declarations.push(name + ": " + setting)
    }
    return declarations.join("; ")
}

function keptAttributeValue(tag, name, value) {
    if (name === "href")
        return isWebAddress(value) ? value.trim() : ""
    if (name === "style")
        return keptStyle(value)
    if (name === "color")
        return colourValue.test(value.trim()) ? value.trim() : ""
    if (name === "align")
        return /^(?:left|right|center|justify)$/i.test(value.trim()) ? value.trim() : ""
    return ""
}

function keptAttributes(tag, text) {
    const allowed = keptTags[tag]
    let result = ""
    attributePattern.lastIndex = 0
    let match
    while ((match = attributePattern.exec(text)) !== null) {
        const name = match[1].toLowerCase()
        if (allowed.indexOf(name) < 0)
            continue
        const raw = match[2] !== undefined ? match[2] : match[3] !== undefined ? match[3]
                  : match[4] !== undefined ? match[4] : ""
        const value = keptAttributeValue(tag, name, raw)
        if (value !== "")
            result += " " + name + "=\"" + escapedAttribute(value) + "\""
    }
    return result
}

// The provider's rich text with only the kept tags and attributes, each
// written anew. Text between tags keeps its entities; a "<" that does not
// open a whole tag is shown as text, so no tag can be pieced together from
// what is left after another one is taken out.
function announcementHtml(content) {
    if (content === undefined || content === null)
        return ""
    const text = String(content)
    let result = ""
    let position = 0
    while (position < text.length) {
        const open = text.indexOf("<", position)
        if (open < 0) {
            result += escapedText(text.slice(position))
            break
        }
        result += escapedText(text.slice(position, open))
        if (text.startsWith("<!--", open)) {
            const end = text.indexOf("-->", open + 4)
            position = end < 0 ? text.length : end + 3
            continue
        }
        if (text.startsWith("<!", open) || text.startsWith("<?", open)) {
            const end = text.indexOf(">", open)
            position = end < 0 ? text.length : end + 1
            continue
        }
        tagPattern.lastIndex = open
        const tag = tagPattern.exec(text)
        if (!tag) {
            result += "&lt;"
            position = open + 1
            continue
        }
        position = tagPattern.lastIndex
        const closing = tag[1] === "/"
        const name = tag[2].toLowerCase()
        if (!closing && droppedWithContent.hasOwnProperty(name)) {
            const end = new RegExp("</" + name + "\\s*>", "ig")
            end.lastIndex = position
            position = end.exec(text) ? end.lastIndex : text.length
            continue
        }
        if (!keptTags.hasOwnProperty(name))
            continue
        if (closing)
            result += voidTags.hasOwnProperty(name) ? "" : "</" + name + ">"
        else
            result += "<" + name + keptAttributes(name, tag[3]) + ">"
    }
    return result
}
