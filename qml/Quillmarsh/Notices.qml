import QtQuick
import QtQuick.Controls
import Quillmarsh

// The window's messages, drawn above every dialog. Two separate boxes:
// - the error box keeps every error for its own time-out (or until it is put away), so a
//   success or a progress line that follows in the same turn never hides it; the time-out counts
//   only while the error can be read whole. One message is one error, however many lines it
//   has; the first errors are shown cut short (never in the place of an archive it names), the
//   rest are counted, and a click on the box opens the whole list, where every error reads in
//   full;
// - the status line shows the latest success, information or progress text; a progress line
//   of work that is still running stays until that work ends and goes with it.
// A message may come with the operation it belongs to (the backend says which while it sends
// it); an operation's outcome takes the place of that operation's earlier messages: a success
// takes its errors away, a failure its progress and the failures of its earlier attempts.
// Messages of other operations, and of none, are never touched by it, whatever their text.
// Where the boxes go is NoticePlacement's concern; the whole list is a NoticeList.
Item {
    id: notices

    // Where the boxes go (the window's NoticePlacement).
    required property NoticePlacement placement
    // True while the backend does anything a progress line can describe.
    property bool working: false
    // How many errors are shown before the rest are only counted.
    property int shownErrors: 2

    // Errors still shown, oldest first: {id, text, timeout, op, ends}; `timeout` in ms (0 = until
    // put away), `op` the operation it belongs to ("" = none), `ends` whether the error is that
    // operation's outcome.
    property var errors: []
    readonly property int errorCount: errors.length
    readonly property var errorMessages: errors.map(function (e) { return e.text })
    readonly property string errorText: errorMessages.join("\n")
    // The whole list is open: every error in full, none goes by its time-out meanwhile.
    property bool expanded: false
    property int nextErrorId: 1

    // An error's time-out counts only while it can be read whole: shown uncut in the box, or
    // with all its lines inside the open list's scrolled view. One cut short, only counted,
    // scrolled out of sight or hidden waits, so none goes unread. Kept apart from `errors` (by
    // id, changed in place) so that the clocks never redraw the boxes: {left: ms still to count,
    // since: when it began counting (ms), -1 = waits, read: whether it was ever readable whole}.
    property var clocks: ({})
    // What the clocks read, in ms: the time of day; a test may put a clock of its own here.
    property var timeSource: function () { return Date.now() }
    function now() { return timeSource() }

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
        var left = timeout > 0 ? timeout : Infinity
        var list = errors.slice()
        var found = false
        for (var j = 0; j < list.length; ++j) {
            if (list[j].text === text && list[j].op === op) {
                // The same message of the same operation again is shown once, as long as its
                // latest time-out.
                var clock = clocks[list[j].id]
                var time = now()
                if (clock.since >= 0) {
                    clock.left -= time - clock.since
                    clock.since = time
                }
                clock.left = Math.max(clock.left, left)
                list[j] = Object.assign({}, list[j], { ends: list[j].ends || outcome })
                found = true
                break
            }
        }
        if (!found) {
            var id = nextErrorId++
            clocks[id] = { left: left, since: -1, read: false }
            list.push({ id: id, text: text, timeout: timeout > 0 ? timeout : 0, op: op, ends: outcome })
        }
        errors = list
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
    }
    // The open mark always opens the list: where no place lies clear of an open dialog's
    // controls, the list lies over the dialog until it is closed.
    function expand() {
        if (errorCount > 0)
            expanded = true
    }
    readonly property bool listShown: expanded && errorCount > 0
    // The open list lies over controls of an open dialog (it had no other place).
    readonly property bool listCovers: listShown && errorList.spot.covers === true
    function collapse() {
        expanded = false
        dropExpired()
    }

    // How long the error at `index` has still to be read, in ms (Infinity: until put away).
    function timeLeft(index) {
        var e = errors[index]
        var clock = e ? clocks[e.id] : undefined
        if (!clock)
            return 0
        return clock.since >= 0 ? clock.left - (now() - clock.since) : clock.left
    }
    // How long it has been readable whole, in ms.
    function readTime(index) {
        var e = errors[index]
        return e && e.timeout > 0 ? e.timeout - timeLeft(index) : 0
    }
    // Whether its time-out counts now.
    function counting(index) {
        var e = errors[index]
        return e !== undefined && clocks[e.id] !== undefined && clocks[e.id].since >= 0
    }
    // The ids of the errors a user can read whole now.
    function readableIds() {
        var ids = []
        if (listShown) {
            // Those whose every line lies inside the list's scrolled view.
            var view = errorList.view, rows = errorList.rows
            var top = view.contentY, bottom = top + view.height
            for (var k = 0; k < Math.min(errors.length, rows.count); ++k) {
                var row = rows.itemAt(k)
                var full = row ? row.fullText : null
                if (full && full.height > 0 && view.height > 0 && row.y + full.y >= top - 0.5
                        && row.y + full.y + full.height <= bottom + 0.5)
                    ids.push(errors[k].id)
            }
            return ids
        }
        if (!errorBox.visible)
            return ids
        var shown = Math.min(visibleErrors, errors.length, errorLines.count)
        for (var i = 0; i < shown; ++i) {
            var line = errorLines.itemAt(i)
            if (line && line.errorId === errors[i].id && line.width > 0 && !line.truncated)
                ids.push(errors[i].id)
        }
        return ids
    }
    // Starts the clocks of the errors that became readable and stops those of the ones that no
    // longer are; then the next one whose time is up goes.
    function updateClocks() {
        ++rowsSeen
        var time = now()
        var readable = readableIds()
        for (var i = 0; i < errors.length; ++i) {
            var clock = clocks[errors[i].id]
            if (!clock)
                continue
            var reading = readable.indexOf(errors[i].id) >= 0
            if (reading && clock.since < 0) {
                clock.since = time
                clock.read = true
            } else if (!reading && clock.since >= 0) {
                clock.left -= time - clock.since
                clock.since = -1
            }
        }
        dropExpired()
    }
    function readingMayChange() { Qt.callLater(notices.updateClocks) }
    // Counts the looks at the box's rows: what is read from rows made since is read anew.
    property int rowsSeen: 0
    onErrorsChanged: {
        // The clocks of errors gone go with them.
        var kept = {}
        for (var i = 0; i < errors.length; ++i)
            if (clocks[errors[i].id])
                kept[errors[i].id] = clocks[errors[i].id]
        clocks = kept
        readingMayChange()
    }
    onListShownChanged: {
        // The list opens at the first error not read yet (at the first when all were), wherever
        // it was scrolled to when it closed.
        errorList.openAt = listShown ? firstUnread() : -1
        errorList.placeList()
        Qt.callLater(errorList.placeList)
        readingMayChange()
    }
    // The id of the first error never readable whole (of the first error when there is none).
    function firstUnread() {
        for (var i = 0; i < errors.length; ++i) {
            var clock = clocks[errors[i].id]
            if (!clock || !clock.read)
                return errors[i].id
        }
        return errors.length > 0 ? errors[0].id : -1
    }
    onOneLineChanged: readingMayChange()
    // While the whole list is shown no error goes; once it is not, those read long enough go
    // (in the box or in the list): closing the list drops no error that was not.
    function dropExpired() {
        expiry.stop()
        if (listShown)
            return
        var next = Infinity
        var kept = []
        for (var i = 0; i < errors.length; ++i) {
            var left = timeLeft(i)
            if (left <= 0)
                continue
            kept.push(errors[i])
            if (counting(i))
                next = Math.min(next, left)
        }
        if (kept.length !== errors.length) {
            errors = kept
            if (kept.length === 0)
                expanded = false
            return // the change of `errors` comes back here
        }
        if (next === Infinity)
            return
        expiry.interval = Math.max(1, Math.ceil(next))
        expiry.start()
    }
    Timer {
        id: expiry
        objectName: "errorTimer"
        onTriggered: notices.dropExpired()
    }

    // Where a line names the place of an archive that holds the user's files, by its absolute
    // path: {lead, place, tail}, the line split around it; null when it names none. The place is
    // what is kept in sight whole when the line is cut.
    function splitPlace(line) {
        var end = line.toLowerCase().lastIndexOf(".zip")
        if (end < 0)
            return null
        end += 4
        for (var i = end - 5; i >= 0; --i) {
            var c = line.charAt(i)
            var root = c === "/" || c === "\\"
                       || (/[A-Za-z]/.test(c) && line.charAt(i + 1) === ":"
                           && (line.charAt(i + 2) === "\\" || line.charAt(i + 2) === "/"))
            if (!root || (i > 0 && !/[\s("'\u00ab\u201c]/.test(line.charAt(i - 1))))
                continue
            var place = line.slice(i, end)
            if (!/[\\/]/.test(place.slice(3)))
                return null
            return { lead: line.slice(0, i), place: place, tail: line.slice(end) }
        }
        return null
    }

    // A message as the open list draws it: a path in it may break after each of its separators
    // and nowhere else (never inside a folder's or a file's name), where the text's own rules
    // would not break after a backslash or before a digit, and would break after a hyphen. The
    // marks added are drawn as nothing.
    function breakable(message) {
        return String(message).replace(/\S*[\\/]\S*/g, function (token) {
            return token.replace(/-/g, "-\u2060").replace(/([\\/])(?=\S)/g, "$1\u200B")
        })
    }

    // --- operations ---
    // `op` ended, and its outcome is about to be shown: its progress line goes; a success takes
    // all its errors away, a failure the failures of its earlier attempts (the errors on the way
    // that say why it failed stay beside it).
    function endOperation(op, failed) {
        if (statusOp === op)
            clearStatus()
        var kept = errors.filter(function (e) { return e.op !== op || (failed && !e.ends) })
        // Only a change is written: the open list keeps its rows (and where it is scrolled to).
        if (kept.length !== errors.length)
            errors = kept
        if (errors.length === 0)
            expanded = false
    }

    // A message about a state (sent as a message of `subject`) no longer holds: it goes, read or
    // not, and so does the status line of that subject.
    function withdraw(subject) {
        endOperation(String(subject), false)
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

    // On one line, an error box whose first error names the place of an archive takes two rows
    // where the band reaches low enough: that place's end (the build's folder and the archive's
    // name) needs more than a row beside the words and the count.
    readonly property real placeRowsHeight: 2 * placeMetrics.height + 2 + 6
    readonly property bool placeTwoRows: oneLine && errorBox.placeShown
                                         && placement.lineRoom >= 8 + placeRowsHeight + 2
    FontMetrics {
        id: placeMetrics
        font.pixelSize: 13
    }

    readonly property bool both: errorBox.visible && statusBox.visible
    // The status line has a stretch of its own beside a dialog's title: the boxes do not share.
    readonly property var statusBand: both ? placement.statusBand : null
    readonly property bool sharing: both && statusBand === null
    readonly property int visibleErrors: oneLine ? 1 : shownErrors
    onVisibleErrorsChanged: readingMayChange()

    // --- the error box: the first errors, cut short; a click opens them all ---
    Rectangle {
        id: errorBox
        objectName: "errorToast"
        visible: notices.errorCount > 0 && !notices.listShown
        onVisibleChanged: notices.readingMayChange()
        color: Theme.toastError
        radius: 8
        // Beside the status line it takes the larger part, most of it while an error it shows
        // names the place of the user's files.
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.sharing ? Math.min(notices.bandWidth - 68,
                                                                      Math.max(Math.round(notices.bandWidth * (placeShown ? 0.75 : 0.6)),
                                                                               placeNeed))
                                         : notices.bandWidth
        // On two rows, what the second row needs for the end of the first error's place (its
        // build's folder and the archive's name); the status line beside gives way to it.
        readonly property real placeNeed: firstPlace.length > 0 ? Math.ceil(placeEnd.placeEndWidth) + 2 + 16 : 0
        readonly property string firstPlace: {
            if (!notices.placeTwoRows || notices.errorCount === 0)
                return ""
            var lines = notices.errorMessages[0].split("\n")
            var parts = notices.splitPlace(lines[lines.length - 1])
            return parts === null ? "" : parts.place
        }
        // Measures that end as the rows draw it.
        NoticePlaceRow {
            id: placeEnd
            visible: false
            place: errorBox.firstPlace
        }
        readonly property bool placeShown: notices.errorMessages.slice(0, notices.visibleErrors).some(function (m) {
            var lines = m.split("\n")
            return notices.splitPlace(lines[lines.length - 1]) !== null
        })
        // Room on the right for the open and close marks.
        readonly property int marks: 44
        width: Math.min(maxWidth, errorColumn.naturalWidth + 20 + marks)
        height: notices.placeTwoRows ? notices.placeRowsHeight
                : notices.oneLine ? notices.placement.lineBoxHeight : errorColumn.height + 16
        x: notices.besideDialog ? 12
           : notices.sharing ? notices.placement.bandX + Math.round((notices.bandWidth - width - 8 - statusBox.width) / 2)
           : notices.placement.bandX + Math.round((notices.bandWidth - width) / 2)
        y: notices.besideDialog ? notices.placement.sideTop : 8
        // Something is not shown whole: a message cut short or errors only counted.
        readonly property bool cut: {
            void notices.rowsSeen // rows made again keep no dependency of this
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
                    readonly property int errorId: index < notices.errors.length ? notices.errors[index].id : -1
                    readonly property string text: modelData
                    readonly property int rows: notices.oneLine && !notices.placeTwoRows ? 1 : 2
                    readonly property var lines: modelData.split("\n")
                    readonly property bool several: lines.length > 1
                    // The archive the last line names, kept whole while the words around it are cut.
                    readonly property var parts: notices.splitPlace(lines[lines.length - 1])
                    readonly property bool placed: parts !== null
                    // An archive's place wider than a row goes on from the first row, right of
                    // the words before it, onto the second.
                    readonly property bool placeWide: placed && rows > 1 && placeRow.placeImplicitWidth > width
                    readonly property bool truncated: placeWide ? lines.length > 2 || placeRow.truncated
                                                    : several ? lines.length > rows
                                                                || (firstRow.visible && firstRow.truncated)
                                                                || (lastRow.visible && lastRow.truncated)
                                                                || (placeRow.visible && placeRow.truncated)
                                                          : placed ? (firstRow.visible && firstRow.truncated) || placeRow.truncated
                                                                   : wrapped.truncated
                    onTruncatedChanged: notices.readingMayChange()
                    onWidthChanged: notices.readingMayChange()
                    Component.onCompleted: notices.readingMayChange()
                    width: errorColumn.width - (moreInline.visible ? moreInline.implicitWidth + 8 : 0)
                    Text {
                        id: wrapped
                        visible: !errorEntry.several && !errorEntry.placed
                        width: errorEntry.width
                        text: visible ? errorEntry.modelData : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        maximumLineCount: errorEntry.rows
                        elide: Text.ElideRight
                    }
                    // Several lines: the first. One line naming an archive: the words before it.
                    Text {
                        id: firstRow
                        objectName: "errorRow_" + errorEntry.index + "_0"
                        visible: !errorEntry.placeWide
                                 && (errorEntry.several ? !(errorEntry.placed && errorEntry.rows === 1)
                                                        : errorEntry.placed && errorEntry.rows > 1)
                        width: errorEntry.width
                        text: !visible ? "" : errorEntry.several ? errorEntry.lines[0] : errorEntry.parts.lead
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                    Text {
                        id: lastRow
                        objectName: "errorRow_" + errorEntry.index + "_1"
                        visible: errorEntry.several && !errorEntry.placed && errorEntry.rows > 1
                        width: errorEntry.width
                        text: visible ? errorEntry.lines[errorEntry.lines.length - 1] : ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 13
                        elide: Text.ElideMiddle
                    }
                    // The row with the archive: whole, the words around it cut first.
                    NoticePlaceRow {
                        id: placeRow
                        objectName: "errorPlace_" + errorEntry.index
                        visible: errorEntry.placed
                        width: errorEntry.width
                        lead: !visible ? ""
                              : errorEntry.rows === 1 || errorEntry.placeWide
                                ? (errorEntry.several ? (errorEntry.lines[0] + " " + errorEntry.parts.lead).trim()
                                                      : errorEntry.parts.lead)
                              : errorEntry.several ? errorEntry.parts.lead : ""
                        place: visible ? errorEntry.parts.place : ""
                        tail: visible ? errorEntry.parts.tail : ""
                        twoRows: errorEntry.placeWide
                        // The first error's second row lies below the marks (and the count on one
                        // line): it reaches the box's right padding.
                        secondRowWidth: width + (errorEntry.index === 0 ? errorBox.marks + 4 : 0)
                                        + (moreInline.visible ? moreInline.implicitWidth + 8 : 0)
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
            // Beside the first row.
            y: errorColumn.y + Math.round((placeMetrics.height - height) / 2)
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
            visible: errorBox.cut
            text: "\u25BE"
            color: Theme.text
            font.pixelSize: 12
        }
        Text {
            id: closeMark
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.rightMargin: 8
            anchors.topMargin: notices.oneLine ? errorColumn.y + Math.round((placeMetrics.height - height) / 2) : 7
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
    NoticeList {
        id: errorList
        notices: notices
        listTop: statusBox.visible ? statusBox.y + statusBox.height + 6 : 8
    }

    // --- the status line ---
    Rectangle {
        id: statusBox
        objectName: "statusToast"
        visible: notices.statusText.length > 0
        color: notices.statusColor
        radius: 8
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.statusBand !== null ? notices.statusBand.width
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
           : notices.statusBand !== null
             ? notices.statusBand.x + Math.round((notices.statusBand.width - width) / 2)
           : notices.both ? errorBox.x + errorBox.width + 8
           : notices.placement.bandX + Math.round((notices.bandWidth - width) / 2)
        y: notices.besideDialog ? (errorBox.visible ? errorBox.y + errorBox.height + 6 : notices.placement.sideTop) : 8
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
