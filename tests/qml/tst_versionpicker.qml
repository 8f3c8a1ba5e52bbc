import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: pickerComponent; VersionPickerDialog {} }
    SignalSpy { id: chosenSpy; signalName: "versionChosen" }

    TestCase {
        id: testCase
        name: "VersionPicker"
        when: windowShown

        function item(id, type, installed) {
            var categories = ["release", "snapshot", "old_beta", "old_alpha"]
            return { id: id, type: type, category: categories.indexOf(type) >= 0 ? type : "other",
                     label: id, search: (id + " " + type).toLowerCase(), installed: installed }
        }

        // The backend's order: the manifest first, then installed versions it does not list.
        function catalog() {
            return [
                item("1.21", "release", false),
                item("24w14a", "snapshot", false),
                item("1.20.1", "release", true),
                item("1.20", "release", false),
                item("1.19.4", "release", true),
                item("b1.7.3", "old_beta", false),
                item("a1.2.6", "old_alpha", false),
                item("1.0-Release", "Release", false),
                item("fabric-loader-0.16.9-1.20.1", "", true)
            ]
        }

        function make(extra) {
            var fake = createTemporaryObject(fakeComponent, testCase,
                                             Object.assign({ versionCatalog: catalog() }, extra || {}))
            var picker = createTemporaryObject(pickerComponent, scene, { backend: fake })
            chosenSpy.target = picker
            chosenSpy.clear()
            return { fake: fake, picker: picker }
        }

        function openFor(t, id) {
            t.picker.openFor(id)
            tryCompare(t.picker, "opened", true)
        }

        function ids(t) { return t.picker.visibleEntries.map(function (e) { return e.id }) }
        function child(t, name) {
            var found = findChild(t.picker.contentItem, name)
            if (!found)
                found = findChild(t.picker.footer, name)
            verify(found !== null, name)
            return found
        }

        function test_filters_data() {
            return [
                { tag: "releases", category: "release", installed: false, query: "",
                  expected: ["1.21", "1.20.1", "1.20", "1.19.4"] },
                { tag: "snapshots", category: "snapshot", installed: false, query: "", expected: ["24w14a"] },
                { tag: "betas", category: "old_beta", installed: false, query: "", expected: ["b1.7.3"] },
                { tag: "alphas", category: "old_alpha", installed: false, query: "", expected: ["a1.2.6"] },
                { tag: "other: odd types and local folders", category: "other", installed: false, query: "",
                  expected: ["1.0-Release", "fabric-loader-0.16.9-1.20.1"] },
                { tag: "installed only", category: "release", installed: true, query: "",
                  expected: ["1.20.1", "1.19.4"] },
                { tag: "substring of the id", category: "release", installed: false, query: "1.20",
                  expected: ["1.20.1", "1.20"] },
                { tag: "case and blanks ignored", category: "release", installed: false, query: "  1.20.1 R ",
                  expected: ["1.20.1"] },
                { tag: "the type is searched", category: "release", installed: false, query: "release",
                  expected: ["1.21", "1.20.1", "1.20", "1.19.4"] },
                { tag: "search stays in the category", category: "other", installed: false, query: "release",
                  expected: ["1.0-Release"] },
                { tag: "loader folder found by id", category: "other", installed: true, query: "fabric",
                  expected: ["fabric-loader-0.16.9-1.20.1"] }
            ]
        }
        function test_filters(data) {
            var t = make()
            openFor(t, "")
            t.picker.category = data.category
            t.picker.installedOnly = data.installed
            child(t, "versionSearch").text = data.query
            compare(ids(t), data.expected)
        }

        function test_openForPicksTheCategoryAndKeepsTheFilter() {
            var t = make()
            t.picker.installedOnly = true
            openFor(t, "b1.7.3")
            compare(t.picker.category, "old_beta")
            compare(t.picker.selectedId, "b1.7.3")
            verify(t.picker.installedOnly)
            compare(t.fake.callsTo("refreshVersionCatalog"), [[]])
            t.picker.close()
            child(t, "versionSearch").text = "zzz"
            openFor(t, "")
            compare(t.picker.category, "release")
            compare(t.picker.filterText, "")
            compare(child(t, "versionSearch").text, "")
            compare(child(t, "versionPickerStatus").text, QmlTest.text("version.status.notSelected"))
            verify(!child(t, "versionPickerAccept").enabled)
        }

        function test_unknownIdCanBeAcceptedAgain() {
            var t = make()
            openFor(t, "1.7.10-custom")
            compare(t.picker.category, "release")
            compare(child(t, "versionPickerStatus").text, "1.7.10-custom")
            mouseClick(child(t, "versionPickerAccept"))
            compare(chosenSpy.count, 1)
            compare(chosenSpy.signalArguments[0][0], "1.7.10-custom")
            tryCompare(t.picker, "visible", false)
        }

        function test_clickAndDoubleClick() {
            var t = make()
            openFor(t, "")
            mouseClick(child(t, "versionRow_1.20"), 20, 16)
            compare(t.picker.selectedId, "1.20")
            compare(chosenSpy.count, 0)
            mouseDoubleClickSequence(child(t, "versionRow_1.19.4"), 20, 16)
            compare(chosenSpy.count, 1)
            compare(chosenSpy.signalArguments[0][0], "1.19.4")
        }

        function test_keys() {
            var t = make()
            openFor(t, "")
            var search = child(t, "versionSearch")
            verify(search.activeFocus)
            keyClick(Qt.Key_Return)
            compare(chosenSpy.count, 0)
            verify(t.picker.visible)
            keyClick(Qt.Key_Up)
            compare(t.picker.selectedId, "")
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "1.21")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "1.19.4")
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "1.19.4")
            keyClick(Qt.Key_Up)
            compare(t.picker.selectedId, "1.20")
            keyClick(Qt.Key_Enter)
            compare(chosenSpy.signalArguments[0][0], "1.20")
        }

        function test_escapeClosesWithoutAChoice() {
            var t = make()
            openFor(t, "1.20.1")
            keyClick(Qt.Key_Escape)
            tryCompare(t.picker, "visible", false)
            compare(chosenSpy.count, 0)
        }

        function test_hiddenSelectionStaysChosen() {
            var t = make()
            openFor(t, "1.20.1")
            compare(t.picker.currentRow, 1)
            t.picker.chooseCategory("snapshot")
            compare(t.picker.currentRow, -1)
            compare(child(t, "versionPickerStatus").text, "1.20.1")
            verify(child(t, "versionPickerAccept").enabled)
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "24w14a")
        }

        function test_emptyListTexts_data() {
            return [
                { tag: "loading", loading: true, catalog: [], category: "release",
                  key: "version.progress.loadingList" },
                { tag: "nothing at all", loading: false, catalog: [], category: "release",
                  key: "version.error.listUnreachable" },
                { tag: "category without rows", loading: false, catalog: null, category: "old_alpha",
                  key: "common.status.nothingFound" }
            ]
        }
        function test_emptyListTexts(data) {
            var t = make({ catalogLoading: data.loading })
            if (data.catalog !== null)
                t.fake.versionCatalog = data.catalog
            else
                t.fake.versionCatalog = [item("1.21", "release", false)]
            openFor(t, "")
            t.picker.category = data.category
            var empty = child(t, "versionEmptyText")
            verify(empty.visible)
            compare(empty.text, QmlTest.text(data.key))
        }

        function test_removalTexts_data() {
            return [
                { tag: "with size", info: { id: "1.20.1", installed: true, sizeMb: 42, dependents: [], builds: [] },
                  first: "version.hint.removeWithSize", dependents: false, builds: false },
                { tag: "empty folder", info: { id: "1.20.1", installed: true, sizeMb: 0, dependents: [], builds: [] },
                  first: "version.hint.remove", dependents: false, builds: false },
                { tag: "dependents and builds",
                  info: { id: "1.20.1", installed: true, sizeMb: 1,
                          dependents: ["fabric-loader-0.16.9-1.20.1", "forge-47"], builds: ["Modded", "Vanilla"] },
                  first: "version.hint.removeWithSize", dependents: true, builds: true }
            ]
        }
        function test_removalTexts(data) {
            var t = make({ versionRemovalInfos: { "1.20.1": data.info } })
            openFor(t, "1.20.1")
            mouseClick(child(t, "versionTrash_1.20.1"))
            compare(t.picker.selectedId, "1.20.1")
            var dialog = t.picker.removeConfirmDialog
            tryCompare(dialog, "opened", true)
            var first = findChild(dialog.contentItem, "versionRemoveText")
            compare(first.text, QmlTest.text(data.first).replace("%1", "1.20.1").replace("%2", String(data.info.sizeMb)))
            var dependents = findChild(dialog.contentItem, "versionRemoveDependents")
            compare(dependents.visible, data.dependents)
            if (data.dependents)
                compare(dependents.text, QmlTest.text("version.warning.loaderProfilesDepend")
                        .replace("%1", "fabric-loader-0.16.9-1.20.1, forge-47"))
            var builds = findChild(dialog.contentItem, "versionRemoveBuilds")
            compare(builds.visible, data.builds)
            if (data.builds)
                compare(builds.text, QmlTest.text("version.warning.buildsDepend").replace("%1", "Modded, Vanilla"))
            mouseClick(findChild(dialog.footer, "versionRemoveCancel"))
            tryCompare(dialog, "visible", false)
            compare(dialog.versionId, "")
            compare(t.fake.callsTo("removeVersion").length, 0)
        }

        function test_notInstalledInfoOpensNothing() {
            var t = make({ versionRemovalInfos: { "1.20.1": { id: "1.20.1", installed: false, sizeMb: 0 } } })
            openFor(t, "")
            t.picker.askRemove("1.20.1")
            verify(!t.picker.removeConfirmDialog.visible)
        }

        function test_removingKeepsOrClearsTheSelection_data() {
            return [
                { tag: "manifest version stays listed and chosen", id: "1.20.1", category: "release", kept: true },
                { tag: "local version leaves list and selection", id: "fabric-loader-0.16.9-1.20.1",
                  category: "other", kept: false }
            ]
        }
        function test_removingKeepsOrClearsTheSelection(data) {
            var infos = {}
            infos[data.id] = { id: data.id, installed: true, sizeMb: 3, dependents: [], builds: [] }
            var t = make({ versionRemovalInfos: infos })
            openFor(t, data.id)
            compare(t.picker.category, data.category)
            t.picker.askRemove(data.id)
            var dialog = t.picker.removeConfirmDialog
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.footer, "versionRemoveConfirmButton"))
            compare(t.fake.callsTo("removeVersion"), [[data.id]])
            compare(t.picker.selectedId, data.kept ? data.id : "")
            verify(t.picker.visible)
            if (data.kept) {
                compare(ids(t).indexOf(data.id) >= 0, true)
                verify(!child(t, "versionTrash_" + data.id).parent.parent.visible)
            } else {
                compare(ids(t).indexOf(data.id), -1)
                verify(!child(t, "versionPickerAccept").enabled)
            }
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make()
            openFor(t, "1.20.1")
            waitForRendering(t.picker.contentItem)
            grabImage(scene).save("dialog-version-picker.png")
            t.fake.versionRemovalInfos = { "1.20.1": { id: "1.20.1", installed: true, sizeMb: 24,
                                                       dependents: ["fabric-loader-0.16.9-1.20.1"],
                                                       builds: ["Fabric 1.20.1"] } }
            t.picker.askRemove("1.20.1")
            tryCompare(t.picker.removeConfirmDialog, "opened", true)
            waitForRendering(t.picker.removeConfirmDialog.contentItem)
            grabImage(scene).save("dialog-version-remove.png")
        }

        function test_categoryTitlesFollowTheLanguage() {
            var t = make()
            openFor(t, "")
            QmlTest.setLanguage("en")
            compare(t.picker.categories[0].title, "Releases")
            QmlTest.setLanguage("ru")
            compare(t.picker.categories[0].title, QmlTest.text("version.filter.releases"))
            QmlTest.setLanguage("system")
        }
    }
}
