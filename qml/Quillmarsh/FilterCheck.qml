import QtQuick
import QtQuick.Controls
import Quillmarsh

// The small filter check box under a picker's list: a 16 px box, filled with the accent and a
// check mark while checked, and a grey caption.
CheckBox {
    id: control
    height: 28
    padding: 0
    spacing: 8
    indicator: Rectangle {
        x: 0
        y: (control.height - height) / 2
        width: 16
        height: 16
        radius: 4
        color: control.checked ? Theme.accent : Theme.field
        border.width: 1
        border.color: control.checked ? Theme.accent : Theme.fieldBorder
        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "✓"
            textFormat: Text.PlainText
            color: Theme.dialogBackground
            font.pixelSize: 12
            font.bold: true
        }
    }
    contentItem: Text {
        leftPadding: 16 + control.spacing
        text: control.text
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: 11
        verticalAlignment: Text.AlignVCenter
    }
}
