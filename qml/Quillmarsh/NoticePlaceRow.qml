import QtQuick
import Quillmarsh

// A row of the error box that names the place of an archive holding the user's files: the place
// as wide as it is, the words before it (what the message is about) in what is left, cut at
// their end but never dropped, and the words after it cut at their start. Given two rows, a
// place wider than one goes on from the first row onto the second, right after the words;
// only a place too wide even for that is cut, in its middle.
Item {
    id: placeRow
    property string lead: ""
    property string place: ""
    property string tail: ""
    // The place may go on onto a second row.
    property bool twoRows: false
    // The least of the words kept beside the place, so that their start stays readable: on two
    // rows a quarter of the row, on one row (where the place takes what it can) the first word.
    readonly property real leadFloor: Math.min(metrics.advanceWidth(lead),
                                               twoRows ? Math.max(80, width * 0.25)
                                                       : metrics.advanceWidth(lead.trim().split(/\s+/)[0] + " \u2026"))

    readonly property real placeImplicitWidth: metrics.advanceWidth(place)
    // Something of the message is not in sight: words cut, or the place cut in its middle.
    readonly property bool truncated: layout.cut
    height: twoRows ? 2 * metrics.height + 2 : metrics.height

    FontMetrics {
        id: metrics
        font.pixelSize: 13
    }

    // {leadWidth, first, rest, restX, restY, tailX, tailY, tailWidth, placeCut, cut}: `first` the
    // part of the place on the first row right of the words, `rest` what goes on below (or the
    // whole place on one row).
    readonly property var layout: {
        var w = Math.max(0, width)
        var slack = 2
        var leadWidth = metrics.advanceWidth(lead)
        var placeWidth = metrics.advanceWidth(place)
        var tailWidth = metrics.advanceWidth(tail)
        var tailMatters = tail.replace(/[\s.]/g, "").length > 0
        var r = { leadWidth: 0, first: "", rest: place, restX: 0, restY: 0, tailX: 0, tailY: 0, tailWidth: 0,
                  placeCut: false, cut: false }
        if (!twoRows || (placeWidth + leadFloor + slack <= w)) {
            // One row: the place whole where it fits beside the least of the words; where it is
            // cut anyway, the words keep a quarter of the row.
            var floor = placeWidth + slack + leadFloor <= w ? leadFloor : Math.min(leadWidth, Math.max(80, w * 0.25))
            var shown = Math.min(placeWidth + slack, Math.max(0, w - floor))
            var rest = Math.max(0, w - shown)
            r.leadWidth = lead.length === 0 ? 0 : Math.min(leadWidth, Math.max(rest / 2, rest - tailWidth))
            r.restX = r.leadWidth
            r.placeCut = shown < placeWidth
            r.tailX = r.restX + shown
            r.tailWidth = Math.max(0, w - r.tailX)
            r.restWidth = shown
            r.cut = r.placeCut || r.leadWidth + 0.5 < leadWidth || (tail.length > 0 && r.tailWidth + 0.5 < tailWidth)
            return r
        }
        r.restY = metrics.height + 2
        r.tailY = r.restY
        if (placeWidth + slack <= w) {
            // The words have the first row, the place the second.
            r.leadWidth = Math.min(leadWidth, w)
            r.restWidth = placeWidth + slack
        } else {
            // The place starts right of the words and goes on below: the shortest start whose
            // rest fits the second row, moved on to a separator close by.
            var lo = 0, hi = place.length
            while (lo < hi) {
                var mid = Math.floor((lo + hi) / 2)
                if (metrics.advanceWidth(place.slice(mid)) + slack <= w)
                    hi = mid
                else
                    lo = mid + 1
            }
            var split = lo
            var least = metrics.advanceWidth(place.slice(0, lo))
            for (var k = lo + 1; k < place.length; ++k) {
                if (metrics.advanceWidth(place.slice(0, k)) - least > w * 0.25)
                    break
                var c = place.charAt(k - 1)
                if (c === "/" || c === "\\") {
                    split = k
                    break
                }
            }
            var firstWidth = metrics.advanceWidth(place.slice(0, split)) + slack
            if (w - firstWidth < leadFloor) {
                split = lo
                firstWidth = least + slack
            }
            if (w - firstWidth >= leadFloor) {
                r.leadWidth = Math.min(leadWidth, w - firstWidth)
                r.first = place.slice(0, split)
                r.rest = place.slice(split)
                r.restWidth = metrics.advanceWidth(r.rest) + slack
            } else {
                // Too wide even for both rows: the words keep the first, the place is cut.
                r.leadWidth = Math.min(leadWidth, w)
                r.restWidth = w
                r.placeCut = true
            }
        }
        r.tailX = r.restWidth
        r.tailWidth = Math.max(0, w - r.tailX)
        r.cut = r.placeCut || r.leadWidth + 0.5 < leadWidth || (tailMatters && r.tailWidth + 0.5 < tailWidth)
        return r
    }

    Text {
        id: leadText
        objectName: "errorPlaceLead"
        visible: placeRow.lead.length > 0
        width: placeRow.layout.leadWidth
        text: placeRow.lead
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
        elide: Text.ElideRight
    }
    Text {
        id: firstPart
        objectName: "errorPlaceStart"
        visible: text.length > 0
        x: placeRow.layout.leadWidth
        text: placeRow.layout.first
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
    }
    // The place, or what of it goes on below the words.
    Text {
        id: placeText
        objectName: "errorPlaceText"
        x: placeRow.layout.restX
        y: placeRow.layout.restY
        width: placeRow.layout.restWidth
        text: placeRow.layout.rest
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
        elide: Text.ElideMiddle
    }
    // Cut at its start: its end (what to do) stays in sight.
    Text {
        id: tailText
        objectName: "errorPlaceTail"
        x: placeRow.layout.tailX
        y: placeRow.layout.tailY
        width: placeRow.layout.tailWidth
        text: placeRow.tail
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
        elide: Text.ElideLeft
    }
}
