import QtQuick
import QtQuick.Controls
import Quillmarsh

// The search field of the list pickers: a dark field on the control face, radius 5.
DarkField {
    id: control
    height: 32
    background: Rectangle {
        radius: 5
        color: Theme.face
        border.width: 1
        border.color: control.activeFocus ? Theme.accent : Theme.fieldBorder
    }
}
