import QtQuick
import QtQuick.Controls
import Quillmarsh

// The window's messages, drawn above every dialog. Two separate boxes:
// - the error box keeps every error for its own time-out (or until it is put away), so a
//   success or a progress line that follows in the same turn never hides it. One message is one
//   error, however many lines it has; the first errors are shown cut short, the rest are
//   counted, and a click on the box opens the whole list, where every error reads in full;
// - the status line shows the latest success, information or progress text; a progress line
//   of work that is still running stays until that work ends and goes with it.
// A message may come with the operation it belongs to (the backend says which while it sends
// it); an operation's outcome takes the place of that operation's earlier messages: a success
// takes its errors away, a failure its progress and the failures of its earlier attempts.
// Messages of other operations, and of none, are never touched by it, whatever their text.
// Where the boxes go is NoticePlacement's concern.
Item {
    id: notices

    // Where the boxes go (the window's NoticePlacement).
    required property NoticePlacement placement
    // True while the backend does anything a progress line can describe.
    property bool working: false
    // How many errors are shown before the rest are only counted.
    property int shownErrors: 2

    // Errors still shown, oldest first: {text, until, op, ends}; `until` in ms since the epoch
    // (Infinity = until put away), `op` the operation it belongs to ("" = none), `ends`
    // whether the error is that operation's outcome.
    property var errors: []
    readonly property int errorCount: errors.length
    readonly property var errorMessages: errors.map(function (e) { return e.text })
    readonly property string errorText: errorMessages.join("\n")
    // The whole list is open: every error in full, none goes by its time-out meanwhile.
    property bool expanded: false

    property string statusText: ""
    property color statusColor: Theme.toastProgress
    // A progress line without time-out: it lasts as long as the work it describes.
    property bool statusFollowsWork: false
    // The operation the status line belongs to ("" = none).
    property string statusOp: ""

    // --- errors ---
    // `operation` (may be omitted) is the one the error belongs to; `ends` when the error tells
    // how that operation ended.
    function addError(message, timeout, operation, ends) {
        var text = String(message)
        if (text.trim().length === 0)
            return
        var op = operation ? String(operation) : ""
        var outcome = op.length > 0 && ends === true
        if (outcome)
            endOperation(op, true)
        var until = timeout > 0 ? Date.now() + timeout : Infinity
        var list = errors.slice()
        var found = false
        for (var j = 0; j < list.length; ++j) {
            if (list[j].text === text && list[j].op === op) {
                // The same message of the same operation again is shown once, as long as its
                // latest time-out.
                list[j] = Object.assign({}, list[j], { until: Math.max(list[j].until, until),
                                                       ends: list[j].ends || outcome })
                found = true
                break
            }
        }
        if (!found)
            list.push({ text: text, until: until, op: op, ends: outcome })
        errors = list
        scheduleExpiry()
    }
    function dismissErrors() {
        errors = []
        expanded = false
        expiry.stop()
    }
    function dismissError(index) {
        var list = errors.slice()
        list.splice(index, 1)
        errors = list
        if (list.length === 0)
            expanded = false
        scheduleExpiry()
    }
    function expand() {
        if (errorCount > 0 && listFits)
            expanded = true
    }
    // The whole list has a place over no control of the open dialogs; while it has none (a
    // dialog fills the window) the short box stays, and the list comes back with the room.
    // (Asked for a list of a few lines under a status line of one, so that whether it fits never
    // follows what the list and the boxes show.)
    readonly property bool listFits: placement.listSpot(statusText.length > 0 ? 8 + placement.lineBoxHeight + 6 : 8,
                                                        placement.listMinHeight).fits === true
    readonly property bool listShown: expanded && errorCount > 0 && listFits
    function collapse() {
        expanded = false
        dropExpired()
    }
    function dropExpired() {
        if (listShown)
            return
        var now = Date.now()
        errors = errors.filter(function (e) { return e.until > now })
        scheduleExpiry()
    }
    function scheduleExpiry() {
        expiry.stop()
        if (listShown)
            return
        var next = Infinity
        for (var i = 0; i < errors.length; ++i)
            next = Math.min(next, errors[i].until)
        if (next === Infinity)
            return
        expiry.interval = Math.max(1, next - Date.now())
        expiry.start()
    }
    // While the whole list is shown no error goes by its time-out; once it is not, those whose
    // time has come go.
    onListShownChanged: {
        if (listShown)
            expiry.stop()
        else
            Qt.callLater(dropExpired)
    }
    Timer {
        id: expiry
        objectName: "errorTimer"
        onTriggered: notices.dropExpired()
    }

    // --- operations ---
    // `op` ended, and its outcome is about to be shown: its progress line goes; a success takes
    // all its errors away, a failure the failures of its earlier attempts (the errors on the way
    // that say why it failed stay beside it).
    function endOperation(op, failed) {
        if (statusOp === op)
            clearStatus()
        errors = errors.filter(function (e) { return e.op !== op || (failed && !e.ends) })
        if (errors.length === 0)
            expanded = false
        scheduleExpiry()
    }

    // --- the status line ---
    // `timeout` 0 means: until the running work ends (or, with no work running, the usual 4 s);
    // a progress line of an operation (`operation` given, not `ends`) lasts until that
    // operation's outcome or the end of the work, whichever comes first.
    function showStatus(text, color, timeout, operation, ends) {
        var op = operation ? String(operation) : ""
        var outcome = op.length > 0 && ends === true
        if (outcome)
            endOperation(op, false)
        statusText = String(text)
        statusColor = color
        statusOp = op
        statusTimer.stop()
        if (timeout === undefined)
            timeout = 4000
        statusFollowsWork = timeout <= 0 && (working || (op.length > 0 && !outcome))
        if (statusFollowsWork)
            return
        statusTimer.interval = timeout > 0 ? timeout : 4000
        statusTimer.start()
    }
    function clearStatus() {
        statusTimer.stop()
        statusFollowsWork = false
        statusText = ""
        statusOp = ""
    }
    onWorkingChanged: if (!working && statusFollowsWork) clearStatus()
    Timer {
        id: statusTimer
        objectName: "statusTimer"
        onTriggered: notices.clearStatus()
    }

    readonly property bool showing: errorCount > 0 || statusText.length > 0
    readonly property bool besideDialog: placement.besideDialog
    readonly property bool oneLine: placement.oneLine
    readonly property real bandWidth: placement.bandWidth
    readonly property real sideWidth: placement.sideWidth

    readonly property bool both: errorBox.visible && statusBox.visible
    readonly property int visibleErrors: oneLine ? 1 : shownErrors

    // --- the error box: the first errors, cut short; a click opens them all ---
    Rectangle {
        id: errorBox
        objectName: "errorToast"
        visible: notices.errorCount > 0 && !notices.listShown
        color: Theme.toastError
        radius: 8
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.both ? Math.round(notices.bandWidth * 0.6) : notices.bandWidth
        // Room on the right for the open and close marks.
        readonly property int marks: 44
        width: Math.min(maxWidth, errorColumn.naturalWidth + 20 + marks)
        height: notices.oneLine ? notices.placement.lineBoxHeight : errorColumn.height + 16
        x: notices.besideDialog ? 12
           : notices.both ? Math.round((notices.width - width - 8 - statusBox.width) / 2)
           : Math.round((notices.width - width) / 2)
        y: 8
        // Something is not shown whole: a message cut short or errors only counted.
        readonly property bool cut: {
            if (notices.errorCount > notices.visibleErrors)
                return true
            for (var i = 0; i < errorLines.count; ++i) {
                var line = errorLines.itemAt(i)
                if (line && line.truncated)
                    return true
            }
            return false
        }

        Column {
            id: errorColumn
            x: 10
            y: notices.oneLine ? Math.round((errorBox.height - height) / 2) : 8
            width: errorBox.width - 20 - errorBox.marks
            spacing: 4
            readonly property real naturalWidth: Math.max(measure.implicitWidth,
                                                          moreText.visible ? moreText.implicitWidth : 0)
                                                 + (moreInline.visible ? moreInline.implicitWidth + 8 : 0)
            // The widest of the shown errors, unwrapped.
            Text {
                id: measure
                visible: false
                text: notices.errorMessages.slice(0, notices.visibleErrors).join("\n")
                textFormat: Text.PlainText
                font.pixelSize: 13
            }
            Repeater {
                id: errorLines
                model: notices.errorMessages.slice(0, notices.visibleErrors)
                // One error, cut to its rows. A message of one line wraps onto them. A message of
                // several lines (a failure and the instruction that goes with it, a heading and
                // its paths) gives its first line a row and its last line the next, cut in the
                // middle, so that the end of that line (what to do, a file's name) stays in sight.
                Column {
                    id: errorEntry
                    required property string modelData
                    required property int index
                    objectName: "errorLine_" + index
                    readonly property string text: modelData
                    readonly property int rows: notices.oneLine ? 1 : 2
                    readonly property var lines: modelData.split("\n")
                    readonly property bool several: lines.length > 1
                    readonly property bool truncated: several ? lines.length > rows || firstRow.truncated
                                                                || (rows > 1 && lastRow.truncated)
                                                          : wrapped.truncated
                    width: errorColumn.width - (moreInline.visible ? moreInline.implicitWidth + 8 : 0)
                    Text {
                        id: wrapped
                        visible: !errorEntry.several
                        width: errorEntry.width
                        text: errorEntry.several ? "" : errorEntry.modelData
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        maximumLineCount: errorEntry.rows
                        elide: Text.ElideRight
                    }
                    Text {
                        id: firstRow
                        objectName: "errorRow_" + errorEntry.index + "_0"
                        visible: errorEntry.several
                        width: errorEntry.width
                        text: errorEntry.several ? errorEntry.lines[0] : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Text {
                        id: lastRow
                        objectName: "errorRow_" + errorEntry.index + "_1"
                        visible: errorEntry.several && errorEntry.rows > 1
                        width: errorEntry.width
                        text: errorEntry.several ? errorEntry.lines[errorEntry.lines.length - 1] : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideMiddle
                    }
                }
            }
            Text {
                id: moreText
                objectName: "errorMore"
                width: errorColumn.width
                visible: !notices.oneLine && notices.errorCount > notices.visibleErrors
                text: moreInline.text
                textFormat: Text.PlainText
                color: Theme.text
                opacity: 0.8
                font.pixelSize: 12
                font.italic: true
                elide: Text.ElideRight
            }
        }
        // On one line the count stands right of the first error.
        Text {
            id: moreInline
            objectName: "errorMoreInline"
            visible: notices.oneLine && notices.errorCount > notices.visibleErrors
            x: errorColumn.x + errorColumn.width - implicitWidth
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.fill(Loc.t.app.status.moreErrors, [notices.errorCount - notices.visibleErrors])
            textFormat: Text.PlainText
            color: Theme.text
            opacity: 0.8
            font.pixelSize: 12
            font.italic: true
        }
        // A click opens the whole list; the cross puts every error away.
        MouseArea {
            objectName: "errorOpen"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: notices.expand()
        }
        Text {
            objectName: "errorOpenMark"
            anchors.right: closeMark.left
            anchors.rightMargin: 8
            anchors.verticalCenter: closeMark.verticalCenter
            visible: errorBox.cut && notices.listFits
            text: "\u25BE"
            color: Theme.text
            font.pixelSize: 12
        }
        Text {
            id: closeMark
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.rightMargin: 8
            anchors.topMargin: notices.oneLine ? Math.round((errorBox.height - height) / 2) : 7
            text: "\u2715"
            color: Theme.text
            opacity: closeArea.containsMouse ? 1.0 : 0.6
            font.pixelSize: 12
            MouseArea {
                id: closeArea
                objectName: "errorDismiss"
                anchors.fill: parent
                anchors.margins: -6
                hoverEnabled: true
                onClicked: notices.dismissErrors()
            }
        }
    }

    // --- the whole list: every error in full, scrolled when long ---
    Rectangle {
        id: errorList
        objectName: "errorList"
        visible: notices.listShown
        color: Theme.toastError
        radius: 8
        // Under the status line, which keeps its place; as high as its errors need up to a cap
        // that leaves the progress panels at the bottom in sight, and over no control of an open
        // dialog (NoticePlacement finds the place; the list scrolls inside it).
        readonly property real listTop: statusBox.visible ? statusBox.y + statusBox.height + 6 : 8
        readonly property var spot: notices.placement.listSpot(listTop, listHeader.height + listView.contentHeight + 16)
        x: spot.x
        y: spot.y
        width: spot.width
        height: spot.height
        // Clicks on the list never reach what lies under it.
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Item {
            id: listHeader
            x: 12
            y: 8
            width: errorList.width - 24
            height: 24
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Loc.t.app.label.errors + " (" + notices.errorCount + ")"
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 13
                font.bold: true
            }
            // Back to the short box.
            Text {
                id: collapseMark
                anchors.right: listClose.left
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25B4"
                color: Theme.text
                opacity: collapseArea.containsMouse ? 1.0 : 0.7
                font.pixelSize: 13
                MouseArea {
                    id: collapseArea
                    objectName: "errorListCollapse"
                    anchors.fill: parent
                    anchors.margins: -6
                    hoverEnabled: true
                    onClicked: notices.collapse()
                }
            }
            // Every error away.
            Text {
                id: listClose
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "\u2715"
                color: Theme.text
                opacity: listCloseArea.containsMouse ? 1.0 : 0.7
                font.pixelSize: 13
                MouseArea {
                    id: listCloseArea
                    objectName: "errorListClose"
                    anchors.fill: parent
                    anchors.margins: -6
                    hoverEnabled: true
                    onClicked: notices.dismissErrors()
                }
            }
        }
        Flickable {
            id: listView
            objectName: "errorListView"
            x: 12
            y: listHeader.y + listHeader.height + 4
            width: errorList.width - 24
            height: Math.max(0, errorList.height - y - 8)
            contentHeight: listColumn.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}
            Column {
                id: listColumn
                width: listView.width
                spacing: 6
                Repeater {
                    model: notices.errorMessages
                    Rectangle {
                        width: listColumn.width
                        height: fullText.height + 12
                        radius: 5
                        color: Qt.rgba(0, 0, 0, 0.18)
                        Text {
                            id: fullText
                            objectName: "errorFull_" + index
                            x: 8
                            y: 6
                            width: parent.width - 16 - 20
                            text: modelData
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            y: 6
                            text: "\u2715"
                            color: Theme.text
                            opacity: oneClose.containsMouse ? 1.0 : 0.6
                            font.pixelSize: 11
                            MouseArea {
                                id: oneClose
                                objectName: "errorFullDismiss_" + index
                                anchors.fill: parent
                                anchors.margins: -6
                                hoverEnabled: true
                                onClicked: notices.dismissError(index)
                            }
                        }
                    }
                }
            }
        }
    }

    // --- the status line ---
    Rectangle {
        id: statusBox
        objectName: "statusToast"
        visible: notices.statusText.length > 0
        color: notices.statusColor
        radius: 8
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.both ? notices.bandWidth - errorBox.width - 8 : notices.bandWidth
        width: Math.min(maxWidth, statusMeasure.implicitWidth + 24)
        height: notices.oneLine ? notices.placement.lineBoxHeight : statusLine.height + 16
        // The line's natural width, unwrapped: measured apart from the shown text, whose layout
        // follows the box's width and its own alignment.
        Text {
            id: statusMeasure
            visible: false
            text: notices.statusText
            textFormat: Text.PlainText
            font.pixelSize: 13
        }
        x: notices.besideDialog ? 12
           : notices.both ? errorBox.x + errorBox.width + 8
           : Math.round((notices.width - width) / 2)
        y: notices.besideDialog && errorBox.visible ? errorBox.y + errorBox.height + 6 : 8
        Text {
            id: statusLine
            objectName: "statusText"
            x: 12
            y: notices.oneLine ? Math.round((statusBox.height - height) / 2) : 8
            width: statusBox.width - 24
            text: notices.statusText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: notices.oneLine ? 1 : 4
            elide: Text.ElideRight
            // Centred when it is one line, else read from the left.
            horizontalAlignment: statusMeasure.implicitWidth > width || text.indexOf("\n") >= 0
                                 ? Text.AlignLeft : Text.AlignHCenter
        }
    }
}
