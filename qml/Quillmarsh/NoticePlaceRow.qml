import QtQuick
import Quillmarsh

// A row of the error box that names the place of an archive holding the user's files: the place
// as wide as it is, the words before it (what the message is about) in what is left, cut at
// their end but never dropped, and the words after it cut at their start. Given two rows, a
// place wider than one goes on from the first row onto the second, right after the words.
// A place too wide even for that is cut at its front: its end (the build's folder and the
// archive's name) is what tells two archives apart, so it stays in sight.
Item {
    id: placeRow
    property string lead: ""
    property string place: ""
    property string tail: ""
    // The place may go on onto a second row.
    property bool twoRows: false
    // The second row may be wider than the first (nothing beside it on the right).
    property real secondRowWidth: width
    // The least of the words kept beside the place, so that their start stays readable: on two
    // rows a quarter of the row, on one row (where the place takes what it can) the first word.
    readonly property real leadFloor: Math.min(metrics.advanceWidth(lead),
                                               twoRows ? Math.max(80, width * 0.25)
                                                       : metrics.advanceWidth(lead.trim().split(/\s+/)[0] + " \u2026"))

    readonly property real placeImplicitWidth: metrics.advanceWidth(place)
    // The end of the place that tells it from another: the folder it lies in and its name
    // ("…/4/Files.zip"), as wide as it is drawn after a cut front.
    readonly property real placeEndWidth: metrics.advanceWidth("\u2026" + placeEnd(place))
    function placeEnd(path) {
        var name = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
        if (name <= 0)
            return path
        var folder = Math.max(path.lastIndexOf("/", name - 1), path.lastIndexOf("\\", name - 1))
        return path.slice(Math.max(0, folder))
    }
    // Something of the message is not in sight: words cut, or the place cut in its middle.
    readonly property bool truncated: layout.cut
    height: twoRows ? 2 * metrics.height + 2 : metrics.height

    FontMetrics {
        id: metrics
        font.pixelSize: 13
    }

    // {leadWidth, first, firstX, firstWidth, rest, restX, restY, tailX, tailY, tailWidth, placeCut, cut}:
    // `first` the part of the place on the first row right of the words (cut at its front when
    // the place is too wide for both rows), `rest` what goes on below (or the whole place on one
    // row, cut at its front when it must be).
    readonly property var layout: {
        var w = Math.max(0, width)
        var w2 = Math.max(w, secondRowWidth)
        var slack = 2
        var leadWidth = metrics.advanceWidth(lead)
        var placeWidth = metrics.advanceWidth(place)
        var tailWidth = metrics.advanceWidth(tail)
        var tailMatters = tail.replace(/[\s.]/g, "").length > 0
        var r = { leadWidth: 0, first: "", firstX: 0, firstWidth: 0, rest: place, restX: 0, restY: 0, tailX: 0, tailY: 0,
                  tailWidth: 0, placeCut: false, cut: false }
        if (!twoRows || (placeWidth + leadFloor + slack <= w)) {
            // One row: the place whole where it fits beside the least of the words; where it is
            // cut anyway, the words keep a quarter of the row, less where the place's end would
            // not show: the words shorten first, down to a letter and the mark of the cut.
            var floor = placeWidth + slack + leadFloor <= w ? leadFloor
                        : Math.min(Math.min(leadWidth, Math.max(80, w * 0.25)),
                                   Math.max(Math.min(leadWidth, 16), w - placeEndWidth - slack))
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
        if (placeWidth + slack <= w2) {
            // The words have the first row, the place the second.
            r.leadWidth = Math.min(leadWidth, w)
            r.restWidth = placeWidth + slack
        } else {
            // The place starts right of the words and goes on below: the shortest start whose
            // rest fits the second row, moved on to a separator close by.
            var lo = 0, hi = place.length
            while (lo < hi) {
                var mid = Math.floor((lo + hi) / 2)
                if (metrics.advanceWidth(place.slice(mid)) + slack <= w2)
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
                r.firstX = r.leadWidth
                r.firstWidth = firstWidth
                r.rest = place.slice(split)
                r.restWidth = metrics.advanceWidth(r.rest) + slack
            } else {
                // Too wide even for both rows: the second row holds the end of the place whole,
                // from a separator on; the first holds the words and, cut at its front, what
                // comes before that end: the front of the place goes before the words, down to
                // what tells the place apart and a little more.
                var cut = lo
                for (var s = lo; s < place.length; ++s) {
                    var d = place.charAt(s - 1)
                    if (s > 0 && (d === "/" || d === "\\")) {
                        cut = s
                        break
                    }
                }
                var apart = place.length - placeEnd(place).length
                var firstNeed = Math.max(metrics.advanceWidth("\u2026" + place.slice(Math.min(apart, cut), cut)),
                                         Math.min(metrics.advanceWidth(place.slice(0, cut)), w * 0.3)) + slack
                // The words keep their quarter of the row where that leaves room for it, else they
                // shorten first, down to a letter and the mark of the cut (6 px apart from the place).
                var distinct = metrics.advanceWidth("\u2026" + place.slice(Math.min(apart, cut), cut)) + slack + 6
                r.leadWidth = Math.min(leadWidth, Math.max(Math.min(leadFloor, Math.max(16, w - distinct)), w - firstNeed))
                r.first = place.slice(0, cut)
                // Apart from the words, so that the two cuts do not read as one.
                r.firstX = r.leadWidth + (r.leadWidth + 0.5 < leadWidth ? 6 : 0)
                r.firstWidth = Math.max(0, w - r.firstX)
                r.rest = place.slice(cut)
                r.restWidth = metrics.advanceWidth(r.rest) + slack
                r.placeCut = true
            }
        }
        r.tailX = r.restWidth
        r.tailWidth = Math.max(0, w2 - r.tailX)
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
        x: placeRow.layout.firstX
        width: placeRow.layout.firstWidth
        text: placeRow.layout.first
        elide: Text.ElideLeft
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: 13
    }
    // The place, or what of it goes on below the words; cut at its front, so that its end stays.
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
        elide: Text.ElideLeft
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
