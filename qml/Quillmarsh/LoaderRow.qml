import QtQuick
import QtQuick.Controls
import Quillmarsh

// One mod loader of the builds dialog: a check box, and while it is checked either the loader's
// versions for the build's game version or a line saying the list is loading or unsupported.
// The row never writes a build: it reports the user's choices through `userChecked` and
// `changed`, and its owner commits them.
Column {
    id: row

    property var backend: null
    property string loaderKey: ""
    property string title: ""
    property string gameVersion: ""
    property alias checked: box.checked
    property string selectedVersion: ""
    property var entries: []
    property bool applying: false
    // Set when a user action (checking the row, choosing another game version) has left the row
    // without a version, so the first version of the list that comes is picked and reported.
    // A version a build already stores is never replaced by a list that arrives later: only a
    // choice the user makes counts as a change of the build.
    property bool pickPending: false
    property bool listLoading: false

    signal userChecked()
    signal changed()

    spacing: 4

    function versionIndex(version) {
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].version === version)
                return i
        }
        return -1
    }

    function refreshLoading() {
        listLoading = checked && gameVersion !== "" && backend !== null
                && backend.loaderVersionsLoading(loaderKey, gameVersion) === true
    }

    function applyEntries(list) {
        entries = list ? list : []
        if (pickPending && versionIndex(selectedVersion) < 0) {
            var fallback = entries.length > 0 ? String(entries[0].version) : ""
            if (fallback !== "")
                pickPending = false
            if (fallback !== selectedVersion) {
                selectedVersion = fallback
                if (!applying)
                    changed()
            }
        }
        combo.currentIndex = versionIndex(selectedVersion)
        refreshLoading()
    }

    function reload() {
        if (!checked || gameVersion === "" || backend === null) {
            applyEntries([])
            return
        }
        applyEntries(backend.loaderVersions(loaderKey, gameVersion))
        backend.refreshLoaderVersions(loaderKey, gameVersion)
        refreshLoading()
    }

    function applyBuild(loader, loaderVersion) {
        applying = true
        box.checked = loader === loaderKey
        selectedVersion = box.checked ? (loaderVersion || "") : ""
        pickPending = false
        reload()
        applying = false
    }

    onGameVersionChanged: {
        selectedVersion = ""
        pickPending = checked
        reload()
    }

    Connections {
        target: row.backend
        ignoreUnknownSignals: true
        function onLoaderVersionsChanged(key, game) {
            if (key !== row.loaderKey || game !== row.gameVersion || !row.checked)
                return
            row.applyEntries(row.backend.loaderVersions(key, game))
        }
    }

    CheckBox {
        id: box
        objectName: "loaderRow_" + row.loaderKey + "_check"
        width: row.width
        height: 24
        padding: 0
        enabled: row.gameVersion !== ""
        text: row.title

        onToggled: {
            if (checked) {
                row.pickPending = true
                row.userChecked()
            } else {
                row.selectedVersion = ""
                row.pickPending = false
            }
            row.reload()
            row.changed()
        }

        indicator: Rectangle {
            x: 0
            y: (box.height - height) / 2
            width: 18
            height: 18
            radius: 4
            color: box.checked ? Theme.accent : Theme.field
            border.width: 1
            border.color: box.checked ? Theme.accent : Theme.fieldBorder
            Text {
                anchors.centerIn: parent
                visible: box.checked
                text: "✓"
                textFormat: Text.PlainText
                color: Theme.dialogBackground
                font.pixelSize: 13
                font.bold: true
            }
        }
        contentItem: Text {
            leftPadding: 26
            text: box.text
            textFormat: Text.PlainText
            color: box.enabled ? Theme.text : Theme.placeholder
            font.pixelSize: 12
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    DarkCombo {
        id: combo
        objectName: "loaderRow_" + row.loaderKey + "_versions"
        x: 26
        width: row.width - 26
        height: 32
        visible: row.checked && row.entries.length > 0
        model: row.entries.map(function (e) { return String(e.label) })
        // A stored version the list lacks stays the build's choice and is shown as it is.
        displayText: currentIndex >= 0 ? currentText
                     : (row.selectedVersion !== "" ? row.selectedVersion
                                                   : Theme.fill(Loc.t.loader.error.noVersionSelected, [row.title]))
        onActivated: index => {
            if (index < 0 || index >= row.entries.length)
                return
            var version = String(row.entries[index].version)
            row.pickPending = false
            // Choosing the version that is already chosen changes nothing.
            if (version === row.selectedVersion)
                return
            row.selectedVersion = version
            row.changed()
        }
        // A new model resets the index; keep showing the row's own choice.
        onModelChanged: currentIndex = row.versionIndex(row.selectedVersion)
    }

    Text {
        id: message
        objectName: "loaderRow_" + row.loaderKey + "_message"
        x: 26
        width: row.width - 26
        visible: row.checked && row.entries.length === 0
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: row.listLoading ? Theme.hintText : Theme.danger
        text: row.listLoading ? Theme.fill(Loc.t.loader.progress.loadingVersions, [row.title])
                              : Theme.fill(Loc.t.loader.status.unsupported, [row.title, row.gameVersion])
    }
}
