import QtQuick
import QtQuick.Controls.Basic
import QtTest
import appclient

// Traditional Chinese is drawn in the Taiwan face while it is the interface
// language, by every text already made (plain texts, controls, closed
// popups) and every one made later; the other languages keep the
// Simplified face first.
TestCase {
    id: testCase
    name: "InterfaceFont"
    when: windowShown

    readonly property string traditionalFace: "Noto Sans CJK TC"
    readonly property string simplifiedFace: "Noto Sans CJK SC"

    Component {
        id: windowComponent
        Window {
            width: 200
            height: 200
            visible: true
            property alias plain: plain
            property alias label: label
            property alias popupText: popupText
            Text { id: plain; text: "說明" }
            Label { id: label; y: 40; text: "戶外溫度" }
            Popup {
                Text { id: popupText; text: "骨" }
            }
        }
    }

    Component {
        id: laterText
        Text { text: "說" }
    }

    function cleanup() {
        Translations.currentLanguage = "en"
    }

    function test_faceFollowsTheLanguage_data() {
        return [
            { tag: "Traditional Chinese", language: "zh-Hant", face: traditionalFace },
            { tag: "Simplified Chinese", language: "zh", face: simplifiedFace },
            { tag: "English", language: "en", face: simplifiedFace }
        ]
    }

    function test_faceFollowsTheLanguage(data) {
        if (!Qt.fontFamilies().includes(traditionalFace) || !Qt.fontFamilies().includes(simplifiedFace))
            skip("fonts-noto-cjk is not installed")
        // Made in another language first, so that each row sees a change.
        Translations.currentLanguage = data.language === "zh-Hant" ? "en" : "zh-Hant"
        const win = createTemporaryObject(windowComponent, testCase)
        verify(win)
        waitForRendering(win.contentItem)
        Translations.currentLanguage = data.language
        for (const item of [win.plain, win.label, win.popupText])
            compare(item.fontInfo.family, data.face, item.text)
        const later = createTemporaryObject(laterText, win.contentItem)
        compare(later.fontInfo.family, data.face)
    }
}
