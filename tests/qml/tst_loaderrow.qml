import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "LoaderRow"
        when: windowShown

        readonly property var fabric120: [
            { version: "0.16.9", label: "0.16.9", recommended: false, stable: true },
            { version: "0.16.8", label: "0.16.8", recommended: false, stable: true },
            { version: "0.15.0", label: "0.15.0 — unstable", recommended: false, stable: false }
        ]

        Component { id: fakeComponent; FakeBackend {} }
        Component {
            id: rowComponent
            LoaderRow {
                width: 360
                loaderKey: "fabric"
                title: "Fabric Loader"
            }
        }
        SignalSpy { id: changedSpy; signalName: "changed" }
        SignalSpy { id: userCheckedSpy; signalName: "userChecked" }

        function make(lists) {
            var fake = createTemporaryObject(fakeComponent, testCase, { loaderVersionLists: lists || {} })
            var row = createTemporaryObject(rowComponent, scene, { backend: fake })
            changedSpy.target = row
            changedSpy.clear()
            userCheckedSpy.target = row
            userCheckedSpy.clear()
            return { fake: fake, row: row }
        }

        function box(row) { return findChild(row, "loaderRow_fabric_check") }
        function message(row) { return findChild(row, "loaderRow_fabric_message") }
        function combo(row) { return findChild(row, "loaderRow_fabric_versions") }

        function test_noGameVersionDisablesTheBoxAndAsksNothing() {
            var t = make({ "fabric/1.20.1": fabric120 })
            verify(!box(t.row).enabled)
            t.row.applyBuild("fabric", "0.16.9")
            compare(t.fake.callsTo("refreshLoaderVersions").length, 0)
            compare(t.fake.callsTo("loaderVersions").length, 0)
        }

        function test_checkingWithAKnownListPicksTheNewest() {
            var t = make({ "fabric/1.20.1": fabric120 })
            t.row.gameVersion = "1.20.1"
            verify(box(t.row).enabled)
            mouseClick(box(t.row), 5, box(t.row).height / 2)
            verify(t.row.checked)
            compare(userCheckedSpy.count, 1)
            compare(t.row.selectedVersion, "0.16.9")
            compare(changedSpy.count, 2)
            verify(combo(t.row).visible)
            compare(combo(t.row).currentIndex, 0)
            compare(t.fake.callsTo("refreshLoaderVersions"), [["fabric", "1.20.1"]])
        }

        function test_checkingWithAnUnknownListWaitsForIt() {
            var t = make({})
            t.fake.loaderLoadingKeys = { "fabric/1.20.1": true }
            t.row.gameVersion = "1.20.1"
            mouseClick(box(t.row), 5, box(t.row).height / 2)
            compare(t.row.selectedVersion, "")
            compare(changedSpy.count, 1)
            verify(message(t.row).visible)
            compare(message(t.row).text, QmlTest.text("loader.progress.loadingVersions").replace("%1", "Fabric Loader"))
            // The list arrives: the newest entry is taken and reported, since the user asked for the loader.
            t.fake.loaderLoadingKeys = {}
            t.fake.loaderVersionLists = { "fabric/1.20.1": fabric120 }
            t.fake.loaderVersionsChanged("fabric", "1.20.1")
            compare(t.row.selectedVersion, "0.16.9")
            compare(changedSpy.count, 2)
            verify(combo(t.row).visible)
            verify(!message(t.row).visible)
        }

        function test_anEmptyListSaysUnsupported() {
            var t = make({})
            t.row.gameVersion = "1.2.5"
            mouseClick(box(t.row), 5, box(t.row).height / 2)
            t.fake.loaderVersionsChanged("fabric", "1.2.5")
            verify(message(t.row).visible)
            compare(message(t.row).text, QmlTest.text("loader.status.unsupported")
                    .replace("%1", "Fabric Loader").replace("%2", "1.2.5"))
            compare(message(t.row).color, "#cc6666")
        }

        function test_foreignListChangesAreIgnored_data() {
            return [
                { tag: "another loader", key: "quilt", game: "1.20.1", checked: true },
                { tag: "another game version", key: "fabric", game: "1.19.4", checked: true },
                { tag: "unchecked row", key: "fabric", game: "1.20.1", checked: false }
            ]
        }
        function test_foreignListChangesAreIgnored(data) {
            var t = make({})
            t.row.applyBuild(data.checked ? "fabric" : "", "")
            t.row.gameVersion = "1.20.1"
            if (data.checked)
                t.row.applyBuild("fabric", "")
            changedSpy.clear()
            t.fake.loaderVersionLists = { "fabric/1.20.1": fabric120, "quilt/1.20.1": fabric120,
                                          "fabric/1.19.4": fabric120 }
            t.fake.loaderVersionsChanged(data.key, data.game)
            compare(changedSpy.count, 0)
            compare(t.row.entries.length, 0)
        }

        function test_applyBuildSelectsTheStoredVersionSilently() {
            var t = make({ "fabric/1.20.1": fabric120 })
            t.row.gameVersion = "1.20.1"
            t.row.applyBuild("fabric", "0.16.8")
            verify(t.row.checked)
            compare(t.row.selectedVersion, "0.16.8")
            compare(combo(t.row).currentIndex, 1)
            compare(changedSpy.count, 0)
            compare(userCheckedSpy.count, 0)
            // The same call for another loader unchecks the row and empties its choice.
            t.row.applyBuild("forge", "47.2.0")
            verify(!t.row.checked)
            compare(t.row.selectedVersion, "")
            compare(changedSpy.count, 0)
        }

        // A build's stored loader version is kept when its list arrives only after the build was
        // shown (the usual case after a restart): the row neither replaces it nor reports a change.
        function test_aLateListKeepsTheStoredVersion() {
            var t = make({})
            t.row.gameVersion = "1.20.1"
            t.row.applyBuild("fabric", "0.16.8")
            t.fake.loaderVersionLists = { "fabric/1.20.1": fabric120 }
            t.fake.loaderVersionsChanged("fabric", "1.20.1")
            compare(t.row.selectedVersion, "0.16.8")
            compare(combo(t.row).currentIndex, 1)
            compare(changedSpy.count, 0)
            // A stored version the list lacks stays too, and is what the box shows.
            t.row.applyBuild("fabric", "0.14.0")
            t.fake.loaderVersionsChanged("fabric", "1.20.1")
            compare(t.row.selectedVersion, "0.14.0")
            compare(combo(t.row).currentIndex, -1)
            compare(combo(t.row).displayText, "0.14.0")
            compare(changedSpy.count, 0)
        }

        function test_aNewGameVersionPicksForTheCheckedRow() {
            var t = make({ "fabric/1.20.1": fabric120, "fabric/1.19.4": [{ version: "0.14.21", label: "0.14.21" }] })
            t.row.gameVersion = "1.20.1"
            t.row.applyBuild("fabric", "0.16.8")
            t.row.gameVersion = "1.19.4"
            compare(t.row.selectedVersion, "0.14.21")
            compare(changedSpy.count, 1)
        }

        function test_uncheckingEmptiesTheChoiceOnce() {
            var t = make({ "fabric/1.20.1": fabric120 })
            t.row.gameVersion = "1.20.1"
            t.row.applyBuild("fabric", "0.16.8")
            mouseClick(box(t.row), 5, box(t.row).height / 2)
            verify(!t.row.checked)
            compare(t.row.selectedVersion, "")
            compare(changedSpy.count, 1)
            verify(!combo(t.row).visible)
            verify(!message(t.row).visible)
        }

        function test_activatingEntries_data() {
            return [
                { tag: "another entry", index: 2, version: "0.15.0", changes: 1 },
                { tag: "the chosen entry again", index: 1, version: "0.16.8", changes: 0 },
                { tag: "below the list", index: -1, version: "0.16.8", changes: 0 },
                { tag: "beyond the list", index: 3, version: "0.16.8", changes: 0 }
            ]
        }
        function test_activatingEntries(data) {
            var t = make({ "fabric/1.20.1": fabric120 })
            t.row.gameVersion = "1.20.1"
            t.row.applyBuild("fabric", "0.16.8")
            combo(t.row).activated(data.index)
            compare(t.row.selectedVersion, data.version)
            compare(changedSpy.count, data.changes)
        }

        function test_messageFollowsTheLanguage() {
            var t = make({})
            t.row.gameVersion = "1.2.5"
            t.row.applyBuild("fabric", "")
            QmlTest.setLanguage("en")
            var english = message(t.row).text
            QmlTest.setLanguage("ru")
            verify(message(t.row).text !== english)
            compare(message(t.row).text, QmlTest.text("loader.status.unsupported")
                    .replace("%1", "Fabric Loader").replace("%2", "1.2.5"))
            QmlTest.setLanguage("system")
        }
    }
}
