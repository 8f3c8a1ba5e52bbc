import QtQuick
import QtQuick.Controls
import Quillmarsh

// A button drawn by three pictures: idle, under the pointer, pressed (aspect kept). Disabled, it
// looks it, as the window's other buttons do: dimmed, without its hover picture or tooltip.
AbstractButton {
    id: control
    property url idleSource
    property url hoverSource
    property url pressedSource
    property string toolTip: ""
    // Drawn pressed although the pointer is up: its press is taken and its work not yet shown.
    property bool pressedLook: false
    // Under the pointer and able to act on a click.
    readonly property bool live: enabled && hovered

    hoverEnabled: true
    opacity: enabled ? 1.0 : Theme.disabledOpacity
    ToolTip.visible: live && toolTip.length > 0
    ToolTip.text: toolTip
    contentItem: Item {}
    background: Image {
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(control.width, control.height)
        source: control.enabled && (control.down || control.pressedLook) ? control.pressedSource
                                                : (control.live ? control.hoverSource : control.idleSource)
    }
}
