import QtQuick
import QtQuick.Controls
import Quillmarsh

// A caption above a one-line dark text field.
Column {
    id: root
    property alias text: field.text
    property alias validator: field.validator
    property string label: ""
    property string placeholder: ""
    // The inner field, for echo mode, focus and tests.
    readonly property alias field: field
    signal editingFinished()

    spacing: 3

    Text {
        text: root.label
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: 11
        width: root.width
        elide: Text.ElideRight
    }
    DarkField {
        id: field
        objectName: root.objectName.length > 0 ? root.objectName + "Input" : ""
        width: root.width
        height: 32
        placeholderText: root.placeholder
        onEditingFinished: root.editingFinished()
    }
}
