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

        function test_longTextsAreCut() {
            var longTitle = "A very long title that never fits into the panel next to its percentage"
            var panel = make({ title: longTitle, status: "/home/someone/a/very/long/path/to/some/file/in/the/game/folder.jar" })
            var title = findChild(panel, "progressTitle")
            compare(title.width, 250)
            verify(title.truncated)
            compare(title.elide, Text.ElideRight)
            var detail = findChild(panel, "progressDetail")
            verify(detail.truncated)
            compare(detail.elide, Text.ElideMiddle)
            compare(title.textFormat, Text.PlainText)
            compare(detail.textFormat, Text.PlainText)
        }

        // Full and compact (where the window has no room for the full height): every line lies
        // inside the panel, one below the other, and the cross clear of the percentage.
        function test_linesInsideThePanel_data() {
            return [{ tag: "full", compact: false, height: 72 }, { tag: "compact", compact: true, height: 52 }]
        }
        function test_linesInsideThePanel(data) {
            var panel = make({ compact: data.compact, title: "Downloading 1.20.1", status: "Libraries", fraction: 0.5 })
            compare(panel.height, data.height)
            var title = findChild(panel, "progressTitle")
            var percent = findChild(panel, "progressPercent")
            var track = findChild(panel, "progressFill").parent
            var detail = findChild(panel, "progressDetail")
            var cross = findChild(panel, "progressCancel")
            var items = [title, percent, track, detail, cross]
            for (var i = 0; i < items.length; ++i)
                verify(items[i].y >= 2 && items[i].y + items[i].height <= panel.height - 2, "line " + i + " at " + items[i].y)
            verify(title.y + title.height <= track.y, "title reaches the bar")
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
}
