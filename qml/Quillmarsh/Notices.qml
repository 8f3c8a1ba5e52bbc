import QtQuick
import QtQuick.Controls
import Quillmarsh

// The window's messages, drawn above every dialog. Two separate boxes:
// - the error box keeps every error for its own time-out (or until it is clicked away), so a
//   success or a progress line that follows in the same turn never hides it; the first errors
//   are shown, the rest are counted;
// - the status line shows the latest success, information or progress text; a progress line
//   of work that is still running stays until that work ends and goes with it.
// Both sit in a band at the top of the window; when an open dialog reaches up into that band
// (further than its own title row), they move to the free strip beside the dialog, so they
// never lie over a dialog's controls.
Item {
    id: notices

    // True while the backend does anything a progress line can describe.
    property bool working: false
    // How many errors are shown before the rest are only counted.
    property int shownErrors: 2
    // The part of a dialog's top a message may lie over: its title row.
    property int dialogHeader: 52
    // The top band's width, centred: clear of the version button and its badge at the top-left.
    property real topBandWidth: Math.min(720, Math.max(400, width - 560))

    // Errors still shown: {text, until} with `until` in ms since the epoch (Infinity = until dismissed).
    property var errors: []
    readonly property int errorCount: errors.length
    readonly property string errorText: errors.map(function (e) { return e.text }).join("\n")

    property string statusText: ""
    property color statusColor: Theme.toastProgress
    // A progress line without time-out: it lasts as long as the work it describes.
    property bool statusFollowsWork: false

    // --- errors ---
    function addError(message, timeout) {
        var until = timeout > 0 ? Date.now() + timeout : Infinity
        var list = errors.slice()
        var lines = String(message).split("\n")
        for (var i = 0; i < lines.length; ++i) {
            var line = lines[i]
            if (line.trim().length === 0)
                continue
            var found = false
            for (var j = 0; j < list.length; ++j) {
                if (list[j].text === line) {
                    // The same message again is shown once, as long as its latest time-out.
                    list[j] = { text: line, until: Math.max(list[j].until, until) }
                    found = true
                    break
                }
            }
            if (!found)
                list.push({ text: line, until: until })
        }
        errors = list
        scheduleExpiry()
    }
    function dismissErrors() {
        errors = []
        expiry.stop()
    }
    function dropExpired() {
        var now = Date.now()
        errors = errors.filter(function (e) { return e.until > now })
        scheduleExpiry()
    }
    function scheduleExpiry() {
        expiry.stop()
        var next = Infinity
        for (var i = 0; i < errors.length; ++i)
            next = Math.min(next, errors[i].until)
        if (next === Infinity)
            return
        expiry.interval = Math.max(1, next - Date.now())
        expiry.start()
    }
    Timer {
        id: expiry
        objectName: "errorTimer"
        onTriggered: notices.dropExpired()
    }

    // --- the status line ---
    // `timeout` 0 means: until the running work ends (or, with no work running, the usual 4 s).
    function showStatus(text, color, timeout) {
        statusText = String(text)
        statusColor = color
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
    // count of the others); a dialog whose title row ends above it would be covered below it.
    property int topReach: 112
    readonly property bool besideDialog: {
        var left = width
        var tight = false
        for (var i = 0; i < dialogRects.length; ++i) {
            var r = dialogRects[i]
            left = Math.min(left, r.x)
            if (r.y + dialogHeader < topReach)
                tight = true
        }
        return tight && left - 24 >= 200
    }
    readonly property real sideWidth: {
        var left = width
        for (var i = 0; i < dialogRects.length; ++i)
            left = Math.min(left, dialogRects[i].x)
        return left - 24
    }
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

    // --- the error box ---
    Rectangle {
        id: errorBox
        objectName: "errorToast"
        visible: notices.errorCount > 0
        color: Theme.toastError
        radius: 8
        readonly property real maxWidth: notices.besideDialog ? notices.sideWidth
                                         : notices.both ? Math.round(notices.topBandWidth * 0.6) : notices.topBandWidth
        width: Math.min(maxWidth, errorColumn.naturalWidth + 20 + 24)
        height: errorColumn.height + 16
        x: notices.besideDialog ? 12
           : notices.both ? Math.round((notices.width - width - 8 - statusBox.width) / 2)
           : Math.round((notices.width - width) / 2)
        y: 8

        Column {
            id: errorColumn
            x: 10
            y: 8
            width: errorBox.width - 20 - 24
            spacing: 4
            readonly property real naturalWidth: Math.max(measure.implicitWidth, moreText.visible ? moreText.implicitWidth : 0)
            // The widest of the shown errors, unwrapped.
            Text {
                id: measure
                visible: false
                text: notices.errors.slice(0, notices.shownErrors).map(function (e) { return e.text }).join("\n")
                textFormat: Text.PlainText
                font.pixelSize: 13
            }
            Repeater {
                id: errorLines
                model: notices.errors.slice(0, notices.shownErrors)
                Text {
                    objectName: "errorLine_" + index
                    width: errorColumn.width
                    text: modelData.text
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            Text {
                id: moreText
                objectName: "errorMore"
                width: errorColumn.width
                visible: notices.errorCount > notices.shownErrors
                text: Theme.fill(Loc.t.app.status.moreErrors, [notices.errorCount - notices.shownErrors])
                textFormat: Text.PlainText
                color: Theme.text
                opacity: 0.8
                font.pixelSize: 12
                font.italic: true
                elide: Text.ElideRight
            }
        }
        // A click anywhere on the box puts the errors away.
        MouseArea {
            objectName: "errorDismiss"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: notices.dismissErrors()
            Text {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: 8
                anchors.topMargin: 7
                text: "✕"
                color: Theme.text
                opacity: parent.containsMouse ? 1.0 : 0.6
                font.pixelSize: 12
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
                                         : notices.both ? notices.topBandWidth - errorBox.width - 8 : notices.topBandWidth
        width: Math.min(maxWidth, statusLine.implicitWidth + 24)
        height: statusLine.height + 16
        x: notices.besideDialog ? 12
           : notices.both ? errorBox.x + errorBox.width + 8
           : Math.round((notices.width - width) / 2)
        y: notices.besideDialog && errorBox.visible ? errorBox.y + errorBox.height + 6 : 8
        Text {
            id: statusLine
            objectName: "statusText"
            x: 12
            y: 8
            width: statusBox.width - 24
            text: notices.statusText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            horizontalAlignment: lineCount > 1 ? Text.AlignLeft : Text.AlignHCenter
        }
    }
}
