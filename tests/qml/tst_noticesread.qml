import QtQuick
import QtQuick.Controls
import QtTest
import Quillmarsh

// The window's errors against a stand-in backend: an error goes only once it was on screen whole
// for its time, a warning about a state goes when the backend withdraws it, and a message naming
// an archive says in the box what it is about as well as where the files are.
Item {
    id: top
    width: 1280
    height: 720

    Component { id: fakeBackend; FakeBackend {} }
    Component { id: fakeUpdates; FakeUpdates {} }
    Component {
        id: windowComponent
        LauncherWindow {
            asynchronousDialogs: false
        }
    }
    // A dialog as large as the builds dialog, its controls below its title row.
    Component {
        id: dialogStandIn
        Popup {
            id: standIn
            padding: 0
            closePolicy: Popup.NoAutoClose
            Item {
                Button {
                    objectName: "standInButton"
                    y: 52
                    width: standIn.width
                    height: standIn.height - 52
                    text: "OK"
                }
            }
        }
    }

    // The dialogs the window's buttons open, loaded as the program loads them.
    Component { id: windowDialogs; Loader {} }
    // What a text item draws: its text as cut to its width.
    TextMetrics { id: drawn }
    // Lays a text out as a Text item of the same width does, to find where its lines break.
    TextEdit {
        id: layout
        visible: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
    }

    TestCase {
        id: test
        name: "NoticesRead"
        when: windowShown

        property var backend: null
        property var win: null
        // The clock the errors' time-outs read, moved on by the test.
        property real clock: 1000000

        function makeWindow(width, height) {
            QmlTest.setLanguage("en")
            backend = createTemporaryObject(fakeBackend, top)
            var updates = createTemporaryObject(fakeUpdates, top)
            win = createTemporaryObject(windowComponent, top,
                                        { backend: backend, updater: updates, width: width, height: height })
            verify(win !== null && win.dialogsReady)
            win.notices.timeSource = function () { return test.clock }
        }
        // The window with its builds dialog and the others its buttons open.
        function makeWindowWithDialogs(width, height) {
            makeWindow(width, height)
            var loader = createTemporaryObject(windowDialogs, win, { width: width, height: height })
            loader.setSource("qrc:/qt/qml/Quillmarsh/WindowDialogs.qml", { launcher: win })
            tryCompare(loader, "status", Loader.Ready)
        }
        function cleanup() { QmlTest.setLanguage("system") }
        function rectIn(item) {
            var p = item.mapToItem(win, 0, 0)
            return Qt.rect(p.x, p.y, item.width, item.height)
        }
        function overlaps(a, b) {
            return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
        }
        // The part of a dialog's title that is drawn, in the window.
        function titleRect(dialog) {
            var title = null
            for (var i = 0; i < dialog.header.children.length; ++i)
                if (dialog.header.children[i].text === dialog.title)
                    title = dialog.header.children[i]
            verify(title !== null, "no title in " + dialog.title)
            var p = title.mapToItem(win, (title.width - title.contentWidth) / 2, (title.height - title.contentHeight) / 2)
            return Qt.rect(p.x, p.y, title.contentWidth, title.contentHeight)
        }
        // Where the lines of a text item break: the characters before each break.
        function breaksOf(item) {
            layout.font = item.font
            layout.width = item.width
            layout.text = item.text
            var found = []
            var lastY = layout.positionToRectangle(0).y
            for (var i = 1; i < layout.length; ++i) {
                var y = layout.positionToRectangle(i).y
                if (y > lastY + 1)
                    found.push(layout.text.slice(Math.max(0, i - 12), i) + "|" + layout.text.slice(i, i + 6))
                lastY = y
            }
            return found
        }

        function child(name) {
            var item = findChild(win, name)
            verify(item !== null, "no item " + name)
            return item
        }
        // Rows of the open list live in a Flickable's content item.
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
        function openBuildsStandIn(width, height) {
            var dialog = createTemporaryObject(dialogStandIn, win, {
                width: 880, height: 600, x: Math.round((width - 880) / 2), y: Math.round((height - 600) / 2) })
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }
        function shownText(item) {
            if (!item || !item.visible || item.width <= 0)
                return ""
            if (item.elide === Text.ElideNone)
                return item.text
            drawn.font = item.font
            drawn.elide = item.elide
            drawn.elideWidth = item.width
            drawn.text = item.text
            return drawn.elidedText
        }
        function moveClock(ms) {
            clock += ms
            win.notices.updateClocks()
        }
        // A failed loader install's error: the failure, the installer's last lines, the log.
        function failure(k) {
            var lines = ["Build \"Forge " + k + "\": Minecraft Forge 47.1.0 could not be installed: the installer ended with code 1"]
            for (var i = 0; i < 12; ++i)
                lines.push("installer " + k + ": step " + i + " of the client install did not complete")
            lines.push("The installer's output is in /tmp/home/.quillmarsh/cache/loaders/forge-47.1.0-install-" + k + ".log")
            return lines.join("\n")
        }
        // Whether the error's every line lies inside the open list's view.
        function inView(index) {
            var view = child("errorListView")
            var full = listChild("errorFull_" + index)
            var p = full.mapToItem(view, 0, 0)
            return p.y >= -0.5 && p.y + full.height <= view.height + 0.5
        }

        // Eight errors of fourteen lines over the builds dialog: the list has room for each whole;
        // an error never scrolled into view counts no time, however long the list is open, and
        // stays when it is closed; once scrolled into view and read for its time, it goes.
        function test_errorGoesOnlyOnceReadWhole_data() {
            return [ { tag: "1280 x 720", width: 1280, height: 720 },
                     { tag: "900 x 600", width: 900, height: 600 } ]
        }
        function test_errorGoesOnlyOnceReadWhole(data) {
            // Where the list goes never follows its own layout round and round.
            failOnWarning(/polish|[Bb]inding loop/)
            makeWindow(data.width, data.height)
            var dialog = openBuildsStandIn(data.width, data.height)
            var texts = []
            for (var k = 0; k < 8; ++k) {
                texts.push(failure(k))
                backend.launchError(texts[k])
            }
            compare(win.notices.errorCount, 8)
            win.notices.expand()
            var view = child("errorListView")
            tryVerify(function () { return view.contentHeight > view.height }, 2000)
            // Room for the longest whole.
            tryVerify(function () { return listChild("errorFull_0").height > 0 && inView(0) }, 2000,
                      "the first error does not fit the list: " + view.height)
            verify(listChild("errorFull_0").lineCount >= 14)
            tryVerify(function () { return win.notices.counting(0) }, 2000)
            verify(!inView(7))
            verify(!win.notices.counting(7), "an error out of sight counts")
            // Long past every time-out, the list still open, then closed.
            moveClock(10000)
            compare(win.notices.errorCount, 8)
            mouseClick(child("errorListCollapse"))
            verify(!child("errorList").visible)
            var left = win.notices.errorMessages
            verify(left.indexOf(texts[0]) < 0, "the error read whole stays")
            verify(left.indexOf(texts[7]) >= 0, "the error never on screen went")
            // Scrolled to the last one: it counts, and goes after its time once the list closes.
            win.notices.expand()
            tryVerify(function () { return view.contentHeight > view.height }, 2000)
            var last = left.length - 1
            compare(win.notices.errorMessages[last], texts[7])
            view.contentY = view.contentHeight - view.height
            tryVerify(function () { return inView(last) && win.notices.counting(last) }, 2000)
            moveClock(10000)
            mouseClick(child("errorListCollapse"))
            verify(win.notices.errorMessages.indexOf(texts[7]) < 0, "the error read whole stays")
            // The ones between, never in sight whole, are all still there.
            verify(win.notices.errorCount > 0)
            for (var i = 0; i < win.notices.errorCount; ++i)
                verify(win.notices.readTime(i) < 8000, "error " + i + " counted " + win.notices.readTime(i))
            win.notices.dismissErrors()
            dialog.close()
        }

        // A warning about the game folder goes when the backend withdraws it, read or not, in the
        // box or in the open list; nothing else goes with it, and a later warning of the same
        // kind shows alone.
        function test_warningGoesWithItsState() {
            makeWindow(1280, 720)
            var second = "The game folder /home/someone/second is not the folder builds were last switched in (/home/someone/.minecraft)."
            var third = "The game folder /home/someone/third is not the folder builds were last switched in (/home/someone/.minecraft)."
            var kept = "Files written or changed in the game folder during the switch were not part of the build's archive; "
                       + "they were saved separately as the archive /home/someone/builds/9/Files of no build.zip"
            var other = "The switch failed: no room"
            backend.launchError(kept)
            backend.tell("switch", other, false, true)
            backend.tell("game-folder", second, false, true)
            compare(win.notices.errorMessages, [kept, other, second])
            // Moved on to a third folder: the first warning goes, the new one comes.
            backend.messageWithdrawn("game-folder")
            backend.tell("game-folder", third, false, true)
            compare(win.notices.errorMessages, [kept, other, third])
            // Set back while the list is open: the warning goes, the list stays with the rest.
            win.notices.expand()
            verify(child("errorList").visible)
            backend.messageWithdrawn("game-folder")
            compare(win.notices.errorMessages, [kept, other])
            verify(child("errorList").visible)
            // Withdrawn when nothing is shown: nothing changes. The same text sent by another
            // operation is not withdrawn with the warning.
            backend.messageWithdrawn("game-folder")
            backend.launchError(second)
            backend.messageWithdrawn("game-folder")
            compare(win.notices.errorMessages, [kept, other, second])
            win.notices.dismissErrors()
        }

        // Two archives kept in two builds' folders, each named by a message: in the collapsed box
        // each shows its folder and its name whole (the front of the path is cut first), so the
        // two read apart; the words before them are still there.
        function test_twoKeptArchivesReadApart_data() {
            var home = "/home/someone/.local/share/Quillmarsh/builds/"
            var longHome = "/home/someone-with-a-long-name/.local/share/Quillmarsh/builds/"
            var windows = "C:\\Users\\someone\\AppData\\Roaming\\Quillmarsh\\builds\\"
            return [
                { tag: "900 x 600", width: 900, height: 600, root: home, sep: "/", status: false },
                { tag: "900 x 600, a long home folder", width: 900, height: 600, root: longHome, sep: "/", status: false },
                { tag: "900 x 600, a Windows path", width: 900, height: 600, root: windows, sep: "\\", status: false },
                { tag: "900 x 600, a status beside", width: 900, height: 600, root: home, sep: "/", status: true },
                { tag: "1280 x 720, a status beside, a long home folder", width: 1280, height: 720, root: longHome,
                  sep: "/", status: true }
            ]
        }
        function test_twoKeptArchivesReadApart(data) {
            makeWindow(data.width, data.height)
            var lead = "Files written or changed in the game folder during the switch were not part of the build's archive; "
                       + "they were saved separately as the archive "
            var ends = ["1000004" + data.sep + "2026-12-13_Files of no build.zip",
                        "1000005" + data.sep + "2026-12-13_Files of no build.zip"]
            if (data.status)
                win.showToast("Build \"Autumn\" is active", Theme.toastSuccess, 0)
            backend.launchError(lead + data.root + ends[0])
            backend.launchError(lead + data.root + ends[1])
            var box = child("errorToast")
            var shown = []
            for (var i = 0; i < 2; ++i) {
                var row = findChild(box, "errorPlace_" + i)
                verify(row !== null && row.visible, "no row for the place of error " + i)
                var start = findChild(row, "errorPlaceStart")
                var rest = findChild(row, "errorPlaceText")
                tryVerify(function () { return rest.width > 0 }, 2000)
                var seen = shownText(start) + shownText(rest)
                // The folder's number whole: after a separator or the mark of the cut.
                var before = seen.charAt(seen.length - ends[i].length - 1)
                verify(seen.slice(-ends[i].length) === ends[i] && (before === data.sep || before === "\u2026"),
                       "error " + i + " shows \"" + seen + "\", not its folder and name")
                // The words before it: their start at least.
                var words = findChild(row, "errorPlaceLead")
                verify(shownText(words).indexOf("Files") === 0, "the words: " + shownText(words))
                shown.push(seen)
            }
            verify(shown[0] !== shown[1], "both read \"" + shown[0] + "\"")
            win.notices.dismissErrors()
        }

        // Two archives kept in two builds' folders (5 and 7), each named by an error, and a third
        // error, at 900 x 600 over the builds dialog, Launch settings, and the version picker over
        // the builds dialog, in English and in Russian, with and without a status line: the box
        // shows the build's folder and the archive's name of the error it shows whole (the words
        // and the count shorten first), so the two read apart; it lies over neither the version
        // button nor its badge, nor over a dialog's title or control.
        function test_keptArchivesReadApartOverEveryDialog_data() {
            var rows = []
            for (var lang of ["en", "ru"])
                for (var dialog of ["builds", "settings", "picker"])
                    for (var status of [false, true])
                        rows.push({ tag: dialog + ", " + lang + (status ? ", a status line" : ""), dialog: dialog,
                                    lang: lang, status: status, width: 900, height: 600, ids: ["5", "7"] })
            for (dialog of ["builds", "settings", "picker"])
                rows.push({ tag: dialog + ", ru, a status line, long folder numbers", dialog: dialog, lang: "ru",
                            status: true, width: 900, height: 600, ids: ["1000004", "1000005"] })
            rows.push({ tag: "settings, ru, 1280 x 720", dialog: "settings", lang: "ru", status: true, width: 1280, height: 720,
                        ids: ["5", "7"] })
            rows.push({ tag: "builds, ru, 1280 x 720", dialog: "builds", lang: "ru", status: true, width: 1280, height: 720,
                        ids: ["5", "7"] })
            return rows
        }
        function test_keptArchivesReadApartOverEveryDialog(data) {
            makeWindowWithDialogs(data.width, data.height)
            QmlTest.setLanguage(data.lang)
            win.updater.latest = "1.4.0"
            var dialog = data.dialog === "settings" ? win.settingsDialog : win.buildsDialog
            if (data.dialog === "settings")
                dialog.load()
            else
                dialog.open()
            tryCompare(dialog, "opened", true)
            if (data.dialog === "picker") {
                dialog = win.buildsDialog.versionPicker
                dialog.openFor("")
                tryCompare(dialog, "opened", true)
            }
            if (data.status)
                win.showToast(Theme.fill(QmlTest.text("build.status.active"), ["Autumn"]), Theme.toastSuccess, 0)
            var name = "2026-12-13_" + QmlTest.text("build.title.keptFiles") + ".zip"
            var root = "/home/someone/.local/share/Quillmarsh/builds/"
            var ends = [data.ids[0] + "/" + name, data.ids[1] + "/" + name]
            for (var k = 0; k < 2; ++k)
                backend.launchError(Theme.fill(QmlTest.text("build.warning.filesWrittenDuringSwitch"), [root + ends[k]]))
            backend.launchError("Could not load the loader list")
            var box = child("errorToast")
            var kept = []
            var title = titleRect(dialog)
            for (var i = 0; i < 2; ++i) {
                // Laid out and drawn.
                var row = null, rest = null
                tryVerify(function () {
                    row = findChild(box, "errorPlace_0")
                    rest = row ? findChild(row, "errorPlaceText") : null
                    return row !== null && row.visible && rest.width > 0 && box.width > 0
                }, 2000)
                waitForRendering(win)
                var seen = shownText(findChild(row, "errorPlaceStart")) + shownText(rest)
                var before = seen.charAt(seen.length - ends[i].length - 1)
                verify(seen.slice(-ends[i].length) === ends[i] && (before === "/" || before === "\u2026"),
                       "error " + i + " shows \"" + seen + "\", not its folder and name")
                kept.push(seen)
                // In the window, clear of the version button and its badge, of the dialogs' titles
                // and of their controls.
                var boxes = [box]
                if (data.status)
                    boxes.push(child("statusToast"))
                for (var b = 0; b < boxes.length; ++b) {
                    var r = rectIn(boxes[b])
                    verify(boxes[b].visible && r.x >= 0 && r.y >= 0 && r.x + r.width <= data.width)
                    // Where they are drawn: not under a dialog (a few pixels may peek out).
                    for (var name2 of ["versionButton", "newVersionBadge"]) {
                        var drawnAt = rectIn(child(name2))
                        var under = win.notices.placement.dialogRects.some(function (d) {
                            return d.x <= drawnAt.x + 4 && d.x + d.width >= drawnAt.x + drawnAt.width - 4
                                   && d.y <= drawnAt.y + 4 && d.y + d.height >= drawnAt.y + drawnAt.height - 4
                        })
                        verify(under || !overlaps(r, drawnAt), "a message box lies over the " + name2)
                    }
                    verify(!overlaps(r, title), "a message box lies over the title " + JSON.stringify(title))
                    var controls = win.notices.placement.controlRects
                    for (var c = 0; c < controls.length; ++c)
                        verify(!overlaps(r, controls[c]), "a message box lies over a control at " + JSON.stringify(controls[c]))
                }
                // The next one.
                win.notices.dismissError(0)
            }
            verify(kept[0] !== kept[1], "both read \"" + kept[0] + "\"")
            win.notices.dismissErrors()
            win.notices.clearStatus()
        }

        // At 900 x 600 over the builds dialog the switch panel has a narrow place along the bottom:
        // the build's name in its title reads whole (the words before it may shorten), in English
        // and in Russian, and the panel lies over no control.
        function test_switchPanelNamesTheBuildWhole_data() {
            var rows = []
            for (var lang of ["en", "ru"])
                for (var key of ["switch.progress.preparing", "switch.progress.restoring", "switch.progress.saving"])
                    rows.push({ tag: key.split(".")[2] + ", " + lang, lang: lang, key: key })
            return rows
        }
        function test_switchPanelNamesTheBuildWhole(data) {
            makeWindowWithDialogs(900, 600)
            QmlTest.setLanguage(data.lang)
            backend.buildList = [{ name: "A", id: 1 }, { name: "Autumn modpack", id: 2 }]
            win.buildsDialog.open()
            tryCompare(win.buildsDialog, "opened", true)
            backend.switchStage = Theme.fill(QmlTest.text(data.key), ["Autumn modpack"])
            backend.switchPath = "saves/World/region/r.0.mca"
            backend.switchCounts = Theme.fill(QmlTest.text("switch.progress.files"), [3, 20])
            backend.switchProgress = 0.4
            backend.switching = true
            var panel = child("switchPanel")
            tryVerify(function () { return panel.visible && panel.width > 0 }, 2000)
            waitForRendering(win)
            var first = findChild(panel, "progressTitle"), rest = findChild(panel, "progressTitleRest")
            var shown = shownText(first) + (rest && rest.visible ? " " + shownText(rest) : "")
            verify(shown.indexOf("Autumn modpack") >= 0, "the panel's title reads \"" + shown + "\"")
            var r = rectIn(panel)
            verify(r.x >= 0 && r.x + r.width <= 900 && r.y + r.height <= 600)
            var controls = win.notices.placement.controlRects
            for (var c = 0; c < controls.length; ++c)
                verify(!overlaps(r, controls[c]), "the panel lies over a control at " + JSON.stringify(controls[c]))
            backend.switching = false
        }

        // A few short errors and one naming a kept archive, the list opened beside or over a
        // dialog at 1280 x 720: it opens where its messages read at the width of a message box
        // (over the builds dialog, as the strip beside it is too narrow), over neither the
        // version button nor its badge, and the archive's path breaks only after a separator
        // (a backslash too, and never before the build's number).
        function test_listReadsAtAUsualWidth_data() {
            return [
                { tag: "over the builds dialog", builds: true,
                  place: "/home/someone/.local/share/Quillmarsh/builds/1000004/2026-12-13_Files of no build.zip" },
                { tag: "beside a tall dialog, a Windows path", builds: false,
                  place: "C:\\Users\\someone-with-a-long-name\\AppData\\Roaming\\Quillmarsh\\builds\\1000004\\"
                         + "2026-12-13_Files of no build.zip" }
            ]
        }
        function test_listReadsAtAUsualWidth(data) {
            makeWindowWithDialogs(1280, 720)
            win.updater.latest = "1.4.0"
            var dialog = win.buildsDialog
            if (!data.builds)
                dialog = createTemporaryObject(dialogStandIn, win, { width: 560, height: 700, x: 360, y: 10 })
            dialog.open()
            tryCompare(dialog, "opened", true)
            var place = data.place
            backend.launchError("Could not load the loader list")
            backend.launchError("The version list is out of date")
            backend.launchError("Files written or changed in the game folder during the switch were not part of the "
                                + "build's archive; they were saved separately as the archive " + place)
            mouseClick(child("errorToast"), 20, 10)
            var list = child("errorList")
            verify(list.visible)
            tryVerify(function () { return child("errorListView").contentHeight > 0 }, 2000)
            verify(list.width >= 320, "the list is " + list.width + " px wide")
            var spot = rectIn(list)
            for (var name of ["versionButton", "newVersionBadge"]) {
                verify(child(name).visible)
                verify(!overlaps(spot, rectIn(child(name))), "the list lies over the " + name)
            }
            var full = listChild("errorFull_2")
            tryVerify(function () { return full.width > 0 && full.lineCount >= 2 }, 2000)
            var breaks = breaksOf(full)
            verify(breaks.length > 0)
            for (var i = 0; i < breaks.length; ++i) {
                var before = breaks[i].charAt(breaks[i].indexOf("|") - 1)
                verify(/[\s\/\\\u200B]/.test(before), "a line breaks at " + breaks[i])
            }
            win.notices.dismissErrors()
            dialog.close()
        }

        // The message boxes lie over no dialog's title: the builds and the settings dialogs at
        // both window sizes, with two errors, and a status line.
        function test_boxesLeaveDialogTitlesInSight_data() {
            return [
                { tag: "settings at 900 x 600", width: 900, height: 600, dialog: "settings", status: true },
                { tag: "settings at 1280 x 720", width: 1280, height: 720, dialog: "settings", status: true },
                { tag: "builds at 900 x 600", width: 900, height: 600, dialog: "builds", status: true },
                { tag: "builds at 1280 x 720", width: 1280, height: 720, dialog: "builds", status: false },
                { tag: "builds at 1280 x 720, a status line", width: 1280, height: 720, dialog: "builds", status: true }
            ]
        }
        function test_boxesLeaveDialogTitlesInSight(data) {
            makeWindowWithDialogs(data.width, data.height)
            var dialog = data.dialog === "settings" ? win.settingsDialog : win.buildsDialog
            if (data.dialog === "settings")
                dialog.load()
            else
                dialog.open()
            tryCompare(dialog, "opened", true)
            if (data.status)
                win.showToast("Build \"Autumn\" is active", Theme.toastSuccess, 0)
            backend.launchError("The build switch to \"Autumn\" failed: the disk is full.\n"
                                + "Free up space, then choose the build again.")
            backend.launchError("Files written or changed in the game folder during the switch were not part of the "
                                + "build's archive; they were saved separately as the archive "
                                + "/home/someone/.local/share/Quillmarsh/builds/1000004/2026-12-13_Files of no build.zip")
            var title = titleRect(dialog)
            verify(title.width > 40 && title.height > 8)
            var boxes = data.status ? [child("errorToast"), child("statusToast")] : [child("errorToast")]
            // Once laid out and drawn.
            tryVerify(function () { return boxes.every(function (b) { return b.visible && b.width > 0 }) }, 2000)
            waitForRendering(win)
            for (var b = 0; b < boxes.length; ++b)
                verify(boxes[b].visible && !overlaps(rectIn(boxes[b]), title),
                       "a message box lies over the title \"" + dialog.title + "\": "
                       + JSON.stringify(rectIn(boxes[b])) + " over " + JSON.stringify(title))
            // And in the window.
            for (var i = 0; i < boxes.length; ++i) {
                var r = rectIn(boxes[i])
                verify(r.x >= 0 && r.y >= 0 && r.x + r.width <= data.width && r.y + r.height <= data.height)
            }
            win.notices.dismissErrors()
            dialog.close()
        }

        // The list reopens at the first error not read yet, wherever it was scrolled to when it
        // was closed; with every error read, at the first.
        function test_listOpensAtTheFirstUnread() {
            makeWindow(900, 600)
            for (var k = 0; k < 12; ++k)
                backend.launchError("Error " + k + ": the file could not be written\nbecause the disk refused it\n"
                                    + "so the step was stopped\nand nothing was changed")
            mouseClick(child("errorToast"), 20, 10)
            var view = child("errorListView")
            tryVerify(function () { return view.contentHeight > view.height + 200 }, 2000)
            tryVerify(function () { return inView(0) && win.notices.counting(0) }, 2000)
            var seen = []
            for (var i = 0; i < 12; ++i)
                seen.push(inView(i))
            // Read to the end, then closed.
            view.contentY = view.contentHeight - view.height
            tryVerify(function () { return inView(11) && win.notices.counting(11) }, 2000)
            var unread = -1
            for (i = 0; i < 12 && unread < 0; ++i)
                if (!seen[i] && !inView(i))
                    unread = i
            verify(unread > 0, "no error was left unread")
            mouseClick(child("errorListCollapse"))
            compare(win.notices.errorCount, 12)
            // The more-mark opens it again: the first unread one is in view, at the top.
            mouseClick(child("errorMore"))
            verify(child("errorList").visible)
            tryVerify(function () { return inView(unread) }, 2000, "error " + unread + " is out of view at " + view.contentY)
            var top = listChild("errorFull_" + unread).mapToItem(view, 0, 0).y
            verify(top < 20, "error " + unread + " starts at " + top)
            // Every error read: it opens at the first.
            for (var s = 0; s < 40 && view.contentY > 0; ++s) {
                view.contentY = Math.max(0, view.contentY - 100)
                win.notices.updateClocks()
            }
            tryVerify(function () { return win.notices.firstUnread() === win.notices.errors[0].id }, 2000)
            view.contentY = view.contentHeight - view.height
            mouseClick(child("errorListCollapse"))
            mouseClick(child("errorMore"))
            tryVerify(function () { return inView(0) }, 2000, "the first error is out of view at " + view.contentY)
            win.notices.dismissErrors()
        }

        // A message naming the archive that keeps the user's files: collapsed, it says what it is
        // about (the words before the path, cut at their end, never dropped) and where the files
        // are (the path whole where the rows hold it, else cut in its middle, and then the error
        // waits to be read in the list).
        function test_keptArchiveSaysWhatAndWhere_data() {
            var usual = "/home/someone/.local/share/Quillmarsh/builds/1000003/2026-12-13_Files of no build.zip"
            var longPath = "/home/someone-with-a-long-name/.local/share/Quillmarsh/builds/1000003/"
                       + "2026-12-13_Files of no build kept while the build was switched.zip"
            return [
                { tag: "1280 x 720", width: 1280, height: 720, place: longPath, dialog: false, status: false, whole: true },
                { tag: "1280 x 720, a status beside", width: 1280, height: 720, place: usual, dialog: false, status: true,
                  whole: true },
                { tag: "1280 x 720, a status beside, a long path", width: 1280, height: 720, place: longPath, dialog: false,
                  status: true, whole: false },
                { tag: "900 x 600", width: 900, height: 600, place: longPath, dialog: false, status: false, whole: false },
                { tag: "900 x 600 over the builds dialog, a status beside", width: 900, height: 600, place: longPath,
                  dialog: true, status: true, whole: false }
            ]
        }
        function test_keptArchiveSaysWhatAndWhere(data) {
            makeWindow(data.width, data.height)
            var dialog = data.dialog ? openBuildsStandIn(data.width, data.height) : null
            var place = data.place
            var lead = "Files written or changed in the game folder during the switch were not part of the build's archive; "
                       + "they were saved separately as the archive "
            if (data.status)
                win.showToast("Build \"Autumn\" is active", Theme.toastSuccess, 0)
            backend.launchError(lead + place)
            if (data.dialog)
                tryVerify(function () { return win.notices.oneLine }, 2000)
            var box = child("errorToast")
            var row = findChild(box, "errorPlace_0")
            verify(row !== null && row.visible, "no row for the place")
            // The words: whichever text of the row shows them.
            var leadText = null
            for (var i = 0; i < row.children.length; ++i)
                if (row.children[i].text === lead && row.children[i].visible)
                    leadText = row.children[i]
            verify(leadText !== null, "the words before the path are not shown")
            var start = findChild(row, "errorPlaceStart")
            var rest = findChild(row, "errorPlaceText")
            var inBox = function (item) {
                var p = item.mapToItem(box, 0, 0)
                return item.width > 0 && p.x >= 0 && p.x + item.width <= box.width + 0.5
                       && p.y >= 0 && p.y + item.height <= box.height + 0.5
            }
            // What it is about: its first words at least.
            tryVerify(function () { return leadText.visible && inBox(leadText) && leadText.width >= 60 }, 2000,
                      "the words before the path: " + leadText.width)
            compare(leadText.text, lead)
            // Where the files are.
            tryVerify(function () { return inBox(rest) }, 2000, "the path lies outside the box")
            var shown = (start && start.visible ? start.text : "") + rest.text
            compare(shown, place)
            if (data.whole) {
                tryVerify(function () { return !rest.truncated && rest.width >= rest.implicitWidth - 0.5 }, 2000,
                          "the path is cut")
                if (start && start.visible)
                    verify(inBox(start))
            } else if (rest.truncated || rest.width < rest.implicitWidth - 0.5) {
                // Cut: the box says so, and the error waits to be read whole in the list.
                verify(child("errorOpenMark").visible)
                tryVerify(function () { return !win.notices.counting(0) }, 2000)
            }
            mouseClick(box, 20, 10)
            tryVerify(function () { return child("errorListView").contentHeight > 0 })
            compare(listChild("errorFull_0").text.replace(/[\u200B\u2060]/g, ""), lead + place)
            win.notices.dismissErrors()
            if (dialog)
                dialog.close()
        }
    }
}
