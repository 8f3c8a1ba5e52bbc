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

    // What a text item draws: its text as cut to its width.
    TextMetrics { id: drawn }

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
        function cleanup() { QmlTest.setLanguage("system") }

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
