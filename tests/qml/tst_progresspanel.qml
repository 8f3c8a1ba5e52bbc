import QtQuick
import QtTest
import Quillmarsh

Item {
    id: top
    width: 400
    height: 200

    Component { id: panelComponent; ProgressPanel {} }

    TestCase {
        name: "ProgressPanel"
        when: windowShown

        function make(props) {
            var panel = createTemporaryObject(panelComponent, top, props || {})
            verify(panel !== null)
            return panel
        }

        function test_percentage_data() {
            return [
                { tag: "unknown (default)", fraction: undefined, text: "\u2026", fill: 0 },
                { tag: "unknown", fraction: -0.5, text: "\u2026", fill: 0 },
                { tag: "zero", fraction: 0, text: "0%", fill: 0 },
                { tag: "half rounds up", fraction: 0.125, text: "13%", fill: 296 * 0.125 },
                { tag: "below half", fraction: 0.124, text: "12%", fill: 296 * 0.124 },
                { tag: "three eighths", fraction: 0.375, text: "38%", fill: 296 * 0.375 },
                { tag: "whole", fraction: 1, text: "100%", fill: 296 }
            ]
        }
        function test_percentage(data) {
            var panel = make(data.fraction === undefined ? {} : { fraction: data.fraction })
            compare(findChild(panel, "progressPercent").text, data.text)
            // The bar glides over 120 ms to its width.
            tryCompare(findChild(panel, "progressFill"), "width", data.fill, 1000)
        }

        // The number and the bar tell the same amount at every moment, also while the bar
        // glides to a new value (a whole stage done at once, a download that jumps ahead).
        function test_numberFollowsTheBar_data() {
            return [
                { tag: "forward", from: 0.4, to: 1.0 },
                { tag: "back to the start of a new download", from: 0.9, to: 0.05 },
                { tag: "small step", from: 0.1, to: 0.37 }
            ]
        }
        function test_numberFollowsTheBar(data) {
            var panel = make({ fraction: data.from })
            var fill = findChild(panel, "progressFill")
            var percent = findChild(panel, "progressPercent")
            var track = fill.parent
            tryCompare(fill, "width", track.width * data.from, 1000)
            panel.fraction = data.to
            var seen = 0
            var check = function () {
                var barPercent = Math.floor(fill.width / track.width * 100 + 0.5)
                compare(percent.text, barPercent + "%", "bar at " + fill.width + " of " + track.width)
                ++seen
            }
            check()
            // Through the glide and after it.
            for (var i = 0; i < 10; ++i) {
                wait(20)
                check()
            }
            tryCompare(fill, "width", track.width * data.to, 1000)
            check()
            compare(percent.text, Math.floor(data.to * 100 + 0.5) + "%")
        }

        function test_detailWinsOverStatus() {
            var panel = make({ status: "Libraries", title: "T" })
            var line = findChild(panel, "progressDetail")
            compare(line.text, "Libraries")
            panel.detail = "Libraries — 1.0 / 2.0 MB"
            compare(line.text, "Libraries — 1.0 / 2.0 MB")
            panel.detail = ""
            compare(line.text, "Libraries")
        }

        // Whether the title reads whole on the line or two it takes.
        function titleWhole(panel) {
            var first = findChild(panel, "progressTitle"), rest = findChild(panel, "progressTitleRest")
            var shown = first.text + (rest.visible ? " " + rest.text : "")
            return shown === panel.title && !first.truncated && !(rest.visible && rest.truncated)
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
        function test_longTextsAreCut() {
            var longTitle = "A very long title that never fits into the panel next to its percentage, not even on "
                            + "the second line it takes when its first is full"
            var panel = make({ title: longTitle, status: "/home/someone/a/very/long/path/to/some/file/in/the/game/folder.jar" })
            var title = findChild(panel, "progressTitle")
            compare(title.width, 250)
            var rest = findChild(panel, "progressTitleRest")
            verify(rest.visible)
            // The start stays: the first line is whole, the second gives way at its end.
            verify(!title.truncated)
            verify(rest.truncated)
            var drawn = drawnTitle(panel)
            verify(drawn.endsWith("\u2026"), drawn)
            verify(longTitle.startsWith(drawn.slice(0, -1)), drawn)
            verify(!titleWhole(panel))
            compare(rest.elide, Text.ElideRight)
            compare(rest.textFormat, Text.PlainText)
            var detail = findChild(panel, "progressDetail")
            verify(detail.truncated)
            compare(detail.elide, Text.ElideMiddle)
            compare(title.textFormat, Text.PlainText)
            compare(detail.textFormat, Text.PlainText)
        }

        // The title as drawn over its one or two lines.
        function drawnTitle(panel) {
            var first = findChild(panel, "progressTitle"), rest = findChild(panel, "progressTitleRest")
            return drawnText(first) + (rest.visible ? " " + drawnText(rest) : "")
        }

        // A title too long for its line (a build's name in a narrow panel) goes on onto a second
        // line, beside the percentage, never under it. What is drawn is the title's start: the
        // step's words whole and the build's name from its start, whole where the two lines hold
        // it, else cut at its end. Every width the window gives the panel, in English and in
        // Russian, every step that names a build, with a short and a 56-character name. (At its
        // narrowest, 150 px, a Russian step's first word is wider than the line by the percentage.)
        function test_titleKeepsTheStepAndTheNamesStart_data() {
            var rows = []
            var names = { en: ["Autumn modpack", "A very long build name to test the progress panel titles"],
                          ru: ["Осенняя сборка 2", "Очень длинное имя сборки для проверки панели прогресса 2"] }
            var keys = ["switch.progress.saving", "switch.progress.preparing", "switch.progress.restoring",
                        "switch.progress.verifying", "switch.progress.installing", "switch.progress.rollingBack"]
            var places = [{ compact: false, width: 320 }, { compact: true, width: 320 }, { compact: true, width: 260 },
                          { compact: true, width: 200 }]
            for (var lang of ["en", "ru"])
                for (var name of names[lang])
                    for (var key of keys)
                        for (var place of places)
                            rows.push({ tag: [lang, place.compact ? "compact" : "full", place.width, key, name].join(", "),
                                        lang: lang, name: name, key: key, compact: place.compact, width: place.width })
            return rows
        }
        function test_titleKeepsTheStepAndTheNamesStart(data) {
            QmlTest.setLanguage(data.lang)
            var template = QmlTest.text(data.key)
            var text = Theme.fill(template, [data.name])
            var panel = make({ compact: data.compact, width: data.width, title: text, status: "saves/World/level.dat",
                               fraction: 0.5 })
            var title = findChild(panel, "progressTitle")
            var rest = findChild(panel, "progressTitleRest")
            var drawn = drawnTitle(panel)
            var step = template.slice(0, template.indexOf("%1"))
            // The name's first word, at the least.
            var start = data.name.split(" ")[0]
            verify(drawn.startsWith(step + start), "drawn: " + drawnText(title) + " / " + drawnText(rest))
            // Nothing is cut but the end: the ellipsis, if any, ends the second line.
            verify(!title.truncated, "first line cut: " + drawnText(title))
            var cut = drawn.endsWith("\u2026")
            compare(drawn.indexOf("\u2026"), cut ? drawn.length - 1 : -1)
            verify(text.startsWith(cut ? drawn.slice(0, -1) : drawn), "drawn: " + drawn)
            // A short name reads whole where the panel is not squeezed.
            if (data.name.length < 20 && data.width >= 260)
                compare(drawn, text)
            // Its first line ends before the percentage.
            var percent = findChild(panel, "progressPercent")
            verify(title.x + title.width <= percent.x - 4)
            QmlTest.setLanguage("system")
        }

        // The file line names the file: where the line is short (a narrow panel, long counts),
        // the folders before the file give way and the file's own name stays whole; a path that
        // fits is drawn whole, a status that is no path is cut in its middle as before.
        function test_fileNameStaysWhole_data() {
            var deep = "saves/A world with a long name/region/some-very-long-folder-name/and-another-one/"
            var rows = []
            for (var place of [{ compact: false, width: 320 }, { compact: true, width: 320 }, { compact: true, width: 260 },
                               { compact: true, width: 200 }])
                for (var lang of ["en", "ru"])
                    for (var file of ["level.dat", "r.-1.0.mca", "player-1a2b3c4d-uuid.dat"])
                        rows.push({ tag: [place.compact ? "compact" : "full", place.width, lang, file].join(", "),
                                    compact: place.compact, width: place.width,
                                    lang: lang, folders: deep, file: file })
            rows.push({ tag: "short path", compact: false, width: 320, lang: "en", folders: "saves/W/", file: "level.dat" })
            rows.push({ tag: "Windows separators", compact: true, width: 200, lang: "en",
                        folders: "saves\\A world with a long name\\region\\", file: "r.0.0.mca" })
            return rows
        }
        function test_fileNameStaysWhole(data) {
            QmlTest.setLanguage(data.lang)
            var counts = Theme.fill(QmlTest.text("switch.progress.files"), ["20000", "20001"]) + ", "
                         + Theme.fill(QmlTest.text("switch.progress.bytes"), ["157.0", "1033.8"])
            var path = data.folders + data.file
            var panel = make({ compact: data.compact, width: data.width, title: "T", status: path, counts: counts,
                               statusIsPath: true, cancellable: false, fraction: 0.5 })
            var detail = findChild(panel, "progressDetail")
            var countsText = findChild(panel, "progressCounts")
            var drawn = drawnText(detail)
            verify(drawn.endsWith(data.file), "drawn: " + drawn)
            verify(!detail.truncated)
            if (drawn !== path) {
                // The folders' start, an ellipsis and the name.
                var folders = drawn.slice(0, drawn.length - data.file.length - 1)
                verify(folders.endsWith("\u2026"), "drawn: " + drawn)
                verify(path.startsWith(folders.slice(0, -1)), "drawn: " + drawn)
            }
            if (data.folders.length < 10)
                compare(drawn, path)
            if (!data.compact) {
                // The counts stay whole, on a line of their own below, in the panel grown for them.
                verify(panel.countsBelow)
                verify(!countsText.truncated, countsText.implicitWidth + " px in " + data.width)
                verify(countsText.y >= detail.y + detail.height, "path and counts overlap")
                verify(countsText.x >= 12 && countsText.y + countsText.height <= panel.height - 2)
                compare(panel.height, 72 + 13)
            } else {
                // The compact panel keeps its height and its one line: the counts give way.
                verify(!panel.countsBelow)
                compare(panel.height, 52)
                compare(countsText.y, detail.y)
                verify(detail.x + detail.width <= countsText.x, "path and counts overlap")
                verify(countsText.width > 0)
            }
            QmlTest.setLanguage("system")
        }

        // A status that is no path keeps its start and end.
        function test_statusThatIsNoPathIsCutInTheMiddle() {
            var status = "A long status line that is no path at all and cannot fit the panel's detail line"
            var panel = make({ title: "T", status: status, statusIsPath: true })
            var detail = findChild(panel, "progressDetail")
            verify(detail.truncated)
            var drawn = drawnText(detail)
            verify(drawn.indexOf("\u2026") > 0 && !drawn.endsWith("\u2026"), drawn)
        }

        // Full and compact (where the window has no room for the full height), with a title of
        // one line and of two: every line lies inside the panel, one below the other, and the
        // cross clear of the percentage.
        function test_linesInsideThePanel_data() {
            var rows = []
            for (var two of [false, true]) {
                var title = two ? "Preparing build \"Autumn on the test server, season two\"" : "Downloading 1.20.1"
                rows.push({ tag: "full" + (two ? ", two lines" : ""), compact: false, height: 72, title: title, lines: two ? 2 : 1 })
                rows.push({ tag: "compact" + (two ? ", two lines" : ""), compact: true, height: 52, title: title, lines: two ? 2 : 1 })
            }
            return rows
        }
        function test_linesInsideThePanel(data) {
            var panel = make({ compact: data.compact, title: data.title, status: "Libraries", fraction: 0.5 })
            var rest = findChild(panel, "progressTitleRest")
            compare(rest.visible, data.lines === 2)
            compare(panel.height, data.height)
            var title = findChild(panel, "progressTitle")
            var percent = findChild(panel, "progressPercent")
            var track = findChild(panel, "progressFill").parent
            var detail = findChild(panel, "progressDetail")
            var cross = findChild(panel, "progressCancel")
            var items = [title, percent, track, detail, cross, rest]
            for (var i = 0; i < items.length; ++i)
                verify(items[i].y >= 2 && items[i].y + items[i].height <= panel.height - 2, "line " + i + " at " + items[i].y)
            var titleBottom = rest.visible ? rest.y + rest.height : title.y + title.height
            verify(titleBottom <= track.y, "title reaches the bar")
            verify(!rest.visible || percent.y + percent.height <= rest.y + 1, "the second line runs under the percentage")
            verify(track.y + track.height <= detail.y, "bar reaches the detail")
            verify(percent.y + percent.height <= cross.y, "percentage reaches the cross")
        }

        function test_cancelCross() {
            var panel = make({ fraction: 0.5 })
            var spy = createTemporaryObject(spyComponent, top, { target: panel, signalName: "cancelRequested" })
            var cross = findChild(panel, "progressCancel")
            verify(cross.visible)
            // The reacting area reaches 6 px beyond the glyph.
            mouseClick(panel, cross.x + cross.width + 5, cross.y + cross.height / 2)
            compare(spy.count, 1)
            mouseClick(panel, cross.x - 5, cross.y + cross.height / 2)
            compare(spy.count, 2)
            panel.cancellable = false
            verify(!cross.visible)
            mouseClick(panel, panel.width - 12, panel.height - 12)
            compare(spy.count, 2)
        }
    }
    Component { id: spyComponent; SignalSpy {} }
    TextMetrics { id: drawn }
}
