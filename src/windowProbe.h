#pragma once

class QObject;

// A read-only view of the running window for the end-to-end interface tests,
// compiled only into test-seam builds. When BuildConfig::windowProbeSocket()
// names a socket, the client answers on it, one JSON object per line:
//
//   {"command": "find", "path": "registerView/emailField",
//    "properties": ["checked"]}
//     -> {"found": 1, "x": ..., "y": ..., "width": ..., "height": ...,
//         "visibleRect": [x, y, w, h], "visible": true, "enabled": true,
//         "text": "...", "properties": {"checked": false}}
//   {"command": "window"}
//     -> {"x": ..., "y": ..., "width": ..., "height": ..., "visible": true,
//         "active": true, "windowId": "<native id>",
//         "focus": "<objectName of the active focus item>"}
//   {"command": "translate", "key": "upload_logs_success"}
//     -> {"text": "<the text in the interface's current language>"}
//   {"command": "screenshot", "file": "/tmp/window.png"} -> {"saved": true}
//   {"command": "watch", "path": "powerHero", "property": "displayedConnected",
//    "value": true}
//     -> {"watching": true} once the watch is in place (else {"found": 0} or
//        an "error"), then {"matched": true} as soon as the property holds
//        the value, checked at every change the item signals, or
//        {"matched": false} when the item goes away. A watch keeps its
//        connection: nothing else is answered on it.
//
// A path is objectNames separated by "/", each looked up anywhere below the
// previous one (items, their children and popups alike); of several matches
// the first shown one counts. Positions are in the window's own pixels;
// "visibleRect" is the part of the item that its clipping ancestors and the
// window leave in sight. The probe only reads: the tests act through real
// input of the X server, as a person does.
namespace WindowProbe {

// Starts answering for the window `root` (the engine's first root object)
// when the test build was asked to; does nothing otherwise, and nothing at
// all in release builds.
void installWhenRequested(QObject *root);

} // namespace WindowProbe
