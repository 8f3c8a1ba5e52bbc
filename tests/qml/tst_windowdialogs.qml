import QtQuick
import QtTest
import Quillmarsh

// The window's buttons with the dialogs they open, loaded as the program loads them.
Item {
    id: scene
    width: 1280
    height: 720

    FakeBackend { id: fake }
    FakeUpdates { id: updates }

    LauncherWindow {
        id: launcher
        width: 1280
        height: 720
        asynchronousDialogs: false
        backend: fake
        updater: updates
    }

    Loader {
        id: windowDialogs
        anchors.fill: parent
        Component.onCompleted: setSource("qrc:/qt/qml/Quillmarsh/WindowDialogs.qml", { launcher: launcher })
    }

    TestCase {
        id: testCase
        name: "WindowDialogs"
        when: windowShown

        function button(name) {
            var found = findChild(launcher, name)
            verify(found !== null, name)
            return found
        }

        function init() {
            fake.clearCalls()
            updates.clearCalls()
        }

        function cleanup() {
            var open = [launcher.buildsDialog, launcher.seasonalDialog, launcher.launcherVersions, launcher.javaPicker,
                        launcher.microsoftLoginDialog]
            open.forEach(function (d) { if (d && d.visible) d.close() })
            updates.installing = false
        }

        function test_dialogsAreHandedToTheWindow() {
            compare(windowDialogs.status, Loader.Ready)
            verify(launcher.buildsDialog !== null)
            verify(launcher.seasonalDialog !== null)
            verify(launcher.javaPicker !== null)
            compare(launcher.launcherVersions.objectName, "launcherVersions")
        }

        function test_buildButtonOpensTheBuildsDialog() {
            fake.buildList = [{ name: "Vanilla", minecraftVersion: "1.21", serverUrl: "", loader: "",
                                loaderVersion: "", resolvedVersionId: "" }]
            mouseClick(button("buildButton"))
            tryCompare(launcher.buildsDialog, "opened", true)
            compare(launcher.buildsDialog.editIndex, 0)
            compare(fake.callsTo("refreshVersionCatalog").length, 1)
            // Centred on the window.
            compare(launcher.buildsDialog.x, (1280 - 880) / 2)
            compare(launcher.buildsDialog.y, (720 - 600) / 2)
        }

        function test_seasonalButtonOpensTheCatalog() {
            mouseClick(button("seasonalButton"))
            tryCompare(launcher.seasonalDialog, "opened", true)
            compare(fake.callsTo("refreshSeasonalCatalog"), [[false]])
        }

        function test_versionButtonAndTheDownloadPanel() {
            updates.catalogs = { release: [{ version: "1.3.0", date: new Date(), changelog: "",
                                             download: "https://releases.example.invalid/setup.exe", size: 10 }] }
            updates.states = { release: "ready" }
            mouseClick(button("versionButton"))
            tryCompare(launcher.launcherVersions, "opened", true)
            launcher.launcherVersions.selectedVersion = "1.3.0"
            updates.installing = true
            var panel = button("downloadPanel")
            verify(panel.visible)
            compare(panel.title, QmlTest.text("common.progress.downloadingNamed").replace("%1", "1.3.0"))
        }

        function test_javaChoiceReachesTheSettings() {
            tryVerify(function () { return launcher.settingsDialog !== null })
            launcher.javaPicker.runtimeChosen("java-runtime-delta")
            compare(launcher.settingsDialog.javaRuntimeId, "java-runtime-delta")
        }

        // A launch that needs a new Microsoft sign-in: the reason sent just before is shown
        // inside the sign-in dialog, and the dialog's failure goes to the window's toast.
        function test_microsoftSignInDuringALaunch() {
            fake.microsoftLoginUrl = "about:blank"
            fake.redirectAnswer = { matched: false, code: "", error: "" }
            var reason = "The Microsoft session has expired — sign in to the account again (401)"
            fake.launchError(reason)
            fake.microsoftReloginRequired(0)
            compare(fake.callsTo("startMicrosoftLogin"), [[0]])
            var dialog = launcher.microsoftLoginDialog
            verify(dialog !== null)
            tryCompare(dialog, "opened", true)
            tryCompare(dialog, "reason", reason)
            dialog.cancel()
            tryCompare(dialog, "visible", false)
            dialog.failed("The user declined")
            verify(launcher.notices.errorText.indexOf("The user declined") >= 0)
        }
    }
}
