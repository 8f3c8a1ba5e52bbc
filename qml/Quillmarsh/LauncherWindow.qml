import QtQuick
import QtQuick.Controls
import Quillmarsh

// Everything the main window shows: background, Play, the profile selector, the build, folder,
// settings, launcher-version and seasonal buttons, both progress panels and the toast, with the
// reactions to every signal of the backend and the launcher updater. Main.qml gives it the two
// objects; the dialogs it opens are handed over through the properties below.
Item {
    id: root

    property var backend: null
    property var updater: null

    // Dialogs created by the window around this item (asynchronously, after the first frame).
    property var buildsDialog: null
    property var seasonalDialog: null
    property var launcherVersions: null
    property var javaPicker: null
    // Made on the first Microsoft sign-in, then kept.
    property var microsoftLoginDialog: null

    // This item's own dialogs are built after the first frame; tests build them at once.
    property bool asynchronousDialogs: true
    readonly property bool dialogsReady: ownDialogs.status === Loader.Ready
    readonly property var addProfileDialog: dialogsReady ? ownDialogs.item.addProfile : null
    readonly property var editProfileDialog: dialogsReady ? ownDialogs.item.editProfile : null
    readonly property var twoFactorDialog: dialogsReady ? ownDialogs.item.twoFactor : null
    readonly property var settingsDialog: dialogsReady ? ownDialogs.item.settings : null
    readonly property var closeDialog: dialogsReady ? ownDialogs.item.closeConfirm : null

    // The Play button's place, for tests that click at the window's coordinates.
    readonly property alias playButton: playButton
    readonly property alias profileBox: profileBox
    readonly property alias notices: notices

    // A two-factor question that came before its dialog existed (null when none waits).
    property var pendingTwoFactor: null
    onTwoFactorDialogChanged: {
        if (twoFactorDialog && pendingTwoFactor !== null) {
            var name = pendingTwoFactor
            pendingTwoFactor = null
            twoFactorDialog.ask(name)
        }
    }

    // Emitted when the user agreed to close while something was running; the window closes again.
    signal closeConfirmed()

    // --- the backend's and the updater's state, null-safe ---
    readonly property bool busy: backend ? backend.busy : false
    readonly property bool gameRunning: backend ? backend.gameRunning : false
    readonly property bool switching: backend ? backend.switching : false
    readonly property bool seasonalInstalling: backend ? backend.seasonalInstalling : false
    readonly property bool updaterInstalling: updater ? updater.installing : false

    // --- enabling rules, live ---
    readonly property bool versionButtonEnabled: !busy && !gameRunning && !switching && !seasonalInstalling
    readonly property bool playEnabled: !updaterInstalling && !busy && !gameRunning
    readonly property bool profileEnabled: !updaterInstalling && !busy && !gameRunning
    readonly property bool buildEnabled: !updaterInstalling && !gameRunning && !switching && !seasonalInstalling
    readonly property bool folderEnabled: !updaterInstalling
    readonly property bool settingsEnabled: !updaterInstalling && !busy && !gameRunning
    readonly property bool seasonalEnabled: !updaterInstalling

    function dialogOpen(dialog) { return dialog ? dialog.visible === true : false }

    // --- a button pressed before its dialog exists ---
    // The dialogs are built after the first frame, which a busy machine may take seconds over. A
    // button pressed before then keeps the press: it stays lit as pressed, and its dialog opens
    // as soon as it is there, unless the button has meanwhile become unusable. The last press
    // wins. {dialog: the property that will hold the dialog, button, open: function(dialog)}.
    property var waitingOpen: null
    function openDialog(name, button, open) {
        if (root[name]) {
            waitingOpen = null
            open(root[name])
        } else {
            waitingOpen = { dialog: name, button: button, open: open }
        }
    }
    function waitsFor(button) { return waitingOpen !== null && waitingOpen.button === button }
    function openWaiting() {
        var waiting = waitingOpen
        if (waiting === null || !root[waiting.dialog])
            return
        waitingOpen = null
        if (waiting.button.enabled)
            waiting.open(root[waiting.dialog])
    }
    onBuildsDialogChanged: openWaiting()
    onSeasonalDialogChanged: openWaiting()
    onLauncherVersionsChanged: openWaiting()
    onAddProfileDialogChanged: openWaiting()
    onEditProfileDialogChanged: openWaiting()
    onSettingsDialogChanged: openWaiting()

    // --- texts ---
    function fill(template, values) { return Theme.fill(template, values) }

    // A running step's part done, as its panel draws it: a step may count its last file or byte
    // and still work a while (a disk sync, the index written), and the panel shows running work
    // only (it goes when the work ends), so 100 % is never shown while it runs. Below 0: not known.
    readonly property real runningCap: 0.99
    function runningFraction(f) {
        var value = Number(f)
        return value < 0 ? -1 : Math.min(value, runningCap)
    }

    // Megabytes with one decimal: 1572864 bytes gives "1.5".
    function formatMb(bytes) {
        return (Number(bytes) / 1048576).toFixed(1)
    }

    // --- messages (Notices: errors and the status line, above every dialog) ---
    // Errors go to the error box, everything else to the status line; `timeout` in ms, 0 for a
    // line that lasts as long as the running work.
    function showToast(text, color, timeout) {
        if (timeout === undefined)
            timeout = 4000
        if (Qt.colorEqual(color, Theme.toastError))
            notices.addError(text, timeout)
        else
            notices.showStatus(text, color, timeout)
    }
    function showError(message, timeout) { notices.addError(message, timeout) }
    // The backend names a message's operation just before it sends the message: {op, text,
    // ends}, newest last, each taken by the message it announced. A message sent in between
    // (by a handler of the announcement) has another text and is a message of no operation.
    property var announced: []
    function announce(operation, message, ends) {
        var list = announced.slice()
        list.push({ op: String(operation), text: String(message), ends: ends === true })
        announced = list
    }
    // The announcement of `message`, taken out; {op: "", ends: false} for a message of none.
    function takeAnnouncement(message) {
        var text = String(message)
        for (var i = announced.length - 1; i >= 0; --i) {
            if (announced[i].text === text) {
                var list = announced.slice()
                var found = list.splice(i, 1)[0]
                announced = list
                return found
            }
        }
        return { op: "", ends: false }
    }

    // --- the Microsoft sign-in dialog, made on first use ---
    function openMicrosoftLogin(url) {
        if (!microsoftLoginDialog) {
            var component = Qt.createComponent("MicrosoftLoginDialog.qml")
            if (component.status !== Component.Ready) {
                if (component.status === Component.Error)
                    console.warn(component.errorString())
                if (backend)
                    backend.cancelMicrosoftLogin()
                showToast(Loc.t.auth.msa.error.windowUnavailable, Theme.toastError, 8000)
                return
            }
            var dialog = component.createObject(root, { backend: root.backend })
            if (!dialog) {
                if (backend)
                    backend.cancelMicrosoftLogin()
                showToast(Loc.t.auth.msa.error.windowUnavailable, Theme.toastError, 8000)
                return
            }
            dialog.failed.connect(function (message) { root.showError(message, 6000) })
            microsoftLoginDialog = dialog
        }
        microsoftLoginDialog.openAt(url)
    }

    // --- closing ---
    property bool closeAllowed: false
    // What runs now that closing would break, as lines for the question; empty when nothing.
    function runningWork() {
        var lines = []
        if (gameRunning)
            lines.push(Loc.t.app.hint.closeGameRunning)
        if (switching || seasonalInstalling || updaterInstalling)
            lines.push(Loc.t.app.hint.closeWorkRunning)
        return lines
    }
    function handleClosing(close) {
        var lines = runningWork()
        if (closeAllowed || lines.length === 0) {
            close.accepted = true
            return
        }
        // The question is built just after the first frame; a close before that is not refused.
        if (!closeDialog) {
            close.accepted = true
            return
        }
        close.accepted = false
        closeDialog.ask(lines.join("\n"))
    }

    // --- signals of the backend and the updater ---
    Connections {
        target: root.backend
        // The launch's success: it takes the launch's earlier failure away.
        function onLaunched(profileName, buildName, serverUrl) {
            notices.showStatus(root.fill(Loc.t.launch.status.started, [profileName, buildName]),
                               Theme.toastSuccess, 4000, "launch", true)
        }
        function onOperationMessage(operation, message, ends) { root.announce(operation, message, ends) }
        function onLaunchProgress(message) {
            var said = root.takeAnnouncement(message)
            notices.showStatus(message, Theme.toastProgress, 0, said.op, said.ends)
        }
        function onLaunchError(message) {
            var said = root.takeAnnouncement(message)
            notices.addError(message, 8000, said.op, said.ends)
        }
        function onMessageWithdrawn(subject) { notices.withdraw(subject) }
        function onTwoFactorRequired(profileName) {
            // The dialogs come after the first frame: a question asked before waits for them.
            if (root.twoFactorDialog)
                root.twoFactorDialog.ask(profileName)
            else
                root.pendingTwoFactor = profileName
        }
        function onGameFinished(exitCode, crashed) {
            if (crashed || exitCode !== 0)
                root.showError(root.fill(Loc.t.game.status.crashed, [exitCode]), 4000)
            else
                root.showToast(Loc.t.game.status.closed, Theme.toastNeutral, 4000)
        }
        function onMicrosoftLoginUrlReady(url) { root.openMicrosoftLogin(url) }
        // A sign-in that succeeds after a failed one takes the failure away.
        function onMicrosoftLoginSucceeded(playerName) {
            notices.showStatus(root.fill(Loc.t.auth.status.signedInAs, [playerName]), Theme.toastSuccess, 4000,
                               "microsoft", true)
        }
        function onMicrosoftLoginFailed(message) { notices.addError(message, 8000, "microsoft", true) }
        function onMicrosoftReloginRequired(profileIndex) { root.backend.startMicrosoftLogin(profileIndex) }
        function onGameOutput(line) { console.log(line) }
        function onGameDirImported(buildName) {
            root.showToast(root.fill(Loc.t.build.status.imported, [buildName]), Theme.toastSuccess, 10000)
        }
        function onSeasonalInstallFinished(seasonalId, buildName) {
            root.showToast(root.fill(Loc.t.seasonal.status.readyToLaunch, [buildName]), Theme.toastSuccess, 8000)
        }
        function onJavaRuntimeInstalled(runtimeId) {
            if (root.settingsDialog)
                root.settingsDialog.refreshJavaInfo()
        }
    }

    Connections {
        target: root.updater
        function onInstallationFailed() {
            root.showError(root.updater.canStartInstaller === false ? Loc.t.app.error.installerUnsupported
                                                                     : Loc.t.app.error.launcherInstall, 8000)
        }
    }

    Connections {
        target: root.javaPicker
        ignoreUnknownSignals: true
        function onRuntimeChosen(runtimeId) {
            if (root.settingsDialog)
                root.settingsDialog.javaRuntimeId = runtimeId
        }
    }

    // --- the scene ---
    // The background is the largest picture to decode: it is decoded on the image thread while
    // the rest of the window is built, and Main.qml shows the window once it is ready (or failed),
    // so that the first frame already holds it. The buttons' small pictures stay synchronous: a
    // state change must never show a button without its picture for a moment.
    readonly property bool backgroundReady: background.status !== Image.Loading
    Image {
        id: background
        objectName: "background"
        asynchronous: true
        anchors.fill: parent
        source: "images/launcherBackground.png"
        sourceSize: Qt.size(1280, 720)
        fillMode: Image.PreserveAspectCrop
    }

    // Launcher version, top-left.
    AbstractButton {
        id: versionButton
        objectName: "versionButton"
        x: 8
        y: 8
        height: 30
        width: versionText.implicitWidth + 16
        enabled: root.versionButtonEnabled
        // Disabled, it looks it, as the window's other buttons do.
        opacity: enabled ? 1.0 : Theme.disabledOpacity
        hoverEnabled: true
        onClicked: root.openDialog("launcherVersions", versionButton, dialog => dialog.open())
        background: Rectangle {
            radius: 6
            opacity: 0.36
            color: versionButton.down || root.waitsFor(versionButton) || root.dialogOpen(root.launcherVersions)
                   ? Theme.accent : "#000000"
            border.width: 1
            border.color: versionButton.enabled && (versionButton.hovered || versionButton.activeFocus) ? Theme.accent : color
        }
        contentItem: Text {
            id: versionText
            text: root.fill(Loc.t.app.label.version, [Qt.application.version])
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Rectangle {
        id: newVersionBadge
        objectName: "newVersionBadge"
        visible: root.updater ? root.updater.latest.length > 0 : false
        anchors.left: versionButton.right
        anchors.leftMargin: 6
        anchors.verticalCenter: versionButton.verticalCenter
        width: badgeText.implicitWidth + 12
        height: badgeText.implicitHeight + 6
        radius: 4
        color: "#4b631c"
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: Loc.t.app.status.newVersion
            color: Theme.text
            font.pixelSize: 11
            font.bold: true
        }
    }

    // Play, centred.
    AbstractButton {
        id: playButton
        objectName: "playButton"
        width: 335
        height: 170
        anchors.centerIn: parent
        // Exact half pixels, as the layout gives them (x 472.5 in a 1280 px window).
        anchors.alignWhenCentered: false
        enabled: root.playEnabled
        opacity: enabled ? 1.0 : Theme.disabledOpacity
        onClicked: root.backend.launchGame(profileBox.currentIndex, root.backend.activeBuildIndex)
        contentItem: Item {}
        background: Image {
            sourceSize: Qt.size(335, 170)
            source: playButton.down ? "images/Play_Button/Play_pressed.svg" : "images/Play_Button/Play_Active.svg"
        }
    }

    ProfileSelector {
        id: profileBox
        objectName: "profileBox"
        width: 146
        height: 42
        anchors.left: playButton.left
        anchors.bottom: playButton.top
        anchors.bottomMargin: -218
        backend: root.backend
        enabled: root.profileEnabled
        onAddRequested: root.openDialog("addProfileDialog", profileBox, dialog => dialog.open())
        onEditRequested: index => root.openDialog("editProfileDialog", profileBox, dialog => dialog.openFor(index))
    }

    AbstractButton {
        id: buildButton
        objectName: "buildButton"
        width: 183
        height: 42
        anchors.right: playButton.right
        anchors.bottom: playButton.top
        anchors.bottomMargin: -218
        enabled: root.buildEnabled
        opacity: enabled ? 1.0 : Theme.disabledOpacity
        hoverEnabled: true
        readonly property bool dialogShown: root.dialogOpen(root.buildsDialog) || root.waitsFor(buildButton)
        onClicked: root.openDialog("buildsDialog", buildButton, dialog => dialog.open())
        ToolTip.visible: enabled && hovered && !dialogShown
        ToolTip.text: Loc.t.common.title.customBuilds
        background: Rectangle {
            radius: 6
            color: buildButton.down || buildButton.dialogShown ? Theme.accent : Theme.face
            border.width: 1
            border.color: buildButton.enabled && buildButton.hovered ? Theme.accent : color
            Image {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                sourceSize: Qt.size(10, 10)
                rotation: 180
                source: buildButton.dialogShown ? "images/Profile_Box/Asset_23.svg" : "images/Profile_Box/Asset_24.svg"
            }
        }
        contentItem: Text {
            objectName: "buildButtonText"
            leftPadding: 30
            rightPadding: 5
            text: root.backend && root.backend.activeBuildName.length > 0
                  ? root.backend.activeBuildName : Loc.t.common.status.noBuildSelected
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    ImageButton {
        id: folderButton
        objectName: "folderButton"
        width: 70
        height: 40
        anchors.left: buildButton.left
        anchors.leftMargin: -59
        anchors.bottom: profileBox.bottom
        anchors.bottomMargin: -45
        enabled: root.folderEnabled
        idleSource: "images/Folder/Folder_Idle.svg"
        hoverSource: "images/Folder/Folder_Active.svg"
        pressedSource: "images/Folder/Folder_Pressed.svg"
        toolTip: Loc.t.app.tooltip.openMods
        onClicked: root.backend.openMinecraftFolder()
    }

    ImageButton {
        id: settingsButton
        objectName: "settingsButton"
        width: 70
        height: 40
        anchors.left: folderButton.right
        anchors.leftMargin: 8
        anchors.verticalCenter: folderButton.verticalCenter
        enabled: root.settingsEnabled
        // The hover and pressed pictures carry each other's names.
        idleSource: "images/Options/Options_Idle.svg"
        hoverSource: "images/Options/Options_Pressed.svg"
        pressedSource: "images/Options/Options_active.svg"
        toolTip: Loc.t.app.tooltip.settings
        pressedLook: root.waitsFor(settingsButton)
        onClicked: root.openDialog("settingsDialog", settingsButton, dialog => dialog.load())
    }

    AbstractButton {
        id: seasonalButton
        objectName: "seasonalButton"
        width: 183
        height: 42
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 24
        anchors.bottomMargin: 24
        enabled: root.seasonalEnabled
        opacity: enabled ? 1.0 : Theme.disabledOpacity
        hoverEnabled: true
        readonly property bool dialogShown: root.dialogOpen(root.seasonalDialog) || root.waitsFor(seasonalButton)
        onClicked: root.openDialog("seasonalDialog", seasonalButton, dialog => dialog.openCatalog())
        ToolTip.visible: enabled && hovered
        ToolTip.text: Loc.t.app.tooltip.seasonal
        background: Rectangle {
            radius: 6
            color: seasonalButton.down || seasonalButton.dialogShown ? Theme.accent : Theme.face
            border.width: 1
            border.color: seasonalButton.enabled && seasonalButton.hovered ? Theme.accent : color
        }
        contentItem: Text {
            text: Loc.t.common.title.seasonalBuilds
            color: Theme.text
            font.pixelSize: 14
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The progress panels and the messages are drawn above the window's overlay, so above the
    // dialogs: installs and switches are started from the builds and seasonal dialogs, whose
    // frames would otherwise cover the panels' titles, and a message may say why what was just
    // pressed in a dialog did nothing, or how it ended. They are the overlay's sibling, not its
    // child: the overlay takes a press outside a modal dialog to close the dialog, so the cancel
    // cross or an error would need a second click while a dialog is open.
    Item {
        id: noticeLayer
        parent: root.Window.window ? root.Window.window.contentItem : root
        z: Overlay.overlay ? Overlay.overlay.z + 1 : 1000002
        width: root.width
        height: root.height
    }

    // Where the panels and the messages go: clear of every control of the open dialogs.
    NoticePlacement {
        id: noticePlacement
        objectName: "noticePlacement"
        parent: noticeLayer
        anchors.fill: parent
        active: notices.showing || downloadPanel.visible || switchPanel.visible
        panelExtraHeight: switchPanel.visible && switchPanel.countsWantALine ? switchPanel.countsLineHeight : 0
        // The version button and its badge: the open error list starts below them.
        keepClear: Qt.rect(versionButton.x, versionButton.y,
                           newVersionBadge.visible ? newVersionBadge.x + newVersionBadge.width - versionButton.x
                                                   : versionButton.width,
                           versionButton.height)
    }

    // --- progress panels, bottom-left; the switch panel lies above the download panel ---
    ProgressPanel {
        id: downloadPanel
        objectName: "downloadPanel"
        parent: noticeLayer
        x: noticePlacement.panelSpot.x
        y: noticePlacement.panelSpot.y
        width: noticePlacement.panelSpot.width
        compact: noticePlacement.panelSpot.compact
        readonly property bool installer: root.updaterInstalling
        readonly property real backendFraction: root.backend ? root.backend.downloadProgress : -1
        visible: installer || (root.backend ? root.backend.downloading : false)
        title: root.fill(Loc.t.common.progress.downloadingNamed,
                         [installer ? (root.launcherVersions ? root.launcherVersions.selectedVersion : "")
                                    : (root.backend ? root.backend.downloadVersion : "")])
        // A loader installer may report more than the whole: never draw past the end, which the
        // work reaches only as it ends (and the panel goes).
        fraction: root.runningFraction(installer ? root.updater.downloadProgress : backendFraction)
        status: installer ? Loc.t.app.status.downloadingInstaller : (root.backend ? root.backend.downloadStatus : "")
        detail: !installer && root.backend && root.backend.downloadBytesTotal > 0
                ? root.fill(Loc.t.common.progress.bytes, [root.backend.downloadStatus,
                                                          root.formatMb(root.backend.downloadBytesDone),
                                                          root.formatMb(root.backend.downloadBytesTotal)])
                : ""
        cancellable: true
        onCancelRequested: {
            if (installer)
                root.updater.cancelDownload()
            else
                root.backend.cancelDownload()
        }
    }

    ProgressPanel {
        id: switchPanel
        objectName: "switchPanel"
        parent: noticeLayer
        z: 1
        x: noticePlacement.panelSpot.x
        y: noticePlacement.panelSpot.y
        width: noticePlacement.panelSpot.width
        compact: noticePlacement.panelSpot.compact
        visible: root.switching && !root.updaterInstalling
        title: root.backend ? root.backend.switchStage : ""
        fraction: root.runningFraction(root.backend ? root.backend.switchProgress : -1)
        // The file moved now keeps its own name; its folders give way, and in the compact panel
        // the step's counts too.
        status: root.backend ? root.backend.switchPath : ""
        statusIsPath: true
        counts: root.backend ? root.backend.switchCounts : ""
        detail: ""
        cancellable: false
    }

    // --- the messages, in the top band above every dialog ---
    Notices {
        id: notices
        objectName: "notices"
        parent: noticeLayer
        anchors.fill: parent
        z: 10
        placement: noticePlacement
        working: root.busy || root.switching || root.seasonalInstalling || root.updaterInstalling
                 || (root.backend ? root.backend.downloading : false)
    }

    // --- this window's own dialogs, built after the first frame ---
    // Loaded by URL so that even their types are compiled after the first frame.
    Loader {
        id: ownDialogs
        anchors.fill: parent
        asynchronous: root.asynchronousDialogs
        function build() { setSource("LauncherDialogs.qml", { launcher: root }) }
        Component.onCompleted: if (!root.asynchronousDialogs) build()
    }
    Connections {
        target: root.asynchronousDialogs ? root.Window.window : null
        enabled: ownDialogs.status === Loader.Null
        function onFrameSwapped() { ownDialogs.build() }
    }
}
