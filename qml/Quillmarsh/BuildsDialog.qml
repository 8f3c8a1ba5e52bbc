import QtQuick
import QtQuick.Controls
import Quillmarsh

// The custom builds: the list with the active one marked, and the selected build's name, server,
// game version and mod loader. Every edit is written to the backend at once; Install, Make
// active and the removal go through the backend, which reports refusals itself.
DialogFrame {
    id: root

    property var backend: null
    property int editIndex: -1
    property bool loading: false
    // The name and server as loaded (or last written) for the selected build: a field is written
    // only when the user changed it from these, never because the backend changed the build
    // meanwhile (a seasonal update renames it or moves its server).
    property string loadedName: ""
    property string loadedServer: ""
    // The backend's id of the selected build: the selection follows that build when the list
    // changes under it (a removal the backend completes later, an earlier build removed), and
    // when it leaves the list the form does not go on showing it.
    property var selectedId: undefined

    readonly property var buildNames: backend ? backend.customBuildNames : []
    readonly property int activeIndex: backend && backend.activeBuildIndex !== undefined ? backend.activeBuildIndex : -1
    readonly property bool switching: backend ? backend.switching === true : false
    readonly property bool busy: backend ? backend.busy === true : false
    // False while the game folder does not hold the active build's files: Make active then
    // retries its switch.
    readonly property bool activeInPlace: backend ? backend.activeBuildInPlace !== false : true
    onActiveInPlaceChanged: refreshStatus()
    // What the status line says of a build depends on whether a switch is putting files in place,
    // and on the step it is at.
    onSwitchingChanged: refreshStatus()
    readonly property string switchStage: backend && backend.switchStage !== undefined ? String(backend.switchStage) : ""
    onSwitchStageChanged: refreshStatus()
    // The two dialogs this one opens, for the window's tests.
    readonly property alias versionPicker: versionPicker
    readonly property alias removeConfirm: removeConfirm

    objectName: "buildsDialog"
    title: Loc.t.common.title.customBuilds
    width: 880
    height: 600
    contentPadding: 0
    contentSpacing: 0
    sidePadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enabled: !(backend && backend.seasonalInstalling === true)

    function text(value) { return value === undefined || value === null ? "" : String(value) }

    onAboutToShow: {
        if (!backend)
            return
        backend.refreshVersionCatalog()
        if (buildNames.length === 0) {
            clearDetails()
            return
        }
        selectBuild(Math.max(0, activeIndex))
    }
    onAboutToHide: flushEdits()

    // Text edits are written when they are finished; a selection or closing finishes them too.
    function flushEdits() {
        if (editIndex < 0 || loading)
            return
        commitName()
        commitServer()
    }

    function selectBuild(index) {
        flushEdits()
        var build = backend.customBuildAt(index) || {}
        loading = true
        editIndex = index
        selectedId = build.id
        loadedName = text(build.name)
        loadedServer = text(build.serverUrl)
        bdName.text = loadedName
        bdServer.text = loadedServer
        bdMinecraft.selectedId = text(build.minecraftVersion)
        loaderPanel.applyBuild(text(build.loader), text(build.loaderVersion))
        loading = false
        refreshStatus()
    }

    // No build is selected: the details pane shows none (not the last one shown, which may
    // have been removed).
    function clearDetails() {
        loading = true
        editIndex = -1
        selectedId = undefined
        loadedName = ""
        loadedServer = ""
        bdName.text = ""
        bdServer.text = ""
        bdMinecraft.selectedId = ""
        loaderPanel.applyBuild("", "")
        loading = false
        refreshStatus()
    }

    // True when the backend took the change; false when it kept the build as it was (the
    // builds file could not be saved, and the backend said so).
    function commit(fields) {
        if (loading || editIndex < 0)
            return false
        var taken = backend.updateCustomBuild(editIndex, fields) !== false
        refreshStatus()
        return taken
    }

    function stored() { return editIndex >= 0 ? (backend.customBuildAt(editIndex) || {}) : {} }

    function commitName() {
        if (loading || editIndex < 0)
            return
        var name = bdName.text.trim()
        // A blank name would make the build unloadable at the next start: keep the stored one.
        if (name === "") {
            bdName.text = text(stored().name)
            loadedName = bdName.text
            return
        }
        if (name !== loadedName.trim()) {
            // A refused name does not stay in the field as if the build had it.
            if (!commit({ "name": name })) {
                name = text(stored().name)
                bdName.text = name
            }
            loadedName = name
        }
    }

    function commitServer() {
        if (loading || editIndex < 0)
            return
        var address = bdServer.text.trim()
        if (address !== loadedServer.trim()) {
            if (!commit({ "serverUrl": address })) {
                address = text(stored().serverUrl)
                bdServer.text = address
            }
            loadedServer = address
        }
    }

    // The game version is written before the loader rows see it, so the loader version the
    // checked row then picks for it is not cleared again by the version change.
    function chooseVersion(versionId) {
        if (versionId === bdMinecraft.selectedId)
            return
        commit({ "minecraftVersion": versionId })
        bdMinecraft.selectedId = versionId
    }

    function refreshStatus() {
        if (editIndex < 0 || !backend) {
            bdStatus.text = ""
            bdStatus.ok = false
            return
        }
        // What stands between the build and Play (files not in place, an unusable archive, an
        // installation that stopped partway): the backend's one instruction for it.
        var notice = text(backend.buildNotice(editIndex))
        if (notice !== "") {
            bdStatus.ok = false
            bdStatus.text = notice
            return
        }
        var problems = backend.checkInstallation(editIndex) || []
        if (problems.length === 0) {
            bdStatus.ok = true
            bdStatus.text = Loc.t.build.status.ready
        } else {
            bdStatus.ok = false
            bdStatus.text = Theme.fill(Loc.t.build.error.missingFiles, [problems.length, text(problems[0])])
        }
    }

    function newBuildName() {
        for (var n = 1; ; ++n) {
            var name = Theme.fill(Loc.t.build.title.numbered, [n])
            if (buildNames.indexOf(name) < 0)
                return name
        }
    }

    function addBuild() {
        backend.addCustomBuild(newBuildName(), "", "")
        selectBuild(backend.customBuildNames.length - 1)
    }

    function askRemove(index) {
        var info = backend.customBuildRemovalInfo(index)
        if (!info || info.name === undefined)
            return
        removeConfirm.buildIndex = index
        removeConfirm.buildName = text(info.name)
        removeConfirm.hasArchive = info.hasArchive === true
        removeConfirm.active = info.active === true
        removeConfirm.lastOne = info.lastOne === true
        // What the removal may drop is recorded while the question is open, before any answer.
        backend.prepareBuildRemoval(index)
        removeConfirm.answered = false
        removeConfirm.open()
    }

    // The row of the build with the backend's id `id`; -1 when the list does not hold it.
    function indexOfId(id) {
        if (id === undefined)
            return -1
        var count = backend.customBuildNames.length
        for (var i = 0; i < count; ++i) {
            if ((backend.customBuildAt(i) || {}).id === id)
                return i
        }
        return -1
    }

    // Another build the user selected stays selected, at its new row. When the selected build is
    // the one removed, the build that takes its place is selected (or the new last one). The
    // removal of the active build goes on after this call (the game folder is recorded first,
    // and the switcher turns busy for it) while the list still holds the build: the form never
    // shows it meanwhile, but the build that will take its place.
    function performRemove(index) {
        // Pending text edits belong to the selected build; after the removal its index may
        // name another build.
        flushEdits()
        var removedId = (backend.customBuildAt(index) || {}).id
        var other = hasSelection && editIndex !== index
        var keptId = other ? selectedId : undefined
        var keptIndex = other ? editIndex : -1
        var countBefore = backend.customBuildNames.length
        var wasSwitching = backend.switching === true
        backend.removeCustomBuild(index)
        var count = backend.customBuildNames.length
        var gone = removedId !== undefined ? indexOfId(removedId) < 0 : count < countBefore
        var goesLater = !gone && !wasSwitching && backend.switching === true
        if (keptIndex >= 0) {
            var kept = keptId !== undefined ? indexOfId(keptId)
                                            : gone && keptIndex > index ? keptIndex - 1 : keptIndex
            if (kept >= 0 && kept < count) {
                selectBuild(kept)
                return
            }
        }
        editIndex = -1
        if (count === 0 || (goesLater && count === 1))
            clearDetails()
        else if (goesLater)
            selectBuild(index + 1 < count ? index + 1 : index - 1)
        else // removed, or refused (the same build again)
            selectBuild(Math.min(index, count - 1))
    }

    function makeActive() {
        if (hasSelection)
            backend.activeBuildIndex = editIndex
    }

    // A selected build that is still in the list (an index past its end names nothing).
    readonly property bool hasSelection: editIndex >= 0 && editIndex < buildNames.length

    // The list changed: the selection moves with its build; a build that left the list gives way
    // to the active build, or to none. Text typed for it is not written anywhere else.
    function followList() {
        if (editIndex < 0 || loading)
            return
        if (selectedId !== undefined) {
            if (editIndex < buildNames.length && (backend.customBuildAt(editIndex) || {}).id === selectedId)
                return
            for (var i = 0; i < buildNames.length; ++i) {
                if ((backend.customBuildAt(i) || {}).id === selectedId) {
                    editIndex = i
                    return
                }
            }
        } else if (editIndex < buildNames.length) {
            return
        }
        editIndex = -1
        var active = backend.activeBuildIndex
        if (active === undefined || active < 0 || active >= buildNames.length)
            clearDetails()
        else
            selectBuild(active)
    }

    Connections {
        target: root.backend
        ignoreUnknownSignals: true
        function onInstalledVersionsChanged() { root.refreshStatus() }
        function onCustomBuildsChanged() {
            root.followList()
            root.refreshStatus()
        }
    }

    Item {
        id: body
        width: parent.width
        height: parent.height

        // --- build list ---
        Item {
            id: listPane
            objectName: "buildsListPane"
            width: 260
            height: parent.height
            enabled: !root.switching
            // Drawn like the detail pane while it takes no input (during a switch).
            opacity: enabled ? 1.0 : 0.4

            ListView {
                id: buildList
                objectName: "buildsList"
                anchors.fill: parent
                anchors.margins: 8
                anchors.bottomMargin: 8 + newBuildRow.height + 8
                spacing: 2
                clip: true
                model: root.buildNames
                ScrollIndicator.vertical: ScrollIndicator {}

                delegate: Rectangle {
                    id: buildRow
                    required property int index
                    required property string modelData
                    readonly property bool selected: index === root.editIndex
                    // A row that takes no input (during a switch) is not lit by the pointer, nor
                    // does it offer its trash icon.
                    readonly property bool hovered: enabled && (rowArea.containsMouse || trashArea.containsMouse)
                    objectName: "buildRow_" + index
                    width: buildList.width
                    height: 40
                    radius: 5
                    color: selected || hovered ? Theme.accent : Theme.face

                    MouseArea {
                        id: rowArea
                        objectName: "buildRowArea_" + buildRow.index
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.selectBuild(buildRow.index)
                    }
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.right: badge.visible ? badge.left : trash.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: buildRow.modelData
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Text {
                        id: badge
                        objectName: "buildActiveBadge_" + buildRow.index
                        anchors.right: trash.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: buildRow.index === root.activeIndex
                        text: Loc.t.build.label.active
                        textFormat: Text.PlainText
                        color: buildRow.selected || buildRow.hovered ? Theme.text : Theme.accent
                        font.pixelSize: 10
                    }
                    Image {
                        id: trash
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        sourceSize: Qt.size(16, 16)
                        source: "images/Trash.svg"
                        visible: buildRow.hovered
                        opacity: trashArea.containsMouse ? 1.0 : 0.7
                    }
                    MouseArea {
                        id: trashArea
                        objectName: "buildRowTrash_" + buildRow.index
                        x: trash.x - 6
                        y: trash.y - 6
                        width: trash.width + 12
                        height: trash.height + 12
                        // Only while its icon is shown: a press where nothing is drawn selects the row.
                        enabled: trash.visible
                        hoverEnabled: true
                        onClicked: root.askRemove(buildRow.index)
                    }
                }
            }

            Rectangle {
                id: newBuildRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 8
                height: 34
                radius: 5
                color: newBuildArea.pressed ? "#2d2d2d" : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: Loc.t.build.button.new
                    textFormat: Text.PlainText
                    color: Theme.accent
                    font.pixelSize: 12
                }
                MouseArea {
                    id: newBuildArea
                    objectName: "buildsNewBuild"
                    anchors.fill: parent
                    onClicked: root.addBuild()
                }
            }
        }

        Rectangle {
            id: divider
            x: listPane.width
            width: 1
            height: parent.height
            color: Theme.separator
        }

        // --- the selected build ---
        Flickable {
            id: detailPane
            objectName: "buildsDetail"
            x: divider.x + 1
            width: parent.width - x
            height: parent.height
            enabled: root.hasSelection && !root.switching
            opacity: enabled ? 1.0 : 0.4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: detailColumn.height + 40
            ScrollIndicator.vertical: ScrollIndicator {}

            Column {
                id: detailColumn
                x: 20
                y: 20
                width: detailPane.width - 40
                spacing: 12

                LabelledField {
                    id: bdName
                    objectName: "buildName"
                    width: parent.width
                    label: Loc.t.build.label.name
                    placeholder: Loc.t.build.placeholder.name
                    onEditingFinished: root.commitName()
                }
                LabelledField {
                    id: bdServer
                    objectName: "buildServer"
                    width: parent.width
                    label: Loc.t.build.label.serverAddress
                    placeholder: Loc.t.build.placeholder.serverAddress
                    onEditingFinished: root.commitServer()
                }
                Text {
                    text: Loc.t.common.label.minecraftVersion
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 11
                }
                Rectangle {
                    id: bdMinecraft
                    property string selectedId: ""
                    objectName: "buildVersionField"
                    width: parent.width
                    height: 36
                    radius: 6
                    color: Theme.field
                    border.width: 1
                    border.color: versionArea.containsMouse && !versionPicker.visible ? Theme.accent : Theme.fieldBorder
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 110
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: bdMinecraft.selectedId !== "" ? Theme.text : Theme.placeholder
                        text: bdMinecraft.selectedId !== "" ? bdMinecraft.selectedId
                                                            : Loc.t.build.button.pickVersion
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: Loc.t.common.button.choose
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.pixelSize: 12
                    }
                    MouseArea {
                        id: versionArea
                        objectName: "buildVersionChoose"
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: versionPicker.openFor(bdMinecraft.selectedId)
                    }
                }
                Text {
                    text: Loc.t.build.label.modLoader
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font.pixelSize: 11
                }
                Column {
                    id: loaderPanel
                    readonly property var rows: [bdForge, bdFabric, bdNeoForge, bdQuilt]
                    width: parent.width
                    spacing: 8

                    function applyBuild(loader, loaderVersion) {
                        for (var i = 0; i < rows.length; ++i)
                            rows[i].applyBuild(loader, loaderVersion)
                    }
                    function selectedRow() {
                        for (var i = 0; i < rows.length; ++i) {
                            if (rows[i].checked)
                                return rows[i]
                        }
                        return null
                    }
                    function keepOnly(row) {
                        for (var i = 0; i < rows.length; ++i) {
                            if (rows[i] !== row)
                                rows[i].applyBuild("", "")
                        }
                    }
                    // Writes the loader choice; the same choice again is not written, since every
                    // write clears the build's installed loader version.
                    function commitSelection() {
                        if (root.loading || root.editIndex < 0)
                            return
                        var row = selectedRow()
                        var loader = row ? row.loaderKey : ""
                        var version = row ? row.selectedVersion : ""
                        var build = root.stored()
                        if (loader === root.text(build.loader) && version === root.text(build.loaderVersion))
                            return
                        root.commit({ "loader": loader, "loaderVersion": version, "resolvedVersionId": "" })
                    }

                    LoaderRow {
                        id: bdForge
                        width: parent.width
                        backend: root.backend
                        loaderKey: "forge"
                        title: Loc.t.loader.name.forge
                        gameVersion: bdMinecraft.selectedId
                        onUserChecked: loaderPanel.keepOnly(bdForge)
                        onChanged: loaderPanel.commitSelection()
                    }
                    LoaderRow {
                        id: bdFabric
                        width: parent.width
                        backend: root.backend
                        loaderKey: "fabric"
                        title: Loc.t.loader.name.fabric
                        gameVersion: bdMinecraft.selectedId
                        onUserChecked: loaderPanel.keepOnly(bdFabric)
                        onChanged: loaderPanel.commitSelection()
                    }
                    LoaderRow {
                        id: bdNeoForge
                        width: parent.width
                        backend: root.backend
                        loaderKey: "neoforge"
                        title: Loc.t.loader.name.neoforge
                        gameVersion: bdMinecraft.selectedId
                        onUserChecked: loaderPanel.keepOnly(bdNeoForge)
                        onChanged: loaderPanel.commitSelection()
                    }
                    LoaderRow {
                        id: bdQuilt
                        width: parent.width
                        backend: root.backend
                        loaderKey: "quilt"
                        title: Loc.t.loader.name.quilt
                        gameVersion: bdMinecraft.selectedId
                        onUserChecked: loaderPanel.keepOnly(bdQuilt)
                        onChanged: loaderPanel.commitSelection()
                    }
                }
                Text {
                    id: bdStatus
                    property bool ok: false
                    objectName: "buildStatus"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    // What a running switch is doing is no fault of the build.
                    color: ok ? "#8fbf5a" : root.switching ? Theme.hintText : Theme.danger
                }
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
                objectName: "buildsClose"
                width: 120
                text: Loc.t.common.button.close
                enabled: !root.switching
                onClicked: root.close()
            }
            DarkButton {
                objectName: "buildsInstall"
                width: 140
                text: Loc.t.common.button.install
                enabled: root.hasSelection && !root.busy
                onClicked: root.backend.installCustomBuild(root.editIndex)
            }
            DarkButton {
                objectName: "buildsMakeActive"
                width: 170
                primary: true
                text: Loc.t.build.button.makeActive
                enabled: root.hasSelection && (root.editIndex !== root.activeIndex || !root.activeInPlace) && !root.busy
                onClicked: root.makeActive()
            }
        }
    }

    VersionPickerDialog {
        id: versionPicker
        parent: root.parent
        backend: root.backend
        onVersionChosen: versionId => root.chooseVersion(versionId)
        // The picker took the pointer without the field hearing it leave: hiding and showing
        // the field's area makes it ask again whether the pointer is over it.
        onClosed: {
            versionArea.visible = false
            versionArea.visible = true
        }
    }

    DialogFrame {
        id: removeConfirm
        property int buildIndex: -1
        property string buildName: ""
        property bool hasArchive: false
        property bool active: false
        property bool lastOne: false
        // Remove was pressed; closed without it, the question was answered No.
        property bool answered: false

        objectName: "buildRemoveConfirm"
        parent: root.parent
        width: 420
        title: Loc.t.build.title.removeConfirm
        borderColor: Theme.danger
        contentSpacing: 10
        contentPadding: 18
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            // The record made while the question was open has no use after a No (a backend
            // without the call keeps it unused until the next question).
            if (!answered && root.backend && root.backend.closeBuildRemovalQuestion)
                root.backend.closeBuildRemovalQuestion()
            answered = false
            buildIndex = -1
        }

        Text {
            width: removeConfirm.fieldWidth
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            text: Theme.fill(Loc.t.build.hint.removeIrreversible, [removeConfirm.buildName])
        }
        Text {
            width: removeConfirm.fieldWidth
            visible: removeConfirm.hasArchive
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            text: Loc.t.build.warning.archiveGoesToo
        }
        Text {
            width: removeConfirm.fieldWidth
            visible: removeConfirm.active && !removeConfirm.lastOne
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.danger
            font.pixelSize: 12
            text: Loc.t.build.warning.removingActive
        }
        Text {
            width: removeConfirm.fieldWidth
            visible: removeConfirm.lastOne
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.hintText
            font.pixelSize: 12
            text: Loc.t.build.hint.removingLast
        }

        footer: ConfirmFooter {
            cancelName: "buildRemoveCancel"
            confirmName: "buildRemoveConfirmButton"
            confirmText: Loc.t.common.button.remove
            onCancelled: removeConfirm.close()
            onConfirmed: {
                var index = removeConfirm.buildIndex
                removeConfirm.answered = true
                removeConfirm.close()
                root.performRemove(index)
            }
        }
    }
}
