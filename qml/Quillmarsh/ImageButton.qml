import QtQuick
import QtQuick.Controls
import Quillmarsh

// A button drawn by three pictures: idle, under the pointer, pressed (aspect kept).
AbstractButton {
    id: control
    property url idleSource
    property url hoverSource
    property url pressedSource
    property string toolTip: ""

    hoverEnabled: true
    ToolTip.visible: hovered && toolTip.length > 0
    ToolTip.text: toolTip
    contentItem: Item {}
    background: Image {
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(control.width, control.height)
        source: control.down ? control.pressedSource
                             : (control.hovered ? control.hoverSource : control.idleSource)
    }
}
