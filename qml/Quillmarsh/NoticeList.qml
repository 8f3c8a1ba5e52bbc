import QtQuick
import QtQuick.Controls
import Quillmarsh

// The window's whole error list, opened from the error box: every error in full, scrolled when
// long, each with its own cross. It reads its errors from `notices` (the window's Notices) and
// takes the place NoticePlacement finds for it.
Rectangle {
    id: errorList
    objectName: "errorList"
    // The Notices whose errors it lists.
    required property Item notices
    readonly property alias view: listView
    readonly property alias rows: listRows
    // The error the open list is brought to the top of its view (-1: none). Kept until the user
    // scrolls, so that the list's layout, which settles after it opens, leaves it in view.
    property int openAt: -1
    property bool placingList: false
    function placeList() {
        if (openAt < 0 || !notices.listShown)
            return
        var y = 0, at = -1
        var count = Math.min(notices.errors.length, listRows.count)
        for (var i = 0; i < count; ++i) {
            var row = listRows.itemAt(i)
            if (notices.errors[i].id === openAt)
                at = y
            y += (row ? row.height : 0) + listColumn.spacing
        }
        if (at < 0) {
            openAt = -1
            return
        }
        // Measured here rather than read from the column, whose rows are placed only before the
        // next frame.
        var target = Math.max(0, Math.min(at, y - listColumn.spacing - listView.height))
        if (Math.abs(listView.contentY - target) < 0.5)
            return
        placingList = true
        listView.contentY = target
        placingList = false
    }

    visible: notices.listShown
    color: Theme.toastError
    radius: 8
    // Under the status line, which keeps its place; as high as its errors need up to a cap
    // that leaves the progress panels at the bottom in sight, and over no control of an open
    // dialog while there is such a place, else over the dialog (NoticePlacement finds the
    // place; the list scrolls inside it, with the wheel too). Where it starts: below the status
    // line, or at the window's top margin.
    property real listTop: 8
    // The heights the list needs, measured at the list's width in the middle of the window
    // and beside the dialogs (what the placement offers), so that where it goes never
    // depends on how it is laid out now: {centred, side} to show its longest error whole,
    // {centredAll, sideAll} to show every error.
    property var needs: ({ centred: 0, side: 0, centredAll: 0, sideAll: 0 })
    readonly property var spot: notices.placement.listSpot(listTop, listView.y + listView.contentHeight + 8,
                                                           needs)
    // The height a list `width` wide needs: {longest, all}.
    function need(width) {
        if (width <= 0)
            return { longest: 0, all: 0 }
        longestMeasure.width = width - 24 - 36
        var longest = 0, all = 0
        for (var i = 0; i < notices.errorMessages.length; ++i) {
            longestMeasure.text = notices.breakable(notices.errorMessages[i])
            longest = Math.max(longest, longestMeasure.height + 12)
            all += longestMeasure.height + 12 + (i > 0 ? 6 : 0)
        }
        longestMeasure.text = ""
        var frame = listHeader.y + listHeader.height + 4 + 8
        return { longest: frame + longest, all: frame + all }
    }
    // Measured after the change, never inside the placement's own reading.
    function measureNeeds() {
        if (!notices.listShown)
            return
        var c = need(notices.placement.listWidth), d = need(notices.placement.sideListWidth)
        var n = { centred: c.longest, side: d.longest, centredAll: c.all, sideAll: d.all }
        if (JSON.stringify(n) !== JSON.stringify(needs))
            needs = n
    }
    Text {
        id: longestMeasure
        visible: false
        textFormat: Text.PlainText
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
    Connections {
        target: notices
        function onErrorMessagesChanged() { Qt.callLater(errorList.measureNeeds) }
        function onListShownChanged() { errorList.measureNeeds() }
    }
    Connections {
        target: notices.placement
        function onListWidthChanged() { Qt.callLater(errorList.measureNeeds) }
        function onSideListWidthChanged() { Qt.callLater(errorList.measureNeeds) }
    }
    x: spot.x
    y: spot.y
    width: spot.width
    height: spot.height
    // Clicks on the list never reach what lies under it; the wheel scrolls it, over a modal
    // dialog too.
    MouseArea { anchors.fill: parent; hoverEnabled: true }
    WheelRelay {
        anchors.fill: parent
        target: listView
    }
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
        // What is scrolled into view is what is read; scrolled by the user, it stays where
        // they put it.
        onContentYChanged: {
            if (!errorList.placingList)
                errorList.openAt = -1
            notices.readingMayChange()
        }
        onHeightChanged: {
            errorList.placeList()
            notices.readingMayChange()
        }
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator {}
        Column {
            id: listColumn
            width: listView.width
            spacing: 6
            onHeightChanged: {
                errorList.placeList()
                notices.readingMayChange()
            }
            Repeater {
                id: listRows
                model: notices.errorMessages
                Rectangle {
                    readonly property alias fullText: fullText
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
                        text: notices.breakable(modelData)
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
