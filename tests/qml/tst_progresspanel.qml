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
        // Whether `name` reads whole in the title as drawn, over its one or two lines (the words
        // before it may be cut).
        function nameWhole(panel, name) {
            var first = findChild(panel, "progressTitle"), rest = findChild(panel, "progressTitleRest")
            if (first.text + (rest.visible ? " " + rest.text : "") !== panel.title)
                return false
            return (drawnText(first) + (rest.visible ? " " + drawnText(rest) : "")).indexOf(name) >= 0
        }

        function test_longTextsAreCut() {
            var longTitle = "A very long title that never fits into the panel next to its percentage, not even on "
                            + "the second line it takes when its first is full"
            var panel = make({ title: longTitle, status: "/home/someone/a/very/long/path/to/some/file/in/the/game/folder.jar" })
            var title = findChild(panel, "progressTitle")
            compare(title.width, 250)
            var rest = findChild(panel, "progressTitleRest")
            verify(rest.visible)
            // The end stays on the second line; the words before it are cut.
            verify(title.truncated)
            verify(!rest.truncated)
            verify(longTitle.endsWith(rest.text))
            verify(!titleWhole(panel))
            compare(title.elide, Text.ElideMiddle)
            compare(rest.elide, Text.ElideRight)
            compare(rest.textFormat, Text.PlainText)
            var detail = findChild(panel, "progressDetail")
            verify(detail.truncated)
            compare(detail.elide, Text.ElideMiddle)
            compare(title.textFormat, Text.PlainText)
            compare(detail.textFormat, Text.PlainText)
        }

        // A title too long for its line (a build's name in a narrow panel) goes on onto a second
        // line and the build's name reads whole (where the second line cannot hold all the rest,
        // the words before the name are cut, never the name); beside the percentage, never under
        // it; in English and in Russian.
        function test_titleTakesASecondLine_data() {
            return [
                { tag: "full, English", compact: false, width: 320, key: "switch.progress.preparing", lang: "en",
                  name: "Autumn on the test server, season two", whole: true },
                { tag: "compact, English", compact: true, width: 200, key: "switch.progress.preparing", lang: "en",
                  name: "Autumn modpack", whole: true },
                { tag: "compact, Russian", compact: true, width: 200, key: "switch.progress.preparing", lang: "ru",
                  name: "Autumn modpack", whole: false },
                { tag: "compact, Russian, restoring", compact: true, width: 200, key: "switch.progress.restoring",
                  lang: "ru", name: "Осенняя сборка 2", whole: false },
                { tag: "compact, Russian, a long name", compact: true, width: 212, key: "switch.progress.saving",
                  lang: "ru", name: "Осень на тестовом сервере", whole: false }
            ]
        }
        function test_titleTakesASecondLine(data) {
            QmlTest.setLanguage(data.lang)
            var text = Theme.fill(QmlTest.text(data.key), [data.name])
            var panel = make({ compact: data.compact, width: data.width, title: text, status: "saves/World/level.dat",
                               fraction: 0.5 })
            var title = findChild(panel, "progressTitle")
            verify(findChild(panel, "progressTitleRest").visible)
            verify(nameWhole(panel, data.name), "cut: " + title.text + " / " + findChild(panel, "progressTitleRest").text)
            compare(titleWhole(panel), data.whole)
            // Its first line ends before the percentage.
            var percent = findChild(panel, "progressPercent")
            verify(title.x + title.width <= percent.x - 4)
            QmlTest.setLanguage("system")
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
