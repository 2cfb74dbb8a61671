import QtQuick

// One emoji (or any short text) whose visible ink, not its text box, is
// centred in the item, 1 px below the middle so that it sits on the baseline
// of a label beside it.
Item {
    id: emojiIcon

    property alias text: glyph.text
    property alias font: glyph.font
    property alias color: glyph.color
    readonly property int textFormat: Text.PlainText

    implicitWidth: glyph.font.pixelSize + 4
    implicitHeight: glyph.font.pixelSize + 4

    TextMetrics {
        id: glyphMetrics
        font: glyph.font
        text: glyph.text
        renderType: glyph.renderType
    }

    Text {
        id: glyph
        objectName: "emojiGlyph"
        textFormat: Text.PlainText
        renderType: Text.NativeRendering
        font.pixelSize: 16
        x: (emojiIcon.width - glyphMetrics.tightBoundingRect.width) / 2
           - glyphMetrics.tightBoundingRect.x
        y: (emojiIcon.height - glyphMetrics.tightBoundingRect.height) / 2
           - glyphMetrics.tightBoundingRect.y - glyph.baselineOffset + 1
    }
}
