import QtQuick
import QtQuick.Controls
import Quillmarsh

// The frame every dialog of the window shares: modal, centred on its parent, dark background
// with an accent border, a 52 px header with the title, a content column and a 60 px footer
// with a secondary (reject) and a primary (accept) button. Children go into the content column;
// `fieldWidth` is the width of a field 20 px in from both sides.
Dialog {
    id: frame
    property int titleSize: 17
    property string acceptText: ""
    property string rejectText: ""
    property bool acceptEnabled: true
    // Called by the primary button (and by tryAccept) before accepting; returning false keeps
    // the dialog open, for dialogs that refuse what was typed.
    property var acceptCheck: null
    property bool showFooter: true
    property int contentSpacing: 12
    property int contentPadding: 20
    // Space left and right of the content column; list dialogs that draw to the edges take 0.
    property int sidePadding: 20
    property color borderColor: Theme.accent
    readonly property real fieldWidth: width - 40
    default property alias content: column.data

    function tryAccept() {
        if (typeof acceptCheck === "function" && !acceptCheck())
            return
        accept()
    }

    modal: true
    padding: 0
    width: 320
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    background: Rectangle {
        color: Theme.dialogBackground
        radius: 10
        border.width: 1
        border.color: frame.borderColor
    }

    header: Item {
        implicitHeight: 52
        Text {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            text: frame.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: frame.titleSize
            font.bold: true
            // A long title in a narrow dialog gets smaller before it is cut.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            height: 1
            color: Theme.separator
        }
    }

    contentItem: Column {
        id: column
        spacing: frame.contentSpacing
        topPadding: frame.contentPadding
        bottomPadding: frame.contentPadding
        leftPadding: frame.sidePadding
        rightPadding: frame.sidePadding
    }

    footer: Item {
        implicitHeight: frame.showFooter ? 60 : 0
        visible: frame.showFooter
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
                objectName: frame.objectName.length > 0 ? frame.objectName + "Reject" : ""
                text: frame.rejectText
                visible: frame.rejectText.length > 0
                onClicked: frame.reject()
            }
            DarkButton {
                objectName: frame.objectName.length > 0 ? frame.objectName + "Accept" : ""
                primary: true
                text: frame.acceptText
                visible: frame.acceptText.length > 0
                enabled: frame.acceptEnabled
                onClicked: frame.tryAccept()
            }
        }
    }
}
