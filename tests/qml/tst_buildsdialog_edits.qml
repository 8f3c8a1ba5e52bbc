import QtQuick
import QtTest
import Quillmarsh

// The builds dialog writes a name or server only after the user edited it: a build the backend
// changed meanwhile (a seasonal update renames it and moves its server) is never written back
// with the text the dialog loaded before.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: dialogComponent; BuildsDialog {} }

    TestCase {
        id: testCase
        name: "BuildsDialogEdits"
        when: windowShown

        function build(name, fields) {
            return Object.assign({ name: name, serverUrl: "", minecraftVersion: "", loader: "",
                                   loaderVersion: "", resolvedVersionId: "" }, fields || {})
        }

        function make(builds) {
            var fake = createTemporaryObject(fakeComponent, testCase, { buildList: builds })
            var dialog = createTemporaryObject(dialogComponent, scene, { backend: fake })
            return { fake: fake, dialog: dialog }
        }

        function show(t) {
            t.dialog.open()
            tryCompare(t.dialog, "opened", true)
        }

        function hide(t) {
            t.dialog.close()
            tryCompare(t.dialog, "visible", false)
        }

        function child(t, name) {
            var item = findChild(t.dialog.contentItem, name)
            verify(item !== null, name)
            return item
        }

        // What the backend does behind the dialog's back, as a seasonal update would.
        function seasonalUpdate(t, index) {
            var list = t.fake.buildList.slice()
            list[index] = Object.assign({}, list[index], { name: "Season 2", serverUrl: "new.example.net" })
            t.fake.buildList = list
            t.fake.customBuildsChanged()
        }

        function test_backendChangesAreNotRevertedBy_data() {
            return [{ tag: "closing" }, { tag: "reopening" }, { tag: "a row click" }]
        }
        function test_backendChangesAreNotRevertedBy(data) {
            var t = make([build("Season 1", { serverUrl: "old.example.net" }), build("Other")])
            show(t)
            if (data.tag === "reopening")
                hide(t)
            seasonalUpdate(t, 0)
            if (data.tag === "closing") {
                hide(t)
            } else if (data.tag === "reopening") {
                show(t)
            } else {
                mouseClick(child(t, "buildRowArea_1"))
                mouseClick(child(t, "buildRowArea_0"))
            }
            compare(t.fake.callsTo("updateCustomBuild"), [])
            compare(t.fake.buildList[0].name, "Season 2")
            compare(t.fake.buildList[0].serverUrl, "new.example.net")
            if (data.tag !== "closing") {
                compare(child(t, "buildName").text, "Season 2")
                compare(child(t, "buildServer").text, "new.example.net")
            }
        }

        // The user's own edit still goes in when the selection changes or the dialog closes,
        // even though the backend changed the build since it was loaded.
        function test_userEditsAreWritten_data() {
            return [{ tag: "closing" }, { tag: "a row click" }]
        }
        function test_userEditsAreWritten(data) {
            var t = make([build("Season 1", { serverUrl: "old.example.net" }), build("Other")])
            show(t)
            seasonalUpdate(t, 0)
            child(t, "buildServer").text = " mine.example.org "
            if (data.tag === "closing")
                hide(t)
            else
                mouseClick(child(t, "buildRowArea_1"))
            compare(t.fake.callsTo("updateCustomBuild"), [[0, { serverUrl: "mine.example.org" }]])
            compare(t.fake.buildList[0].name, "Season 2")
            // Finishing the same text again writes nothing more.
            if (data.tag !== "closing") {
                mouseClick(child(t, "buildRowArea_0"))
                child(t, "buildServer").editingFinished()
                compare(t.fake.callsTo("updateCustomBuild").length, 1)
            }
        }

        // A name or server the backend refused (its builds file could not be saved) does not
        // stay in the field: the field shows what the build still has, and finishing again
        // writes nothing.
        function test_refusedEditShowsTheStoredValue_data() {
            return [{ tag: "name", field: "buildName", typed: "Renamed", stored: "Season 1" },
                    { tag: "server", field: "buildServer", typed: "mine.example.org", stored: "old.example.net" }]
        }
        function test_refusedEditShowsTheStoredValue(data) {
            var t = make([build("Season 1", { serverUrl: "old.example.net" }), build("Other")])
            show(t)
            t.fake.buildsSaveFails = true
            var field = child(t, data.field)
            field.text = data.typed
            field.editingFinished()
            compare(t.fake.callsTo("updateCustomBuild").length, 1)
            compare(field.text, data.stored)
            field.editingFinished()
            mouseClick(child(t, "buildRowArea_1"))
            compare(t.fake.callsTo("updateCustomBuild").length, 1)
            // Once the file can be saved again, the same edit goes in.
            t.fake.buildsSaveFails = false
            mouseClick(child(t, "buildRowArea_0"))
            field = child(t, data.field)
            compare(field.text, data.stored)
            field.text = data.typed
            field.editingFinished()
            compare(t.fake.callsTo("updateCustomBuild").length, 2)
            compare(field.text, data.typed)
        }
    }
}
