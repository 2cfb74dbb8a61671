import QtQuick

// The support page. Until it is built: the published interface the main view uses.
Item {
    property bool active: false
}
