import QtQuick
import QtQuick.Controls
import Quillmarsh

// The dialogs' footer button: primary (accent) or secondary (grey), white centred text.
Button {
    id: control
    property bool primary: false

    // 110 px, wider only when the text needs it.
    implicitWidth: Math.max(110, implicitContentWidth + 24)
    implicitHeight: 36
    font.pixelSize: 13
    opacity: enabled ? 1.0 : Theme.disabledOpacity

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 6
        color: control.primary
               ? (control.down ? Theme.accentPressed : Theme.accent)
               : (control.down ? Theme.secondaryButtonPressed : Theme.secondaryButton)
        border.width: control.visualFocus ? 1 : 0
        border.color: Theme.text
    }
}
