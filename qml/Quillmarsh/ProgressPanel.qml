import QtQuick
import Quillmarsh

// The small progress card: title, percentage, bar, one detail line and an optional cancel cross.
// It stops nothing itself; its owner decides what a cancel means.
Rectangle {
    id: panel
    property string title: ""
    property string status: ""
    property real fraction: -1
    property string detail: ""
    property bool cancellable: true
    // Counts that go with the detail line ("files: 3 of 20", "157.0 / 1033.8 MB"): shown whole at
    // its right end; the detail or status gives way (cut in the middle) when the line is short.
    // Beside a file's path they behave as `statusIsPath` says.
    property string counts: ""
    // Tighter lines, for a place where the full height lies over something: the same content
    // in 52 px.
    property bool compact: false
    // The status names a file by its path: where the line is short, the folders before the file
    // give way and the file's own name stays whole.
    property bool statusIsPath: false
    // Beside a file's path, the counts take a line of their own below it (the panel grows by
    // it): the file's name and the counts seldom share one line. The compact panel keeps its
    // height (it fits where little room is left) and its one line: there the file's own name
    // keeps its room and the counts give way, in their middle, where the line is too short for
    // both; the bar and the percentage still tell the amount.
    readonly property bool countsWantALine: statusIsPath && counts.length > 0
    readonly property bool countsBelow: countsWantALine && !compact
    readonly property real fileNameWidth: {
        if (!statusIsPath || detail.length > 0 || status.length === 0)
            return 0
        var cut = Math.max(status.lastIndexOf("/"), status.lastIndexOf("\\"))
        return detailMetrics.advanceWidth(cut < 0 ? status : "\u2026" + status.slice(cut)) + 2
    }
    readonly property int countsLineHeight: 13
    signal cancelRequested()

    width: 320
    height: (compact ? 52 : 72) + (countsBelow ? countsLineHeight : 0)
    radius: 8
    color: Qt.rgba(0x1e / 255, 0x1e / 255, 0x1e / 255, 0.94)
    border.width: 1
    border.color: Theme.accent

    // The part of the work the bar shows now: it glides up to each new value, and the number
    // reads it, so the number and the bar never tell two different amounts. A value below the
    // bar (a new step starting at its own start) is drawn at once: the bar never passes through
    // amounts that were never true.
    readonly property real shownFraction: fraction < 0 ? -1
                                          : glide.running ? fill.width / track.width
                                          : Math.max(fraction, 0)
    // Halves round up: 0.125 gives 13%.
    readonly property string percentText: shownFraction < 0 ? "\u2026" : Math.floor(shownFraction * 100 + 0.5) + "%"

    // A title that does not fit its line (a long build name, a narrow panel) goes on onto a second
    // line, which reaches below the percentage; the bar and the detail line move down for it,
    // within the same height.
    readonly property bool twoLines: titleMetrics.advanceWidth(title) > titleText.width
    // The title's two lines: as many of its words as the first holds, and the rest, which gives
    // way at its end where it is too long for the second line. So the step the title names and
    // the start of the build's name stay in sight, and only the name's end can be cut. A first
    // word wider than the whole first line is broken where that line ends.
    readonly property var titleLines: {
        if (!twoLines)
            return [title, ""]
        var words = title.split(" ")
        var k = 0
        while (k < words.length && titleMetrics.advanceWidth(words.slice(0, k + 1).join(" ")) <= titleText.width)
            ++k
        if (k > 0)
            return [words.slice(0, k).join(" "), words.slice(k).join(" ")]
        var first = words[0]
        var n = first.length - 1
        while (n > 1 && titleMetrics.advanceWidth(first.slice(0, n)) > titleText.width)
            --n
        return [first.slice(0, n), [first.slice(n)].concat(words.slice(1)).join(" ")]
    }
    FontMetrics {
        id: titleMetrics
        font: titleText.font
    }
    // The detail line's place, below a title of one line or two.
    readonly property real detailY: twoLines ? (compact ? 38 : 48) : compact ? 34 : 44
    Text {
        id: titleText
        objectName: "progressTitle"
        x: 12
        y: panel.twoLines ? (panel.compact ? 2 : 5) : panel.compact ? 5 : 8
        width: panel.width - 70
        text: panel.titleLines[0]
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 12
        font.bold: true
        elide: Text.ElideRight
    }
    Text {
        id: titleRest
        objectName: "progressTitleRest"
        visible: panel.twoLines
        x: 12
        y: titleText.y + (panel.compact ? 13 : 14)
        width: panel.width - 24
        text: panel.titleLines[1]
        textFormat: Text.PlainText
        color: Theme.text
        font: titleText.font
        elide: Text.ElideRight
    }
    Text {
        objectName: "progressPercent"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: titleText.y
        text: panel.percentText
        textFormat: Text.PlainText
        color: Theme.accent
        font.pixelSize: 12
    }
    Rectangle {
        id: track
        x: 12
        y: panel.twoLines ? (panel.compact ? 30 : 37) : panel.compact ? 24 : 30
        width: panel.width - 24
        height: 6
        radius: 3
        color: Theme.field
        Rectangle {
            id: fill
            objectName: "progressFill"
            height: parent.height
            radius: 3
            color: Theme.accent
            readonly property real target: panel.fraction > 0 ? track.width * panel.fraction : 0
            Component.onCompleted: width = target
            onTargetChanged: {
                glide.stop()
                if (target < width) {
                    width = target
                } else {
                    glide.from = width
                    glide.to = target
                    glide.start()
                }
            }
            NumberAnimation {
                id: glide
                target: fill
                property: "width"
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }
    // A path cut to `room` pixels: whole when it fits, else its folders' start, an ellipsis and
    // the file's own name; a name too long for the line alone is left to the line's own cut.
    function pathCut(path, room) {
        if (detailMetrics.advanceWidth(path) <= room)
            return path
        var cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
        if (cut < 0)
            return path
        var name = path.slice(cut)
        var folders = detailMetrics.elidedText(path.slice(0, cut), Qt.ElideRight, room - detailMetrics.advanceWidth(name))
        // Not even the ellipsis fits before the name: the name alone.
        return folders.length > 0 ? folders + name : path.slice(cut + 1)
    }
    FontMetrics {
        id: detailMetrics
        font: detailLine.font
    }
    Text {
        id: detailLine
        objectName: "progressDetail"
        x: 12
        y: panel.detailY
        readonly property string whole: panel.detail.length > 0 ? panel.detail : panel.status
        width: Math.max(0, panel.width - 40 - (countsText.visible && !panel.countsBelow
                                               ? countsText.width + (whole.length > 0 ? 6 : 0) : 0))
        // A pixel to spare: the line's own measure must not find the cut path a hair too long.
        text: panel.statusIsPath && panel.detail.length === 0 ? panel.pathCut(whole, width - 1) : whole
        textFormat: Text.PlainText
        color: Theme.hintText
        font.pixelSize: 10
        elide: Text.ElideMiddle
    }
    Text {
        id: countsText
        objectName: "progressCounts"
        visible: panel.counts.length > 0
        anchors.right: parent.right
        // On a line of their own they reach to the panel's edge where no cancel cross stands,
        // and only where even that line is too short (a squeezed panel) do they give way, in
        // their middle.
        anchors.rightMargin: panel.countsBelow && !panel.cancellable ? 12 : 28
        y: panel.detailY + (panel.countsBelow ? panel.countsLineHeight : 0)
        width: panel.countsBelow ? Math.min(implicitWidth, panel.width - 12 - anchors.rightMargin)
                                 : Math.max(0, Math.min(implicitWidth, panel.width - 46 - panel.fileNameWidth))
        text: panel.counts
        textFormat: Text.PlainText
        color: Theme.hintText
        font.pixelSize: 10
        elide: Text.ElideMiddle
    }
    Text {
        id: cross
        objectName: "progressCancel"
        visible: panel.cancellable
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: panel.compact ? 3 : 6
        text: "\u2715"
        font.pixelSize: 12
        color: crossArea.containsMouse ? Theme.danger : Theme.placeholder
        MouseArea {
            id: crossArea
            objectName: "progressCancelArea"
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: true
            enabled: panel.cancellable
            onClicked: panel.cancelRequested()
        }
    }
}
