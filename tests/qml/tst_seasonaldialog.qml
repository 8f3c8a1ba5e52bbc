import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: dialogComponent; SeasonalBuildsDialog {} }

    TestCase {
        id: testCase
        name: "SeasonalDialog"
        when: windowShown

        function entry(id, extra) {
            return Object.assign({ id: id, name: "Season " + id, minecraftVersion: "1.20.1", loader: "fabric",
                                   loaderTitle: "Fabric Loader", loaderVersion: "0.16.9", modCount: 12,
                                   seasonStart: "01.12.2025", seasonEnd: "28.02.2026", sizeBytes: 150 * 1048576,
                                   revision: 4, description: "Winter season", serverUrl: "play.example.org",
                                   installed: false, installedRevision: 0, updateAvailable: false,
                                   status: "Not installed" }, extra || {})
        }

        function make(extra) {
            var fake = createTemporaryObject(fakeComponent, testCase, extra || {})
            var dialog = createTemporaryObject(dialogComponent, scene, { backend: fake })
            return { fake: fake, dialog: dialog }
        }

        function show(t) {
            t.dialog.openCatalog()
            tryCompare(t.dialog, "opened", true)
        }

        function child(t, name) {
            var found = findChild(t.dialog.contentItem, name)
            if (!found)
                found = findChild(t.dialog.footer, name)
            verify(found !== null, name)
            return found
        }

        function cell(t, id, key) { return child(t, "seasonalCell_" + id + "_" + key).text }

        function cleanup() { QmlTest.setLanguage("system") }

        function test_openingRefreshesWithoutForce() {
            var t = make()
            show(t)
            compare(t.fake.callsTo("refreshSeasonalCatalog"), [[false]])
            mouseClick(child(t, "seasonalRefresh"))
            compare(t.fake.callsTo("refreshSeasonalCatalog")[1], [true])
        }

        function test_cells_data() {
            return [
                { tag: "loader with version", extra: {}, key: "loaderLabel", text: "Fabric Loader 0.16.9" },
                { tag: "loader without version", extra: { loaderVersion: "" }, key: "loaderLabel",
                  text: "Fabric Loader" },
                { tag: "vanilla", extra: { loader: "", loaderTitle: "Vanilla", loaderVersion: "" },
                  key: "loaderLabel", text: "%vanilla" },
                { tag: "mods", extra: { modCount: 12 }, key: "modCount", text: "12" },
                { tag: "no end date", extra: { seasonEnd: "—" }, key: "seasonEnd", text: "—" },
                { tag: "start date", extra: {}, key: "seasonStart", text: "01.12.2025" },
                { tag: "remote name as plain text", extra: { name: "<i>Winter</i>" }, key: "name",
                  text: "<i>Winter</i>" }
            ]
        }
        function test_cells(data) {
            var t = make({ seasonalCatalog: [entry("w25", data.extra)] })
            show(t)
            var expected = data.text === "%vanilla" ? QmlTest.text("loader.label.vanilla") : data.text
            compare(cell(t, "w25", data.key), expected)
            compare(child(t, "seasonalCell_w25_" + data.key).textFormat, Text.PlainText)
        }

        function test_statuses_data() {
            return [
                { tag: "not installed", extra: {}, key: "seasonal.status.notInstalled", green: false,
                  button: "common.button.install" },
                { tag: "installed", extra: { installed: true, installedRevision: 4 }, key: "seasonal.status.installed",
                  green: false, button: "common.button.install" },
                { tag: "update", extra: { installed: true, installedRevision: 3, updateAvailable: true },
                  key: "seasonal.status.updateAvailable", green: true, button: "common.button.update" }
            ]
        }
        function test_statuses(data) {
            var t = make({ seasonalCatalog: [entry("w25", data.extra), entry("other")] })
            show(t)
            compare(cell(t, "w25", "status"), QmlTest.text(data.key))
            compare(child(t, "seasonalCell_w25_status").color, data.green ? "#91b315" : "#ffffff")
            mouseClick(child(t, "seasonalRow_w25"))
            compare(t.dialog.selectedId, "w25")
            compare(child(t, "seasonalInstall").text, QmlTest.text(data.button))
            verify(child(t, "seasonalInstall").enabled)
        }

        // The status words and the "Vanilla" name change with the language at once, not only when
        // the backend next rebuilds its list.
        function test_rowsFollowTheLanguage() {
            var t = make({ seasonalCatalog: [entry("w25", { installed: true, installedRevision: 3, updateAvailable: true,
                                                            status: "Update available" }),
                                             entry("van", { loader: "", loaderTitle: "Vanilla", loaderVersion: "" })] })
            QmlTest.setLanguage("en")
            show(t)
            compare(cell(t, "w25", "status"), "Update available")
            compare(cell(t, "van", "loaderLabel"), "Vanilla")
            QmlTest.setLanguage("ru")
            compare(cell(t, "w25", "status"), QmlTest.text("seasonal.status.updateAvailable"))
            verify(cell(t, "w25", "status") !== "Update available")
            compare(cell(t, "van", "loaderLabel"), QmlTest.text("loader.label.vanilla"))
            compare(cell(t, "van", "status"), QmlTest.text("seasonal.status.notInstalled"))
        }

        function test_infoLine_data() {
            return [
                { tag: "everything", extra: { installed: true, installedRevision: 3, updateAvailable: true },
                  parts: ["%rev4", "%size150.0", " · play.example.org", "%inst3"] },
                { tag: "no size", extra: { sizeBytes: 0 }, parts: ["%rev4", " · play.example.org"] },
                { tag: "one megabyte, no server", extra: { sizeBytes: 1048576, serverUrl: "" },
                  parts: ["%rev4", "%size1.0"] }
            ]
        }
        function test_infoLine(data) {
            var t = make({ seasonalCatalog: [entry("w25", data.extra)] })
            show(t)
            compare(child(t, "seasonalInfo").text, QmlTest.text("seasonal.hint.pickBuild"))
            mouseClick(child(t, "seasonalRow_w25"))
            var expected = data.parts.map(function (p) {
                if (p.indexOf("%rev") === 0)
                    return QmlTest.text("seasonal.status.revision").replace("%1", p.slice(4))
                if (p.indexOf("%size") === 0)
                    return QmlTest.text("seasonal.status.sizeSuffix").replace("%1", p.slice(5))
                if (p.indexOf("%inst") === 0)
                    return QmlTest.text("seasonal.status.installedRevisionSuffix").replace("%1", p.slice(5))
                return p
            }).join("")
            compare(child(t, "seasonalInfo").text, expected)
            compare(child(t, "seasonalDescription").text, "Winter season")
        }

        function test_installRules() {
            var t = make({ seasonalCatalog: [entry("w25")] })
            show(t)
            verify(!child(t, "seasonalInstall").enabled)
            t.dialog.installSelected()
            compare(t.fake.callsTo("installSeasonalBuild").length, 0)
            mouseDoubleClickSequence(child(t, "seasonalRow_w25"))
            compare(t.fake.callsTo("installSeasonalBuild"), [["w25"]])
            t.fake.busy = true
            verify(!child(t, "seasonalInstall").enabled)
            mouseDoubleClickSequence(child(t, "seasonalRow_w25"))
            compare(t.fake.callsTo("installSeasonalBuild").length, 1)
            verify(child(t, "seasonalRefresh").enabled)
            t.fake.switching = true
            verify(!child(t, "seasonalClose").enabled)
        }

        function test_selectionFollowsTheId() {
            var t = make({ seasonalCatalog: [entry("a"), entry("b")] })
            show(t)
            mouseClick(child(t, "seasonalRow_b"))
            t.fake.seasonalCatalog = [entry("b"), entry("a")]
            compare(t.dialog.selectedEntry.id, "b")
            t.fake.seasonalCatalog = [entry("a")]
            compare(t.dialog.selectedEntry, null)
            verify(!child(t, "seasonalInstall").enabled)
            compare(child(t, "seasonalInfo").text, QmlTest.text("seasonal.hint.pickBuild"))
        }

        function test_emptyListTexts_data() {
            return [
                { tag: "loading", loading: true, error: "", key: "seasonal.progress.loadingCatalog", red: false },
                { tag: "no builds yet", loading: false, error: "", key: "seasonal.status.catalogEmptyYet", red: false },
                { tag: "error", loading: false, error: "Could not fetch the build list: timeout", key: "", red: true },
                { tag: "reload after an error", loading: true, error: "old error",
                  key: "seasonal.progress.loadingCatalog", red: true }
            ]
        }
        function test_emptyListTexts(data) {
            var t = make({ seasonalCatalogLoading: data.loading, seasonalCatalogError: data.error })
            show(t)
            var empty = child(t, "seasonalEmptyText")
            verify(empty.visible)
            compare(empty.text, data.key !== "" ? QmlTest.text(data.key) : data.error)
            compare(empty.color, data.red ? "#cc6666" : "#888888")
            verify(!child(t, "seasonalErrorLine").visible)
            compare(child(t, "seasonalRefresh").enabled, !data.loading)
            compare(child(t, "seasonalRefresh").text,
                    QmlTest.text(data.loading ? "common.status.updating" : "common.button.refreshList"))
        }

        // A failed refresh is said also while the earlier rows are still listed.
        function test_errorWithRowsIsShown() {
            var t = make({ seasonalCatalog: [entry("w25")] })
            show(t)
            verify(!child(t, "seasonalErrorLine").visible)
            t.fake.seasonalCatalogError = "Could not fetch the build list: <b>timeout</b>"
            var line = child(t, "seasonalErrorLine")
            verify(line.visible)
            compare(line.text, "Could not fetch the build list: <b>timeout</b>")
            compare(line.textFormat, Text.PlainText)
            verify(!child(t, "seasonalEmptyText").visible)
            verify(child(t, "seasonalRow_w25").visible)
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make({ seasonalCatalog: [entry("w25", { installed: true, installedRevision: 3, updateAvailable: true }),
                                             entry("sp26", { name: "Spring 2026", loader: "", loaderVersion: "",
                                                             seasonEnd: "—", revision: 1 })] })
            show(t)
            mouseClick(child(t, "seasonalRow_w25"))
            waitForRendering(t.dialog.contentItem)
            grabImage(scene).save("dialog-seasonal.png")
        }

        function test_formatMb() {
            var t = make()
            compare(t.dialog.formatMb(undefined), "")
            compare(t.dialog.formatMb(0), "")
            compare(t.dialog.formatMb(-5), "")
            compare(t.dialog.formatMb(150 * 1024 * 1024), "150.0")
            compare(t.dialog.formatMb(1572864), "1.5")
        }
    }
}
