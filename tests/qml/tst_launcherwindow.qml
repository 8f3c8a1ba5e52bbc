import QtQuick
import QtQuick.Controls
import QtTest
import Quillmarsh

// The main window's content against stand-ins of the backend and the updater: placement,
// enabling rules, toasts, progress panels, the buttons' actions and the close question.
Item {
    id: top
    width: 1280
    height: 720

    Component { id: fakeBackend; FakeBackend {} }
    Component { id: fakeUpdates; FakeUpdates {} }
    Component {
        id: windowComponent
        LauncherWindow {
            width: 1280
            height: 720
            asynchronousDialogs: false
        }
    }
    // As the program builds it: the dialogs come after the first frame.
    Component {
        id: lateWindowComponent
        LauncherWindow {
            width: 1280
            height: 720
        }
    }
    // Stands in for the launcher versions dialog the window hands the download name from.
    Component {
        id: versionsStandIn
        QtObject {
            property string selectedVersion: "1.4.0"
            property bool visible: false
            property int opened: 0
            function open() { opened++; visible = true }
        }
    }
    // Stands in for a dialog the window opens from a button.
    Component {
        id: dialogStandIn
        QtObject {
            property bool visible: false
            property int opened: 0
            function open() { opened++; visible = true }
            function openCatalog() { open() }
        }
    }
    Component {
        id: closeEvent
        QtObject { property bool accepted: true }
    }
    // A dialog with one button where a test puts it.
    Component {
        id: dialogWithAButton
        Popup {
            id: standIn
            property rect buttonRect: Qt.rect(0, 0, 10, 10)
            padding: 0
            closePolicy: Popup.NoAutoClose
            Item {
                Button {
                    objectName: "standInButton"
                    x: standIn.buttonRect.x
                    y: standIn.buttonRect.y
                    width: standIn.buttonRect.width
                    height: standIn.buttonRect.height
                    text: "OK"
                }
            }
        }
    }

    TextMetrics { id: drawn }

    TestCase {
        id: test
        name: "LauncherWindow"
        when: windowShown

        property var backend: null
        property var updates: null
        property var win: null

        function init() {
            QmlTest.setLanguage("en")
            backend = createTemporaryObject(fakeBackend, top)
            updates = createTemporaryObject(fakeUpdates, top)
            win = createTemporaryObject(windowComponent, top, { backend: backend, updater: updates })
            verify(win !== null)
            verify(win.dialogsReady)
        }
        function cleanup() { QmlTest.setLanguage("system") }

        function child(name) {
            var item = findChild(win, name)
            verify(item !== null, "no item " + name)
            return item
        }
        function rectOf(name) {
            var item = child(name)
            var p = item.mapToItem(win, 0, 0)
            return { x: p.x, y: p.y, width: item.width, height: item.height }
        }
        function text(key) { return QmlTest.text(key) }

        // --- placement at 1280 x 720 ---
        function test_placement_data() {
            return [
                { tag: "play", name: "playButton", x: 472.5, y: 275, w: 335, h: 170 },
                { tag: "profile selector", name: "profileBox", x: 472.5, y: 451, w: 146, h: 42 },
                { tag: "build button", name: "buildButton", x: 624.5, y: 451, w: 183, h: 42 },
                { tag: "folder", name: "folderButton", x: 565.5, y: 498, w: 70, h: 40 },
                { tag: "settings", name: "settingsButton", x: 643.5, y: 498, w: 70, h: 40 },
                { tag: "seasonal", name: "seasonalButton", x: 1280 - 24 - 183, y: 720 - 24 - 42, w: 183, h: 42 },
                { tag: "download panel", name: "downloadPanel", x: 24, y: 720 - 24 - 72, w: 320, h: 72 },
                { tag: "switch panel", name: "switchPanel", x: 24, y: 720 - 24 - 72, w: 320, h: 72 },
                { tag: "version button", name: "versionButton", x: 8, y: 8, w: -1, h: 30 }
            ]
        }
        function test_placement(data) {
            var r = rectOf(data.name)
            compare(r.x, data.x)
            compare(r.y, data.y)
            if (data.w > 0)
                compare(r.width, data.w)
            compare(r.height, data.h)
        }

        // --- enabling rules over the states the window knows ---
        function test_enabling_data() {
            // version, play, profile, build, folder, settings, seasonal
            return [
                { tag: "idle", set: {}, on: [1, 1, 1, 1, 1, 1, 1] },
                { tag: "busy", set: { busy: true }, on: [0, 0, 0, 1, 1, 0, 1] },
                { tag: "game running", set: { gameRunning: true }, on: [0, 0, 0, 0, 1, 0, 1] },
                { tag: "switching", set: { switching: true, busy: true }, on: [0, 0, 0, 0, 1, 0, 1] },
                { tag: "seasonal installing", set: { seasonalInstalling: true }, on: [0, 1, 1, 0, 1, 1, 1] },
                { tag: "launcher downloading", set: {}, installing: true, on: [1, 0, 0, 0, 0, 0, 0] }
            ]
        }
        function test_enabling(data) {
            for (var key in data.set)
                backend[key] = data.set[key]
            updates.installing = data.installing === true
            var names = ["versionButton", "playButton", "profileBox", "buildButton", "folderButton",
                         "settingsButton", "seasonalButton"]
            // Every disabled control looks it.
            for (var i = 0; i < names.length; ++i) {
                var item = child(names[i])
                compare(item.enabled, data.on[i] === 1, names[i])
                compare(item.opacity, !item.enabled ? 0.45 : 1.0, names[i] + " opacity")
            }
            // The rules are live: back to idle enables everything again.
            for (key in data.set)
                backend[key] = false
            updates.installing = false
            for (i = 0; i < names.length; ++i)
                verify(child(names[i]).enabled, names[i] + " after idle")
        }

        // While a Java download keeps the backend busy, the settings gear and the launcher version
        // button take no click: under the pointer they show neither their hover face nor their
        // tooltip, and they are dimmed like Play and the profile box.
        function test_disabledButtonsLookDisabled() {
            var gear = child("settingsButton")
            var version = child("versionButton")
            // Enabled, the pointer brings the hover picture and the tooltip.
            mouseMove(gear, gear.width / 2, gear.height / 2)
            tryVerify(function () { return gear.ToolTip.visible })
            verify(String(gear.background.source).indexOf("Options_Pressed.svg") >= 0)
            mouseMove(version, version.width / 2, version.height / 2)
            tryVerify(function () { return version.hovered })
            compare(String(version.background.border.color), String(Theme.accent))
            mouseMove(win, 5, 400)

            backend.busy = true
            backend.downloading = true
            for (var i = 0; i < 2; ++i) {
                var button = i === 0 ? gear : version
                verify(!button.enabled)
                mouseMove(button, button.width / 2, button.height / 2)
                wait(50)
                compare(button.opacity, 0.45, button.objectName)
                verify(!button.ToolTip.visible, button.objectName + " shows its tooltip")
                mouseClick(button)
            }
            verify(String(gear.background.source).indexOf("Options_Idle.svg") >= 0, String(gear.background.source))
            verify(String(version.background.border.color) !== String(Theme.accent), "version button drawn hovered")
            compare(child("playButton").opacity, 0.45)
            compare(child("profileBox").opacity, 0.45)
            verify(!win.settingsDialog.visible)
        }

        // --- messages for the backend's and the updater's signals ---
        // Errors go to the error box, everything else to the status line.
        function test_messages_data() {
            return [
                { tag: "launched", emit: function (b) { b.launched("Alex", "Vanilla", "mc.example:25565") },
                  text: "Launched: Alex — Vanilla", color: "#4b7a1f", timeout: 4000 },
                { tag: "progress while idle", emit: function (b) { b.launchProgress("Checking…") },
                  text: "Checking…", color: "#3a5a8c", timeout: 4000 },
                { tag: "error", emit: function (b) { b.launchError("No way") },
                  text: "No way", error: true, timeout: 8000 },
                { tag: "game closed", emit: function (b) { b.gameFinished(0, false) },
                  text: "The game has been closed", color: "#555555", timeout: 4000 },
                { tag: "game crashed", emit: function (b) { b.gameFinished(0, true) },
                  text: "The game exited with an error (code 0)", error: true, timeout: 4000 },
                { tag: "game exit code", emit: function (b) { b.gameFinished(1, false) },
                  text: "The game exited with an error (code 1)", error: true, timeout: 4000 },
                { tag: "signed in", emit: function (b) { b.microsoftLoginSucceeded("Steve") },
                  text: "Signed in: Steve", color: "#4b7a1f", timeout: 4000 },
                { tag: "sign-in failed", emit: function (b) { b.microsoftLoginFailed("Denied") },
                  text: "Denied", error: true, timeout: 8000 },
                { tag: "imported", emit: function (b) { b.gameDirImported("Old world") },
                  key: "build.status.imported", arg: "Old world", color: "#4b7a1f", timeout: 10000 },
                { tag: "seasonal ready", emit: function (b) { b.seasonalInstallFinished("s1", "Winter") },
                  key: "seasonal.status.readyToLaunch", arg: "Winter", color: "#4b7a1f", timeout: 8000 },
                { tag: "name with placeholders", emit: function (b) { b.launched("%2 $&", "B", "") },
                  text: "Launched: %2 $& — B", color: "#4b7a1f", timeout: 4000 }
            ]
        }
        function test_messages(data) {
            var notices = win.notices
            var before = Date.now()
            data.emit(backend)
            var expected = data.text !== undefined ? data.text : text(data.key).replace("%1", data.arg)
            if (data.error) {
                compare(notices.errorText, expected)
                verify(child("errorToast").visible)
                verify(!child("statusToast").visible)
                verify(Qt.colorEqual(child("errorToast").color, "#cc3333"))
                // Its time-out counts from when it reads whole: at once for a short one.
                tryVerify(function () { return notices.counting(0) }, 2000)
                compare(notices.errors[0].timeout, data.timeout)
                var left = notices.timeLeft(0)
                verify(left <= data.timeout && left >= data.timeout - (Date.now() - before), "time left " + left)
                verify(child("errorTimer").running)
            } else {
                compare(notices.statusText, expected)
                verify(child("statusToast").visible)
                verify(!child("errorToast").visible)
                verify(Qt.colorEqual(child("statusToast").color, data.color), "colour " + child("statusToast").color)
                var timer = child("statusTimer")
                verify(timer.running)
                compare(timer.interval, data.timeout)
                compare(child("statusText").textFormat, Text.PlainText)
            }
        }

        function test_updaterFailureMessage_data() {
            return [{ tag: "download or start failed", runs: true, key: "app.error.launcherInstall" },
                    { tag: "setup program cannot run here", runs: false, key: "app.error.installerUnsupported" }]
        }
        function test_updaterFailureMessage(data) {
            updates.canStartInstaller = data.runs
            updates.installationFailed()
            compare(win.notices.errorText, text(data.key))
            verify(child("errorToast").visible)
        }

        // An error stays for its own time-out whatever comes after it; a success or progress line
        // is shown beside it, not instead of it.
        function test_errorThenSuccess() {
            backend.launchError("The record of the seasonal build was not saved")
            backend.seasonalInstallFinished("s1", "Winter")
            compare(win.notices.errorText, "The record of the seasonal build was not saved")
            compare(win.notices.statusText, text("seasonal.status.readyToLaunch").replace("%1", "Winter"))
            var err = child("errorToast"), status = child("statusToast")
            verify(err.visible && status.visible)
            // Side by side, not over each other.
            var e = err.mapToItem(win, 0, 0), s = status.mapToItem(win, 0, 0)
            verify(e.x + err.width <= s.x || s.x + status.width <= e.x, "the two boxes overlap")
            backend.launched("A", "B", "")
            compare(win.notices.errorText, "The record of the seasonal build was not saved")
            compare(win.notices.statusText, "Launched: A — B")
        }

        // Errors of one turn are all kept, each once; each goes at its own time.
        function test_errorsKeepTheirOwnTime() {
            win.showError("cause", 300)
            win.showError("follow-up", 60000)
            win.showError("cause", 100)
            compare(win.notices.errorText, "cause\nfollow-up")
            tryCompare(win.notices, "errorText", "follow-up", 5000)
            // The cross puts the rest away.
            mouseClick(child("errorDismiss"))
            compare(win.notices.errorCount, 0)
            verify(!child("errorToast").visible)
        }

        // A stale error never blocks the progress of later work, and the progress line of
        // finished work goes with it.
        function test_errorDuringADownload() {
            win.showError("First pick a Minecraft version", 200)
            backend.busy = true
            backend.downloading = true
            backend.launchProgress("Downloading 1.20.1…")
            compare(win.notices.statusText, "Downloading 1.20.1…")
            // It lasts as long as the download, however long that is.
            verify(!child("statusTimer").running)
            tryCompare(win.notices, "errorCount", 0, 5000)
            compare(win.notices.statusText, "Downloading 1.20.1…")
            backend.launchProgress("Switching to build \"B\"…")
            compare(win.notices.statusText, "Switching to build \"B\"…")
            backend.downloading = false
            backend.busy = false
            compare(win.notices.statusText, "")
            // The end of the work ("downloaded", "cancelled") is said after it ended, for a while only.
            backend.launchProgress("Download of 1.20.1 cancelled")
            compare(win.notices.statusText, "Download of 1.20.1 cancelled")
            verify(child("statusTimer").running)
            compare(child("statusTimer").interval, 4000)
        }

        // Many errors: two are shown, the others counted, and the box stays in the top band.
        function test_manyErrorsAreCapped() {
            for (var i = 0; i < 45; ++i)
                backend.launchError("Error number " + i + ": the file could not be written because the disk refused it, so the step was stopped")
            compare(win.notices.errorCount, 45)
            var shown = []
            var walk = function (item) {
                for (var i = 0; i < item.children.length; ++i) {
                    var c = item.children[i]
                    if (c.objectName.indexOf("errorLine_") === 0 && c.visible)
                        shown.push(c.objectName)
                    walk(c)
                }
            }
            walk(child("errorToast"))
            compare(shown.sort(), ["errorLine_0", "errorLine_1"])
            compare(child("errorMore").text, text("app.status.moreErrors").replace("%1", "43"))
            verify(child("errorMore").visible)
            var box = child("errorToast")
            var p = box.mapToItem(win, 0, 0)
            verify(p.y + box.height <= win.notices.placement.topReach, "error box reaches " + (p.y + box.height))
            verify(box.width <= win.notices.placement.topBandWidth)
            // Clear of the window's top-left buttons.
            var badge = child("newVersionBadge"), version = child("versionButton")
            verify(p.x >= version.x + version.width + 170, "error box at x " + p.x)
        }

        // An item of the whole error list (its rows lie in the list's scrolled content).
        function listChild(name) {
            var found = null
            var walk = function (item) {
                if (!item || found)
                    return
                if (item.objectName === name) {
                    found = item
                    return
                }
                for (var i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
                if (item.contentItem && item.contentItem !== item)
                    walk(item.contentItem)
            }
            walk(child("errorList"))
            verify(found !== null, "no item " + name)
            return found
        }

        // An error as the open list reads: its text less the marks where a path may break.
        function listText(full) { return full.text.replace(/[\u200B\u2060]/g, "") }

        // The errors shown in the short box, as their line items.
        function shownErrorLines() {
            var shown = []
            var walk = function (item) {
                for (var i = 0; i < item.children.length; ++i) {
                    var c = item.children[i]
                    if (c.objectName.indexOf("errorLine_") === 0 && c.visible)
                        shown.push(c)
                    walk(c)
                }
            }
            walk(child("errorToast"))
            return shown.sort(function (a, b) { return a.objectName < b.objectName ? -1 : 1 })
        }

        // One message is one error, however many lines it has: a "files are missing" error with
        // one line per file and the next error are both on screen, counted as two.
        function test_multiLineErrorIsOneError() {
            var missing = "Files are missing (6):\n/game/libraries/a.jar\n/game/libraries/b.jar\n"
                          + "/game/libraries/c.jar\n/game/libraries/d.jar\n/game/libraries/e.jar"
            backend.launchError(missing)
            backend.launchError("Could not save profiles.json: the disk is full")
            compare(win.notices.errorCount, 2)
            compare(win.notices.errorMessages, [missing, "Could not save profiles.json: the disk is full"])
            var lines = shownErrorLines()
            compare(lines.length, 2)
            compare(lines[0].text, missing)
            compare(lines[1].text, "Could not save profiles.json: the disk is full")
            verify(!child("errorMore").visible, "no errors are only counted")
            // A third error is counted as one more, not as its lines.
            backend.launchError("A\nB\nC")
            verify(child("errorMore").visible)
            compare(child("errorMore").text, text("app.status.moreErrors").replace("%1", "1"))
        }

        // A long error cut short in the box reads in full in the list a click opens; the list
        // keeps every error until it is closed, and each can be put away on its own.
        function test_longErrorReadsInFull() {
            var words = []
            for (var i = 0; i < 80; ++i)
                words.push("word" + i)
            var longText = "Could not write C:/Users/someone/AppData/Roaming/.quillmarsh/customBuilds.json: " + words.join(" ")
            backend.launchError(longText)
            backend.launchError("Second error")
            var lines = shownErrorLines()
            verify(lines[0].truncated, "the box shows it cut short")
            verify(child("errorOpenMark").visible)
            verify(!child("errorList").visible)
            mouseClick(child("errorToast"), 20, 10)
            var list = child("errorList")
            verify(list.visible)
            verify(!child("errorToast").visible)
            // Laid out for the next frame.
            tryVerify(function () { return child("errorListView").contentHeight > 0 })
            var full = listChild("errorFull_0")
            compare(listText(full), longText)
            verify(!full.truncated)
            verify(full.lineCount > 2)
            compare(listChild("errorFull_1").text, "Second error")
            // While the list is open nothing goes by its time-out.
            verify(!child("errorTimer").running)
            // The list stays inside the window, above the progress panels' place.
            verify(list.y + list.height <= win.height - 96, "list reaches " + (list.y + list.height))
            // Each error goes on its own, by its own cross.
            mouseClick(listChild("errorFullDismiss_1"))
            compare(win.notices.errorMessages, [longText])
            // Back to the short box, then every error away by its cross.
            mouseClick(child("errorListCollapse"))
            verify(!list.visible)
            verify(child("errorToast").visible)
            mouseClick(child("errorToast"), 20, 10)
            verify(list.visible)
            mouseClick(child("errorListClose"))
            compare(win.notices.errorCount, 0)
            verify(!list.visible)
            verify(!child("errorToast").visible)
        }

        // Many long errors: the list scrolls inside its cap and the last one can be reached.
        function test_manyErrorsScrollInTheList() {
            for (var i = 0; i < 30; ++i)
                backend.launchError("Error " + i + ":\nthe file could not be written because the disk refused it\nso the step was stopped")
            mouseClick(child("errorToast"), 20, 10)
            var view = child("errorListView")
            tryVerify(function () { return view.contentHeight > 0 })
            verify(view.contentHeight > view.height)
            verify(child("errorList").height <= win.height - 8 - 96)
            view.contentY = view.contentHeight - view.height
            var last = listChild("errorFull_29")
            verify(last.text.indexOf("Error 29:") === 0)
            win.notices.dismissErrors()
        }

        // A failure and the instruction that goes with it come as one message of two lines: in the
        // short box each of its lines has a row, so the instruction is in sight with its end (what
        // to do); another error beside it goes away on its own.
        function test_instructionInSightWithItsFailure() {
            var failure = "The build switch to \"Minecraft Forge 47.3.0 for the autumn server\" failed before the "
                          + "restart: the game folder does not hold the build's files."
            var instruction = "Build \"Minecraft Forge 47.3.0 for the autumn server\" cannot be restored: its archive "
                              + "/home/someone/.local/share/Quillmarsh/builds/7/Minecraft Forge 47.3.0.zip is damaged, "
                              + "so trying again will not help. Choose another build, or remove this one."
            var kept = "Files that belong to no build are kept in these archives:\n"
                       + "/home/someone/.local/share/Quillmarsh/builds/9/Files of no build.zip"
            backend.tell("switch", failure + "\n" + instruction, false, true)
            backend.launchError(kept)
            var lines = shownErrorLines()
            compare(lines.length, 2)
            // The instruction names the damaged archive: its row keeps the archive whole and the
            // words after it are cut at their start, so their end stays in sight.
            var row = findChild(child("errorToast"), "errorPlace_0")
            verify(row !== null, "the instruction has no row")
            verify(row.visible)
            compare(findChild(row, "errorPlaceText").text, "/home/someone/.local/share/Quillmarsh/builds/7/Minecraft Forge 47.3.0.zip")
            var tail = findChild(row, "errorPlaceTail")
            compare(tail.text, " is damaged, so trying again will not help. Choose another build, or remove this one.")
            compare(tail.elide, Text.ElideLeft)
            // Inside the box, once it is laid out.
            tryVerify(function () {
                var box = child("errorToast")
                return row.height > 0 && row.mapToItem(box, 0, 0).y + row.height <= box.height
            }, 2000, "the instruction's row lies outside the box")
            verify(lines[0].truncated, "the box says that it is cut")
            verify(child("errorOpenMark").visible)
            win.notices.dismissError(1)
            compare(win.notices.errorMessages, [failure + "\n" + instruction])
            verify(findChild(child("errorToast"), "errorPlace_0").visible)
        }

        // The whole list, opened while a dialog fills most of the window, lies over none of the
        // dialog's controls: it takes the band above them (or the strip beside the dialog), and
        // scrolls there; errors that come later do not make it grow over them.
        function test_errorListCoversNoDialogControl_data() {
            return [
                { tag: "builds dialog at 1280 x 720", dialog: Qt.rect(200, 60, 880, 600), button: Qt.rect(0, 52, 880, 548) },
                { tag: "a tall dialog, a strip beside it", dialog: Qt.rect(400, 10, 480, 700), button: Qt.rect(0, 40, 480, 660) },
                { tag: "a dialog filling the window", dialog: Qt.rect(10, 0, 1260, 720), button: Qt.rect(0, 52, 1260, 668),
                  noRoom: true }
            ]
        }
        function test_errorListCoversNoDialogControl(data) {
            var dialog = createTemporaryObject(dialogWithAButton, win, {
                x: data.dialog.x, y: data.dialog.y, width: data.dialog.width, height: data.dialog.height,
                buttonRect: data.button })
            dialog.open()
            tryCompare(dialog, "opened", true)
            for (var i = 0; i < 6; ++i)
                backend.launchError("Error " + i + ": the file could not be written because the disk refused it, so the step was stopped")
            var list = child("errorList")
            var button = findChild(dialog.contentItem, "standInButton")
            if (data.noRoom) {
                // No place over no control: the open mark still opens the list, over the dialog,
                // where every error reads in full, and nothing goes by its time meanwhile.
                tryVerify(function () { return win.notices.oneLine }, 2000)
                verify(child("errorOpenMark").visible)
                mouseClick(child("errorToast"), 20, 10)
                verify(list.visible)
                tryVerify(function () { return win.notices.listCovers }, 2000)
                verify(!child("errorToast").visible)
                verify(!child("errorTimer").running)
                var p = list.mapToItem(win, 0, 0)
                verify(p.x >= 0 && p.y >= 0 && p.x + list.width <= win.width && p.y + list.height <= win.height)
                tryVerify(function () { return child("errorListView").contentHeight > 0 })
                for (i = 0; i < 6; ++i)
                    verify(!listChild("errorFull_" + i).truncated)
                // Back to the short box; with the dialog gone the list has its own place again.
                mouseClick(child("errorListCollapse"))
                verify(!list.visible)
                dialog.close()
                tryVerify(function () { return !win.notices.oneLine }, 2000)
                mouseClick(child("errorToast"), 20, 10)
                verify(list.visible)
                verify(!win.notices.listCovers)
                win.notices.dismissErrors()
                return
            }
            win.notices.expand()
            verify(list.visible)
            var clear = function () {
                var b = button.mapToItem(win, 0, 0)
                var p = list.mapToItem(win, 0, 0)
                return p.x + list.width <= b.x || b.x + button.width <= p.x
                       || p.y + list.height <= b.y || b.y + button.height <= p.y
            }
            tryVerify(clear, 2000, "the list lies over the dialog's control")
            tryVerify(function () { return list.height >= 90 }, 2000, "list height " + list.height)
            verify(clear(), "the list lies over the dialog's control")
            verify(list.width >= 160, "list width " + list.width)
            for (i = 6; i < 20; ++i)
                backend.launchError("Later error " + i)
            wait(50)
            verify(clear(), "the list grew over the dialog's control")
            var view = child("errorListView")
            tryVerify(function () { return view.contentHeight > view.height })
            win.notices.dismissErrors()
            dialog.close()
        }

        // The open list scrolls with the mouse wheel, also over a modal dialog's dimmed window.
        function test_listScrollsWithTheWheel_data() {
            return [ { tag: "no dialog", dialog: false }, { tag: "over a modal dialog", dialog: true } ]
        }
        function test_listScrollsWithTheWheel(data) {
            if (data.dialog) {
                var modal = createTemporaryObject(dialogWithAButton, win, {
                    x: 200, y: 200, width: 880, height: 500, buttonRect: Qt.rect(0, 52, 880, 448), modal: true })
                modal.open()
                tryCompare(modal, "opened", true)
            }
            for (var i = 0; i < 20; ++i)
                backend.launchError("Error " + i + ":\nthe file could not be written because the disk refused it")
            mouseClick(child("errorToast"), 20, 10)
            var view = child("errorListView")
            tryVerify(function () { return view.contentHeight > view.height + 100 })
            compare(view.contentY, 0)
            var at = view.mapToItem(top, view.width / 2, view.height / 2)
            for (i = 0; i < 20 && view.contentY < view.contentHeight - view.height; ++i)
                mouseWheel(top, at.x, at.y, 0, -120)
            tryVerify(function () { return view.contentY >= view.contentHeight - view.height - 1 }, 3000,
                      "scrolled to " + view.contentY + " of " + (view.contentHeight - view.height))
            mouseWheel(top, at.x, at.y, 0, 120)
            tryVerify(function () { return view.contentY < view.contentHeight - view.height - 1 }, 3000)
            verify(child("errorList").visible)
            win.notices.dismissErrors()
        }

        // An error's time-out counts only while it can be read whole: one cut short in the box or
        // only counted waits, and once it reads whole (in the box or in the open list) its time
        // runs; no error goes while the list is open, nor when the window changes under it.
        function test_timeoutCountsOnlyWhileReadable() {
            var words = []
            for (var i = 0; i < 60; ++i)
                words.push("word" + i)
            var longText = "Could not write the file: " + words.join(" ")
            win.showError(longText, 300)
            win.showError("short", 60000)
            win.showError("counted", 300)
            tryVerify(function () { return win.notices.counting(1) }, 2000)
            verify(!win.notices.counting(0), "the cut error counts")
            verify(!win.notices.counting(2), "the counted error counts")
            wait(700)
            compare(win.notices.errorMessages, [longText, "short", "counted"])
            // The short one goes away: the counted one moves into sight and its time runs.
            win.notices.dismissError(1)
            tryVerify(function () { return win.notices.counting(1) }, 2000)
            tryCompare(win.notices, "errorMessages", [longText], 3000)
            // Read in the list long enough, the cut one goes once the list is closed.
            mouseClick(child("errorToast"), 20, 10)
            verify(child("errorList").visible)
            tryVerify(function () { return win.notices.readTime(0) >= 300 }, 3000)
            compare(win.notices.errorCount, 1)
            mouseClick(child("errorListCollapse"))
            compare(win.notices.errorCount, 0)

            // Readable whole, then cut when a dialog fills the window: its clock stops there.
            var dialog = createTemporaryObject(dialogWithAButton, win, {
                x: 10, y: 0, width: 1260, height: 720, buttonRect: Qt.rect(0, 52, 1260, 668) })
            win.showError("A message of two rows in the wide box that is too long for the one line left beside a dialog "
                          + "filling the window, so it is cut there", 60000)
            tryVerify(function () { return win.notices.counting(0) }, 2000)
            dialog.open()
            tryVerify(function () { return win.notices.oneLine }, 2000)
            tryVerify(function () { return !win.notices.counting(0) }, 2000)
            var left = win.notices.timeLeft(0)
            wait(1800)
            compare(win.notices.errorCount, 1)
            compare(win.notices.timeLeft(0), left)
            // The list opened over the dialog stays while the window shrinks and grows.
            win.notices.expand()
            verify(child("errorList").visible)
            win.width = 900; win.height = 600
            wait(100)
            win.width = 1280; win.height = 720
            wait(100)
            verify(child("errorList").visible)
            compare(win.notices.errorCount, 1)
            win.notices.dismissErrors()
            dialog.close()
        }

        // A message naming the archive that holds the user's files: collapsed, the archive's path
        // is in sight whole (the words around it are cut first), on two rows and on one; the open
        // list shows the message whole.
        function test_placeOfTheUsersFilesStaysWhole_data() {
            var posix = "/home/someone/.local/share/Quillmarsh/builds/1000003/2026-12-13_Files of no build.zip"
            var windows = "C:\\Users\\someone\\AppData\\Roaming\\Quillmarsh\\builds\\7\\2026-12-13_Files of no build.zip"
            var lead = "Files written or changed in the game folder during the switch were not part of the build's archive; "
                       + "they were saved separately as the archive "
            return [
                { tag: "at the end", message: lead + posix, place: posix, line: false, cut: true },
                { tag: "a Windows path", message: lead + windows, place: windows, line: false, cut: true },
                { tag: "in the middle", message: "Build \"Autumn\" cannot be restored: its archive " + windows
                                                  + " is damaged, so trying again will not help.", place: windows, line: false, cut: true },
                { tag: "the last of several lines", message: "Files that belong to no build are kept in these archives:\n" + posix,
                  place: posix, line: false, cut: false },
                { tag: "at the end, on one line", message: lead + posix, place: posix, line: true, cut: true },
                { tag: "wider than a row", message: lead + "/home/someone-with-a-long-name/.local/share/Quillmarsh/builds/1000003/"
                                                         + "2026-12-13_Files of no build kept while the build was switched.zip",
                  place: "/home/someone-with-a-long-name/.local/share/Quillmarsh/builds/1000003/"
                         + "2026-12-13_Files of no build kept while the build was switched.zip", line: false, cut: true }
            ]
        }
        function test_placeOfTheUsersFilesStaysWhole(data) {
            var dialog = null
            backend.launchError(data.message)
            if (data.line) {
                dialog = createTemporaryObject(dialogWithAButton, win, {
                    x: 10, y: 0, width: 1260, height: 720, buttonRect: Qt.rect(0, 52, 1260, 668) })
                dialog.open()
                tryVerify(function () { return win.notices.oneLine }, 2000)
            }
            var row = findChild(child("errorToast"), "errorPlace_0")
            verify(row !== null && row.visible, "no row for the place")
            var place = findChild(row, "errorPlaceText")
            // Wider than a row, it starts right of the words before it and goes on below.
            var start = findChild(row, "errorPlaceStart")
            compare((start && start.visible ? start.text : "") + place.text, data.place)
            tryVerify(function () { return place.width > 0 && !place.truncated }, 2000, "the place is cut")
            var box = child("errorToast")
            tryVerify(function () {
                var p = place.mapToItem(box, 0, 0)
                return p.x >= 0 && p.x + place.width <= box.width && p.y >= 0 && p.y + place.height <= box.height
            }, 2000, "the place lies outside the box")
            // Words cut around it: the box says so, and the error waits to be read in the list.
            tryCompare(child("errorOpenMark"), "visible", data.cut)
            tryVerify(function () { return win.notices.counting(0) === !data.cut }, 2000, "counting")
            mouseClick(box, 20, 10)
            tryVerify(function () { return child("errorListView").contentHeight > 0 })
            var full = listChild("errorFull_0")
            compare(listText(full), data.message)
            verify(!full.truncated)
            win.notices.dismissErrors()
            if (dialog)
                dialog.close()
        }

        function test_splitPlace_data() {
            return [
                { tag: "no archive", line: "Could not save /data/index.json: No space left on device", parts: null },
                { tag: "an archive name alone", line: "the archive Files.zip is damaged", parts: null },
                { tag: "at the end", line: "kept as the archive /q/builds/3/a b.zip",
                  parts: { lead: "kept as the archive ", place: "/q/builds/3/a b.zip", tail: "" } },
                { tag: "with a full stop", line: "kept as the archive C:\\q\\builds\\3\\a.zip.",
                  parts: { lead: "kept as the archive ", place: "C:\\q\\builds\\3\\a.zip", tail: "." } }
            ]
        }
        function test_splitPlace(data) {
            compare(win.notices.splitPlace(data.line), data.parts)
        }

        // A message another listener sends while the backend announces an operation's message (or
        // while that message is handled) is a message of no operation: the operation's success
        // takes only its own error away.
        function test_messageSentMeanwhileBelongsToNone_data() {
            return [ { tag: "inside the announcement", signalName: "operationMessage" },
                     { tag: "inside the message", signalName: "launchError" } ]
        }
        function test_messageSentMeanwhileBelongsToNone(data) {
            var diskFull = "Could not save settings.json: the disk is full"
            var timeout = "Could not download version 1.20.1: timeout"
            var sent = false
            var sendPlain = function () {
                if (sent)
                    return
                sent = true
                backend.launchError(diskFull)
            }
            backend[data.signalName].connect(sendPlain)
            backend.tell("version:1.20.1", timeout, true, true)
            backend[data.signalName].disconnect(sendPlain)
            verify(sent)
            compare(win.notices.errorMessages.slice().sort(), [diskFull, timeout].sort())
            backend.tell("version:1.20.1", "Version 1.20.1 downloaded", true, false)
            compare(win.notices.errorMessages, [diskFull])
            compare(win.notices.statusText, "Version 1.20.1 downloaded")
        }

        // An operation's outcome replaces its earlier lines (the backend says which operation a
        // message belongs to while it sends it).
        function test_outcomeReplacesEarlierLines_data() {
            return [
                { tag: "download fails, then succeeds",
                  steps: [["error", "version:1.20.1", "Could not download version 1.20.1: timeout", true],
                          ["progress", "version:1.20.1", "Downloading version 1.20.1…", false],
                          ["progress", "version:1.20.1", "Version 1.20.1 downloaded", true]],
                  errors: [], status: "Version 1.20.1 downloaded" },
                { tag: "a failed retry replaces the first failure",
                  steps: [["error", "version:1.20.1", "Could not download version 1.20.1: timeout", true],
                          ["error", "version:1.20.1", "Could not download version 1.20.1: not found", true]],
                  errors: ["Could not download version 1.20.1: not found"], status: "" },
                { tag: "switch fails: no progress line beside the failure",
                  steps: [["progress", "switch", "Switching to build \"C\"…", false],
                          ["error", "switch", "The build was not switched: the archive is damaged", true]],
                  errors: ["The build was not switched: the archive is damaged"], status: "" },
                { tag: "resumed switch ends: the start-up notice goes, the other warning stays",
                  steps: [["error", "switch", "The previous build switch (to \"B\") did not finish — restoring the contents of .minecraft.", false],
                          ["error", "", "The settings file was damaged and set aside", false],
                          ["progress", "switch", "Build \"B\" is active", true]],
                  errors: ["The settings file was damaged and set aside"], status: "Build \"B\" is active" },
                { tag: "resumed switch fails: its notice stays beside the failure",
                  steps: [["error", "switch", "The previous build switch (to \"B\") did not finish — restoring the contents of .minecraft.", false],
                          ["error", "", "The settings file was damaged and set aside", false],
                          ["error", "switch", "The build was not switched: the folder cannot be used", true]],
                  errors: ["The previous build switch (to \"B\") did not finish — restoring the contents of .minecraft.",
                           "The settings file was damaged and set aside",
                           "The build was not switched: the folder cannot be used"], status: "" },
                { tag: "resumed switch failed before the start-up notices came",
                  steps: [["error", "switch", "The build was not switched: the folder cannot be used", true],
                          ["error", "", "The settings file was damaged and set aside", false]],
                  errors: ["The build was not switched: the folder cannot be used", "The settings file was damaged and set aside"], status: "" },
                { tag: "seasonal failure keeps its cause; the success takes both",
                  steps: [["error", "seasonal:s1", "Season s1: the server answered 500", false],
                          ["error", "seasonal:s1", "Installation of \"Season s1\" was interrupted", true]],
                  errors: ["Season s1: the server answered 500", "Installation of \"Season s1\" was interrupted"], status: "" },
                { tag: "another operation's error stays",
                  steps: [["error", "version:1.19.4", "Could not download version 1.19.4: timeout", true],
                          ["error", "", "Could not save profiles.json", false],
                          ["progress", "version:1.20.1", "Version 1.20.1 downloaded", true]],
                  errors: ["Could not download version 1.19.4: timeout", "Could not save profiles.json"],
                  status: "Version 1.20.1 downloaded" }
            ]
        }
        function test_outcomeReplacesEarlierLines(data) {
            for (var i = 0; i < data.steps.length; ++i) {
                var step = data.steps[i]
                if (step[1] !== "")
                    backend.tell(step[1], step[2], step[3], step[0] === "error")
                else if (step[0] === "error")
                    backend.launchError(step[2])
                else
                    backend.launchProgress(step[2])
            }
            compare(win.notices.errorMessages, data.errors)
            compare(win.notices.statusText, data.status)
        }

        // A progress line of an operation sent just before its work shows as running (a switch
        // tells its line, then starts) has no time-out: it lasts until the work ends or the
        // operation's outcome comes, however long the work takes.
        function test_progressLineLastsUntilItsOperationEnds_data() {
            return [{ tag: "the work ends first", outcomeFirst: false },
                    { tag: "the outcome comes first", outcomeFirst: true }]
        }
        function test_progressLineLastsUntilItsOperationEnds(data) {
            backend.tell("switch", "Switching to build \"B\"…", false, false)
            backend.switching = true
            backend.busy = true
            compare(win.notices.statusText, "Switching to build \"B\"…")
            verify(!child("statusTimer").running)
            if (data.outcomeFirst) {
                backend.tell("switch", "The build was not switched: the archive is damaged", true, true)
                compare(win.notices.statusText, "")
                compare(win.notices.errorMessages, ["The build was not switched: the archive is damaged"])
            }
            backend.switching = false
            backend.busy = false
            compare(win.notices.statusText, "")
        }

        function test_seasonalSuccessAfterFailure() {
            backend.tell("seasonal:s1", "Season s1: the server answered 500", false, true)
            backend.tell("seasonal:s1", "Installation of \"Season s1\" was interrupted", true, true)
            backend.tell("seasonal:s1", "Build \"Season s1\" installed", true, false)
            backend.seasonalInstallFinished("s1", "Season s1")
            compare(win.notices.errorCount, 0)
            verify(!child("errorToast").visible)
            compare(win.notices.statusText, text("seasonal.status.readyToLaunch").replace("%1", "Season s1"))
        }

        // A launch or a sign-in that succeeds takes its earlier failure away.
        function test_launchAndSignInSuccessClearTheirFailure() {
            backend.tell("launch", "Java 17 was not found", true, true)
            backend.launched("A", "B", "")
            compare(win.notices.errorCount, 0)
            backend.microsoftLoginFailed("The sign-in was refused")
            compare(win.notices.errorMessages, ["The sign-in was refused"])
            backend.microsoftLoginSucceeded("Steve")
            compare(win.notices.errorCount, 0)
            compare(win.notices.statusText, "Signed in: Steve")
        }

        // Each message stays with the operation the backend sent it with, whatever its text: two
        // operations failing with one text, or an operation repeating a start-up warning, keep
        // their own errors, and the outcome of one takes only its own away.
        function test_eachMessageKeepsItsOperation_data() {
            var timeout = "Could not download version 1.20.1: timeout"
            var diskFull = "Could not save settings.json: the disk is full"
            return [
                { tag: "two operations fail with one text",
                  steps: [["error", "version:1.20.1", timeout, true],
                          ["error", "seasonal:s1", timeout, false]],
                  errors: [timeout, timeout],
                  then: [["progress", "version:1.20.1", "Version 1.20.1 downloaded", true]],
                  after: [timeout], status: "Version 1.20.1 downloaded",
                  last: [["error", "seasonal:s1", "Installation of \"Season s1\" was interrupted", true]],
                  lastErrors: [timeout, "Installation of \"Season s1\" was interrupted"] },
                { tag: "an operation repeats a start-up warning",
                  steps: [["error", "", diskFull, false],
                          ["error", "launch", diskFull, true]],
                  errors: [diskFull, diskFull],
                  then: [["launched"]],
                  after: [diskFull], status: "Launched: Alex — Vanilla",
                  last: [["error", "", "Another warning", false]],
                  lastErrors: [diskFull, "Another warning"] },
                { tag: "a start-up warning's line in another operation's error",
                  steps: [["error", "", "The settings file was damaged and set aside\n" + diskFull, false],
                          ["error", "switch", "The previous build switch (to \"B\") did not finish", false],
                          ["error", "version:1.19.4", "Could not write the version\n" + diskFull, true]],
                  errors: ["The settings file was damaged and set aside\n" + diskFull,
                           "The previous build switch (to \"B\") did not finish",
                           "Could not write the version\n" + diskFull],
                  then: [["progress", "switch", "Build \"B\" is active", true]],
                  after: ["The settings file was damaged and set aside\n" + diskFull, "Could not write the version\n" + diskFull],
                  status: "Build \"B\" is active",
                  last: [["progress", "version:1.19.4", "Version 1.19.4 downloaded", true]],
                  lastErrors: ["The settings file was damaged and set aside\n" + diskFull] }
            ]
        }
        function test_eachMessageKeepsItsOperation(data) {
            var run = function (steps) {
                for (var i = 0; i < steps.length; ++i) {
                    var step = steps[i]
                    if (step[0] === "launched")
                        backend.launched("Alex", "Vanilla", "")
                    else if (step[1] !== "")
                        backend.tell(step[1], step[2], step[3], step[0] === "error")
                    else if (step[0] === "error")
                        backend.launchError(step[2])
                    else
                        backend.launchProgress(step[2])
                }
            }
            run(data.steps)
            compare(win.notices.errorMessages, data.errors)
            run(data.then)
            compare(win.notices.errorMessages, data.after)
            compare(win.notices.statusText, data.status)
            run(data.last)
            compare(win.notices.errorMessages, data.lastErrors)
        }

        // The download panel's cross cancels with one click while a dialog is open; the error box
        // opens its list with one click too.
        function test_oneClickWhileADialogIsOpen() {
            backend.busy = true
            backend.downloading = true
            backend.downloadProgress = 0.4
            win.settingsDialog.load()
            tryCompare(win.settingsDialog, "opened", true)
            var cross = child("progressCancelArea")
            var p = cross.mapToItem(null, cross.width / 2, cross.height / 2)
            mouseClick(win, p.x, p.y)
            compare(backend.callsTo("cancelDownload").length, 1)
            verify(win.settingsDialog.visible, "the click went to the dialog instead")
            backend.launchError("Could not save the settings")
            var box = child("errorToast")
            var b = box.mapToItem(null, 20, 10)
            mouseClick(win, b.x, b.y)
            verify(child("errorList").visible)
            verify(win.settingsDialog.visible)
            win.notices.dismissErrors()
            win.settingsDialog.close()
            tryCompare(win.settingsDialog, "visible", false)
        }

        // The progress panels keep their corner unless a dialog's control lies there; then the
        // strip left of the dialog takes them, narrower, or else a compact panel the first free
        // place along the bottom edge.
        function test_panelsGoWhereNoControlIs_data() {
            return [
                { tag: "corner free", dialog: Qt.rect(400, 100, 480, 400), button: Qt.rect(20, 340, 120, 36),
                  x: 24, y: 720 - 24 - 72, width: 320, compact: false },
                { tag: "strip beside the dialog", dialog: Qt.rect(200, 20, 880, 680), button: Qt.rect(10, 620, 150, 40),
                  x: 12, y: 720 - 12 - 72, width: 176, compact: false },
                { tag: "compact along the bottom", dialog: Qt.rect(8, 8, 1264, 704), button: Qt.rect(0, 640, 600, 60),
                  y: 720 - 4 - 52, width: 320, compact: true }
            ]
        }
        function test_panelsGoWhereNoControlIs(data) {
            var dialog = createTemporaryObject(dialogWithAButton, win, {
                x: data.dialog.x, y: data.dialog.y, width: data.dialog.width, height: data.dialog.height,
                buttonRect: data.button })
            dialog.open()
            tryCompare(dialog, "opened", true)
            backend.downloading = true
            backend.switching = true
            var button = findChild(dialog.contentItem, "standInButton")
            var b = button.mapToItem(win, 0, 0)
            for (var i = 0; i < 2; ++i) {
                var panel = child(i === 0 ? "downloadPanel" : "switchPanel")
                tryVerify(function () {
                    var p = panel.mapToItem(win, 0, 0)
                    return p.x + panel.width <= b.x || b.x + button.width <= p.x
                           || p.y + panel.height <= b.y || b.y + button.height <= p.y
                }, 2000, panel.objectName + " over the dialog's button")
                var p = panel.mapToItem(win, 0, 0)
                if (data.x !== undefined)
                    compare(p.x, data.x)
                compare(p.y, data.y)
                compare(panel.width, data.width)
                compare(panel.compact, data.compact)
                compare(panel.height, data.compact ? 52 : 72)
            }
            dialog.close()
            // With the dialog gone the panels are back in their corner.
            tryCompare(child("downloadPanel"), "y", 720 - 24 - 72)
            compare(child("downloadPanel").width, 320)
        }

        function test_messagesStandAboveThePanels() {
            backend.launchError("x")
            backend.downloading = true
            var box = child("errorToast")
            verify(box.mapToItem(win, 0, 0).y + box.height < child("downloadPanel").mapToItem(win, 0, 0).y)
        }

        // --- progress panels ---
        function test_downloadPanel() {
            var panel = child("downloadPanel")
            verify(!panel.visible)
            backend.downloading = true
            backend.downloadVersion = "1.20.1"
            backend.downloadStatus = "Libraries"
            backend.downloadProgress = 0.5
            verify(panel.visible)
            compare(panel.title, "Downloading 1.20.1")
            compare(panel.fraction, 0.5)
            compare(panel.status, "Libraries")
            // Without a total no byte line.
            compare(panel.detail, "")
            backend.downloadBytesDone = 1572864
            backend.downloadBytesTotal = 10485760
            compare(panel.detail, "Libraries — 1.5 / 10.0 MB")
            // A loader installer may report more than the whole; the bar reaches its end only as
            // the work ends.
            backend.downloadProgress = 1.7
            compare(panel.fraction, 0.99)
            backend.downloadProgress = -1
            compare(panel.fraction, -1)
            panel.cancelRequested()
            compare(backend.callsTo("cancelDownload").length, 1)
            compare(updates.callsTo("cancelDownload").length, 0)
        }

        function test_installerDownloadWins() {
            var versions = createTemporaryObject(versionsStandIn, top)
            win.launcherVersions = versions
            backend.downloading = true
            backend.downloadVersion = "1.20.1"
            backend.downloadBytesTotal = 100
            backend.switching = true
            updates.installing = true
            updates.downloadProgress = 0.25
            var panel = child("downloadPanel")
            verify(panel.visible)
            verify(!child("switchPanel").visible)
            compare(panel.title, "Downloading 1.4.0")
            compare(panel.status, text("app.status.downloadingInstaller"))
            compare(panel.fraction, 0.25)
            compare(panel.detail, "")
            panel.cancelRequested()
            compare(updates.callsTo("cancelDownload").length, 1)
            compare(backend.callsTo("cancelDownload").length, 0)
        }

        function test_switchPanel() {
            var panel = child("switchPanel")
            verify(!panel.visible)
            backend.switching = true
            backend.switchStage = "Switching to build \"B\"…"
            backend.switchProgress = 0.375
            backend.switchStatus = "saves/world — files: 3 of 8"
            backend.switchPath = "saves/world"
            backend.switchCounts = "files: 3 of 8"
            verify(panel.visible)
            compare(panel.title, "Switching to build \"B\"…")
            compare(panel.fraction, 0.375)
            compare(panel.status, "saves/world")
            compare(panel.counts, "files: 3 of 8")
            verify(!panel.cancellable)
            // Created after the download panel, it lies above it.
            verify(panel.z >= child("downloadPanel").z)
        }

        // The switch panel says no more than is true: a step that starts shows its own start at
        // once (never the full bar of the step before), a step whose last file is counted but
        // which still works shows less than 100 %, and the counts are never cut (the path may be).
        function test_progressSaysNoMoreThanIsTrue() {
            var panel = child("switchPanel")
            var percent = findChild(panel, "progressPercent")
            var fill = findChild(panel, "progressFill")
            var track = fill.parent
            backend.switching = true
            backend.switchStage = "Saving build \"A\""
            backend.switchProgress = 0.5
            tryCompare(percent, "text", "50%")
            backend.switchProgress = 1
            tryVerify(function () { return Math.abs(fill.width - track.width * 0.99) < 0.5 })
            wait(200)
            compare(percent.text, "99%")
            // The next step starts at its own start, in the same frame.
            backend.switchStage = "Checking build \"A\""
            backend.switchProgress = 0.04
            compare(percent.text, "4%")
            compare(fill.width, track.width * 0.04)
            // A large file moving: a long path gives way, the counts stay whole.
            backend.switchPath = "saves/New World/region/some-very-long-folder-name/and-another-one/level.dat"
            backend.switchCounts = "files: 20000 of 20001, 157.0 / 1033.8 MB"
            var detail = findChild(panel, "progressDetail")
            var counts = findChild(panel, "progressCounts")
            verify(counts.visible)
            compare(counts.text, "files: 20000 of 20001, 157.0 / 1033.8 MB")
            verify(!counts.truncated)
            verify(counts.x + counts.implicitWidth <= panel.width - 12, "counts reach " + (counts.x + counts.implicitWidth))
            // The folders give way, the file's own name stays whole; the counts go below it.
            verify(detail.text.endsWith("\u2026/level.dat"), detail.text)
            verify(!detail.truncated)
            verify(detail.y + detail.height <= counts.y, "path and counts overlap")
            verify(counts.y + counts.height <= panel.height)
        }

        // The switch panel of a window at its smallest and at its usual size, in English and in
        // Russian, while a build of a 56-character name is saved and a file deep in folders moves:
        // it draws the step's words, the start of the name and the file's own name.
        function test_switchPanelNamesTheBuildAndTheFile_data() {
            var rows = []
            var names = { en: "Autumnal build with a very long name for the panel title",
                          ru: "Осенняя сборка с очень длинным именем у панели прогресса" }
            for (var size of [[900, 600], [1280, 720]])
                for (var lang of ["en", "ru"])
                    rows.push({ tag: lang + ", " + size[0] + "x" + size[1], lang: lang, name: names[lang],
                                width: size[0], height: size[1] })
            return rows
        }
        function test_switchPanelNamesTheBuildAndTheFile(data) {
            QmlTest.setLanguage(data.lang)
            var sized = createTemporaryObject(windowComponent, top,
                                              { backend: backend, updater: updates, width: data.width, height: data.height })
            var template = text("switch.progress.saving")
            backend.switching = true
            backend.switchStage = Theme.fill(template, [data.name])
            backend.switchProgress = 0.4
            backend.switchPath = "saves/A world with a long name/region/some-very-long-folder-name/and-another-one/r.-1.0.mca"
            backend.switchCounts = Theme.fill(text("switch.progress.files"), ["12000", "20001"]) + ", "
                                   + Theme.fill(text("switch.progress.bytes"), ["157.0", "1033.8"])
            var panel = findChild(sized, "switchPanel")
            verify(panel.visible)
            var first = findChild(panel, "progressTitle"), rest = findChild(panel, "progressTitleRest")
            var title = drawnText(first) + (rest.visible ? " " + drawnText(rest) : "")
            var step = template.slice(0, template.indexOf("%1"))
            verify(title.startsWith(step + data.name.split(" ")[0]), title)
            var file = drawnText(findChild(panel, "progressDetail"))
            verify(file.endsWith("\u2026/r.-1.0.mca"), file)
            var counts = findChild(panel, "progressCounts")
            verify(!counts.truncated)
            verify(panel.y + panel.height <= data.height)
        }
        // What a text item draws: its text as cut to its width.
        function drawnText(item) {
            if (!item.visible)
                return ""
            drawn.font = item.font
            drawn.elide = item.elide
            drawn.elideWidth = item.width
            drawn.text = item.text
            return drawn.elidedText
        }

        function test_formatMb() {
            compare(win.formatMb(1572864), "1.5")
            compare(win.formatMb(0), "0.0")
            compare(win.formatMb(1048576 * 2.25), "2.3")
        }

        // --- buttons ---
        function test_playLaunchesTheSelectedProfileAndActiveBuild() {
            backend.profileList = [{ name: "A" }, { name: "B" }]
            backend.buildList = [{ name: "X" }, { name: "Y" }]
            backend.activeBuildIndex = 1
            win.profileBox.select(1)
            mouseClick(win, 640, 360)
            compare(backend.callsTo("launchGame"), [[1, 1]])
        }

        function test_playWithoutProfile() {
            mouseClick(win, 640, 360)
            compare(backend.callsTo("launchGame"), [[-1, -1]])
            compare(child("buildButtonText").text, text("common.status.noBuildSelected"))
        }

        function test_disabledPlayIgnoresClicks() {
            backend.gameRunning = true
            mouseClick(win, 640, 360)
            compare(backend.callsTo("launchGame").length, 0)
        }

        function test_folderButton() {
            mouseClick(win, 600, 518)
            compare(backend.callsTo("openMinecraftFolder").length, 1)
        }

        function test_settingsButtonLoadsTheDialog() {
            mouseClick(win, 678, 518)
            compare(backend.callsTo("settings").length, 1)
            tryCompare(win.settingsDialog, "opened", true)
            win.settingsDialog.close()
        }

        function test_buildButtonShowsTheActiveBuild() {
            backend.buildList = [{ name: "<b>Modded</b>" }]
            compare(child("buildButtonText").text, "<b>Modded</b>")
            compare(child("buildButtonText").textFormat, Text.PlainText)
        }

        function test_versionButtonAndBadge() {
            var versions = createTemporaryObject(versionsStandIn, top)
            win.launcherVersions = versions
            var badge = child("newVersionBadge")
            verify(!badge.visible)
            updates.latest = "1.2.0"
            verify(badge.visible)
            mouseClick(child("versionButton"))
            compare(versions.opened, 1)
            // Still usable while the launcher downloads.
            updates.installing = true
            mouseClick(child("versionButton"))
            compare(versions.opened, 2)
        }

        // A button pressed before its dialog exists (the dialogs are built after the first frame)
        // takes the press: it shows it taken, lit as while its dialog is open, and the dialog
        // opens as soon as it is there.
        function test_pressBeforeTheDialogExists_data() {
            return [
                { tag: "builds", button: "buildButton", dialog: "buildsDialog" },
                { tag: "seasonal builds", button: "seasonalButton", dialog: "seasonalDialog" },
                { tag: "launcher versions", button: "versionButton", dialog: "launcherVersions" }
            ]
        }
        function test_pressBeforeTheDialogExists(data) {
            compare(win[data.dialog], null)
            var button = child(data.button)
            verify(!Qt.colorEqual(button.background.color, Theme.accent))
            mouseClick(button)
            verify(Qt.colorEqual(button.background.color, Theme.accent), "the press is not shown taken")
            var dialog = createTemporaryObject(dialogStandIn, top)
            win[data.dialog] = dialog
            compare(dialog.opened, 1)
            // Once there, a press opens it at once, as ever.
            dialog.visible = false
            mouseClick(button)
            compare(dialog.opened, 2)
        }

        // Of two early presses the last wins; a button that became unusable meanwhile (a switch
        // began) opens nothing when its dialog comes, and its press no longer shows taken.
        function test_earlyPressesLastWinsAndUnusableOpensNothing() {
            var builds = createTemporaryObject(dialogStandIn, top)
            var seasonal = createTemporaryObject(dialogStandIn, top)
            mouseClick(child("buildButton"))
            mouseClick(child("seasonalButton"))
            verify(!Qt.colorEqual(child("buildButton").background.color, Theme.accent))
            win.buildsDialog = builds
            win.seasonalDialog = seasonal
            compare(builds.opened, 0)
            compare(seasonal.opened, 1)

            win.buildsDialog = null
            mouseClick(child("buildButton"))
            backend.switching = true
            win.buildsDialog = builds
            compare(builds.opened, 0)
            backend.switching = false
            verify(!Qt.colorEqual(child("buildButton").background.color, Theme.accent))
        }

        // The window's own dialogs too: settings and a new profile pressed before they exist
        // open once they are built.
        function test_ownDialogsPressedBeforeTheyExist_data() {
            return [
                { tag: "settings", press: function (w) { mouseClick(findChild(w, "settingsButton")) },
                  dialog: "settingsDialog" },
                { tag: "new profile", press: function (w) { w.profileBox.addRequested() }, dialog: "addProfileDialog" }
            ]
        }
        function test_ownDialogsPressedBeforeTheyExist(data) {
            var late = createTemporaryObject(lateWindowComponent, top, { backend: backend, updater: updates })
            verify(!late.dialogsReady)
            data.press(late)
            tryCompare(late, "dialogsReady", true, 10000)
            tryCompare(late[data.dialog], "opened", true, 10000)
            late[data.dialog].close()
        }

        // A language change reaches every visible text at once.
        function test_languageSwitch() {
            var seasonal = findChild(win, "seasonalButton")
            var build = child("buildButtonText")
            compare(seasonal.contentItem.text, "Seasonal builds")
            compare(build.text, "No build selected")
            QmlTest.setLanguage("ru")
            compare(seasonal.contentItem.text, QmlTest.text("common.title.seasonalBuilds"))
            compare(build.text, QmlTest.text("common.status.noBuildSelected"))
            verify(seasonal.contentItem.text !== "Seasonal builds")
            compare(child("versionButton").contentItem.text,
                    QmlTest.text("app.label.version").replace("%1", Qt.application.version))
        }

        // --- signals that open dialogs or call back ---
        function test_twoFactorRequiredOpensTheDialog() {
            backend.twoFactorRequired("Alex")
            var dialog = win.twoFactorDialog
            tryCompare(dialog, "opened", true)
            compare(dialog.profileName, "Alex")
            compare(dialog.code, "")
            dialog.reject()
        }

        // A question asked before the window's dialogs exist waits for them.
        function test_twoFactorBeforeTheDialogs() {
            var late = createTemporaryObject(lateWindowComponent, top, { backend: backend, updater: updates })
            verify(!late.dialogsReady)
            backend.twoFactorRequired("Alex")
            tryCompare(late, "dialogsReady", true, 10000)
            var dialog = late.twoFactorDialog
            tryCompare(dialog, "opened", true)
            compare(dialog.profileName, "Alex")
            dialog.reject()
            compare(backend.callsTo("cancelPendingLaunch").length, 1)
        }

        function test_reloginStartsTheSignIn() {
            backend.microsoftReloginRequired(2)
            compare(backend.callsTo("startMicrosoftLogin"), [[2]])
        }

        function test_javaRuntimeInstalledRefreshesSettings() {
            backend.javaRuntimeInfos = { "jdk-21": { id: "jdk-21", label: "Java 21", installed: false, kind: "jdk", version: "21" } }
            win.settingsDialog.javaRuntimeId = "jdk-21"
            compare(win.settingsDialog.javaRuntimeInfo.installed, false)
            backend.javaRuntimeInfos = { "jdk-21": { id: "jdk-21", label: "Java 21", installed: true } }
            backend.javaRuntimeInstalled("jdk-21")
            compare(win.settingsDialog.javaRuntimeInfo.installed, true)
        }

        // --- closing ---
        function test_closing_data() {
            return [
                { tag: "nothing runs", set: {}, asks: false },
                { tag: "busy download only", set: { busy: true, downloading: true }, asks: false },
                { tag: "game running", set: { gameRunning: true }, asks: true, key: "app.hint.closeGameRunning" },
                { tag: "switching", set: { switching: true }, asks: true, key: "app.hint.closeWorkRunning" },
                { tag: "seasonal install", set: { seasonalInstalling: true }, asks: true, key: "app.hint.closeWorkRunning" },
                { tag: "launcher download", set: {}, installing: true, asks: true, key: "app.hint.closeWorkRunning" }
            ]
        }
        function test_closing(data) {
            for (var key in data.set)
                backend[key] = data.set[key]
            updates.installing = data.installing === true
            var confirmed = 0
            win.closeConfirmed.connect(function () { confirmed++ })
            var close = createTemporaryObject(closeEvent, top)
            win.handleClosing(close)
            compare(close.accepted, !data.asks)
            var dialog = win.closeDialog
            if (!data.asks) {
                verify(!dialog.visible)
                return
            }
            tryCompare(dialog, "opened", true)
            compare(dialog.message, text(data.key))
            // Cancel keeps the window and asks again next time.
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(confirmed, 0)
            close.accepted = true
            win.handleClosing(close)
            verify(!close.accepted)
            tryCompare(dialog, "opened", true)
            dialog.accept()
            compare(confirmed, 1)
            close.accepted = true
            win.handleClosing(close)
            verify(close.accepted)
        }
    }
}
