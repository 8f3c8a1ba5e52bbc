import QtQuick
import QtTest
import Quillmarsh

Item {
    id: top
    width: 1280
    height: 720

    FakeBackend { id: fake }
    FakeUpdates { id: updates }

    Component {
        id: windowComponent
        LauncherWindow {
            width: 1280
            height: 720
            asynchronousDialogs: false
        }
    }

    TestCase {
        name: "LauncherWindow"
        when: windowShown

        function makeWindow() {
            var w = createTemporaryObject(windowComponent, top, { backend: fake, updater: updates })
            verify(w !== null)
            return w
        }

        function test_loads() {
            var w = makeWindow()
            verify(w.dialogsReady)
            compare(w.playButton.x, 472.5)
        }
    }
}
