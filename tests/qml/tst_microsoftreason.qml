import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: dialogComponent; MicrosoftLoginDialog {} }
    Component { id: holderComponent; QtObject { property var microsoftLoginDialog: null } }
    Component { id: relayComponent; MicrosoftReasonRelay {} }

    TestCase {
        id: testCase
        name: "MicrosoftReason"
        when: windowShown

        function make() {
            var fake = createTemporaryObject(fakeComponent, testCase,
                                             { redirectAnswer: { matched: false, code: "", error: "" } })
            var dialog = createTemporaryObject(dialogComponent, scene, { backend: fake })
            var holder = createTemporaryObject(holderComponent, testCase, { microsoftLoginDialog: dialog })
            var relay = createTemporaryObject(relayComponent, testCase, { backend: fake, dialogHolder: holder })
            return { fake: fake, dialog: dialog, relay: relay }
        }

        // The window opens the dialog from its own handler of the same request; either handler
        // may run first.
        function test_reasonReachesTheDialog_data() {
            return [ { tag: "window first", windowFirst: true }, { tag: "relay first", windowFirst: false } ]
        }
        function test_reasonReachesTheDialog(data) {
            var t = make()
            var openDialog = function () { t.dialog.openAt("about:blank") }
            if (data.windowFirst) {
                t.relay.connections.target = null
                t.fake.microsoftReloginRequired.connect(openDialog)
                t.relay.connections.target = t.fake
            } else {
                t.fake.microsoftReloginRequired.connect(openDialog)
            }
            t.fake.launchError("The Microsoft session has expired — sign in to the account again (401)")
            t.fake.microsoftReloginRequired(0)
            tryCompare(t.dialog, "reason", "The Microsoft session has expired — sign in to the account again (401)")
            t.fake.microsoftReloginRequired.disconnect(openDialog)
        }

        function test_anOrdinarySignInShowsNoReason() {
            var t = make()
            t.fake.launchError("Could not download version \"1.20.1\"")
            wait(0)
            t.dialog.openAt("about:blank")
            wait(20)
            compare(t.dialog.reason, "")
        }
    }
}
