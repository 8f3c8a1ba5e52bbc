import QtQuick
import QtTest
import Quillmarsh

// Local pages stand in for Microsoft's sign-in page (data/msa): they send the browser on to a
// local "redirect address" with a code or an error, which the fake backend recognises.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: dialogComponent; MicrosoftLoginDialog {} }
    SignalSpy { id: failedSpy; signalName: "failed" }

    TestCase {
        id: testCase
        name: "MicrosoftLogin"
        when: windowShown

        readonly property string redirect: Qt.resolvedUrl("data/msa/desktop.html").toString()

        function make() {
            var fake = createTemporaryObject(fakeComponent, testCase, { redirectAddress: redirect })
            var dialog = createTemporaryObject(dialogComponent, scene, { backend: fake })
            failedSpy.target = dialog
            failedSpy.clear()
            return { fake: fake, dialog: dialog }
        }

        function page(name) { return Qt.resolvedUrl("data/msa/" + name).toString() }

        function test_codeIsHandedOn() {
            var t = make()
            t.dialog.openAt(page("start_code.html"))
            tryCompare(t.dialog, "opened", true)
            tryVerify(function () { return t.fake.callsTo("finishMicrosoftLogin").length > 0 }, 15000)
            compare(t.fake.callsTo("finishMicrosoftLogin"), [["M.C123_abc"]])
            compare(t.fake.callsTo("cancelMicrosoftLogin").length, 0)
            // The sign-in page itself was inspected and not taken for the redirect.
            compare(t.fake.callsTo("inspectMicrosoftRedirect")[0], [page("start_code.html")])
            verify(t.dialog.codeTaken)
            tryCompare(t.dialog, "visible", false)
            compare(failedSpy.count, 0)
            // Later address changes of the same opening reach nothing.
            var inspected = t.fake.callsTo("inspectMicrosoftRedirect").length
            t.dialog.handleUrl(redirect + "?code=second")
            compare(t.fake.callsTo("inspectMicrosoftRedirect").length, inspected)
            compare(t.fake.callsTo("finishMicrosoftLogin").length, 1)
        }

        function test_errorCancelsAndIsReported() {
            var t = make()
            t.dialog.openAt(page("start_error.html"))
            tryCompare(failedSpy, "count", 1, 15000)
            compare(failedSpy.signalArguments[0][0], "The user declined")
            compare(t.fake.callsTo("cancelMicrosoftLogin").length, 1)
            compare(t.fake.callsTo("finishMicrosoftLogin").length, 0)
            tryCompare(t.dialog, "visible", false)
        }

        function test_redirectMessages_data() {
            return [
                { tag: "description wins", answer: { matched: true, code: "", error: "Declined by the user" },
                  message: "Declined by the user" },
                { tag: "nothing at all", answer: { matched: true, code: "", error: "" }, message: "" }
            ]
        }
        function test_redirectMessages(data) {
            var t = make()
            t.fake.redirectAddress = ""
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt("about:blank")
            tryCompare(t.dialog, "opened", true)
            t.fake.redirectAnswer = data.answer
            t.dialog.handleUrl("https://login.example.invalid/oauth20_desktop.srf")
            compare(failedSpy.count, 1)
            compare(failedSpy.signalArguments[0][0],
                    data.message !== "" ? data.message : QmlTest.text("auth.msa.error.incomplete"))
            compare(t.fake.callsTo("cancelMicrosoftLogin").length, 1)
        }

        function test_cancelButton() {
            var t = make()
            t.fake.redirectAddress = ""
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt("about:blank")
            tryCompare(t.dialog, "opened", true)
            mouseClick(findChild(t.dialog.footer, "microsoftLoginCancel"))
            tryCompare(t.dialog, "visible", false)
            compare(t.fake.callsTo("cancelMicrosoftLogin").length, 1)
            compare(failedSpy.count, 0)
            // A redirect after the cancel is not handed on.
            t.fake.redirectAnswer = { matched: true, code: "late", error: "" }
            t.dialog.handleUrl("https://login.example.invalid/oauth20_desktop.srf?code=late")
            compare(t.fake.callsTo("finishMicrosoftLogin").length, 0)
            // Reopening watches again.
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt("about:blank")
            verify(!t.dialog.codeTaken)
        }

        function test_escapeAndOutsidePressKeepItOpen() {
            var t = make()
            t.fake.redirectAddress = ""
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt("about:blank")
            tryCompare(t.dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            mouseClick(scene, 5, 5)
            wait(50)
            verify(t.dialog.visible)
            compare(t.fake.callsTo("cancelMicrosoftLogin").length, 0)
        }

        // A second sign-in (another account) must not find what the first one left in the browser.
        function test_everyOpeningStartsWithAnEmptyBrowser() {
            var t = make()
            t.dialog.openAt(page("remember.html"))
            tryVerify(function () { return t.fake.callsTo("finishMicrosoftLogin").length === 1 }, 15000)
            tryCompare(t.dialog, "visible", false)
            t.dialog.openAt(page("remember.html"))
            tryVerify(function () { return t.fake.callsTo("finishMicrosoftLogin").length === 2 }, 15000)
            compare(t.fake.callsTo("finishMicrosoftLogin"), [["fresh"], ["fresh"]])
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make()
            t.fake.redirectAddress = ""
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt(page("desktop.html"), "The Microsoft session has expired — sign in to the account again")
            tryCompare(t.dialog, "opened", true)
            tryVerify(function () { return t.dialog.view && !t.dialog.view.loading }, 15000)
            waitForRendering(t.dialog.contentItem)
            grabImage(scene).save("dialog-microsoft-login.png")
            t.dialog.cancel()
        }

        function test_reasonIsShownInside() {
            var t = make()
            t.fake.redirectAddress = ""
            t.fake.redirectAnswer = { matched: false, code: "", error: "" }
            t.dialog.openAt("about:blank", "The Microsoft session has expired <b>x</b>")
            tryCompare(t.dialog, "opened", true)
            var line = findChild(t.dialog.contentItem, "microsoftLoginReason")
            verify(line.visible)
            compare(line.text, "The Microsoft session has expired <b>x</b>")
            compare(line.textFormat, Text.PlainText)
            t.dialog.cancel()
            t.dialog.openAt("about:blank")
            verify(!line.visible)
        }
    }
}
