import QtQuick
import QtQuick.Controls
import Quillmarsh

// The footer of the list pickers: the selection named on the left, Cancel and the accept
// button on the right.
Item {
    id: footer
    property string statusText: ""
    property color statusColor: Theme.placeholder
    // The part of the footer's width the status text leaves to the buttons.
    property int statusWidthReserve: 300
    property string acceptText: ""
    property bool acceptEnabled: true
    // Object names of the buttons: <prefix>Cancel and <prefix>Accept.
    property string namePrefix: ""
    signal cancelled()
    signal accepted()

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
    Text {
        objectName: footer.namePrefix + "Status"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: footer.width - footer.statusWidthReserve
        text: footer.statusText
        textFormat: Text.PlainText
        color: footer.statusColor
        font.pixelSize: 13
        elide: Text.ElideRight
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        DarkButton {
            objectName: footer.namePrefix + "Cancel"
            text: Loc.t.common.button.cancel
            onClicked: footer.cancelled()
        }
        DarkButton {
            objectName: footer.namePrefix + "Accept"
            primary: true
            text: footer.acceptText
            enabled: footer.acceptEnabled
            onClicked: footer.accepted()
        }
    }
}
