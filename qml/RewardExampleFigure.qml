import QtQuick

// One side of the rewards page's example: a caption over a large figure.
Column {
    id: exampleFigure

    property string caption: ""
    property string figure: ""
    property color figureColor: Theme.textColor

    spacing: 2

    Text {
        width: exampleFigure.width
        text: exampleFigure.caption
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: Theme.mutedTextColor
        font.pixelSize: Theme.metaFontSize
    }

    Text {
        width: exampleFigure.width
        height: 28
        text: exampleFigure.figure
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: exampleFigure.figureColor
        font.pixelSize: 22
        font.weight: Theme.strongFontWeight
    }
}
