import QtQuick
import QtQuick.Controls
import Quillmarsh

// The profile selector under the Play button: the current profile's name, and a drop-down with
// "+ Add profile" on top and per-row edit and remove icons. The selected profile is only this
// box's currentIndex; it is what Play launches.
ComboBox {
    id: box
    property var backend: null
    signal addRequested()
    signal editRequested(int index)

    function closeList() { popup.close() }

    // Makes `index` the selected profile (a click on a row, a profile just added).
    function select(index) {
        currentIndex = index
        keepSelection()
    }

    // The profile the user chose, so that a new profile list (after an edit, an add, a removal
    // or a sign-in) keeps it selected rather than jumping back to the first profile. Profiles keep
    // their order, so the choice is followed by its place and name: the same place with the same
    // name, one place up when a profile before it was removed, its name elsewhere, or its place
    // when it was renamed. A removed selected profile leaves the choice to the combo box.
    property int keptIndex: -1
    property string keptName: ""
    property int keptCount: 0
    function keepSelection() {
        keptIndex = currentIndex
        keptName = currentIndex >= 0 && currentIndex < names.length ? String(names[currentIndex]) : ""
        keptCount = names.length
    }
    function restoreSelection() {
        var target = -1
        if (keptIndex >= 0) {
            if (keptIndex < names.length && names[keptIndex] === keptName)
                target = keptIndex
            else if (names.length < keptCount && keptIndex > 0 && names[keptIndex - 1] === keptName)
                target = keptIndex - 1
            else if (names.indexOf(keptName) >= 0)
                target = names.indexOf(keptName)
            else if (names.length >= keptCount && keptIndex < names.length)
                target = keptIndex
        }
        if (target >= 0 && currentIndex !== target)
            currentIndex = target
        keepSelection()
    }

    readonly property var names: backend ? backend.profileNames : []
    model: names
    // The combo box moves to the first row when its model is replaced, then announces the model.
    onModelChanged: restoreSelection()
    onActivated: keepSelection()
    Component.onCompleted: keepSelection()

    hoverEnabled: true
    opacity: enabled ? 1.0 : Theme.disabledOpacity
    font.pixelSize: 13

    readonly property string toolTipText: count === 0 ? Loc.t.profile.hint.addFirst
                                                      : Theme.fill(Loc.t.profile.label.current, [displayText])
    // Its own tooltip rather than the shared one: the shared one renders rich text, and a
    // profile name is shown as it was typed. Made only while the pointer is over the box.
    Loader {
        anchors.fill: parent
        active: box.hovered && !box.popup.visible
        sourceComponent: ToolTip {
            id: tip
            objectName: "profileBoxToolTip"
            visible: true
            text: box.toolTipText
            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                font: tip.font
                wrapMode: Text.Wrap
                color: tip.palette.toolTipText
            }
        }
    }

    indicator: Image {
        x: 10
        y: (box.height - height) / 2
        width: 10
        height: 10
        sourceSize: Qt.size(10, 10)
        rotation: 180
        source: box.popup.visible ? "images/Profile_Box/Asset_23.svg" : "images/Profile_Box/Asset_24.svg"
    }

    contentItem: Text {
        objectName: "profileBoxText"
        leftPadding: 30
        rightPadding: 5
        text: box.displayText
        textFormat: Text.PlainText
        font: box.font
        color: Theme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 6
        color: box.popup.visible ? Theme.accent : Theme.face
        border.width: 1
        border.color: box.hovered ? Theme.accent : Theme.face
    }

    popup: Popup {
        objectName: "profileList"
        y: box.height
        width: box.width
        padding: 0
        height: 32 + Math.min(list.contentHeight, 200)
        background: Rectangle {
            color: Theme.face
            radius: 6
        }
        contentItem: Column {
            AbstractButton {
                id: addRow
                objectName: "addProfileRow"
                width: parent.width
                height: 32
                onClicked: {
                    box.popup.close()
                    box.addRequested()
                }
                background: Rectangle {
                    radius: 6
                    color: addRow.down ? "#2d2d2d" : "transparent"
                }
                contentItem: Text {
                    text: Loc.t.profile.button.add
                    color: Theme.accent
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
            ListView {
                id: list
                objectName: "profileRows"
                width: parent.width
                height: Math.min(contentHeight, 200)
                clip: true
                model: box.names
                boundsBehavior: Flickable.StopAtBounds
                ScrollIndicator.vertical: ScrollIndicator {}
                delegate: AbstractButton {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "profileRow" + index
                    width: ListView.view.width
                    height: 40
                    hoverEnabled: true
                    readonly property bool pointed: hovered || pencil.hovered || bin.hovered
                    onClicked: {
                        box.select(index)
                        box.popup.close()
                    }
                    background: Rectangle {
                        radius: 5
                        color: row.index === box.currentIndex || row.pointed ? Theme.accent : Theme.face
                    }
                    contentItem: Text {
                        leftPadding: 8
                        rightPadding: 62
                        text: row.modelData
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    RowIcon {
                        id: pencil
                        objectName: "editProfile" + row.index
                        anchors.right: bin.left
                        anchors.rightMargin: 0 // 12 px between the pictures
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.pointed
                        source: "images/Pencil.svg"
                        onClicked: {
                            box.popup.close()
                            box.editRequested(row.index)
                        }
                    }
                    RowIcon {
                        id: bin
                        objectName: "removeProfile" + row.index
                        anchors.right: parent.right
                        anchors.rightMargin: 4 // the picture 10 px from the edge
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.pointed
                        source: "images/Trash.svg"
                        onClicked: if (box.backend) box.backend.removeProfile(row.index)
                    }
                }
            }
        }
    }
}
