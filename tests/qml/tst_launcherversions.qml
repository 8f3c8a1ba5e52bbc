import QtQuick
import QtTest
import Quillmarsh

// Tested objects sit in a visible scene item: the TestCase item itself is not shown.
Item {
    id: scene
    width: 1280
    height: 720

    Component { id: updatesComponent; FakeUpdates {} }
    Component { id: dialogComponent; LauncherVersionsDialog {} }

    TestCase {
        id: testCase
        name: "LauncherVersions"
        when: windowShown

        function release(version, download) {
            return { version: version, date: new Date(2026, 0, 15, 12, 0, 0),
                     download: download ? "https://releases.example.invalid/Quillmarsh-" + version + "-win64-setup.exe" : "",
                     changelog: "https://releases.example.invalid/" + version + "/CHANGELOG.md", size: download ? 1000 : 0 }
        }

        function make(extra) {
            var updates = createTemporaryObject(updatesComponent, testCase, extra || {})
            var dialog = createTemporaryObject(dialogComponent, scene, { updates: updates })
            return { updates: updates, dialog: dialog }
        }

        function show(t) {
            t.dialog.open()
            tryCompare(t.dialog, "opened", true)
        }

        function child(t, name) {
            var found = findChild(t.dialog.contentItem, name)
            if (!found)
                found = findChild(t.dialog.footer, name)
            verify(found !== null, name)
            return found
        }

        function ready() {
            return {
                catalogs: { release: [release("1.3.0", true), release("1.2.0", false), release("1.1.1", true)],
                            rc: [release("1.4.0-rc2", true)] },
                states: { release: "ready", rc: "ready" },
                latest: "1.3.0"
            }
        }

        function test_openingShowsTheReleaseChannel() {
            var t = make(ready())
            t.dialog.channel = "rc"
            t.dialog.selectedVersion = "1.4.0-rc2"
            show(t)
            compare(t.dialog.channel, "release")
            compare(t.dialog.selectedVersion, "")
            // A ready list is not asked for again.
            compare(t.updates.callsTo("refresh").length, 0)
            verify(child(t, "launcherRelease_1.3.0").visible)
            verify(!child(t, "launcherVersionsState").visible)
        }

        function test_channelsLoadOnce() {
            var t = make({ catalogs: {}, states: {} })
            show(t)
            compare(t.updates.callsTo("refresh"), [["release"]])
            mouseClick(child(t, "launcherChannel_rc"))
            compare(t.dialog.channel, "rc")
            compare(t.updates.callsTo("refresh")[1], ["rc"])
            t.updates.states = { release: "ready", rc: "loading" }
            mouseClick(child(t, "launcherChannel_release"))
            compare(t.updates.callsTo("refresh").length, 2)
            t.dialog.selectedVersion = "1.3.0"
            mouseClick(child(t, "launcherChannel_rc"))
            compare(t.dialog.selectedVersion, "")
            compare(t.updates.callsTo("refresh")[2], ["rc"])
        }

        function test_stateLabel_data() {
            return [
                { tag: "loading", states: { release: "loading" }, catalogs: {}, key: "app.status.loadingVersions" },
                { tag: "error", states: { release: "error" }, catalogs: {}, key: "app.error.versionCatalog" },
                { tag: "ready but empty", states: { release: "ready" }, catalogs: { release: [] },
                  key: "app.status.noVersions" },
                { tag: "error keeps old rows", states: { release: "error" },
                  catalogs: { release: [{ version: "1.1.1", download: "", changelog: "", date: new Date() }] },
                  key: "app.error.versionCatalog" }
            ]
        }
        function test_stateLabel(data) {
            var t = make({ states: data.states, catalogs: data.catalogs })
            show(t)
            var label = child(t, "launcherVersionsState")
            verify(label.visible)
            compare(label.text, QmlTest.text(data.key))
            verify(!child(t, "launcherVersionsInstall").enabled)
        }

        function test_installRules_data() {
            return [
                { tag: "installable", select: "1.3.0", installing: false, enabled: true },
                { tag: "no setup program", select: "1.2.0", installing: false, enabled: false },
                { tag: "nothing selected", select: "", installing: false, enabled: false },
                { tag: "not in the list", select: "0.9.0", installing: false, enabled: false },
                { tag: "already installing", select: "1.3.0", installing: true, enabled: false }
            ]
        }
        function test_installRules(data) {
            var t = make(ready())
            show(t)
            if (data.select !== "" && data.select !== "0.9.0")
                mouseClick(child(t, "launcherRelease_" + data.select), 30, 18)
            else
                t.dialog.selectedVersion = data.select
            compare(t.dialog.selectedVersion, data.select)
            t.updates.installing = data.installing
            var install = child(t, "launcherVersionsInstall")
            compare(install.enabled, data.enabled)
            compare(install.text, QmlTest.text(data.installing ? "app.status.downloadingInstaller"
                                                               : "common.button.install"))
            if (data.enabled) {
                mouseClick(install)
                compare(t.updates.callsTo("install"), [["release", "1.3.0"]])
            }
        }

        function test_newVersionMark() {
            var t = make(ready())
            show(t)
            verify(child(t, "launcherNewMark_1.3.0").visible)
            verify(!child(t, "launcherNewMark_1.1.1").visible)
            mouseClick(child(t, "launcherChannel_rc"))
            verify(!child(t, "launcherNewMark_1.4.0-rc2").visible)
            t.updates.latest = ""
            mouseClick(child(t, "launcherChannel_release"))
            verify(!child(t, "launcherNewMark_1.3.0").visible)
        }

        function test_reopeningDuringADownloadKeepsTheChoice() {
            var t = make(ready())
            show(t)
            mouseClick(child(t, "launcherRelease_1.3.0"), 30, 18)
            mouseClick(child(t, "launcherVersionsInstall"))
            t.updates.installing = true
            t.dialog.close()
            tryCompare(t.dialog, "visible", false)
            show(t)
            compare(t.dialog.selectedVersion, "1.3.0")
            verify(!child(t, "launcherVersionList").enabled)
            mouseClick(child(t, "launcherChannel_rc"))
            compare(t.dialog.channel, "release")
            t.updates.installing = false
            verify(child(t, "launcherVersionsInstall").enabled)
        }

        // A picture for people to look at, kept in the test's working folder of the build tree.
        function test_screenshot() {
            var t = make(ready())
            show(t)
            mouseClick(child(t, "launcherRelease_1.3.0"), 30, 18)
            waitForRendering(t.dialog.contentItem)
            grabImage(scene).save("dialog-launcher-versions.png")
        }

        // Dates and channel names follow the launcher's language, not the system's.
        function test_datesAndChannelNames_data() {
            return [{ tag: "en", release: "Release", rc: "Release Candidate" },
                    { tag: "ru", release: "Релиз", rc: "Кандидат в релиз" }]
        }
        function test_datesAndChannelNames(data) {
            QmlTest.setLanguage(data.tag)
            var t = make(ready())
            compare(t.dialog.formatDate(new Date(NaN)), "")
            compare(t.dialog.formatDate(undefined), "")
            var day = new Date(2026, 0, 15, 12, 0, 0)
            compare(t.dialog.formatDate(day), day.toLocaleDateString(Qt.locale(data.tag), Locale.ShortFormat))
            if (data.tag === "ru")
                compare(t.dialog.formatDate(day), "15.01.2026")
            show(t)
            compare(t.dialog.channels.map(function (c) { return c.title }), [data.release, data.rc])
            QmlTest.setLanguage("system")
        }

        // Channels and releases are reached and worked with the keyboard alone.
        function test_keyboard() {
            var t = make(ready())
            show(t)
            var release = child(t, "launcherChannel_release"), rc = child(t, "launcherChannel_rc")
            keyClick(Qt.Key_Tab)
            verify(release.activeFocus, "Tab reaches the first channel")
            keyClick(Qt.Key_Down)
            verify(rc.activeFocus)
            // Focused and not shown: drawn as hovered.
            verify(Qt.colorEqual(rc.color, "#2d2d2d"))
            keyClick(Qt.Key_Space)
            compare(t.dialog.channel, "rc")
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Return)
            compare(t.dialog.channel, "release")
            // On to the releases.
            var first = child(t, "launcherRelease_1.3.0")
            for (var i = 0; i < 4 && !first.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(first.activeFocus, "Tab reaches the first release")
            verify(Qt.colorEqual(first.color, "#2d2d2d"))
            keyClick(Qt.Key_Down)
            verify(child(t, "launcherRelease_1.2.0").activeFocus)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(t.dialog.selectedVersion, "1.1.1")
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Space)
            compare(t.dialog.selectedVersion, "1.3.0")
            // And Install, with Tab and Space.
            var install = child(t, "launcherVersionsInstall")
            for (i = 0; i < 20 && !install.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(install.activeFocus, "Tab reaches Install")
            keyClick(Qt.Key_Space)
            compare(t.updates.callsTo("install"), [["release", "1.3.0"]])
        }

        // Where the setup program cannot be started, the dialog says so before any download,
        // Install stays off, and the list stays readable above the note.
        function test_installerThatCannotStart() {
            var t = make(ready())
            t.updates.canStartInstaller = false
            show(t)
            var note = child(t, "launcherInstallerNote")
            verify(note.visible)
            compare(note.text, QmlTest.text("app.error.installerUnsupported"))
            mouseClick(child(t, "launcherRelease_1.3.0"), 30, 18)
            compare(t.dialog.selectedVersion, "1.3.0")
            verify(!child(t, "launcherVersionsInstall").enabled)
            var list = child(t, "launcherVersionList")
            verify(list.mapToItem(null, 0, list.height).y <= note.mapToItem(null, 0, 0).y)
            t.updates.canStartInstaller = true
            verify(!note.visible)
            verify(child(t, "launcherVersionsInstall").enabled)
        }
    }
}
