import QtQuick
import QtQuick.Controls
import Quillmarsh

// The seasonal builds the seasonal server publishes, as a table; the selected one is installed
// or updated with one action. The installation itself shows in the window's progress panels.
DialogFrame {
    id: root

    property var backend: null
    property string selectedId: ""

    readonly property var columns: [
        // The name gives up what a window narrower than the dialog takes.
        { key: "name", title: Loc.t.common.header.name, width: 250 - (960 - width), right: false },
        { key: "minecraftVersion", title: Loc.t.common.header.version, width: 90, right: false },
        { key: "loaderLabel", title: Loc.t.common.header.loader, width: 150, right: false },
        { key: "modCount", title: Loc.t.seasonal.header.mods, width: 70, right: true },
        { key: "seasonStart", title: Loc.t.seasonal.header.start, width: 110, right: false },
        { key: "seasonEnd", title: Loc.t.seasonal.header.end, width: 110, right: false },
        { key: "status", title: Loc.t.common.header.status, width: 140, right: false }
    ]
    readonly property var entries: backend ? (backend.seasonalCatalog || []) : []
    readonly property var selectedEntry: findEntry(entries, selectedId)
    readonly property bool loading: backend ? backend.seasonalCatalogLoading === true : false
    readonly property string catalogError: backend && backend.seasonalCatalogError
                                           ? String(backend.seasonalCatalogError) : ""
    readonly property bool busy: backend ? backend.busy === true : false

    objectName: "seasonalDialog"
    title: Loc.t.common.title.seasonalBuilds
    // Inside the smallest window the launcher allows (900 px).
    width: parent ? Math.min(960, parent.width - 24) : 960
    height: 560
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function findEntry(list, id) {
        if (id === "")
            return null
        for (var i = 0; i < list.length; ++i) {
            if (list[i].id === id)
                return list[i]
        }
        return null
    }

    function openCatalog() { open() }

    onAboutToShow: {
        if (backend)
            backend.refreshSeasonalCatalog(false)
    }

    function installSelected() {
        if (!selectedEntry || busy)
            return
        backend.installSeasonalBuild(String(selectedEntry.id))
    }

    function formatMb(bytes) {
        var value = Number(bytes)
        if (!value || value <= 0)
            return ""
        return (value / (1024 * 1024)).toFixed(1)
    }

    // The loader's name and the status follow the interface language at once, so they are
    // made here from the entry's loader key and flags rather than taken as the backend wrote them.
    function loaderTitle(entry) {
        switch (entry.loader) {
        case "forge": return Loc.t.loader.name.forge
        case "fabric": return Loc.t.loader.name.fabric
        case "neoforge": return Loc.t.loader.name.neoforge
        case "quilt": return Loc.t.loader.name.quilt
        default: return Loc.t.loader.label.vanilla
        }
    }

    function statusText(entry) {
        if (entry.updateAvailable === true)
            return Loc.t.seasonal.status.updateAvailable
        if (entry.installed === true)
            return Loc.t.seasonal.status.installed
        if (entry.installed === false)
            return Loc.t.seasonal.status.notInstalled
        return entry.status === undefined ? "" : String(entry.status)
    }

    function cellText(entry, key) {
        if (key === "loaderLabel") {
            var version = entry.loaderVersion ? String(entry.loaderVersion) : ""
            return version === "" ? loaderTitle(entry) : loaderTitle(entry) + " " + version
        }
        if (key === "status")
            return statusText(entry)
        var value = entry[key]
        return value === undefined || value === null ? "" : String(value)
    }

    function infoLine(entry) {
        if (!entry)
            return Loc.t.seasonal.hint.pickBuild
        var line = Theme.fill(Loc.t.seasonal.status.revision, [entry.revision])
        var size = formatMb(entry.sizeBytes)
        if (size !== "")
            line += Theme.fill(Loc.t.seasonal.status.sizeSuffix, [size])
        if (entry.serverUrl && String(entry.serverUrl) !== "")
            line += " · " + String(entry.serverUrl)
        if (entry.updateAvailable === true)
            line += Theme.fill(Loc.t.seasonal.status.installedRevisionSuffix, [entry.installedRevision || 0])
        return line
    }

    Item {
        id: body
        width: parent.width
        height: parent.height

        Row {
            id: headerRow
            x: 18
            height: 30
            Repeater {
                model: root.columns
                delegate: Text {
                    required property var modelData
                    width: modelData.width
                    height: headerRow.height
                    rightPadding: 10
                    text: modelData.title
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    horizontalAlignment: modelData.right ? Text.AlignRight : Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
        Rectangle {
            id: headerLine
            x: 12
            y: headerRow.height
            width: parent.width - 24
            height: 1
            color: Theme.separator
        }

        // A failed refresh is said even while the earlier rows are listed, so nobody takes an
        // outdated list for the current one.
        Text {
            id: staleError
            objectName: "seasonalErrorLine"
            x: 18
            y: headerLine.y + 5
            width: parent.width - 36
            visible: root.entries.length > 0 && root.catalogError !== ""
            text: root.catalogError
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            elide: Text.ElideRight
        }

        ListView {
            id: list
            objectName: "seasonalList"
            x: 12
            y: staleError.visible ? staleError.y + staleError.height + 4 : headerLine.y + 1 + 4
            width: parent.width - 24
            height: parent.height - y
            clip: true
            spacing: 1
            model: root.entries
            ScrollIndicator.vertical: ScrollIndicator {}

            delegate: Rectangle {
                id: seasonalRow
                required property var modelData
                readonly property bool selected: modelData.id === root.selectedId
                objectName: "seasonalRow_" + modelData.id
                width: list.width
                height: 36
                radius: 4
                color: selected ? Theme.accent : (rowArea.containsMouse ? "#2d2d2d" : "transparent")

                Row {
                    x: 6
                    height: parent.height
                    Repeater {
                        model: root.columns
                        delegate: Text {
                            required property var modelData
                            objectName: "seasonalCell_" + seasonalRow.modelData.id + "_" + modelData.key
                            width: modelData.width
                            height: seasonalRow.height
                            rightPadding: 10
                            text: root.cellText(seasonalRow.modelData, modelData.key)
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: seasonalRow.selected ? Theme.dialogBackground
                                   : (modelData.key === "status" && seasonalRow.modelData.updateAvailable === true
                                      ? Theme.accent : Theme.text)
                            horizontalAlignment: modelData.right ? Text.AlignRight : Text.AlignLeft
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                    }
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.selectedId = seasonalRow.modelData.id
                    onDoubleClicked: {
                        root.selectedId = seasonalRow.modelData.id
                        root.installSelected()
                    }
                }
            }
        }

        Text {
            objectName: "seasonalEmptyText"
            anchors.centerIn: parent
            width: parent.width - 80
            visible: root.entries.length === 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: root.catalogError !== "" ? Theme.danger : Theme.hintText
            text: root.loading ? Loc.t.seasonal.progress.loadingCatalog
                  : root.catalogError === "" ? Loc.t.seasonal.status.catalogEmptyYet
                  : root.catalogError
        }
    }

    footer: Item {
        implicitHeight: 76
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            height: 1
            color: Theme.separator
        }
        Column {
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            width: buttons.x - 12 - x
            spacing: 3
            Text {
                objectName: "seasonalDescription"
                width: parent.width
                text: root.selectedEntry && root.selectedEntry.description
                      ? String(root.selectedEntry.description) : ""
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "seasonalInfo"
                width: parent.width
                text: root.infoLine(root.selectedEntry)
                textFormat: Text.PlainText
                color: Theme.hintText
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            DarkButton {
                objectName: "seasonalClose"
                width: 120
                text: Loc.t.common.button.close
                enabled: !(root.backend && root.backend.switching === true)
                onClicked: root.close()
            }
            DarkButton {
                id: refreshButton
                objectName: "seasonalRefresh"
                width: 150
                opacity: 1.0
                enabled: !root.loading
                text: root.loading ? Loc.t.common.status.updating : Loc.t.common.button.refreshList
                contentItem: Text {
                    text: refreshButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: refreshButton.enabled ? Theme.text : Theme.hintText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                onClicked: root.backend.refreshSeasonalCatalog(true)
            }
            DarkButton {
                id: actionButton
                objectName: "seasonalInstall"
                width: 150
                primary: true
                opacity: 1.0
                enabled: root.selectedEntry !== null && !root.busy
                text: root.selectedEntry && root.selectedEntry.updateAvailable === true
                      ? Loc.t.common.button.update : Loc.t.common.button.install
                contentItem: Text {
                    text: actionButton.text
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.bold: true
                    color: actionButton.enabled ? Theme.text : Theme.hintText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 6
                    color: !actionButton.enabled ? Theme.field
                           : (actionButton.down ? Theme.accentPressed : Theme.accent)
                }
                onClicked: root.installSelected()
            }
        }
    }
}
