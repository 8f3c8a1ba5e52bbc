import QtQuick
import QtQuick.Controls
import Quillmarsh

// The footer of a removal confirmation: Cancel on the accent face (the safe choice stands out)
// and the destructive button on a dark red face with a red border.
Item {
    id: footer
    property string confirmText: ""
    property string cancelName: ""
    property string confirmName: ""
    signal cancelled()
    signal confirmed()

    implicitHeight: 60

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        height: 1
        color: Theme.separator
    }
    Row {
        anchors.centerIn: parent
        spacing: 12
        DarkButton {
            objectName: footer.cancelName
            width: 130
            primary: true
            text: Loc.t.common.button.cancel
            onClicked: footer.cancelled()
        }
        Button {
            id: confirm
            objectName: footer.confirmName
            width: 130
            height: 36
            text: footer.confirmText
            font.pixelSize: 13
            contentItem: Text {
                text: confirm.text
                textFormat: Text.PlainText
                font: confirm.font
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: 6
                color: confirm.down ? "#8a3a3a" : "#663333"
                border.width: 1
                border.color: Theme.danger
            }
            onClicked: footer.confirmed()
        }
    }
}
