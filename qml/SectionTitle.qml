import QtQuick
import QtQuick.Layouts

// The title over a section of a page's column: full width, a little in
// from the left edge, in the emphasis size and weight.
Text {
    Layout.fillWidth: true
    Layout.leftMargin: 4
    textFormat: Text.PlainText
    elide: Text.ElideRight
    color: Theme.textColor
    font.pixelSize: Theme.emphasisFontSize
    font.weight: Theme.emphasisFontWeight
}
