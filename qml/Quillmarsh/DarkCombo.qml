import QtQuick
import QtQuick.Controls
import Quillmarsh

// A combo box over a list of plain strings on the dark palette.
ComboBox {
    id: control

    indicator: Image {
        x: control.width - width - 12
        y: (control.height - height) / 2
        width: 10
        height: 10
        sourceSize: Qt.size(10, 10)
        fillMode: Image.PreserveAspectFit
        rotation: 180
        source: control.down ? "images/Profile_Box/Asset_23.svg" : "images/Profile_Box/Asset_24.svg"
    }

    contentItem: Text {
        leftPadding: 10
        rightPadding: control.indicator.width + 22
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 6
        color: Theme.field
        border.width: 1
        border.color: control.activeFocus ? Theme.accent : Theme.fieldBorder
    }

    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: row.modelData
            textFormat: Text.PlainText
            color: Theme.text
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: row.highlighted ? Theme.rowHighlight : Theme.field
        }
    }

    popup: Popup {
        y: control.height
        width: control.width
        padding: 1
        implicitHeight: Math.min(list.contentHeight + topPadding + bottomPadding, 220)
        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 6
            color: Theme.field
            border.width: 1
            border.color: Theme.fieldBorder
        }
    }
}
