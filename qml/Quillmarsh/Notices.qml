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
// Messages the backend names with their operation are replaced by that operation's outcome: a
// success takes the operation's earlier errors away, a failure its earlier progress and failures.
// Both boxes sit in a band at the top of the window; when an open dialog reaches up into that
// band (further than its own title row), they move to the free strip beside the dialog or, when
// there is none, shrink to one line each above the dialog's controls.
Item {
    id: notices

    // True while the backend does anything a progress line can describe.
    property bool working: false
    // How many errors are shown before the rest are only counted.
    property int shownErrors: 2
    // The part of a dialog's top a message may lie over: its title row.
    property int dialogHeader: 52
    // The top band's width, centred: clear of the version button and its badge at the top-left.
    property real topBandWidth: Math.min(720, Math.max(320, width - 560))

    // Errors still shown, oldest first: {text, until, op, ends}; `until` in ms since the epoch
    // (Infinity = until put away), `op` the operation the backend named ("" = none), `ends`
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
    function addError(message, timeout) {
        var text = dropStaleLines(String(message))
        if (text.trim().length === 0)
            return
        var until = timeout > 0 ? Date.now() + timeout : Infinity
        var list = errors.slice()
        var found = false
        for (var j = 0; j < list.length; ++j) {
            if (list[j].text === text) {
                // The same message again is shown once, as long as its latest time-out.
                list[j] = Object.assign({}, list[j], { until: Math.max(list[j].until, until) })
                found = true
                break
            }
        }
        if (!found)
            list.push({ text: text, until: until, op: "", ends: false })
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
        if (errorCount > 0)
            expanded = true
    }
    function collapse() {
        expanded = false
        dropExpired()
    }
    function dropExpired() {
        if (expanded)
            return
        var now = Date.now()
        errors = errors.filter(function (e) { return e.until > now })
        scheduleExpiry()
    }
    function scheduleExpiry() {
        expiry.stop()
        if (expanded)
            return
        var next = Infinity
        for (var i = 0; i < errors.length; ++i)
            next = Math.min(next, errors[i].until)
        if (next === Infinity)
            return
        expiry.interval = Math.max(1, next - Date.now())
        expiry.start()
    }
    onExpandedChanged: scheduleExpiry()
    Timer {
        id: expiry
        objectName: "errorTimer"
        onTriggered: notices.dropExpired()
    }

    // --- operations ---
    // `text`, already shown, belongs to `op`. An error that holds it as one of its lines (the
    // start-up notices come as one message) gives that line up to an error of its own.
    function nameMessage(op, text) {
        if (statusText === text) {
            if (statusOp === "")
                statusOp = op
            return
        }
        var list = errors.slice()
        for (var i = list.length - 1; i >= 0; --i) {
            if (list[i].text === text) {
                if (list[i].op === "")
                    list[i] = Object.assign({}, list[i], { op: op })
                errors = list
                return
            }
        }
        for (i = list.length - 1; i >= 0; --i) {
            var lines = list[i].text.split("\n")
            var at = lines.indexOf(text)
            if (at < 0 || lines.length < 2)
                continue
            lines.splice(at, 1)
            var rest = Object.assign({}, list[i], { text: lines.join("\n") })
            list.splice(i, 1, rest, { text: text, until: list[i].until, op: op, ends: false })
            errors = list
            return
        }
        // Not shown yet (a start-up notice of an operation that ended before the notices came):
        // once its operation has ended, the line is left out when it comes.
        var waiting = namedEarly.slice(-19)
        waiting.push({ op: op, text: text, ended: false })
        namedEarly = waiting
    }
    // Texts named before they were shown: {op, text, ended}.
    property var namedEarly: []
    function dropStaleLines(message) {
        if (namedEarly.length === 0)
            return message
        var stale = namedEarly.filter(function (n) { return n.ended }).map(function (n) { return n.text })
        if (stale.length === 0)
            return message
        namedEarly = namedEarly.filter(function (n) { return !n.ended || message.split("\n").indexOf(n.text) < 0 })
        return message.split("\n").filter(function (line) { return stale.indexOf(line) < 0 }).join("\n")
    }
    // `text` (shown just now, or empty) tells how `op` ended: its earlier progress goes; a
    // success takes all its errors away, a failure the failures of its earlier attempts (the
    // errors on the way that say why it failed stay beside it).
    function endOperation(op, text) {
        if (text.length > 0)
            nameMessage(op, text)
        namedEarly = namedEarly.filter(function (n) { return n.text !== text })
                               .map(function (n) { return n.op === op ? Object.assign({}, n, { ended: true }) : n })
        if (statusOp === op && statusText !== text)
            clearStatus()
        var failed = false
        for (var i = 0; i < errors.length; ++i)
            failed = failed || (errors[i].op === op && errors[i].text === text)
        errors = errors.filter(function (e) {
            return e.op !== op || (e.text === text ? true : failed && !e.ends)
        }).map(function (e) {
            return e.op === op && e.text === text ? Object.assign({}, e, { ends: true }) : e
        })
        if (errors.length === 0)
            expanded = false
        scheduleExpiry()
    }
    function operationMessage(op, text, ends) {
        if (ends)
            endOperation(String(op), String(text))
        else
            nameMessage(String(op), String(text))
    }

    // --- the status line ---
    // `timeout` 0 means: until the running work ends (or, with no work running, the usual 4 s).
    function showStatus(text, color, timeout) {
        statusText = String(text)
        statusColor = color
        statusOp = ""
        statusTimer.stop()
        if (timeout === undefined)
            timeout = 4000
        statusFollowsWork = timeout <= 0 && working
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

    // --- where they go ---
    // The rectangles of the open popups in the overlay (a modal dialog's dimmer fills the whole
    // window and is left out). Re-read whenever the messages or the overlay's children change.
    property var dialogRects: []
    function readDialogs() {
        var overlay = Overlay.overlay
        var rects = []
        if (overlay) {
            var kids = overlay.children
            for (var i = 0; i < kids.length; ++i) {
                var k = kids[i]
                if (!k || k === notices || k === notices.parent || !k.visible || k.opacity <= 0 || k.width <= 0 || k.height <= 0)
                    continue
                if (k.width >= overlay.width && k.height >= overlay.height)
                    continue
                rects.push(Qt.rect(k.x, k.y, k.width, k.height))
            }
        }
        var key = rects.map(function (r) { return [r.x, r.y, r.width, r.height].join(",") }).join(";")
        if (key !== dialogKey) {
            dialogKey = key
            dialogRects = rects
        }
    }
    property string dialogKey: ""
    // The lowest point the boxes reach in the top band (two errors of two lines each and the
    // count of the others); a dialog whose controls begin above it would be covered.
    property int topReach: 112
    // Where the controls of the open dialogs begin below the top band: a dialog's title row may
    // be covered, a small popup (a drop-down list) not at all.
    readonly property real topRoom: {
        var limit = height
        var bandLeft = 24, bandRight = width - 24
        for (var i = 0; i < dialogRects.length; ++i) {
            var r = dialogRects[i]
            if (r.x >= bandRight || r.x + r.width <= bandLeft)
                continue
            limit = Math.min(limit, r.y + (r.height > 2 * dialogHeader ? dialogHeader : 0))
        }
        return limit
    }
    readonly property real sideWidth: {
        var left = width
        for (var i = 0; i < dialogRects.length; ++i)
            left = Math.min(left, dialogRects[i].x)
        return left - 24
    }
    // "top": the full band; "side": the strip left of the dialogs; "line": one line each in the
    // band, above the dialog's controls.
    readonly property string placement: topRoom >= topReach ? "top"
                                        : sideWidth >= 200 ? "side"
                                        : topRoom >= 8 + lineBoxHeight + 2 ? "line"
                                        : sideWidth >= 120 ? "side" : "line"
    readonly property bool besideDialog: placement === "side"
    readonly property bool oneLine: placement === "line"
    // On one line the band may be as wide as the dialog's title row below it: the version
    // button at the top-left lies under the dialog then.
    readonly property real bandWidth: oneLine ? Math.min(760, width - 48) : topBandWidth
    // A box of one 13 px line.
    readonly property int lineBoxHeight: 34
    // Popups open and close without telling this item: while a message shows, the open dialogs
    // are looked at before every frame (a few items), so no frame shows a message over one.
    readonly property bool showing: errorCount > 0 || statusText.length > 0
    onShowingChanged: readDialogs()
    Connections {
        target: notices.Window.window
        enabled: notices.showing
        function onAfterAnimating() { notices.readDialogs() }
    }
    Connections {
        target: notices.Overlay.overlay
        function onChildrenChanged() { notices.readDialogs() }
    }

    readonly property bool both: errorBox.visible && statusBox.visible
    readonly property int visibleErrors: oneLine ? 1 : shownErrors

    // --- the error box: the first errors, cut short; a click opens them all ---
    Rectangle {
        id: errorBox
        objectName: "errorToast"
        visible: notices.errorCount > 0 && !notices.expanded
        color: Theme.toastError
        radius: 8
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.both ? Math.round(notices.bandWidth * 0.6) : notices.bandWidth
        // Room on the right for the open and close marks.
        readonly property int marks: 44
        width: Math.min(maxWidth, errorColumn.naturalWidth + 20 + marks)
        height: notices.oneLine ? notices.lineBoxHeight : errorColumn.height + 16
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
                Text {
                    objectName: "errorLine_" + index
                    width: errorColumn.width - (moreInline.visible ? moreInline.implicitWidth + 8 : 0)
                    text: modelData
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    maximumLineCount: notices.oneLine ? 1 : 2
                    elide: Text.ElideRight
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
        visible: notices.expanded && notices.errorCount > 0
        color: Theme.toastError
        radius: 8
        width: Math.min(720, notices.width - 48)
        // Under the status line, which keeps its place, and up to a cap that leaves the
        // progress panels at the bottom in sight.
        y: statusBox.visible ? statusBox.y + statusBox.height + 6 : 8
        readonly property real cap: Math.max(120, notices.height - y - 112)
        height: Math.min(cap, listHeader.height + listView.contentHeight + 16)
        x: Math.round((notices.width - width) / 2)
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
            height: errorList.height - y - 8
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
        width: Math.min(maxWidth, statusLine.implicitWidth + 24)
        height: notices.oneLine ? notices.lineBoxHeight : statusLine.height + 16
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
            // Decided by the unwrapped width, not by lineCount: lineCount follows the layout the
            // alignment itself changes, a binding loop at some widths.
            horizontalAlignment: implicitWidth > width ? Text.AlignLeft : Text.AlignHCenter
        }
    }
}
