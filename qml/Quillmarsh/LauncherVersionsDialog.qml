import QtQuick
import QtQuick.Controls
import Quillmarsh

// The launcher's own releases, one list per channel, with the offered update marked. Install
// starts the download of the selected release's setup program; the window's download panel
// shows it (named by `selectedVersion`) and can cancel it.
DialogFrame {
    id: root

    property var updates: null
    property string channel: "release"
    property string selectedVersion: ""

    readonly property var channels: [
        { key: "release", title: Loc.t.app.label.channelRelease },
        { key: "rc", title: Loc.t.app.label.channelRc }
    ]
    readonly property string state: updates && updates.states && updates.states[channel] !== undefined
                                    ? String(updates.states[channel]) : ""
    readonly property var entries: updates && updates.catalogs && updates.catalogs[channel] !== undefined
                                   ? updates.catalogs[channel] : []
    readonly property bool installing: updates ? updates.installing === true : false
    // Where the setup program could not be started, nothing is offered for download.
    readonly property bool installerRuns: updates ? updates.canStartInstaller !== false : true
    readonly property bool canInstall: installerRuns && !installing && state === "ready"
                                       && installable(entries, selectedVersion)

    objectName: "launcherVersions"
    title: Loc.t.app.label.launcherVersions
    width: parent ? Math.min(720, parent.width - 24) : 720
    height: parent ? Math.min(480, parent.height - 24) : 480
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function installable(list, version) {
        if (version === "")
            return false
        for (var i = 0; i < list.length; ++i) {
            if (list[i].version === version && list[i].download && String(list[i].download) !== "")
                return true
        }
        return false
    }

    function selectChannel(value) {
        channel = value
        selectedVersion = ""
        if (state !== "ready")
            updates.refresh(channel)
    }

    // In the launcher's language, like every other text of the window.
    function formatDate(date) {
        if (!date || !(date instanceof Date) || isNaN(date.getTime()))
            return ""
        return date.toLocaleDateString(Qt.locale(Loc.resolvedLanguage), Locale.ShortFormat)
    }

    // Moves the keyboard focus to row `index` of the list, if there is one.
    function focusRow(index) {
        if (index < 0 || index >= list.count)
            return
        list.positionViewAtIndex(index, ListView.Contain)
        var row = list.itemAtIndex(index)
        if (row)
            row.forceActiveFocus(Qt.TabFocusReason)
    }
    function isActivation(key) {
        return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Select
    }

    function openChangelog(url) { Qt.openUrlExternally(url) }

    onAboutToShow: {
        if (updates && !installing)
            selectChannel(updates.channel)
    }

    Item {
        width: parent.width
        height: parent.height

        Column {
            id: channelColumn
            x: 8
            y: 8
            width: 160 - 16
            spacing: 4
            enabled: !root.installing
            Repeater {
                id: channelRepeater
                model: root.channels
                delegate: Rectangle {
                    id: channelButton
                    required property var modelData
                    required property int index
                    objectName: "launcherChannel_" + modelData.key
                    width: 144
                    height: 34
                    radius: 5
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    color: root.channel === modelData.key ? Theme.accent
                           : (channelArea.containsMouse || activeFocus ? "#2d2d2d" : "transparent")
                    // Space, Return or Enter shows the channel; Up and Down move between channels.
                    Keys.onPressed: event => {
                        if (root.isActivation(event.key)) {
                            root.selectChannel(modelData.key)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                            var next = channelRepeater.itemAt(index + (event.key === Qt.Key_Down ? 1 : -1))
                            if (next)
                                next.forceActiveFocus(Qt.TabFocusReason)
                            event.accepted = true
                        }
                    }
                    Text {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: channelButton.modelData.title
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                    }
                    MouseArea {
                        id: channelArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.selectChannel(channelButton.modelData.key)
                    }
                }
            }
        }

        Rectangle {
            id: divider
            x: 160
            width: 1
            height: parent.height
            color: Theme.separator
        }

        Item {
            id: listPart
            x: divider.x + 1 + 8
            y: 8
            width: parent.width - x - 8
            height: parent.height - 16

            Row {
                id: listHeader
                x: 10
                width: parent.width - 20
                height: 20
                Text {
                    width: listHeader.width - 110 - 100
                    text: Loc.t.app.label.versionName
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                Text {
                    width: 110
                    text: Loc.t.app.label.releaseDate
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                Text {
                    width: 100
                    horizontalAlignment: Text.AlignHCenter
                    text: Loc.t.app.label.changes
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }

            ListView {
                id: list
                objectName: "launcherVersionList"
                y: listHeader.height + 6
                width: parent.width
                height: (installerNote.visible ? installerNote.y - 6 : parent.height) - y
                clip: true
                spacing: 1
                enabled: !root.installing
                model: root.entries
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: releaseRow
                    required property var modelData
                    required property int index
                    readonly property bool latest: root.channel === root.updates.channel
                                                   && root.updates.latest !== ""
                                                   && modelData.version === root.updates.latest
                    readonly property bool canDownload: modelData.download !== undefined
                                                        && String(modelData.download) !== ""
                    objectName: "launcherRelease_" + modelData.version
                    width: list.width
                    height: 36
                    radius: 5
                    color: modelData.version === root.selectedVersion ? "#364514"
                           : (rowArea.containsMouse || activeFocus ? "#2d2d2d" : Theme.face)
                    activeFocusOnTab: true
                    Accessible.role: Accessible.ListItem
                    Accessible.name: String(modelData.version)
                    // Space, Return or Enter selects the release; Up and Down move between releases.
                    Keys.onPressed: event => {
                        if (root.isActivation(event.key)) {
                            root.selectedVersion = String(modelData.version)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                            root.focusRow(index + (event.key === Qt.Key_Down ? 1 : -1))
                            event.accepted = true
                        }
                    }

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.selectedVersion = String(releaseRow.modelData.version)
                    }
                    Row {
                        x: 10
                        width: parent.width - 20
                        height: parent.height
                        spacing: 0
                        Item {
                            width: parent.width - 110 - 100
                            height: parent.height
                            Text {
                                id: versionText
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth,
                                                parent.width - (newMark.visible ? newMark.implicitWidth + 8 : 0))
                                text: String(releaseRow.modelData.version)
                                textFormat: Text.PlainText
                                color: releaseRow.canDownload ? Theme.text : Theme.secondaryText
                                font.pixelSize: 13
                                elide: Text.ElideRight
                            }
                            Text {
                                id: newMark
                                objectName: "launcherNewMark_" + releaseRow.modelData.version
                                anchors.left: versionText.right
                                anchors.leftMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                visible: releaseRow.latest
                                text: Loc.t.app.status.newVersion
                                textFormat: Text.PlainText
                                color: "#b9d84f"
                                font.pixelSize: 11
                            }
                        }
                        Text {
                            width: 110
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.formatDate(releaseRow.modelData.date)
                            textFormat: Text.PlainText
                            color: Theme.secondaryText
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                        Item {
                            width: 100
                            height: parent.height
                            ToolButton {
                                id: changesButton
                                objectName: "launcherChanges_" + releaseRow.modelData.version
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                                padding: 0
                                flat: true
                                hoverEnabled: true
                                Accessible.name: Loc.t.app.hint.openChanges
                                ToolTip.visible: hovered
                                ToolTip.text: Loc.t.app.hint.openChanges
                                background: Rectangle {
                                    radius: 4
                                    color: changesButton.hovered ? "#3a3a3a" : "transparent"
                                }
                                contentItem: Image {
                                    source: "images/ExternalLink.svg"
                                    sourceSize: Qt.size(16, 16)
                                    fillMode: Image.Pad
                                }
                                onClicked: root.openChangelog(String(releaseRow.modelData.changelog))
                            }
                        }
                    }
                }
            }

            // Said before anything is downloaded: this system cannot start the setup program.
            Text {
                id: installerNote
                objectName: "launcherInstallerNote"
                x: 10
                width: parent.width - 20
                y: parent.height - height
                visible: !root.installerRuns
                text: Loc.t.app.error.installerUnsupported
                textFormat: Text.PlainText
                color: Theme.danger
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "launcherVersionsState"
                anchors.centerIn: list
                visible: root.state !== "ready" || root.entries.length === 0
                text: root.state === "loading" ? Loc.t.app.status.loadingVersions
                      : root.state === "error" ? Loc.t.app.error.versionCatalog
                      : Loc.t.app.status.noVersions
                textFormat: Text.PlainText
                color: Theme.secondaryText
                font.pixelSize: 13
            }
        }
    }

    footer: Item {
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
                id: closeButton
                objectName: "launcherVersionsClose"
                width: 130
                text: Loc.t.common.button.close
                background: Rectangle {
                    radius: 6
                    color: closeButton.hovered || closeButton.visualFocus ? Theme.secondaryButtonPressed
                                                                          : Theme.secondaryButton
                }
                onClicked: root.close()
            }
            DarkButton {
                id: installButton
                objectName: "launcherVersionsInstall"
                width: 170
                primary: true
                enabled: root.canInstall
                text: root.installing ? Loc.t.app.status.downloadingInstaller : Loc.t.common.button.install
                background: Rectangle {
                    radius: 6
                    color: installButton.hovered || installButton.visualFocus ? "#a0c51a" : Theme.accent
                }
                onClicked: root.updates.install(root.channel, root.selectedVersion)
            }
        }
    }
}
