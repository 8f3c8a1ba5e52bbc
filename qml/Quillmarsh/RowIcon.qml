import QtQuick
import QtQuick.Controls

// A 16 x 16 icon on a list row that reacts to clicks within 6 px around it; the item is the
// reacting area, so place it 6 px further out than the picture.
AbstractButton {
    id: control
    property url source
    // 28 x 28: the 16 px picture with 6 px of reacting area on every side.
    width: 28
    height: 28
    hoverEnabled: true
    contentItem: Item {}
    background: Item {
        Image {
            x: 6
            y: 6
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: control.source
            opacity: control.hovered ? 1.0 : 0.7
        }
    }
}
