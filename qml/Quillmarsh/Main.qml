import QtQuick
import QtQuick.Controls
import Quillmarsh

// The program's one window. It creates the backend and the launcher updater and hands them to
// LauncherWindow, which draws everything and reacts to their signals; tests drive
// LauncherWindow with stand-ins for both objects.
ApplicationWindow {
    id: window
    width: 1280
    height: 720
    visible: true
    color: Theme.dialogBackground
    title: Loc.t.app.title

    LauncherBackend {
        id: backend
    }

    LauncherUpdates {
        id: launcherUpdates
        // The answer fills `latest`, which shows or hides the new-version badge.
        Component.onCompleted: refresh(channel)
    }

    LauncherWindow {
        id: launcher
        objectName: "launcher"
        anchors.fill: parent
        backend: backend
        updater: launcherUpdates
        onCloseConfirmed: window.close()
    }

    // Closing while the game runs would end the game; closing during a build switch, a seasonal
    // install or the launcher download would stop them mid-way: LauncherWindow asks first.
    onClosing: close => launcher.handleClosing(close)

    // --- dialogs ---
    // Dialogs that no one sees in the first frame are created here, each in its own Loader
    // (asynchronous: true), so they are ready before a button can open them without delaying
    // the first frame. A Loader cannot hold a Popup itself: it loads an Item (anchors.fill:
    // parent, the Loader filling the window) that holds the dialog. Each Loader hands its
    // dialog to `launcher` in onLoaded (launcher.buildsDialog, launcher.seasonalDialog,
    // launcher.launcherVersions, launcher.javaPicker); DialogFrame centres on its parent.
    // The Microsoft sign-in dialog is made on first use by launcher.openMicrosoftLogin.
    // --- end dialogs ---
}
