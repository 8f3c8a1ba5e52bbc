import QtQuick
import QtQuick.Controls
import Quillmarsh

// Chooses a Minecraft version from the backend's version catalogue: five categories, a search,
// an "Installed only" filter, and removal of installed versions after a confirmation that says
// what the removal frees and what depends on the version. The choice goes back through
// `versionChosen`; the picker never changes a build itself.
DialogFrame {
    id: root

    property var backend: null
    property string selectedId: ""
    property string category: "release"
    property string filterText: ""
    property bool installedOnly: false
    // Anchors the arrow keys; not drawn (the row colour follows `selectedId`).
    property int currentRow: -1

    readonly property var categories: [
        { key: "release", title: Loc.t.version.filter.releases },
        { key: "snapshot", title: Loc.t.version.filter.snapshots },
        { key: "old_beta", title: Loc.t.version.filter.betas },
        { key: "old_alpha", title: Loc.t.version.filter.alphas },
        { key: "other", title: Loc.t.version.filter.other }
    ]
    readonly property var catalog: backend ? (backend.versionCatalog || []) : []
    readonly property bool catalogLoading: backend ? backend.catalogLoading === true : false
    readonly property var visibleEntries: filterEntries(catalog, category, installedOnly, filterText)
    // The removal confirmation, for tests.
    readonly property alias removeConfirmDialog: removeConfirm

    signal versionChosen(string versionId)

    objectName: "versionPicker"
    title: Loc.t.common.label.minecraftVersion
    width: 720
    height: 480
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function filterEntries(list, cat, onlyInstalled, text) {
        var query = String(text).trim().toLowerCase()
        return list.filter(function (e) {
            return e.category === cat
                    && (!onlyInstalled || e.installed === true)
                    && (query === "" || String(e.search).indexOf(query) >= 0)
        })
    }

    function indexOfSelected() {
        if (selectedId === "")
            return -1
        for (var i = 0; i < visibleEntries.length; ++i) {
            if (visibleEntries[i].id === selectedId)
                return i
        }
        return -1
    }

    function catalogHas(id) {
        var list = backend.versionCatalog || []
        for (var i = 0; i < list.length; ++i) {
            if (list[i].id === id)
                return true
        }
        return false
    }

    function revealSelected() {
        currentRow = indexOfSelected()
        if (currentRow >= 0)
            list.positionViewAtIndex(currentRow, ListView.Center)
    }

    function openFor(versionId) {
        selectedId = versionId || ""
        filterText = ""
        search.text = ""
        var found = "release"
        var list = catalog
        for (var i = 0; i < list.length; ++i) {
            if (list[i].id === selectedId && selectedId !== "") {
                found = list[i].category
                break
            }
        }
        category = found
        backend.refreshVersionCatalog()
        open()
        revealSelected()
    }

    function acceptSelection() {
        if (selectedId === "")
            return
        versionChosen(selectedId)
        close()
    }

    function step(delta) {
        var next = currentRow + delta
        if (currentRow < 0) {
            if (delta <= 0)
                return
            next = 0
        }
        if (next < 0 || next >= visibleEntries.length)
            return
        currentRow = next
        list.positionViewAtIndex(next, ListView.Contain)
        selectedId = visibleEntries[next].id
    }

    function chooseCategory(key) {
        category = key
        revealSelected()
    }

    function askRemove(id) {
        var info = backend.versionRemovalInfo(id)
        if (!info || info.installed !== true)
            return
        removeConfirm.versionId = id
        removeConfirm.sizeMb = info.sizeMb ? Number(info.sizeMb) : 0
        removeConfirm.dependents = info.dependents ? info.dependents : []
        removeConfirm.builds = info.builds ? info.builds : []
        removeConfirm.open()
    }

    function performRemove(id) {
        backend.removeVersion(id)
        if (selectedId === id && !catalogHas(id))
            selectedId = ""
        revealSelected()
    }

    onOpened: search.forceActiveFocus()

    Item {
        width: parent.width
        height: parent.height

        Column {
            id: categoryColumn
            x: 8
            y: 8
            width: 150 - 16
            spacing: 2
            Repeater {
                model: root.categories
                delegate: Rectangle {
                    id: categoryRow
                    required property var modelData
                    objectName: "versionCategory_" + modelData.key
                    width: categoryColumn.width
                    height: 34
                    radius: 5
                    color: root.category === modelData.key ? Theme.accent
                                                            : (categoryArea.containsMouse ? "#2d2d2d" : "transparent")
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        text: categoryRow.modelData.title
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                    }
                    MouseArea {
                        id: categoryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.chooseCategory(categoryRow.modelData.key)
                    }
                }
            }
        }

        Rectangle {
            id: divider
            x: 150
            width: 1
            height: parent.height
            color: Theme.separator
        }

        Item {
            id: listArea
            x: divider.x + 1
            width: parent.width - x
            height: parent.height

            SearchField {
                id: search
                objectName: "versionSearch"
                x: 8
                y: 8
                width: parent.width - 16
                placeholderText: Loc.t.common.placeholder.searchVersion
                onTextChanged: {
                    root.filterText = text
                    root.currentRow = root.indexOfSelected()
                }
                Keys.onEscapePressed: root.close()
                Keys.onReturnPressed: root.acceptSelection()
                Keys.onEnterPressed: root.acceptSelection()
                Keys.onUpPressed: root.step(-1)
                Keys.onDownPressed: root.step(1)
            }

            ListView {
                id: list
                objectName: "versionList"
                x: 8
                y: search.y + search.height + 6
                width: parent.width - 16
                height: installedBox.y - y
                clip: true
                spacing: 1
                model: root.visibleEntries
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: Rectangle {
                    id: versionRow
                    required property var modelData
                    required property int index
                    readonly property bool chosen: modelData.id === root.selectedId
                    objectName: "versionRow_" + modelData.id
                    width: list.width
                    height: 32
                    radius: 4
                    color: chosen ? Theme.accent : (rowArea.containsMouse ? "#2d2d2d" : "transparent")

                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.right: marks.left
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(versionRow.modelData.label)
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    MouseArea {
                        id: rowArea
                        width: parent.width - 40
                        height: parent.height
                        hoverEnabled: true
                        onClicked: {
                            root.selectedId = versionRow.modelData.id
                            root.currentRow = versionRow.index
                        }
                        onDoubleClicked: {
                            root.selectedId = versionRow.modelData.id
                            root.currentRow = versionRow.index
                            root.acceptSelection()
                        }
                    }
                    Row {
                        id: marks
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        visible: versionRow.modelData.installed === true
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "✓"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.bold: true
                            color: versionRow.chosen ? Theme.dialogBackground : Theme.accent
                        }
                        Image {
                            id: trash
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            sourceSize: Qt.size(14, 14)
                            fillMode: Image.PreserveAspectFit
                            source: "images/Trash.svg"
                            opacity: trashArea.containsMouse ? 1.0 : 0.55
                            MouseArea {
                                id: trashArea
                                objectName: "versionTrash_" + versionRow.modelData.id
                                anchors.fill: parent
                                anchors.margins: -5
                                hoverEnabled: true
                                onClicked: root.askRemove(versionRow.modelData.id)
                            }
                        }
                    }
                }

                Text {
                    objectName: "versionEmptyText"
                    anchors.centerIn: parent
                    width: parent.width - 20
                    visible: root.visibleEntries.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Theme.hintText
                    font.pixelSize: 12
                    font.italic: true
                    text: root.catalogLoading ? Loc.t.version.progress.loadingList
                          : root.catalog.length === 0 ? Loc.t.version.error.listUnreachable
                          : Loc.t.common.status.nothingFound
                }
            }

            FilterCheck {
                id: installedBox
                objectName: "versionInstalledOnly"
                x: 8
                y: parent.height - height - 4
                text: Loc.t.version.filter.installedOnly
                checked: root.installedOnly
                onToggled: {
                    root.installedOnly = checked
                    root.revealSelected()
                }
            }
        }
    }

    footer: PickerFooter {
        statusText: root.selectedId !== "" ? root.selectedId : Loc.t.version.status.notSelected
        statusColor: root.selectedId !== "" ? Theme.accent : Theme.placeholder
        statusWidthReserve: 300
        acceptText: Loc.t.common.button.select
        acceptEnabled: root.selectedId !== ""
        namePrefix: "versionPicker"
        onCancelled: root.close()
        onAccepted: root.acceptSelection()
    }

    DialogFrame {
        id: removeConfirm
        property string versionId: ""
        property int sizeMb: 0
        property var dependents: []
        property var builds: []

        objectName: "versionRemoveConfirm"
        parent: root.parent
        width: 420
        title: Loc.t.version.title.removeConfirm
        borderColor: Theme.danger
        contentSpacing: 10
        contentPadding: 18
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: versionId = ""

        Text {
            objectName: "versionRemoveText"
            width: removeConfirm.fieldWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            text: removeConfirm.sizeMb > 0
                  ? Theme.fill(Loc.t.version.hint.removeWithSize, [removeConfirm.versionId, removeConfirm.sizeMb])
                  : Theme.fill(Loc.t.version.hint.remove, [removeConfirm.versionId])
        }
        Text {
            objectName: "versionRemoveDependents"
            width: removeConfirm.fieldWidth
            visible: removeConfirm.dependents.length > 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            text: Theme.fill(Loc.t.version.warning.loaderProfilesDepend, [removeConfirm.dependents.join(", ")])
        }
        Text {
            objectName: "versionRemoveBuilds"
            width: removeConfirm.fieldWidth
            visible: removeConfirm.builds.length > 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            text: Theme.fill(Loc.t.version.warning.buildsDepend, [removeConfirm.builds.join(", ")])
        }
        Text {
            width: removeConfirm.fieldWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.hintText
            font.pixelSize: 12
            text: Loc.t.version.hint.sharedFilesStay
        }

        footer: ConfirmFooter {
            cancelName: "versionRemoveCancel"
            confirmName: "versionRemoveConfirmButton"
            confirmText: Loc.t.common.button.remove
            onCancelled: removeConfirm.close()
            onConfirmed: {
                var id = removeConfirm.versionId
                removeConfirm.close()
                root.performRemove(id)
            }
        }
    }
}
