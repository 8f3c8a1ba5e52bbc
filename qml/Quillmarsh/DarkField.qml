import QtQuick
import QtQuick.Controls
import Quillmarsh

// A one-line text field on the dark palette: "#2a2a2a", radius 6, grey border, accent while focused.
TextField {
    id: control
    implicitHeight: 32
    color: Theme.text
    placeholderTextColor: Theme.placeholder
    selectionColor: Theme.accent
    selectedTextColor: Theme.text
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 13
    background: Rectangle {
        radius: 6
        color: Theme.field
        border.width: 1
        border.color: control.activeFocus ? Theme.accent : Theme.fieldBorder
    }
}
