import QtQuick
import QtTest
import Quillmarsh

// The settings dialog against the fake backend: load, edit, save as one updateSettings call,
// the Java runtime box and the checks Save makes.
Item {
    id: top
    width: 1280
    height: 720

    Component { id: fakeBackend; FakeBackend {} }
    Component {
        id: dialogComponent
        SettingsDialog {}
    }
    // Records what the settings dialog asks of the Java picker.
    Component {
        id: pickerStandIn
        QtObject {
            property var opened: []
            function openFor(runtimeId, required) { opened = opened.concat([[runtimeId, required]]) }
        }
    }

    Component { id: javaPickerComponent; JavaPickerDialog {} }

    TestCase {
        name: "SettingsDialog"
        when: windowShown

        property var backend: null
        property var dialog: null

        function init() {
            QmlTest.setLanguage("en")
            backend = createTemporaryObject(fakeBackend, top)
            dialog = createTemporaryObject(dialogComponent, top, { backend: backend })
            verify(dialog)
        }
        function cleanup() {
            dialog.close()
            QmlTest.setLanguage("system")
        }

        function field(name) {
            var item = findChild(dialog.contentItem, name)
            verify(item, name)
            return item
        }
        function stored(values) {
            backend.settingsMap = Object.assign({}, backend.settingsMap, values)
        }
        function lastSaved() {
            var calls = backend.callsTo("updateSettings")
            return calls.length > 0 ? calls[calls.length - 1][0] : null
        }

        function test_roundTripSendsEveryKey() {
            stored({ gameDir: "/games/mc", javaPath: "/usr/bin/java", javaRuntime: "jdk-21", minMemoryMb: 1024,
                     maxMemoryMb: 6144, jvmArgs: "-XX:+UseZGC", windowWidth: 1600, windowHeight: 900,
                     fullscreen: true, language: "en", resolvedGameDir: "/games/mc" })
            backend.javaRuntimeInfos = { "jdk-21": { id: "jdk-21", label: "Java 21.0.2", installed: true } }
            dialog.load()
            tryCompare(dialog, "opened", true)
            compare(field("settingsGameDir").text, "/games/mc")
            compare(field("settingsMinMemory").text, "1024")
            compare(field("settingsWindowHeight").text, "900")
            verify(field("settingsFullscreen").checked)
            compare(field("settingsLanguage").currentIndex, 2)
            compare(field("settingsJavaRuntimeText").text, "Java 21.0.2")
            compare(field("settingsResolvedGameDir").text.replace(/\u200b/g, ""), "Game folder: /games/mc")
            // Edit a few, then save.
            field("settingsJvmArgs").text = "  -Xss2m  "
            field("settingsMaxMemory").text = ""
            field("settingsFullscreen").checked = false
            field("settingsLanguage").currentIndex = 1
            dialog.tryAccept()
            var calls = backend.callsTo("updateSettings")
            compare(calls.length, 1)
            compare(Object.keys(calls[0][0]).sort(),
                    ["fullscreen", "gameDir", "javaPath", "javaRuntime", "jvmArgs", "language", "maxMemoryMb",
                     "minMemoryMb", "windowHeight", "windowWidth"])
            compare(calls[0][0], { gameDir: "/games/mc", javaPath: "/usr/bin/java", javaRuntime: "jdk-21",
                                   minMemoryMb: 1024, maxMemoryMb: 0, jvmArgs: "-Xss2m", windowWidth: 1600,
                                   windowHeight: 900, fullscreen: false, language: "ru" })
            tryCompare(dialog, "visible", false)
        }

        function test_languageOnLoad_data() {
            return [
                { tag: "missing", language: undefined, index: 0, saved: "system" },
                { tag: "empty", language: "", index: 0, saved: "system" },
                { tag: "unknown", language: "de", index: 0, saved: "system" },
                { tag: "ru", language: "ru", index: 1, saved: "ru" }
            ]
        }
        function test_languageOnLoad(data) {
            var s = Object.assign({}, backend.settingsMap)
            if (data.language === undefined)
                delete s.language
            else
                s.language = data.language
            backend.settingsMap = s
            dialog.load()
            compare(field("settingsLanguage").currentIndex, data.index)
            dialog.tryAccept()
            compare(lastSaved().language, data.saved)
        }

        function test_cancelSendsNothing() {
            dialog.load()
            field("settingsGameDir").text = "/elsewhere"
            dialog.reject()
            compare(backend.callsTo("updateSettings").length, 0)
            // The next opening shows the stored values again.
            dialog.load()
            compare(field("settingsGameDir").text, "")
        }

        function test_numbersTakeTheLeadingInteger() {
            dialog.load()
            field("settingsMinMemory").text = ""
            field("settingsWindowWidth").text = "800"
            dialog.tryAccept()
            compare(lastSaved().minMemoryMb, 0)
            compare(lastSaved().windowWidth, 800)
            compare(dialog.leadingInt("12abc"), 12)
            compare(dialog.leadingInt("x12"), 0)
        }

        // --- the Java runtime box ---
        function test_runtimeText_data() {
            return [
                { tag: "none", id: "", info: null, text: "not selected" },
                { tag: "installed", id: "r1", info: { id: "r1", label: "Java 17.0.9", installed: true, kind: "jdk", version: "17.0.9" },
                  text: "Java 17.0.9" },
                { tag: "downloading now", id: "r1", info: { id: "r1", label: "Java 17.0.9", installed: false, kind: "jdk", version: "17.0.9" },
                  downloading: "JDK 17.0.9", text: "Java 17.0.9 — downloading" },
                { tag: "another download", id: "r1", info: { id: "r1", label: "Java 17.0.9", installed: false, kind: "jdk", version: "17.0.9" },
                  downloading: "1.20.1", text: "Java 17.0.9 — not installed" },
                { tag: "nothing downloads", id: "r1", info: { id: "r1", label: "Java 17.0.9", installed: false, kind: "jdk", version: "17.0.9" },
                  text: "Java 17.0.9 — not installed" },
                { tag: "unknown id", id: "gone", info: { id: "gone", label: "gone", installed: false }, text: "gone — not installed" }
            ]
        }
        function test_runtimeText(data) {
            var infos = {}
            if (data.info)
                infos[data.id] = data.info
            backend.javaRuntimeInfos = infos
            if (data.downloading) {
                backend.downloading = true
                backend.downloadVersion = data.downloading
            }
            stored({ javaRuntime: data.id })
            dialog.load()
            compare(field("settingsJavaRuntimeText").text, data.text)
            compare(field("settingsJavaRuntimeClear").visible, data.id.length > 0)
            compare(field("settingsJavaRuntimeText").textFormat, Text.PlainText)
        }

        function test_runtimeInstalledWhileOpen() {
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: false, kind: "java", version: "21" } }
            backend.downloading = true
            backend.downloadVersion = "Java 21"
            stored({ javaRuntime: "r1" })
            dialog.load()
            compare(field("settingsJavaRuntimeText").text, "Java 21 — downloading")
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: true } }
            backend.downloading = false
            dialog.refreshJavaInfo()
            compare(field("settingsJavaRuntimeText").text, "Java 21")
        }

        // A runtime removed while the dialog was open is not written back.
        function test_removedRuntimeIsNotSaved() {
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: true } }
            stored({ javaRuntime: "r1" })
            dialog.load()
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: false, kind: "jdk", version: "21" } }
            dialog.tryAccept()
            compare(lastSaved().javaRuntime, "")
        }

        // A runtime removed in the Java picker is no longer shown as the chosen one, whether it
        // was stored or only picked since the opening; removing another runtime changes nothing.
        function test_runtimeRemovedInThePicker_data() {
            return [
                { tag: "stored choice removed", stored: "r1", picked: "", removed: "r1", shown: "not selected", saved: "" },
                { tag: "picked choice removed", stored: "", picked: "r1", removed: "r1", shown: "not selected", saved: "" },
                { tag: "another runtime removed", stored: "r1", picked: "", removed: "r2", shown: "Java 21", saved: "r1" }
            ]
        }
        function test_runtimeRemovedInThePicker(data) {
            backend.javaCatalog = [
                { id: "r1", kind: "jdk", major: 21, version: "21", label: "Java 21", detail: "", coverage: "",
                  sizeMb: 0, installed: true, lts: false, downloadable: true, search: "21 jdk" },
                { id: "r2", kind: "jdk", major: 17, version: "17", label: "Java 17", detail: "", coverage: "",
                  sizeMb: 0, installed: true, lts: false, downloadable: true, search: "17 jdk" }
            ]
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: true },
                                         r2: { id: "r2", label: "Java 17", installed: true } }
            var picker = createTemporaryObject(javaPickerComponent, top, { backend: backend })
            dialog.javaPicker = picker
            picker.runtimeChosen.connect(function (id) { dialog.javaRuntimeId = id })
            stored({ javaRuntime: data.stored })
            dialog.load()
            tryCompare(dialog, "opened", true)
            dialog.openJavaPicker()
            tryCompare(picker, "opened", true)
            if (data.picked !== "") {
                picker.selectedId = data.picked
                picker.acceptSelection()
                compare(dialog.javaRuntimeId, data.picked)
                dialog.openJavaPicker()
                tryCompare(picker, "opened", true)
            }
            picker.removeRuntime(data.removed)
            compare(field("settingsJavaRuntimeText").text, data.shown)
            picker.close()
            dialog.tryAccept()
            compare(lastSaved().javaRuntime, data.saved)
        }

        function test_runtimeClearAndPicker() {
            var picker = createTemporaryObject(pickerStandIn, top)
            dialog.javaPicker = picker
            backend.requiredMajor = 17
            backend.javaRuntimeInfos = { r1: { id: "r1", label: "Java 21", installed: true } }
            stored({ javaRuntime: "r1" })
            dialog.load()
            tryCompare(dialog, "opened", true)
            var box = field("settingsJavaRuntime")
            mouseClick(box, 40, 16)
            compare(picker.opened, [["r1", 17]])
            compare(backend.callsTo("requiredJavaMajor"), [[backend.activeBuildIndex]])
            // The rightmost 26 px open nothing; the cross clears.
            var mark = field("settingsJavaRuntimeClear")
            mouseClick(box, mark.x + mark.width / 2, 16)
            compare(dialog.javaRuntimeId, "")
            compare(picker.opened.length, 1)
            compare(field("settingsJavaRuntimeText").text, "not selected")
            dialog.tryAccept()
            compare(lastSaved().javaRuntime, "")
        }

        // --- what Save refuses ---
        function test_saveRefuses_data() {
            return [
                { tag: "relative folder", set: { settingsGameDir: "games/mc" }, key: "settings.error.gameDirNotAbsolute", arg: "games/mc" },
                { tag: "dot folder", set: { settingsGameDir: "./mc" }, key: "settings.error.gameDirNotAbsolute", arg: "./mc" },
                { tag: "min above max", set: { settingsMinMemory: "8192", settingsMaxMemory: "4096" }, key: "settings.error.memoryOrder" }
            ]
        }
        function test_saveRefuses(data) {
            dialog.load()
            tryCompare(dialog, "opened", true)
            for (var name in data.set)
                field(name).text = data.set[name]
            dialog.tryAccept()
            compare(backend.callsTo("updateSettings").length, 0)
            verify(dialog.visible)
            var expected = QmlTest.text(data.key).replace("%1", data.arg || "")
            compare(field("settingsError").text, expected)
            verify(field("settingsError").visible)
        }

        function test_saveAccepts_data() {
            return [
                { tag: "absolute folder", set: { settingsGameDir: " /games/mc " } },
                { tag: "default folder", set: { settingsGameDir: "  " } },
                { tag: "equal memory", set: { settingsMinMemory: "2048", settingsMaxMemory: "2048" } },
                { tag: "no maximum", set: { settingsMinMemory: "2048", settingsMaxMemory: "0" } }
            ]
        }
        function test_saveAccepts(data) {
            dialog.load()
            for (var name in data.set)
                field(name).text = data.set[name]
            dialog.tryAccept()
            compare(backend.callsTo("updateSettings").length, 1)
            compare(field("settingsError").visible, false)
        }

        // A change of the game folder is asked about first, in the backend's words about the
        // folder being chosen: the dialog asks what the backend gives for the values to save.
        function test_gameDirChangeAsksTheBackendsQuestion() {
            var asked = "The active build's files are in /games/old. In the folder you are choosing, /games/new, no build is in place."
            backend.gameDirQuestions = { "/games/new": asked }
            stored({ gameDir: "/games/old", resolvedGameDir: "/games/old" })
            dialog.parent = top
            dialog.load()
            tryCompare(dialog, "opened", true)
            field("settingsGameDir").text = " /games/new "
            dialog.tryAccept()
            compare(backend.callsTo("updateSettings").length, 0)
            compare(backend.callsTo("gameDirQuestion")[0][0].gameDir, "/games/new")
            var question = findChild(dialog.contentItem, "gameDirQuestion")
            tryCompare(question, "opened", true)
            compare(question.message, asked)
            // No: nothing saved, the settings stay open.
            question.reject()
            tryCompare(question, "visible", false)
            compare(backend.callsTo("updateSettings").length, 0)
            verify(dialog.visible)
            // Yes: saved once and closed.
            dialog.tryAccept()
            tryCompare(question, "opened", true)
            question.accept()
            compare(backend.callsTo("updateSettings").length, 1)
            compare(lastSaved().gameDir, "/games/new")
            tryCompare(dialog, "visible", false)
        }

        // Where the backend has nothing to ask (no builds, the folder unchanged, or set back to
        // where the active build's files are), Save stores at once.
        function test_noQuestionSavesAtOnce_data() {
            return [
                { tag: "another folder, nothing to ask", typed: "/games/new" },
                { tag: "set back to the default", typed: "" }
            ]
        }
        function test_noQuestionSavesAtOnce(data) {
            backend.buildList = [{ name: "Vanilla" }]
            backend.gameDirQuestions = { "/games/elsewhere": "a question" }
            stored({ gameDir: "/games/mine" })
            dialog.parent = top
            dialog.load()
            field("settingsGameDir").text = data.typed
            dialog.tryAccept()
            var question = findChild(dialog.contentItem, "gameDirQuestion")
            verify(!question || !question.visible)
            compare(backend.callsTo("updateSettings").length, 1)
            compare(lastSaved().gameDir, data.typed)
            tryCompare(dialog, "visible", false)
        }

        function test_detectedJava() {
            var d = createTemporaryObject(dialogComponent, top, { backend: backend })
            compare(findChild(d.contentItem, "settingsDetectedJava").text, "No Java found")
            backend.detectedJavaLines = ["Java 17 — /usr/lib/jvm/17/bin/java", "/opt/odd/java"]
            var e = createTemporaryObject(dialogComponent, top, { backend: backend })
            compare(findChild(e.contentItem, "settingsDetectedJava").text.replace(/\u200b/g, ""),
                    "Java 17 — /usr/lib/jvm/17/bin/java\n/opt/odd/java")
            // Asked again at every opening: what the search finds now replaces the old lines.
            var asked = backend.callsTo("detectedJava").length
            backend.detectedJavaLines = ["Java 21 — /opt/jdk-21/bin/java"]
            e.load()
            compare(backend.callsTo("detectedJava").length, asked + 1)
            compare(findChild(e.contentItem, "settingsDetectedJava").text.replace(/\u200b/g, ""),
                    "Java 21 — /opt/jdk-21/bin/java")
            e.close()
        }

        // Sixteen Java installations with realistic Windows paths: the list scrolls inside the
        // dialog, which stays inside the window; Save and Cancel keep their place under it.
        function test_manyJavaInstallationsStayInside() {
            var lines = []
            var vendors = ["Eclipse Adoptium\\jdk-17.0.9.9-hotspot", "Eclipse Adoptium\\jdk-21.0.1.12-hotspot",
                           "Java\\jre1.8.0_391", "Microsoft\\jdk-17.0.9.8-hotspot", "Zulu\\zulu-21",
                           "BellSoft\\LibericaJDK-17-Full", "Amazon Corretto\\jdk17.0.9_8", "Java\\jdk-22"]
            for (var i = 0; i < 16; ++i)
                lines.push("Java " + (17 + i % 5) + " — C:\\Program Files\\" + vendors[i % vendors.length]
                           + (i >= 8 ? "\\lib\\runtime-copy-" + i : "") + "\\bin\\javaw.exe")
            backend.detectedJavaLines = lines
            var d = createTemporaryObject(dialogComponent, top, { backend: backend })
            d.load()
            tryCompare(d, "opened", true)
            waitForRendering(d.contentItem)
            var frame = d.background.mapToItem(top, 0, 0)
            verify(frame.y >= 0 && frame.y + d.height <= top.height, "dialog from " + frame.y + " to " + (frame.y + d.height))
            var lastLine = findChild(d.contentItem, "settingsDetectedJava")
            var footerTop = d.footer.mapToItem(top, 0, 0).y
            var list = findChild(d.contentItem, "settingsJavaList")
            verify(list !== null, "the Java lines run " + (lastLine.mapToItem(top, 0, lastLine.height).y - footerTop)
                                  + " px under the footer")
            var l = list.mapToItem(top, 0, 0)
            var footer = d.footer.mapToItem(top, 0, 0)
            verify(l.y + list.height <= footer.y, "the list reaches " + (l.y + list.height) + ", the footer starts at " + footer.y)
            verify(l.x >= frame.x && l.x + list.width <= frame.x + d.width)
            // It scrolls to its last line.
            verify(list.contentHeight > list.height)
            verify(findChild(d.contentItem, "settingsJavaScroll").visible)
            list.contentY = list.contentHeight - list.height
            verify(list.contentY > 0)
            // The buttons are where they belong, inside the frame.
            verify(footer.y + d.footer.height <= frame.y + d.height + 1)
            // A path breaks after a separator, never inside a folder's name.
            var text = findChild(d.contentItem, "settingsDetectedJava")
            verify(text.text.indexOf("\\\u200bProgram Files\\\u200b") > 0)
            d.close()
        }

        // The search runs in the background: its answer replaces the lines when it arrives,
        // without asking again.
        function test_detectedJavaArrivesLater() {
            var d = createTemporaryObject(dialogComponent, top, { backend: backend })
            compare(findChild(d.contentItem, "settingsDetectedJava").text, "No Java found")
            var asked = backend.callsTo("detectedJava").length
            backend.detectedJavaChanged(["Java 21 — /opt/jdk-21/bin/java"])
            compare(findChild(d.contentItem, "settingsDetectedJava").text.replace(/\u200b/g, ""),
                    "Java 21 — /opt/jdk-21/bin/java")
            compare(backend.callsTo("detectedJava").length, asked)
        }
    }
}
