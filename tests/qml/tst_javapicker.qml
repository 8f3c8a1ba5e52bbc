import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: fakeComponent; FakeBackend {} }
    Component { id: pickerComponent; JavaPickerDialog {} }
    SignalSpy { id: chosenSpy; signalName: "runtimeChosen" }

    TestCase {
        id: testCase
        name: "JavaPicker"
        when: windowShown

        function entry(id, kind, major, version, detail, coverage, installed, extra) {
            return Object.assign({ id: id, kind: kind, major: major, version: version, label: "Java " + version,
                                   detail: detail, coverage: coverage, sizeMb: 0, installed: installed,
                                   lts: false, downloadable: true,
                                   search: [version, major, kind, detail].join(" ").toLowerCase() }, extra || {})
        }

        // The backend's order: downloaded runtimes first, then the catalogue by kind.
        function catalog() {
            return [
                entry("java-runtime-delta", "java", 21, "21.0.3", "Mojang · java-runtime-delta",
                      "Minecraft 1.20.5 and newer", true, { sizeMb: 190 }),
                entry("local-17", "jdk", 17, "17.0.2", "downloaded by the launcher", "Minecraft 1.18 — 1.20.4",
                      true, { downloadable: false, sizeMb: 300 }),
                entry("java-runtime-gamma", "java", 17, "17.0.8", "Mojang · java-runtime-gamma",
                      "Minecraft 1.18 — 1.20.4", false),
                entry("temurin-jdk-21", "jdk", 21, "21.0.4+7", "Temurin · x64", "Minecraft 1.20.5 and newer", false,
                      { lts: true, sizeMb: 187 }),
                entry("temurin-jdk-8", "jdk", 8, "8u422", "Temurin · x64", "Minecraft 1.16.5 and older", false,
                      { lts: true, sizeMb: 100 }),
                entry("temurin-jre-21", "jre", 21, "21.0.4+7", "Temurin · x64", "Minecraft 1.20.5 and newer", false,
                      { lts: true, sizeMb: 50 })
            ]
        }

        function make(extra) {
            var fake = createTemporaryObject(fakeComponent, testCase,
                                             Object.assign({ javaCatalog: catalog() }, extra || {}))
            var picker = createTemporaryObject(pickerComponent, scene, { backend: fake })
            chosenSpy.target = picker
            chosenSpy.clear()
            return { fake: fake, picker: picker }
        }

        function openFor(t, id, required) {
            t.picker.openFor(id, required)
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
                { tag: "java", category: "java", installed: false, query: "",
                  expected: ["java-runtime-delta", "java-runtime-gamma"] },
                { tag: "jdk", category: "jdk", installed: false, query: "",
                  expected: ["local-17", "temurin-jdk-21", "temurin-jdk-8"] },
                { tag: "jre", category: "jre", installed: false, query: "", expected: ["temurin-jre-21"] },
                { tag: "downloaded only", category: "jdk", installed: true, query: "", expected: ["local-17"] },
                { tag: "major", category: "jdk", installed: false, query: "21", expected: ["temurin-jdk-21"] },
                { tag: "source", category: "jdk", installed: false, query: " TEMURIN ",
                  expected: ["temurin-jdk-21", "temurin-jdk-8"] },
                { tag: "java finds no jdk row", category: "jdk", installed: false, query: "java", expected: [] },
                { tag: "java finds mojang rows", category: "java", installed: false, query: "java",
                  expected: ["java-runtime-delta", "java-runtime-gamma"] }
            ]
        }
        function test_filters(data) {
            var t = make()
            openFor(t, "", 0)
            t.picker.category = data.category
            t.picker.installedOnly = data.installed
            child(t, "javaSearch").text = data.query
            compare(ids(t), data.expected)
            if (data.expected.length === 0)
                compare(child(t, "javaEmptyText").text, QmlTest.text("common.status.nothingFound"))
        }

        function test_rowTexts_data() {
            return [
                { tag: "downloaded with size", id: "java-runtime-delta", required: 0,
                  detail: "Mojang · java-runtime-delta · Minecraft 1.20.5 and newer · " + "%MB190" },
                { tag: "mojang without size", id: "java-runtime-gamma", required: 0,
                  detail: "Mojang · java-runtime-gamma · Minecraft 1.18 — 1.20.4" },
                { tag: "too old", id: "java-runtime-gamma", required: 21,
                  detail: "Mojang · java-runtime-gamma · Minecraft 1.18 — 1.20.4 · %OLD" },
                { tag: "new enough", id: "java-runtime-delta", required: 21,
                  detail: "Mojang · java-runtime-delta · Minecraft 1.20.5 and newer · %MB190" }
            ]
        }
        function test_rowTexts(data) {
            var t = make()
            openFor(t, "", data.required)
            var expected = data.detail.replace("%MB190", QmlTest.text("common.status.megabytes").replace("%1", "190"))
                                      .replace("%OLD", QmlTest.text("java.warning.tooOldForVersion"))
            var line = child(t, "javaRowDetail_" + data.id)
            compare(line.text, expected)
            compare(line.color, data.tag === "too old" ? "#aa7777" : "#888888")
            compare(child(t, "javaRequiredNote").visible, data.required > 0)
        }

        function test_openForPicksTheKind() {
            var t = make()
            t.picker.installedOnly = true
            openFor(t, "temurin-jre-21", 17)
            compare(t.picker.category, "jre")
            compare(t.picker.requiredMajor, 17)
            verify(t.picker.installedOnly)
            compare(t.fake.callsTo("refreshJavaCatalog"), [[]])
            compare(child(t, "javaRequiredNote").text, QmlTest.text("java.hint.required").replace("%1", "17"))
        }

        // The requirement note stands 8 px under the last category row, 4 px narrower than the column.
        function test_requirementNotePlacement() {
            var t = make()
            openFor(t, "", 21)
            var last = child(t, "javaCategory_jre")
            var note = child(t, "javaRequiredNote")
            var rowBottom = last.mapToItem(t.picker.contentItem, 0, last.height).y
            // The column places the note once it is shown.
            tryVerify(function () { return note.y > 0 })
            compare(note.mapToItem(t.picker.contentItem, 0, 0).y - rowBottom, 8)
            compare(note.width, last.width - 4)
        }

        function test_footerAndButton_data() {
            return [
                { tag: "nothing", id: "", status: "common.status.noBuildSelected", button: "common.button.select",
                  enabled: false },
                { tag: "downloaded", id: "java-runtime-delta", status: "", label: "Java 21.0.3",
                  button: "common.button.select", enabled: true },
                { tag: "to download", id: "temurin-jdk-21", status: "java.status.willDownload",
                  label: "Java 21.0.4+7", button: "common.button.download", enabled: true },
                { tag: "unknown id", id: "gone", status: "common.status.noBuildSelected",
                  button: "common.button.select", enabled: false }
            ]
        }
        function test_footerAndButton(data) {
            var t = make()
            openFor(t, data.id, 0)
            var status = child(t, "javaPickerStatus")
            if (data.status === "")
                compare(status.text, data.label)
            else if (data.label)
                compare(status.text, QmlTest.text(data.status).replace("%1", data.label))
            else
                compare(status.text, QmlTest.text(data.status))
            var accept = child(t, "javaPickerAccept")
            compare(accept.text, QmlTest.text(data.button))
            compare(accept.enabled, data.enabled)
        }

        function test_acceptingADownloadedRuntimeOnlyChoosesIt() {
            var t = make()
            openFor(t, "java-runtime-delta", 0)
            mouseClick(child(t, "javaPickerAccept"))
            compare(chosenSpy.count, 1)
            compare(chosenSpy.signalArguments[0][0], "java-runtime-delta")
            compare(t.fake.callsTo("installJavaRuntime").length, 0)
            tryCompare(t.picker, "visible", false)
        }

        function test_acceptingANewRuntimeDownloadsIt() {
            var t = make()
            var order = []
            chosenSpy.target.runtimeChosen.connect(function () {
                order.push(t.fake.callsTo("installJavaRuntime").length === 0 ? "chosen" : "late")
            })
            openFor(t, "", 0)
            t.picker.chooseCategory("jdk")
            mouseDoubleClickSequence(child(t, "javaRow_temurin-jdk-21"), 30, 22)
            compare(order, ["chosen"])
            compare(t.fake.callsTo("installJavaRuntime"), [["temurin-jdk-21"]])
            tryCompare(t.picker, "visible", false)
        }

        function test_returnWithoutSelectionDoesNothing() {
            var t = make()
            openFor(t, "", 0)
            verify(child(t, "javaSearch").activeFocus)
            keyClick(Qt.Key_Return)
            verify(t.picker.visible)
            compare(chosenSpy.count, 0)
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "java-runtime-delta")
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "java-runtime-gamma")
            keyClick(Qt.Key_Down)
            compare(t.picker.selectedId, "java-runtime-gamma")
        }

        function test_deletingTheSelectedRuntime() {
            var t = make()
            openFor(t, "java-runtime-delta", 0)
            mouseClick(child(t, "javaTrash_java-runtime-delta"))
            compare(t.fake.callsTo("removeJavaRuntime"), [["java-runtime-delta"]])
            compare(t.picker.selectedId, "")
            compare(child(t, "javaPickerStatus").text, QmlTest.text("common.status.noBuildSelected"))
            verify(!child(t, "javaPickerAccept").enabled)
            verify(t.picker.visible)
            compare(chosenSpy.count, 0)
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make()
            openFor(t, "java-runtime-delta", 21)
            waitForRendering(t.picker.contentItem)
            grabImage(scene).save("dialog-java-picker.png")
        }

        function test_emptyListTexts_data() {
            return [
                { tag: "loading", loading: true, key: "java.progress.loadingCatalog" },
                { tag: "unavailable", loading: false, key: "java.error.catalogUnavailable" }
            ]
        }
        function test_emptyListTexts(data) {
            var t = make({ javaCatalog: [], javaCatalogLoading: data.loading })
            openFor(t, "", 0)
            compare(child(t, "javaEmptyText").text, QmlTest.text(data.key))
        }

        // The picker opens where the runtime is: the selected one's category, else that of the
        // first downloaded runtime, else the first category with rows; also when the list
        // arrives only after the opening, unless the user picked a category meanwhile.
        function test_firstCategory_data() {
            var jdkOnly = function () {
                return catalog().filter(function (e) { return e.kind !== "java" })
            }
            var notDownloaded = function () {
                return catalog().filter(function (e) { return e.kind === "jre" })
                    .map(function (e) { return Object.assign({}, e, { installed: false }) })
            }
            return [
                { tag: "selected", list: catalog, id: "temurin-jre-21", expected: "jre" },
                { tag: "selected, list arrives later", list: catalog, later: true, id: "temurin-jdk-21", expected: "jdk" },
                { tag: "downloaded runtime in another category", list: jdkOnly, id: "", expected: "jdk" },
                { tag: "downloaded, list arrives later", list: jdkOnly, later: true, id: "", expected: "jdk" },
                { tag: "unknown selection, downloaded runtime", list: jdkOnly, id: "gone", expected: "jdk" },
                { tag: "nothing downloaded", list: notDownloaded, id: "", expected: "jre" },
                { tag: "user's pick stays", list: catalog, later: true, pick: "jre", id: "temurin-jdk-21", expected: "jre" }
            ]
        }
        function test_firstCategory(data) {
            var t = make({ javaCatalog: data.later ? [] : data.list() })
            openFor(t, data.id, 0)
            if (data.later) {
                compare(t.picker.category, "java")
                if (data.pick)
                    mouseClick(child(t, "javaCategory_" + data.pick))
                t.fake.javaCatalog = data.list()
            }
            compare(t.picker.category, data.expected)
            verify(t.picker.visibleEntries.length > 0)
        }

        // Every category's hint stays inside its row, in both languages.
        function test_hintsStayInTheirRows_data() { return [{ tag: "en" }, { tag: "ru" }] }
        function test_hintsStayInTheirRows(data) {
            QmlTest.setLanguage(data.tag)
            var t = make()
            openFor(t, "", 0)
            waitForRendering(t.picker.contentItem)
            var keys = ["java", "jdk", "jre"]
            for (var i = 0; i < keys.length; ++i) {
                var row = child(t, "javaCategory_" + keys[i])
                var hint = child(t, "javaCategoryHint_" + keys[i])
                var r = row.mapToItem(t.picker.contentItem, 0, 0)
                var h = hint.mapToItem(t.picker.contentItem, 0, 0)
                verify(h.x + hint.contentWidth <= r.x + row.width, keys[i] + " hint runs to " + (h.x + hint.contentWidth))
                verify(h.y >= r.y && h.y + hint.height <= r.y + row.height, keys[i] + " hint leaves its row")
            }
            QmlTest.setLanguage("system")
        }
    }
}
