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

        function test_dates() {
            var t = make()
            compare(t.dialog.formatDate(new Date(NaN)), "")
            compare(t.dialog.formatDate(undefined), "")
            var day = new Date(2026, 0, 15, 12, 0, 0)
            compare(t.dialog.formatDate(day), day.toLocaleDateString(Qt.locale(), Locale.ShortFormat))
        }
    }
}
