import QtQuick

// One monochrome SVG icon of the resources, drawn in `tint`. The icon
// provider paints the drawing in the colour itself, so no shader effect is
// needed and every scene-graph backend shows the same pixels.
Item {
    id: appIcon

    // "qrc:/icons/<name>.svg"
    property url source
    property color tint: Theme.iconColor

    implicitWidth: 22
    implicitHeight: 22

    // The drawing's path inside the resources, for the provider.
    readonly property string _resourcePath: {
        const address = String(source)
        if (address.startsWith("qrc:/"))
            return address.slice(5)
        if (address.startsWith(":/"))
            return address.slice(2)
        return ""
    }
    // The colour as hexadecimal digits, with the alpha only when it is not
    // opaque ("#rrggbb" or "#aarrggbb" without the number sign).
    readonly property string _tintDigits: String(tint).slice(1)

    Image {
        id: img
        objectName: "appIconImage"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        // Rasterised at twice the item's size, so it stays sharp on scaled
        // screens.
        sourceSize.width: Math.floor(appIcon.width * 2)
        sourceSize.height: Math.floor(appIcon.height * 2)
        smooth: true
        source: appIcon._resourcePath === "" ? ""
                : "image://tinted/" + appIcon._tintDigits + "/" + appIcon._resourcePath
    }
}
