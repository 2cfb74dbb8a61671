import QtQuick

// The card behind the window's dialogs.
Rectangle {
    radius: Theme.menuItemRadius
    color: Theme.elevatedSurfaceColor
    border.width: 1
    border.color: Theme.hairlineColor
}
