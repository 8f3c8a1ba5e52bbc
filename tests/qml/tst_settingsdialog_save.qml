import QtQuick
import QtTest
import Quillmarsh

// A Save is stored whole or not at all: when the backend would refuse any of its values (here a
// game folder holding the launcher's data), nothing is sent, the dialog stays open and says why,
// also when the refusal comes up while the game-folder question is open.
Item {
    id: top
    width: 1280
    height: 720

    Component { id: fakeBackend; FakeBackend {} }
    Component { id: dialogComponent; SettingsDialog {} }

    TestCase {
        name: "SettingsDialogSave"
        when: windowShown

        property var backend: null
        property var dialog: null
        readonly property string reason: "The folder holds the launcher's own files"

        function init() {
            backend = createTemporaryObject(fakeBackend, top)
            dialog = createTemporaryObject(dialogComponent, top, { backend: backend })
            dialog.parent = top
        }
        function cleanup() { dialog.close() }

        function field(name) {
            var item = findChild(dialog.contentItem, name)
            verify(item, name)
            return item
        }

        function test_refusalStoresNothing_data() {
            return [
                { tag: "no builds, no question", builds: [], late: false },
                { tag: "refused before the question", builds: [{ name: "Vanilla" }], late: false },
                { tag: "refused while the question is open", builds: [{ name: "Vanilla" }], late: true }
            ]
        }
        function test_refusalStoresNothing(data) {
            backend.buildList = data.builds
            if (data.builds.length > 0)
                backend.gameDirQuestions = { "/home/me/AppData/Roaming/Quillmarsh": "Change the game folder?" }
            backend.settingsMap = Object.assign({}, backend.settingsMap, { gameDir: "/games/old" })
            dialog.load()
            tryCompare(dialog, "opened", true)
            field("settingsGameDir").text = "/home/me/AppData/Roaming/Quillmarsh"
            field("settingsMaxMemory").text = "6144"
            if (!data.late)
                backend.settingsRefusalText = reason
            dialog.tryAccept()
            var question = findChild(dialog.contentItem, "gameDirQuestion")
            if (data.late) {
                tryCompare(question, "opened", true)
                backend.settingsRefusalText = reason
                question.accept()
                tryCompare(question, "visible", false)
            } else if (question) {
                verify(!question.visible)
            }
            compare(backend.callsTo("updateSettings").length, 0)
            verify(dialog.visible)
            compare(field("settingsError").text, reason)
            verify(field("settingsError").visible)
            compare(backend.settingsMap.maxMemoryMb, 4096)

            // Once the backend takes it, the same Save goes through whole and closes the dialog.
            backend.settingsRefusalText = ""
            backend.gameDirQuestions = ({})
            dialog.tryAccept()
            compare(backend.callsTo("updateSettings").length, 1)
            compare(backend.callsTo("updateSettings")[0][0].maxMemoryMb, 6144)
            tryCompare(dialog, "visible", false)
        }
    }
}
