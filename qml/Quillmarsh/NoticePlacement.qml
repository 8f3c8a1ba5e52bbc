import QtQuick
import QtQuick.Controls
import Quillmarsh

// Where the window's messages and progress panels go, so that none lies over a control of an
// open dialog. It fills the layer they are drawn in and looks at the popups of the window's
// overlay.
// - Messages: a band at the top of the window; when an open dialog reaches up into that band
//   (further than its own title row, or its title lies there), the free strip beside the dialog
//   or, when there is none, one line each above the dialog's controls, over its title row
//   beside its title (a message never hides what dialog it lies over).
// - Progress panels: their corner at the bottom-left; when a control of an open dialog lies
//   there, the strip left of the dialogs (the panel narrower when it must), else the first
//   place along the bottom edge where a compact panel lies over no control.
Item {
    id: placement

    // True while a message or a panel shows: only then are the dialogs looked at.
    property bool active: false
    // The part of a dialog's top a message may lie over: its title row.
    property int dialogHeader: 52
    // The lowest point the message boxes reach in the top band (two errors of two lines each and
    // the count of the others); a dialog whose controls begin above it would be covered.
    property int topReach: 112
    // What of the window no message box and no open error list lies over (the window's own
    // version button and its badge, which say something too); an empty rectangle when nothing.
    property rect keepClear: Qt.rect(0, 0, 0, 0)
    // It is drawn: no open dialog lies over (nearly) all of it.
    readonly property bool keepClearShown: {
        var k = keepClear
        if (k.width <= 0 || k.height <= 0)
            return false
        for (var i = 0; i < dialogRects.length; ++i) {
            var r = dialogRects[i]
            if (r.x <= k.x + 4 && r.x + r.width >= k.x + k.width - 4 && r.y <= k.y + 4 && r.y + r.height >= k.y + k.height - 4)
                return false
        }
        return true
    }
    // A message box of one 13 px line.
    readonly property int lineBoxHeight: 34
    // The top band's width, centred: clear of the version button and its badge at the top-left.
    readonly property real topBandWidth: Math.min(720, Math.max(320, width - 560))

    // A progress panel at its full size, and the height of its compact form.
    readonly property int panelWidth: 320
    readonly property int panelHeight: 72 + panelExtraHeight
    readonly property int compactPanelHeight: 52
    // A line a full-size panel adds below its detail line (its counts, beside which the file's
    // name has no room), set by the window.
    property int panelExtraHeight: 0

    // --- what is open ---
    // The rectangles of the open popups in the overlay (a modal dialog's dimmer fills the whole
    // window and is left out), those of every control in them and those of the texts in their
    // title rows (as far as they are drawn), in this item's coordinates.
    property var dialogRects: []
    property var controlRects: []
    property var titleRects: []
    property string dialogKey: ""

    function openPopups() {
        var overlay = Overlay.overlay
        var found = []
        if (!overlay)
            return found
        var kids = overlay.children
        for (var i = 0; i < kids.length; ++i) {
            var k = kids[i]
            if (!k || !k.visible || k.opacity <= 0 || k.width <= 0 || k.height <= 0)
                continue
            if (k.width >= overlay.width && k.height >= overlay.height)
                continue
            found.push(k)
        }
        return found
    }
    // Re-reads the dialogs; their controls too when a dialog opened, closed, moved or changed
    // size, or when `always`.
    function readDialogs(always) {
        var popups = openPopups()
        var rects = []
        for (var i = 0; i < popups.length; ++i) {
            var p = popups[i].mapToItem(placement, 0, 0)
            rects.push(Qt.rect(p.x, p.y, popups[i].width, popups[i].height))
        }
        var key = rects.map(function (r) { return [r.x, r.y, r.width, r.height].join(",") }).join(";")
                  + "/" + width + "x" + height
        if (key === dialogKey && !always)
            return
        if (key !== dialogKey) {
            dialogKey = key
            dialogRects = rects
        }
        readControls(popups)
    }

    // What a user can press or type in: buttons, press areas, text fields, lists and other
    // scrolled views, drop-down boxes, scroll bars and web pages. What lies inside such an item
    // is covered by its rectangle, so the search does not go into it.
    function isControl(item) {
        return ("pressAndHoldInterval" in item)                        // MouseArea
               || ("autoRepeat" in item && "checkable" in item)       // buttons, check boxes
               || ("selectByMouse" in item)                            // text fields and areas
               || ("flickableDirection" in item)                       // lists, scrolled views
               || ("displayText" in item && "currentIndex" in item)   // drop-down boxes
               || ("policy" in item && "position" in item && "snapMode" in item) // scroll bars
               || ("loadProgress" in item)                             // web pages
    }
    // A text (a Label or a Text) and the part of it drawn, in this item's coordinates.
    function drawnText(item) {
        if (!("contentWidth" in item) || !("effectiveHorizontalAlignment" in item)
                || typeof item.text !== "string" || item.text.length === 0 || item.width <= 0)
            return null
        var w = Math.min(item.width, item.contentWidth), h = Math.min(item.height, item.contentHeight)
        var a = item.effectiveHorizontalAlignment
        var dx = a === Text.AlignHCenter ? (item.width - w) / 2 : a === Text.AlignRight ? item.width - w : 0
        var v = item.verticalAlignment
        var dy = v === Text.AlignVCenter ? (item.height - h) / 2 : v === Text.AlignBottom ? item.height - h : 0
        var p = item.mapToItem(placement, dx, dy)
        return Qt.rect(p.x, p.y, w, h)
    }
    function readControls(popups) {
        var rects = []
        var titles = []
        var queue = popups.map(function (p) { return { item: p, top: p.mapToItem(placement, 0, 0).y } })
        while (queue.length > 0) {
            var next = queue.shift()
            var item = next.item
            if (!item || !item.visible || item.opacity <= 0)
                continue
            if (isControl(item)) {
                // A disabled one too: it is drawn, and may be enabled again while the panel shows.
                if (item.width > 0 && item.height > 0) {
                    var p = item.mapToItem(placement, 0, 0)
                    rects.push(Qt.rect(p.x, p.y, item.width, item.height))
                }
                continue
            }
            // A text in the title row: what the dialog is.
            var title = drawnText(item)
            if (title && title.height > 0 && title.y < next.top + dialogHeader)
                titles.push(title)
            var kids = item.children
            for (var i = 0; i < kids.length; ++i)
                queue.push({ item: kids[i], top: next.top })
        }
        var key = rects.map(function (r) { return [r.x, r.y, r.width, r.height].join(",") }).join(";")
        if (key !== controlKey) {
            controlKey = key
            controlRects = rects
        }
        var tkey = titles.map(function (r) { return [r.x, r.y, r.width, r.height].join(",") }).join(";")
        if (tkey !== titleKey) {
            titleKey = tkey
            titleRects = titles
        }
    }
    property string controlKey: ""
    property string titleKey: ""

    // Popups open and close without telling this item: while something shows, the open dialogs
    // are looked at before every frame (a few items), and what lies in them a few times a
    // second (a dialog's content may change without the dialog).
    onActiveChanged: if (active) readDialogs(true)
    onWidthChanged: if (active) readDialogs(true)
    onHeightChanged: if (active) readDialogs(true)
    Connections {
        target: placement.Window.window
        enabled: placement.active
        function onAfterAnimating() { placement.readDialogs(false) }
    }
    Connections {
        target: placement.Overlay.overlay
        function onChildrenChanged() { placement.readDialogs(true) }
    }
    Timer {
        interval: 300
        repeat: true
        running: placement.active && placement.dialogRects.length > 0
        onTriggered: placement.readDialogs(true)
    }

    // --- the messages ---
    // How far down a band from x to x + w reaches before the open dialogs: a dialog's title row
    // may be covered, but not its title nor a control in it, and a small popup (a drop-down
    // list) not at all.
    function roomFor(x, w) {
        var limit = height
        var bandLeft = 24, bandRight = width - 24
        for (var i = 0; i < dialogRects.length; ++i) {
            var r = dialogRects[i]
            if (r.x >= bandRight || r.x + r.width <= bandLeft)
                continue
            limit = Math.min(limit, r.y + (r.height > 2 * dialogHeader ? dialogHeader : 0))
        }
        // A title 2 px apart; a control may begin where the boxes end (at the title row's foot).
        var marked = controlRects.map(function (r) { return [r, 0] })
                     .concat(titleRects.map(function (r) { return [r, 2] }))
        for (var j = 0; j < marked.length; ++j) {
            var t = marked[j][0]
            if (t.x < x + w + 16 && t.x + t.width + 16 > x)
                limit = Math.min(limit, t.y - marked[j][1])
        }
        return limit
    }
    // The top band: centred; where a dialog's title lies in it, the widest stretch beside the
    // title (clear of `keepClear`) that is as high as the boxes reach and as wide as the
    // narrowest band: {x, width, room}.
    readonly property var topBand: {
        var w = topBandWidth
        var centred = { x: Math.round((width - w) / 2), width: w, room: 0 }
        centred.room = roomFor(centred.x, centred.width)
        if (centred.room >= topReach)
            return centred
        var leftmost = keepClear.width > 0 ? Math.max(24, keepClear.x + keepClear.width + 12) : 24
        var best = centred
        for (var i = 0; i < titleRects.length; ++i) {
            var t = titleRects[i]
            var stretches = [[leftmost, t.x - 16], [t.x + t.width + 16, width - 24]]
            for (var k = 0; k < 2; ++k) {
                var sw = Math.min(720, stretches[k][1] - stretches[k][0])
                if (sw < 320 || (best !== centred && sw <= best.width))
                    continue
                var band = { x: stretches[k][0] + Math.round((stretches[k][1] - stretches[k][0] - sw) / 2),
                             width: sw, room: 0 }
                band.room = roomFor(band.x, band.width)
                if (band.room >= topReach)
                    best = band
            }
        }
        return best
    }
    readonly property real topRoom: topBand.room
    // The widest stretch of the top line (one message box high) that lies over no dialog below
    // its title row, no title and no control: {x, width}, at most as wide as a line box gets and
    // centred in the stretch; `other` the next widest ({x, width}, beside a dialog's title).
    readonly property var lineBand: {
        var top = 8, bottom = 8 + lineBoxHeight + 2
        var blocks = []
        for (var i = 0; i < dialogRects.length; ++i) {
            var r = dialogRects[i]
            var bodyTop = r.y + (r.height > 2 * dialogHeader ? dialogHeader : 0)
            if (bodyTop < bottom && r.y + r.height > top)
                blocks.push([r.x, r.x + r.width])
        }
        // A title keeps a little more room, so that it does not read as the message's; so do the
        // window's version button and its badge where no dialog lies over them.
        var marked = controlRects.map(function (r) { return [r, 8] })
                     .concat(titleRects.map(function (r) { return [r, 16] }))
        if (keepClearShown)
            marked.push([keepClear, 12])
        for (var j = 0; j < marked.length; ++j) {
            var c = marked[j][0], gap = marked[j][1]
            if (c.y < bottom + 2 && c.y + c.height + 2 > top)
                blocks.push([c.x - gap, c.x + c.width + gap])
        }
        blocks.sort(function (a, b) { return a[0] - b[0] })
        var best = { x: 24, width: 0 }, next = { x: 24, width: 0 }
        var from = 24, right = width - 24
        for (var k = 0; k <= blocks.length; ++k) {
            var to = k < blocks.length ? Math.min(blocks[k][0], right) : right
            if (to - from > best.width) {
                next = best
                best = { x: from, width: to - from }
            } else if (to - from > next.width) {
                next = { x: from, width: to - from }
            }
            if (k < blocks.length)
                from = Math.max(from, blocks[k][1])
        }
        var w = Math.min(760, best.width)
        var v = Math.min(760, next.width)
        return { x: best.x + Math.round((best.width - w) / 2), width: Math.max(0, w),
                 other: { x: next.x + Math.round((next.width - v) / 2), width: Math.max(0, v) } }
    }
    // How far down the line band's stretch is free (the dialog's title row below a title beside
    // it): an error box that names the place of an archive takes two rows where they fit.
    readonly property real lineRoom: roomFor(lineBand.x, lineBand.width)
    // On one line, the status line takes a stretch of its own where there is one wide enough
    // (the other side of a dialog's title): {x, width}, or null.
    readonly property var statusBand: oneLine && lineBand.other.width >= lineMinWidth ? lineBand.other : null
    // The free strip left of the open dialogs.
    readonly property real leftOfDialogs: {
        var left = width
        for (var i = 0; i < dialogRects.length; ++i)
            left = Math.min(left, dialogRects[i].x)
        return left
    }
    readonly property real sideWidth: leftOfDialogs - 24
    // The top of the boxes in that strip: below the version button and its badge where they show.
    readonly property real sideTop: keepClearShown && keepClear.x < leftOfDialogs
                                    ? keepClear.y + keepClear.height + 6 : 8
    // "top": the full band; "side": the strip left of the dialogs; "line": one line each in the
    // band, above the dialog's controls and beside its title.
    readonly property int lineMinWidth: 200
    readonly property string messages: topRoom >= topReach ? "top"
                                       : sideWidth >= 200 ? "side"
                                       : lineBand.width >= lineMinWidth ? "line"
                                       : sideWidth >= 120 ? "side" : "line"
    readonly property bool besideDialog: messages === "side"
    readonly property bool oneLine: messages === "line"
    // On one line the band may be as wide as the dialog's title row below it: the version
    // button at the top-left lies under the dialog then.
    readonly property real bandWidth: oneLine ? lineBand.width : topBand.width
    // The band's left edge.
    readonly property real bandX: oneLine ? lineBand.x : topBand.x

    // --- the whole error list, opened from the error box ---
    // Below `top` (the status line's bottom, or the window's top margin), `natural` px high at
    // most, and high enough to show its longest error whole (`needs`: {centred, side}, the
    // height that takes at the list's width in the middle and beside the dialogs): centred, as
    // high as the window allows above the progress panels (lower down when the longest error
    // needs it), while no dialog control lies there; else the band from `top` down to the first
    // control below it when that is high enough; else the wider strip beside the dialogs; else
    // centred over the dialog, since the user asked to read it: {x, y, width, height, covers},
    // `covers` true in that last case. A strip narrower than a progress panel would break its
    // messages into short lines (a path into pieces): the list does not go there.
    readonly property int listMinHeight: 90
    readonly property int listMinWidth: panelWidth
    readonly property real listWidth: Math.min(720, width - 48)
    // The wider strip beside the open dialogs (0 when too narrow for the list).
    readonly property real sideListWidth: {
        var side = Math.max(leftOfDialogs - 24, width - rightOfDialogs - 24)
        return dialogRects.length > 0 && side >= listMinWidth ? side : 0
    }
    // The first line from `top` down where a list from x to x + w lies below `keepClear`.
    function clearTop(x, w, top) {
        var k = keepClear
        if (k.width <= 0 || k.height <= 0 || k.x >= x + w || k.x + k.width <= x || k.y + k.height <= top)
            return top
        return Math.max(top, k.y + k.height + 6)
    }
    function listSpot(top, natural, needs) {
        var w = listWidth
        var x = Math.round((width - w) / 2)
        var bandTop = top
        top = clearTop(x, w, bandTop)
        var n = needs || { centred: 0, side: 0, centredAll: 0, sideAll: 0 }
        // Judged on what was measured for each width, never on the list's layout of the moment
        // (which follows the place chosen).
        var needCentred = Math.min(n.centredAll, Math.max(listMinHeight, n.centred))
        var centred = { x: x, y: top, width: w, covers: false,
                        height: Math.min(natural, height - top - 8, Math.max(120, height - top - 112, n.centred)) }
        if (clear(centred))
            return centred
        var room = roomBelow(x, w, top)
        if (room >= needCentred)
            return { x: x, y: top, width: w, height: Math.min(natural, room), covers: false }
        if (sideListWidth > 0) {
            var sw = sideListWidth
            var sx = leftOfDialogs - 24 >= sw ? 12 : rightOfDialogs + 12
            var sideTop = clearTop(sx, sw, bandTop)
            var needSide = Math.min(n.sideAll, Math.max(listMinHeight, n.side))
            var sideRoom = Math.min(Math.max(needSide, height - sideTop - 112), roomBelow(sx, sw, sideTop))
            if (sideRoom >= needSide)
                return { x: sx, y: sideTop, width: sw, height: Math.min(natural, sideRoom), covers: false }
        }
        centred.height = Math.min(natural, Math.max(120, height - top - 8))
        centred.covers = true
        return centred
    }
    // How far down from `top` a column from x to x + w reaches before a dialog control or title
    // (2 px apart), at most to 8 px above the window's bottom.
    function roomBelow(x, w, top) {
        var limit = height - 8
        var marked = controlRects.concat(titleRects)
        for (var i = 0; i < marked.length; ++i) {
            var c = marked[i]
            if (c.x >= x + w + 2 || c.x + c.width + 2 <= x || c.y + c.height + 2 <= top)
                continue
            limit = Math.min(limit, c.y - 2)
        }
        return limit - top
    }
    // The right edge of the open dialogs (0 when none).
    readonly property real rightOfDialogs: {
        var right = 0
        for (var i = 0; i < dialogRects.length; ++i)
            right = Math.max(right, dialogRects[i].x + dialogRects[i].width)
        return right
    }

    // --- the progress panels ---
    // A rectangle {x, y, width, height} lies over none of the dialogs' controls and titles (2 px
    // apart).
    function clear(r) {
        var marked = controlRects.concat(titleRects)
        for (var i = 0; i < marked.length; ++i) {
            var c = marked[i]
            if (r.x < c.x + c.width + 2 && c.x < r.x + r.width + 2
                && r.y < c.y + c.height + 2 && c.y < r.y + r.height + 2)
                return false
        }
        return true
    }
    // {x, y, width, compact}: the place of both progress panels (the switch panel lies above the
    // download panel there).
    readonly property var panelSpot: {
        var corner = { x: 24, y: height - 24 - panelHeight, width: panelWidth, height: panelHeight, compact: false }
        if (clear(corner))
            return corner
        // The strip left of the dialogs, at its bottom.
        var stripWidth = Math.min(panelWidth, leftOfDialogs - 24)
        if (stripWidth >= 150) {
            var strip = { x: 12, y: height - 12 - panelHeight, width: stripWidth, height: panelHeight, compact: false }
            if (clear(strip))
                return strip
        }
        // Along the bottom edge, compact, as wide as the first free place allows (wider than the
        // step it was found at, where the place goes on: a long title needs every pixel).
        var widths = [panelWidth, 260, 200, 150]
        for (var w = 0; w < widths.length; ++w) {
            for (var x = 6; x + widths[w] <= width - 6; x += 8) {
                var low = { x: x, y: height - 4 - compactPanelHeight, width: widths[w],
                            height: compactPanelHeight, compact: true }
                if (!clear(low))
                    continue
                while (low.width + 4 <= panelWidth && low.x + low.width + 4 <= width - 6
                       && clear({ x: low.x, y: low.y, width: low.width + 4, height: low.height }))
                    low.width += 4
                return low
            }
        }
        return corner
    }
}
