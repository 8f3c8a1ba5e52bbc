import QtQuick
import QtQuick.Controls
import Quillmarsh

// Chooses the launcher-managed Java runtime: downloaded runtimes and the downloadable ones of
// the Java catalogue, in three kinds, with a search and a "Downloaded only" filter. Accepting a
// runtime that is not downloaded yet asks the backend to download it; the choice itself goes
// back through `runtimeChosen`.
DialogFrame {
    id: root

    property var backend: null
    property string selectedId: ""
    property string category: "java"
    property string filterText: ""
    property bool installedOnly: false
    property int requiredMajor: 0
    // Anchors the arrow keys; not drawn (the row colour follows `selectedId`).
    property int currentRow: -1

    readonly property var categories: [
        { key: "java", title: Loc.t.common.java.kind.java, hint: Loc.t.java.filter.mojang },
        { key: "jdk", title: Loc.t.common.java.kind.jdk, hint: Loc.t.java.filter.temurinJdk },
        { key: "jre", title: Loc.t.common.java.kind.jre, hint: Loc.t.java.filter.temurinJre }
    ]
    readonly property var catalog: backend ? (backend.javaCatalog || []) : []
    readonly property bool catalogLoading: backend ? backend.javaCatalogLoading === true : false
    readonly property var visibleEntries: filterEntries(catalog, category, installedOnly, filterText)
    readonly property var selectedEntry: findEntry(catalog, selectedId)

    signal runtimeChosen(string runtimeId)

    objectName: "javaPicker"
    title: Loc.t.java.label.version
    width: 720
    height: 480
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function filterEntries(list, kind, onlyInstalled, text) {
        var query = String(text).trim().toLowerCase()
        return list.filter(function (e) {
            return e.kind === kind
                    && (!onlyInstalled || e.installed === true)
                    && (query === "" || String(e.search).indexOf(query) >= 0)
        })
    }

    function findEntry(list, id) {
        if (id === "")
            return null
        for (var i = 0; i < list.length; ++i) {
            if (list[i].id === id)
                return list[i]
        }
        return null
    }

    function tooOld(entry) { return requiredMajor > 0 && Number(entry.major) < requiredMajor }

    function secondLine(entry) {
        var parts = [String(entry.detail || ""), String(entry.coverage || "")]
        if (Number(entry.sizeMb) > 0)
            parts.push(Theme.fill(Loc.t.common.status.megabytes, [entry.sizeMb]))
        if (tooOld(entry))
            parts.push(Loc.t.java.warning.tooOldForVersion)
        return parts.join(" · ")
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

    function revealSelected() {
        currentRow = indexOfSelected()
        if (currentRow >= 0)
            list.positionViewAtIndex(currentRow, ListView.Center)
    }

    // The category to open on: the selected runtime's, else that of the first downloaded one,
    // else the first category that has rows ("java" while the list is empty).
    function preferredCategory() {
        var entry = findEntry(catalog, selectedId)
        if (entry)
            return String(entry.kind)
        for (var i = 0; i < catalog.length; ++i) {
            if (catalog[i].installed === true)
                return String(catalog[i].kind)
        }
        for (var c = 0; c < categories.length; ++c) {
            if (filterEntries(catalog, categories[c].key, false, "").length > 0)
                return categories[c].key
        }
        return "java"
    }
    // True once the user picked a category in this opening: the list arriving later keeps it.
    property bool categoryPicked: false

    function openFor(runtimeId, required) {
        selectedId = runtimeId || ""
        requiredMajor = required ? Number(required) : 0
        filterText = ""
        search.text = ""
        categoryPicked = false
        category = preferredCategory()
        backend.refreshJavaCatalog()
        open()
        revealSelected()
    }
    // A catalogue that arrives after the opening may hold the selected runtime in another
    // category than the one chosen from the empty list.
    onCatalogChanged: {
        if (!visible || categoryPicked)
            return
        var preferred = preferredCategory()
        if (preferred !== category) {
            category = preferred
            revealSelected()
        }
    }

    function acceptSelection() {
        var entry = selectedEntry
        if (!entry)
            return
        var id = String(entry.id)
        runtimeChosen(id)
        if (entry.installed !== true && entry.downloadable === true)
            backend.installJavaRuntime(id)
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
        categoryPicked = true
        category = key
        revealSelected()
    }

    function removeRuntime(id) {
        backend.removeJavaRuntime(id)
        if (selectedId === id) {
            selectedId = ""
            currentRow = -1
        }
    }

    onOpened: search.forceActiveFocus()

    Item {
        width: parent.width
        height: parent.height

        Column {
            id: categoryColumn
            x: 8
            y: 8
            width: 170 - 16
            spacing: 2
            Repeater {
                model: root.categories
                delegate: Rectangle {
                    id: categoryRow
                    required property var modelData
                    readonly property bool current: root.category === modelData.key
                    objectName: "javaCategory_" + modelData.key
                    width: categoryColumn.width
                    height: 44
                    radius: 5
                    color: current ? Theme.accent : (categoryArea.containsMouse ? "#2d2d2d" : "transparent")
                    Column {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text {
                            text: categoryRow.modelData.title
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 13
                        }
                        Text {
                            objectName: "javaCategoryHint_" + categoryRow.modelData.key
                            // Kept inside its row: a long hint wraps once, then ends in an ellipsis.
                            width: categoryRow.width - 20
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            lineHeight: 0.9
                            text: categoryRow.modelData.hint
                            textFormat: Text.PlainText
                            color: categoryRow.current ? Theme.dialogBackground : "#777777"
                            font.pixelSize: 10
                        }
                    }
                    MouseArea {
                        id: categoryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.chooseCategory(categoryRow.modelData.key)
                    }
                }
            }
            // With the column's 2 px on both sides: the note stands 8 px under the rows.
            Item { width: 1; height: 4 }
            Text {
                objectName: "javaRequiredNote"
                width: categoryColumn.width - 4
                visible: root.requiredMajor > 0
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.hintText
                font.pixelSize: 10
                text: Theme.fill(Loc.t.java.hint.required, [root.requiredMajor])
            }
        }

        Rectangle {
            id: divider
            x: 170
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
                objectName: "javaSearch"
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
                objectName: "javaList"
                x: 8
                y: search.y + search.height + 6
                width: parent.width - 16
                height: downloadedBox.y - y
                clip: true
                spacing: 1
                model: root.visibleEntries
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: Rectangle {
                    id: javaRow
                    required property var modelData
                    required property int index
                    readonly property bool chosen: modelData.id === root.selectedId
                    objectName: "javaRow_" + modelData.id
                    width: list.width
                    height: 44
                    radius: 4
                    color: chosen ? Theme.accent : (rowArea.containsMouse ? "#2d2d2d" : "transparent")

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.right: marks.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Row {
                            spacing: 6
                            Text {
                                text: String(javaRow.modelData.label)
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: 13
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: javaRow.modelData.lts === true
                                text: "LTS"
                                textFormat: Text.PlainText
                                color: javaRow.chosen ? Theme.dialogBackground : Theme.accent
                                font.pixelSize: 10
                            }
                        }
                        Text {
                            objectName: "javaRowDetail_" + javaRow.modelData.id
                            width: parent.width
                            text: root.secondLine(javaRow.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 10
                            color: javaRow.chosen ? Theme.dialogBackground
                                                  : (root.tooOld(javaRow.modelData) ? "#aa7777" : Theme.hintText)
                        }
                    }
                    MouseArea {
                        id: rowArea
                        width: parent.width - 40
                        height: parent.height
                        hoverEnabled: true
                        onClicked: {
                            root.selectedId = javaRow.modelData.id
                            root.currentRow = javaRow.index
                        }
                        onDoubleClicked: {
                            root.selectedId = javaRow.modelData.id
                            root.currentRow = javaRow.index
                            root.acceptSelection()
                        }
                    }
                    Row {
                        id: marks
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        visible: javaRow.modelData.installed === true
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "✓"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.bold: true
                            color: javaRow.chosen ? Theme.dialogBackground : Theme.accent
                        }
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            sourceSize: Qt.size(14, 14)
                            fillMode: Image.PreserveAspectFit
                            source: "images/Trash.svg"
                            opacity: trashArea.containsMouse ? 1.0 : 0.55
                            MouseArea {
                                id: trashArea
                                objectName: "javaTrash_" + javaRow.modelData.id
                                anchors.fill: parent
                                anchors.margins: -5
                                hoverEnabled: true
                                onClicked: root.removeRuntime(javaRow.modelData.id)
                            }
                        }
                    }
                }

                Text {
                    objectName: "javaEmptyText"
                    anchors.centerIn: parent
                    width: parent.width - 20
                    visible: root.visibleEntries.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Theme.hintText
                    font.pixelSize: 12
                    font.italic: true
                    text: root.catalogLoading ? Loc.t.java.progress.loadingCatalog
                          : root.catalog.length === 0 ? Loc.t.java.error.catalogUnavailable
                          : Loc.t.common.status.nothingFound
                }
            }

            FilterCheck {
                id: downloadedBox
                objectName: "javaDownloadedOnly"
                x: 8
                y: parent.height - height - 4
                text: Loc.t.java.filter.downloadedOnly
                checked: root.installedOnly
                onToggled: {
                    root.installedOnly = checked
                    root.revealSelected()
                }
            }
        }
    }

    footer: PickerFooter {
        statusText: !root.selectedEntry ? Loc.t.common.status.noBuildSelected
                    : root.selectedEntry.installed === true ? String(root.selectedEntry.label)
                    : Theme.fill(Loc.t.java.status.willDownload, [String(root.selectedEntry.label)])
        statusColor: root.selectedEntry ? Theme.accent : Theme.placeholder
        statusWidthReserve: 320
        acceptText: root.selectedEntry && root.selectedEntry.installed !== true
                    ? Loc.t.common.button.download : Loc.t.common.button.select
        acceptEnabled: root.selectedEntry !== null
        namePrefix: "javaPicker"
        onCancelled: root.close()
        onAccepted: root.acceptSelection()
    }
}
