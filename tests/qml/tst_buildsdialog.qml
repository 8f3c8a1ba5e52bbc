import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: dialogComponent; BuildsDialog {} }

    TestCase {
        id: testCase
        name: "BuildsDialog"
        when: windowShown

        readonly property var fabric120: [
            { version: "0.16.9", label: "0.16.9" },
            { version: "0.16.8", label: "0.16.8" }
        ]

        function build(name, fields) {
            return Object.assign({ name: name, serverUrl: "", minecraftVersion: "", loader: "",
                                   loaderVersion: "", resolvedVersionId: "" }, fields || {})
        }

        function make(builds, extra) {
            var fake = createTemporaryObject(fakeComponent, testCase,
                                             Object.assign({ buildList: builds }, extra || {}))
            var dialog = createTemporaryObject(dialogComponent, scene, { backend: fake })
            return { fake: fake, dialog: dialog }
        }

        function show(t) {
            t.dialog.open()
            tryCompare(t.dialog, "opened", true)
        }

        function child(t, name) {
            var item = findChild(t.dialog.contentItem, name)
            if (!item)
                item = findChild(t.dialog.footer, name)
            verify(item !== null, name)
            return item
        }

        function updates(t) { return t.fake.callsTo("updateCustomBuild") }

        function cleanup() { QmlTest.setLanguage("system") }

        function test_openingWithoutBuilds() {
            var t = make([])
            show(t)
            compare(t.fake.callsTo("refreshVersionCatalog"), [[]])
            compare(t.dialog.editIndex, -1)
            verify(!child(t, "buildsDetail").enabled)
            compare(child(t, "buildsDetail").opacity, 0.4)
            verify(!child(t, "buildsInstall").enabled)
            verify(!child(t, "buildsMakeActive").enabled)
            verify(child(t, "buildsClose").enabled)
            mouseClick(child(t, "buildsNewBuild"))
            compare(t.fake.callsTo("addCustomBuild"), [["Build 1", "", ""]])
            compare(t.dialog.editIndex, 0)
            verify(child(t, "buildsDetail").enabled)
            compare(child(t, "buildName").text, "Build 1")
            // A new build has no game version, so no loader can be checked yet.
            verify(!child(t, "loaderRow_fabric_check").enabled)
        }

        function test_openingSelectsTheActiveBuild() {
            var t = make([build("A", { minecraftVersion: "1.20.1" }), build("B", { serverUrl: "mc.example.org" })],
                         { activeBuildIndex: 1 })
            show(t)
            compare(t.dialog.editIndex, 1)
            compare(child(t, "buildName").text, "B")
            compare(child(t, "buildServer").text, "mc.example.org")
            verify(child(t, "buildActiveBadge_1").visible)
            verify(!child(t, "buildActiveBadge_0").visible)
            verify(!child(t, "buildsMakeActive").enabled)
            mouseClick(child(t, "buildRowArea_0"))
            compare(t.dialog.editIndex, 0)
            verify(child(t, "buildsMakeActive").enabled)
            mouseClick(child(t, "buildsMakeActive"))
            compare(t.fake.activeBuildIndex, 0)
            compare(updates(t).length, 0)
        }

        function test_buttonRules_data() {
            return [
                { tag: "idle", busy: false, switching: false, install: true, active: true, close: true },
                { tag: "busy", busy: true, switching: false, install: false, active: false, close: true },
                { tag: "switching", busy: true, switching: true, install: false, active: false, close: false }
            ]
        }
        function test_buttonRules(data) {
            var t = make([build("A"), build("B")])
            show(t)
            mouseClick(child(t, "buildRowArea_1"))
            t.fake.busy = data.busy
            t.fake.switching = data.switching
            compare(child(t, "buildsInstall").enabled, data.install)
            compare(child(t, "buildsMakeActive").enabled, data.active)
            compare(child(t, "buildsClose").enabled, data.close)
            compare(child(t, "buildsDetail").enabled, !data.switching)
            compare(child(t, "buildsListPane").enabled, !data.switching)
            // A pane that takes no input looks so.
            compare(child(t, "buildsDetail").opacity, data.switching ? 0.4 : 1.0)
            compare(child(t, "buildsListPane").opacity, data.switching ? 0.4 : 1.0)
        }

        // The removal click area works only while its icon is shown.
        function test_trashAreaOnlyWithItsIcon() {
            var t = make([build("A"), build("B")],
                         { buildRemovalInfos: { 1: { name: "B", active: false, hasArchive: false, lastOne: false } } })
            show(t)
            var row = child(t, "buildRow_1")
            var area = child(t, "buildRowTrash_1")
            mouseMove(child(t, "buildRow_0"), 20, 20)
            verify(!row.hovered)
            verify(!area.enabled, "the hidden icon's area still takes clicks")
            // A press where the hidden icon would be selects the row and asks nothing.
            var at = area.mapToItem(row, area.width / 2, area.height / 2)
            mousePress(row, at.x, at.y)
            mouseRelease(row, at.x, at.y)
            compare(t.dialog.editIndex, 1)
            compare(t.fake.callsTo("customBuildRemovalInfo").length, 0)
            // Shown under the pointer, it asks.
            mouseMove(row, at.x, at.y)
            tryVerify(function () { return area.enabled })
            mouseClick(row, at.x, at.y)
            tryCompare(t.dialog.removeConfirm, "opened", true)
            t.dialog.removeConfirm.close()
        }

        // The version field's hover border goes with the pointer, also when the picker took it.
        function test_versionFieldHoverEndsWithThePicker() {
            var t = make([build("A", { minecraftVersion: "1.20.1" })])
            show(t)
            var field = child(t, "buildVersionField")
            mouseMove(field, 20, 18)
            tryVerify(function () { return Qt.colorEqual(field.border.color, "#91B315") })
            mouseClick(field, 20, 18)
            var picker = t.dialog.versionPicker
            tryCompare(picker, "opened", true)
            // The pointer goes over the picker, far from the field, and closes it there.
            var away = picker.contentItem.mapToItem(scene, picker.width - 30, 20)
            mouseMove(scene, away.x, away.y)
            picker.close()
            tryCompare(picker, "visible", false)
            tryVerify(function () { return Qt.colorEqual(field.border.color, "#444444") }, 2000,
                      "the field keeps its hover border")
        }

        function test_seasonalInstallDisablesEverything() {
            var t = make([build("A")])
            show(t)
            verify(t.dialog.enabled)
            t.fake.seasonalInstalling = true
            verify(!t.dialog.enabled)
            mouseClick(child(t, "buildsNewBuild"))
            compare(t.fake.callsTo("addCustomBuild").length, 0)
        }

        function test_newBuildNames_data() {
            return [
                { tag: "first free number", names: ["Build 1", "Build 3"], language: "en", expected: "Build 2" },
                { tag: "other names do not count", names: ["My build"], language: "en", expected: "Build 1" },
                { tag: "russian", names: [], language: "ru", expected: "" }
            ]
        }
        function test_newBuildNames(data) {
            QmlTest.setLanguage(data.language)
            var t = make(data.names.map(function (n) { return build(n) }))
            var expected = data.expected !== "" ? data.expected
                                                : QmlTest.text("build.title.numbered").replace("%1", "1")
            compare(t.dialog.newBuildName(), expected)
        }

        function test_nameAndServerAreCommittedTrimmed() {
            var t = make([build("A")])
            show(t)
            var name = child(t, "buildName")
            name.text = "  Modded  "
            name.editingFinished()
            compare(updates(t), [[0, { name: "Modded" }]])
            compare(t.fake.customBuildNames, ["Modded"])
            compare(name.text, "  Modded  ")
            var server = child(t, "buildServer")
            server.text = " play.example.org:25565 "
            server.editingFinished()
            compare(updates(t)[1], [0, { serverUrl: "play.example.org:25565" }])
            // Finishing an unchanged field writes nothing.
            server.editingFinished()
            compare(updates(t).length, 2)
        }

        // A blank name would leave a build that is dropped at the next start.
        function test_blankNameIsIgnored() {
            var t = make([build("A")])
            show(t)
            var name = child(t, "buildName")
            name.text = "   "
            name.editingFinished()
            compare(updates(t).length, 0)
            compare(t.fake.customBuildNames, ["A"])
            compare(name.text, "A")
        }

        function test_versionThenLoaderVersionAreCommittedInOrder() {
            var t = make([build("A", { minecraftVersion: "1.19.4", loader: "fabric", loaderVersion: "0.14.21",
                                       resolvedVersionId: "fabric-loader-0.14.21-1.19.4" })],
                         { loaderVersionLists: { "fabric/1.19.4": [{ version: "0.14.21", label: "0.14.21" }],
                                                 "fabric/1.20.1": fabric120 } })
            show(t)
            compare(updates(t).length, 0)
            t.dialog.versionPicker.versionChosen("1.20.1")
            compare(updates(t), [[0, { minecraftVersion: "1.20.1" }],
                                 [0, { loader: "fabric", loaderVersion: "0.16.9", resolvedVersionId: "" }]])
            var stored = t.fake.buildList[0]
            compare(stored.minecraftVersion, "1.20.1")
            compare(stored.loader, "fabric")
            compare(stored.loaderVersion, "0.16.9")
            compare(child(t, "buildVersionField").selectedId, "1.20.1")
            // The version already shown is no change at all.
            t.dialog.versionPicker.versionChosen("1.20.1")
            compare(updates(t).length, 2)
        }

        // After a restart the loader lists are not in memory yet: the list that arrives after the
        // build was shown must not replace its stored loader version (nor clear its installed one).
        function test_lateLoaderListDoesNotChangeTheBuild() {
            var t = make([build("A", { minecraftVersion: "1.20.1", loader: "fabric", loaderVersion: "0.16.8",
                                       resolvedVersionId: "fabric-loader-0.16.8-1.20.1" })])
            show(t)
            t.fake.loaderVersionLists = { "fabric/1.20.1": fabric120 }
            t.fake.loaderVersionsChanged("fabric", "1.20.1")
            compare(updates(t).length, 0)
            compare(t.fake.buildList[0].resolvedVersionId, "fabric-loader-0.16.8-1.20.1")
            compare(child(t, "loaderRow_fabric_versions").currentIndex, 1)
        }

        function test_rechoosingTheStoredLoaderVersionChangesNothing() {
            var t = make([build("A", { minecraftVersion: "1.20.1", loader: "fabric", loaderVersion: "0.16.8",
                                       resolvedVersionId: "fabric-loader-0.16.8-1.20.1" })],
                         { loaderVersionLists: { "fabric/1.20.1": fabric120 } })
            show(t)
            var combo = child(t, "loaderRow_fabric_versions")
            combo.activated(1)
            compare(updates(t).length, 0)
            combo.activated(0)
            compare(updates(t), [[0, { loader: "fabric", loaderVersion: "0.16.9", resolvedVersionId: "" }]])
        }

        function test_checkingALoaderUnchecksTheOthers() {
            var t = make([build("A", { minecraftVersion: "1.20.1", loader: "forge", loaderVersion: "47.2.0" })],
                         { loaderVersionLists: { "fabric/1.20.1": fabric120,
                                                 "forge/1.20.1": [{ version: "47.2.0", label: "47.2.0" }] } })
            show(t)
            verify(child(t, "loaderRow_forge_check").checked)
            var fabric = child(t, "loaderRow_fabric_check")
            mouseClick(fabric, 5, fabric.height / 2)
            verify(fabric.checked)
            verify(!child(t, "loaderRow_forge_check").checked)
            // The fallback choice and the toggle carry the same values: written once.
            compare(updates(t), [[0, { loader: "fabric", loaderVersion: "0.16.9", resolvedVersionId: "" }]])
            mouseClick(fabric, 5, fabric.height / 2)
            compare(updates(t)[1], [0, { loader: "", loaderVersion: "", resolvedVersionId: "" }])
        }

        function test_statusLine_data() {
            return [
                { tag: "ready", problems: [], ok: true },
                { tag: "missing", problems: ["versions/1.20.1/1.20.1.jar", "libraries/x.jar"], ok: false }
            ]
        }
        function test_statusLine(data) {
            var t = make([build("A", { minecraftVersion: "1.20.1" })], { installationProblems: data.problems })
            show(t)
            var status = child(t, "buildStatus")
            compare(status.ok, data.ok)
            if (data.ok) {
                compare(status.text, QmlTest.text("build.status.ready"))
            } else {
                compare(status.text, QmlTest.text("build.error.missingFiles").replace("%1", "2")
                        .replace("%2", data.problems[0]))
            }
            t.fake.installationProblems = []
            t.fake.installedVersionsChanged()
            verify(status.ok)
        }

        // While the game folder does not hold the active build's files (a failed activation),
        // the active build is not shown ready and Make active is enabled for it (what the
        // backend does with the write is checked in the whole-window test); once the files are
        // in place both return to the usual state.
        function test_makeActiveRetriesTheActiveBuildNotInPlace() {
            var t = make([build("A", { minecraftVersion: "1.20.1" }), build("B")],
                         { activeBuildIndex: 0, activeBuildInPlace: false })
            show(t)
            compare(t.dialog.editIndex, 0)
            var status = child(t, "buildStatus")
            var makeActive = child(t, "buildsMakeActive")
            verify(makeActive.enabled)
            verify(!status.ok)
            compare(status.text, QmlTest.text("build.status.notInPlace").replace("%1", "A"))
            t.fake.busy = true
            verify(!makeActive.enabled)
            t.fake.busy = false
            t.fake.activeBuildInPlace = true
            verify(!makeActive.enabled)
            verify(status.ok)
            compare(status.text, QmlTest.text("build.status.ready"))
            // Another build than the active one is never described by the active one's state.
            t.fake.activeBuildInPlace = false
            mouseClick(child(t, "buildRowArea_1"))
            verify(makeActive.enabled)
            compare(status.text, QmlTest.text("build.status.ready"))
        }

        // The status line says what the backend says stands between the selected build and Play
        // (an unusable archive, no room, an installation that stopped partway), word for word, as
        // Play's refusal and the failed switch's last line do; it follows the backend's changes.
        function test_statusIsTheBackendsInstruction() {
            var unusable = QmlTest.text("build.hint.archiveUnusable").replace("%1", "A").replace("%2", "/b/2/a.zip")
            var partway = QmlTest.text("build.status.notFullyInstalled").replace("%1", "B")
            var t = make([build("A", { minecraftVersion: "1.20.1" }), build("B", { minecraftVersion: "1.20.1" })],
                         { activeBuildIndex: 0, activeBuildInPlace: false, buildNotices: { 0: unusable } })
            show(t)
            var status = child(t, "buildStatus")
            var makeActive = child(t, "buildsMakeActive")
            verify(!status.ok)
            compare(status.text, unusable)
            verify(makeActive.enabled) // a mended archive can still be tried again
            mouseClick(child(t, "buildRowArea_1"))
            verify(status.ok)
            compare(status.text, QmlTest.text("build.status.ready"))
            t.fake.buildNotices = { 0: unusable, 1: partway }
            t.fake.customBuildsChanged()
            verify(!status.ok)
            compare(status.text, partway)
            t.fake.buildNotices = {}
            t.fake.customBuildsChanged()
            verify(status.ok)
            compare(status.text, QmlTest.text("build.status.ready"))
        }

        function test_installCallsTheBackend() {
            var t = make([build("A"), build("B")])
            show(t)
            mouseClick(child(t, "buildRowArea_1"))
            mouseClick(child(t, "buildsInstall"))
            compare(t.fake.callsTo("installCustomBuild"), [[1]])
        }

        function test_removalTexts_data() {
            return [
                { tag: "plain", info: { name: "A", active: false, hasArchive: false, lastOne: false },
                  archive: false, active: false, last: false },
                { tag: "with archive", info: { name: "A", active: false, hasArchive: true, lastOne: false },
                  archive: true, active: false, last: false },
                { tag: "active of several", info: { name: "A", active: true, hasArchive: false, lastOne: false },
                  archive: false, active: true, last: false },
                { tag: "last one", info: { name: "A", active: true, hasArchive: true, lastOne: true },
                  archive: true, active: false, last: true },
                { tag: "flags not exactly true", info: { name: "A", active: "true", hasArchive: 1, lastOne: "yes" },
                  archive: false, active: false, last: false }
            ]
        }
        function test_removalTexts(data) {
            var t = make([build("A"), build("B")], { buildRemovalInfos: { 0: data.info } })
            show(t)
            t.dialog.askRemove(0)
            var confirm = t.dialog.removeConfirm
            tryCompare(confirm, "opened", true)
            var texts = confirm.contentItem.children
            compare(texts[0].text, QmlTest.text("build.hint.removeIrreversible").replace("%1", "A"))
            compare(texts[1].visible, data.archive)
            compare(texts[2].visible, data.active)
            compare(texts[3].visible, data.last)
            compare(confirm.buildIndex, 0)
            confirm.close()
            tryCompare(confirm, "buildIndex", -1)
        }

        function test_removalWithoutInfoOpensNothing() {
            var t = make([build("A")])
            show(t)
            t.dialog.askRemove(5)
            verify(!t.dialog.removeConfirm.visible)
            compare(t.fake.callsTo("prepareBuildRemoval"), [])
        }

        function test_removingSelectsTheNeighbour() {
            var t = make([build("A"), build("B"), build("C")],
                         { buildRemovalInfos: { 2: { name: "C", active: false, hasArchive: false, lastOne: false } } })
            show(t)
            mouseClick(child(t, "buildRowArea_2"))
            t.dialog.askRemove(2)
            tryCompare(t.dialog.removeConfirm, "opened", true)
            // The backend hears of the question before any answer, so it can record the folder.
            compare(t.fake.callsTo("prepareBuildRemoval"), [[2]])
            compare(t.fake.callsTo("removeCustomBuild"), [])
            mouseClick(findChild(t.dialog.removeConfirm.footer, "buildRemoveConfirmButton"))
            compare(t.fake.callsTo("removeCustomBuild"), [[2]])
            compare(t.dialog.editIndex, 1)
            compare(child(t, "buildName").text, "B")
        }

        // The removed build sat before the selected one: the name typed for the selected build
        // must not land on the build that moves into its index, and the selected build stays
        // selected at its new row.
        function test_removingAnEarlierBuildKeepsOtherNames() {
            var t = make([build("A"), build("B"), build("C"), build("D")],
                         { buildRemovalInfos: { 0: { name: "A", active: false, hasArchive: false, lastOne: false } } })
            show(t)
            mouseClick(child(t, "buildRowArea_2"))
            child(t, "buildName").text = "C renamed"
            t.dialog.askRemove(0)
            tryCompare(t.dialog.removeConfirm, "opened", true)
            mouseClick(findChild(t.dialog.removeConfirm.footer, "buildRemoveConfirmButton"))
            compare(t.fake.customBuildNames, ["B", "C renamed", "D"])
            compare(t.dialog.editIndex, 1)
            compare(child(t, "buildName").text, "C renamed")
        }

        function test_removingTheLastBuildLeavesNoSelection() {
            var t = make([build("A")], { buildRemovalInfos: { 0: { name: "A", active: true, hasArchive: false, lastOne: true } } })
            show(t)
            t.dialog.performRemove(0)
            compare(t.dialog.editIndex, -1)
            verify(!child(t, "buildsDetail").enabled)
        }

        // The removed build is gone from the details pane too: nothing of it stays on screen,
        // neither after the removal nor when the dialog is opened again.
        function test_removedLastBuildLeavesTheDetailsEmpty() {
            var t = make([build("Modded", { serverUrl: "play.example.org", minecraftVersion: "1.20.1",
                                            loader: "fabric", loaderVersion: "0.16.9" })],
                         { loaderVersionLists: { "fabric/1.20.1": fabric120 },
                           buildRemovalInfos: { 0: { name: "Modded", active: true, hasArchive: false, lastOne: true } } })
            show(t)
            compare(child(t, "buildName").text, "Modded")
            verify(child(t, "loaderRow_fabric_check").checked)
            var row = child(t, "buildRow_0"), trash = child(t, "buildRowTrash_0")
            var at = trash.mapToItem(row, trash.width / 2, trash.height / 2)
            mouseMove(row, at.x, at.y)
            tryVerify(function () { return trash.enabled })
            mouseClick(row, at.x, at.y)
            tryCompare(t.dialog.removeConfirm, "opened", true)
            mouseClick(findChild(t.dialog.removeConfirm.footer, "buildRemoveConfirmButton"))
            compare(t.fake.customBuildNames, [])
            var check = function (when) {
                compare(child(t, "buildName").text, "", when)
                compare(child(t, "buildServer").text, "", when)
                compare(child(t, "buildVersionField").selectedId, "", when)
                verify(!child(t, "loaderRow_fabric_check").checked, when)
                compare(child(t, "buildStatus").text, "", when)
            }
            check("after the removal")
            // Nothing the removal left behind is written anywhere.
            compare(updates(t).length, 0)
            t.dialog.close()
            tryCompare(t.dialog, "visible", false)
            show(t)
            check("opened again")
        }

        // The removal of the active build goes on once the backend has recorded the game folder
        // (the switcher busy meanwhile, the build still listed), then a switch brings the first
        // build left into place. Another build the user selected stays selected throughout, at its
        // new row; when the removed build itself was selected, the build that takes its place (or
        // the new last one) is. The form never shows the build being removed, and always shows the
        // build whose row is highlighted; afterwards edits go to that build. Rows: which build is
        // active and removed, which is selected, and which the form shows.
        function test_removingTheActiveBuildKeepsTheSelection_data() {
            return [
                { tag: "the first row, itself selected", remove: 0, selected: 0, shows: "B", names: ["B", "C"] },
                { tag: "the last row, itself selected", remove: 2, selected: 2, shows: "B", names: ["A", "B"] },
                { tag: "the first row, the last selected", remove: 0, selected: 2, shows: "C", names: ["B", "C"] },
                { tag: "the first row, the middle selected", remove: 0, selected: 1, shows: "B", names: ["B", "C"] },
                { tag: "the last row, the first selected", remove: 2, selected: 0, shows: "A", names: ["A", "B"] },
                { tag: "the last row, the middle selected", remove: 2, selected: 1, shows: "B", names: ["A", "B"] }
            ]
        }
        function test_removingTheActiveBuildKeepsTheSelection(data) {
            var names = ["A", "B", "C"]
            var removed = names[data.remove]
            var infos = {}
            infos[data.remove] = { name: removed, active: true, hasArchive: true, lastOne: false }
            var t = make([build("A", { id: 1 }), build("B", { id: 2 }), build("C", { id: 3 })],
                         { activeBuildIndex: data.remove, removalWaits: true, buildRemovalInfos: infos })
            show(t)
            var name = child(t, "buildName"), status = child(t, "buildStatus")
            var makeActive = child(t, "buildsMakeActive"), install = child(t, "buildsInstall")
            if (data.selected !== data.remove)
                mouseClick(child(t, "buildRowArea_" + data.selected))
            compare(name.text, names[data.selected])
            // Every name the form takes from the answer on.
            var seen = []
            var note = function () { seen.push(name.text) }
            name.textChanged.connect(note)
            var formShows = function (when) {
                var index = t.dialog.editIndex
                verify(index >= 0 && index < t.fake.customBuildNames.length, when)
                compare(t.fake.customBuildNames[index], data.shows, when)
                compare(name.text, data.shows, when)
                verify(child(t, "buildRow_" + index).selected, when)
                for (var i = 0; i < t.fake.customBuildNames.length; ++i)
                    compare(child(t, "buildRow_" + i).selected, i === index, when + ": row " + i)
            }
            // Through the dialog's own question.
            t.dialog.askRemove(data.remove)
            tryCompare(t.dialog.removeConfirm, "opened", true)
            mouseClick(findChild(t.dialog.removeConfirm.footer, "buildRemoveConfirmButton"))
            compare(t.fake.callsTo("removeCustomBuild"), [[data.remove]])
            compare(t.fake.callsTo("closeBuildRemovalQuestion"), [])
            // The backend records the folder: the build is still listed.
            compare(t.fake.customBuildNames, names)
            verify(t.fake.switching)
            formShows("while the folder is recorded")
            verify(!makeActive.enabled)
            // The removal goes on, and the switch to the first build left starts.
            t.fake.completeRemoval()
            compare(t.fake.customBuildNames, data.names)
            formShows("during the switch")
            if (t.dialog.editIndex === t.fake.incomingIndex)
                compare(status.text, QmlTest.text("build.status.beingPutInPlace").replace("%1", data.shows))
            verify(!makeActive.enabled)
            verify(!install.enabled)
            // The switch is done.
            t.fake.finishSwitch()
            formShows("after the switch")
            verify(status.ok)
            compare(status.text, QmlTest.text("build.status.ready"))
            compare(makeActive.enabled, t.dialog.editIndex !== t.fake.activeBuildIndex)
            verify(install.enabled)
            verify(child(t, "buildsDetail").enabled)
            name.textChanged.disconnect(note)
            verify(seen.indexOf(removed) < 0, "the form showed the build being removed: " + JSON.stringify(seen))
            // Edits go to the build shown, and nothing is written for the removed one.
            name.text = data.shows + " renamed"
            name.editingFinished()
            compare(updates(t), [[t.dialog.editIndex, { name: data.shows + " renamed" }]])
            compare(t.fake.customBuildNames[t.dialog.editIndex], data.shows + " renamed")
        }

        // The removal question answered No, or closed without Remove, is told to the backend (what
        // it recorded while the question was open has no use); Remove is not.
        function test_removalQuestionClosedWithoutRemove_data() {
            return [
                { tag: "Cancel", how: "cancel", told: 1 },
                { tag: "Escape", how: "escape", told: 1 },
                { tag: "a press outside", how: "outside", told: 1 },
                { tag: "Remove", how: "remove", told: 0 }
            ]
        }
        function test_removalQuestionClosedWithoutRemove(data) {
            var t = make([build("A", { id: 1 }), build("B", { id: 2 })],
                         { buildRemovalInfos: { 1: { name: "B", active: false, hasArchive: false, lastOne: false } } })
            show(t)
            var confirm = t.dialog.removeConfirm
            t.dialog.askRemove(1)
            tryCompare(confirm, "opened", true)
            if (data.how === "cancel")
                mouseClick(findChild(confirm.footer, "buildRemoveCancel"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else if (data.how === "outside")
                mouseClick(scene, 2, 2)
            else
                mouseClick(findChild(confirm.footer, "buildRemoveConfirmButton"))
            tryCompare(confirm, "visible", false)
            compare(t.fake.callsTo("closeBuildRemovalQuestion").length, data.told)
            compare(t.fake.callsTo("removeCustomBuild").length, data.how === "remove" ? 1 : 0)
            compare(confirm.buildIndex, -1)
            // Asked again and answered: each question is told once.
            t.fake.clearCalls()
            if (data.how !== "remove") {
                t.dialog.askRemove(1)
                tryCompare(confirm, "opened", true)
                mouseClick(findChild(confirm.footer, "buildRemoveConfirmButton"))
                tryCompare(confirm, "visible", false)
                compare(t.fake.callsTo("closeBuildRemovalQuestion"), [])
            }
        }

        // During a switch the rows take no input: the row under the pointer is not lit and shows
        // no trash icon.
        function test_rowsDuringASwitchAreNotLit() {
            var t = make([build("A"), build("B"), build("C")], { activeBuildIndex: 0 })
            show(t)
            var row = child(t, "buildRow_2")
            mouseMove(row, 20, 20)
            tryVerify(function () { return row.hovered })
            verify(child(t, "buildRowTrash_2").enabled)
            t.fake.switching = true
            verify(!row.hovered)
            verify(Qt.colorEqual(row.color, Theme.face))
            verify(!child(t, "buildRowTrash_2").enabled)
            t.fake.switching = false
            tryVerify(function () { return row.hovered })
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make([build("Vanilla 1.21", { minecraftVersion: "1.21" }),
                          build("Fabric 1.20.1", { minecraftVersion: "1.20.1", loader: "fabric", loaderVersion: "0.16.9",
                                                   serverUrl: "play.example.org" })],
                         { loaderVersionLists: { "fabric/1.20.1": fabric120 }, activeBuildIndex: 1 })
            show(t)
            waitForRendering(t.dialog.contentItem)
            grabImage(scene).save("dialog-builds.png")
        }

        function test_storedNamesArePlainText() {
            var t = make([build("<b>bold</b>")])
            show(t)
            var row = child(t, "buildRow_0")
            var label = row.children[1]
            compare(label.text, "<b>bold</b>")
            compare(label.textFormat, Text.PlainText)
        }
    }
}
