import QtQuick
import QtQuick.Controls
import Quillmarsh

// A question with a message: the primary button accepts, the secondary one (or Escape) rejects.
DialogFrame {
    id: dialog
    property string message: ""
    width: 380

    function ask(text) {
        message = text
        open()
    }

    Text {
        objectName: dialog.objectName.length > 0 ? dialog.objectName + "Message" : ""
        width: dialog.fieldWidth
        text: dialog.message
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
}
