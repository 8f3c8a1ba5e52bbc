import QtQuick
import QtQuick.Controls
import QtTest
import Quillmarsh

Item {
    id: top
    width: 600
    height: 600

    Component { id: comboComponent; DarkCombo { width: 200; height: 32 } }
    Component { id: fieldComponent; LabelledField { width: 200 } }
    Component { id: buttonComponent; DarkButton {} }
    Component { id: spyComponent; SignalSpy {} }
    Component {
        id: frameComponent
        DialogFrame {
            title: "Frame"
            acceptText: "OK"
            rejectText: "Cancel"
            Text { text: "content"; color: "white" }
        }
    }

    TestCase {
        name: "DarkControls"
        when: windowShown

        function test_comboPopupHeight_data() {
            var many = []
            for (var i = 0; i < 40; ++i)
                many.push("row " + i)
            return [
                { tag: "long list scrolls", model: many, capped: true },
                { tag: "short list", model: ["one", "two"], capped: false }
            ]
        }
        function test_comboPopupHeight(data) {
            var combo = createTemporaryObject(comboComponent, top, { model: data.model })
            combo.popup.open()
            tryCompare(combo.popup, "opened", true)
            if (data.capped) {
                compare(combo.popup.height, 220)
            } else {
                var list = combo.popup.contentItem
                compare(combo.popup.height, list.contentHeight + 2)
                verify(combo.popup.height < 220)
            }
            compare(combo.popup.y, combo.height)
            combo.popup.close()
        }

        function test_comboArrowFollowsTheList() {
            var combo = createTemporaryObject(comboComponent, top, { model: ["a", "b"] })
            verify(String(combo.indicator.source).indexOf("Asset_24.svg") >= 0)
            compare(combo.indicator.rotation, 180)
            combo.popup.open()
            tryCompare(combo.popup, "opened", true)
            verify(String(combo.indicator.source).indexOf("Asset_23.svg") >= 0)
            combo.popup.close()
            tryCompare(combo.popup, "visible", false)
            verify(String(combo.indicator.source).indexOf("Asset_24.svg") >= 0)
        }

        function test_comboFaceKeepsRoomForTheArrow() {
            var combo = createTemporaryObject(comboComponent, top,
                                              { model: ["a very long entry that never fits into the face of the box"] })
            compare(combo.contentItem.rightPadding, 32)
            compare(combo.contentItem.leftPadding, 10)
            verify(combo.contentItem.truncated)
            compare(combo.contentItem.textFormat, Text.PlainText)
        }

        function test_fieldTextAndSignal() {
            var field = createTemporaryObject(fieldComponent, top, { label: "Caption", placeholder: "hint" })
            var spy = createTemporaryObject(spyComponent, top, { target: field, signalName: "editingFinished" })
            field.text = "from outside"
            compare(field.field.text, "from outside")
            compare(spy.count, 0)
            compare(field.height, field.children[0].height + 3 + 32)
            field.field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(field.text, "from outsidea")
        }

        function test_fieldValidator() {
            var field = createTemporaryObject(fieldComponent, top)
            field.validator = Qt.createQmlObject("import QtQuick; IntValidator { bottom: 0; top: 1048576 }", field)
            field.field.forceActiveFocus()
            keyClick(Qt.Key_1)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_2)
            compare(field.text, "12")
        }

        // The palette as drawn: a dialog's background and the accent of a pressed primary button.
        function test_paletteOnScreen() {
            var frame = createTemporaryObject(frameComponent, top)
            frame.open()
            tryCompare(frame, "opened", true)
            var image = grabImage(top)
            var inside = frame.background.mapToItem(top, 20, frame.background.height / 2 + 40)
            verify(Qt.colorEqual(image.pixel(inside.x, inside.y), "#1e1e1e"), "dialog " + image.pixel(inside.x, inside.y))
            var edge = frame.background.mapToItem(top, frame.background.width / 2, 0)
            verify(Qt.colorEqual(image.pixel(edge.x, edge.y), "#91B315"), "border " + image.pixel(edge.x, edge.y))
            frame.close()

            var button = createTemporaryObject(buttonComponent, top, { primary: true, text: "Go", x: 300, y: 500 })
            var p = button.mapToItem(top, 4, 4)
            image = grabImage(top)
            verify(Qt.colorEqual(image.pixel(p.x, p.y), "#91B315"), "idle " + image.pixel(p.x, p.y))
            mousePress(button, 50, 18)
            image = grabImage(top)
            verify(Qt.colorEqual(image.pixel(p.x, p.y), "#6a8510"), "pressed " + image.pixel(p.x, p.y))
            mouseRelease(button, 50, 18)
        }
    }
}
