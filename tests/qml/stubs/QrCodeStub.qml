import QtQuick

// Stands in for QrCodeHandler (`qrCode`).
Stub {
    property string text: ""
    property string imageDataUrl: ""

    signal imageChanged()
    signal qrCodeSaved(string location)
    signal operationFailed(string error)

    function setText(value: string) {
        _called("setText", [value], undefined)
        if (text === value)
            return
        text = value
        imageChanged()
    }
    function saveQrCode(): bool {
        return _called("saveQrCode", [], true)
    }
}
