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
    property string counts: ""
    // Tighter lines, for a place where the full height lies over something: the same content
    // in 52 px.
    property bool compact: false
    signal cancelRequested()

    width: 320
    height: compact ? 52 : 72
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
    // line, which reaches below the percentage, so that the name it carries reads whole; the bar
    // and the detail line move down for it, within the same height.
    readonly property bool twoLines: titleMetrics.advanceWidth(title) > titleText.width
    // The title's two lines: as many of its words as the first holds, and the rest; where the rest
    // is too long for the second line, that line holds as much of the title's end as it can (the
    // build's name), and the first line the words before it, cut in their middle, so that both the
    // step they name and the start of the name stay. The third value: the first line is so cut.
    readonly property var titleLines: {
        if (!twoLines)
            return [title, "", false]
        var words = title.split(" ")
        var k = 1
        while (k < words.length && titleMetrics.advanceWidth(words.slice(0, k + 1).join(" ")) <= titleText.width)
            ++k
        if (titleMetrics.advanceWidth(words.slice(k).join(" ")) <= titleRest.width)
            return [words.slice(0, k).join(" "), words.slice(k).join(" "), false]
        var from = words.length - 1
        while (from > 1 && titleMetrics.advanceWidth(words.slice(from - 1).join(" ")) <= titleRest.width)
            --from
        return [words.slice(0, from).join(" "), words.slice(from).join(" "), true]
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
        elide: panel.titleLines[2] ? Text.ElideMiddle : Text.ElideRight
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
    Text {
        objectName: "progressDetail"
        x: 12
        y: panel.detailY
        width: Math.max(0, panel.width - 40 - (countsText.visible ? countsText.implicitWidth + (text.length > 0 ? 6 : 0) : 0))
        text: panel.detail.length > 0 ? panel.detail : panel.status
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
        anchors.rightMargin: 28
        y: panel.detailY
        text: panel.counts
        textFormat: Text.PlainText
        color: Theme.hintText
        font.pixelSize: 10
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
