import QtQuick
import QtQuick.Controls
import Quillmarsh

// The program's one window. It creates the backend and the launcher updater and hands them to
// LauncherWindow, which draws everything and reacts to their signals; tests drive
// LauncherWindow with stand-ins for both objects.
Window {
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
    }

    // The release list is asked for once the first frame is on screen: the answer only fills
    // `latest` (the new-version badge), and setting up the first secure connection would
    // otherwise delay the window.
    property bool releasesAsked: false
    onFrameSwapped: {
        if (releasesAsked)
            return
        releasesAsked = true
        launcherUpdates.refresh(launcherUpdates.channel)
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
    // Inside a Loader's component a dialog's own `backend` property would hide the window's
    // `backend`, so the dialogs take it from `launcher`.
    Loader {
        id: buildsDialogLoader
        anchors.fill: parent
        asynchronous: true
        sourceComponent: Item {
            readonly property alias dialog: buildsDialog
            anchors.fill: parent
            BuildsDialog {
                id: buildsDialog
                backend: launcher.backend
            }
        }
        onLoaded: launcher.buildsDialog = item.dialog
    }

    Loader {
        id: seasonalDialogLoader
        anchors.fill: parent
        asynchronous: true
        sourceComponent: Item {
            readonly property alias dialog: seasonalDialog
            anchors.fill: parent
            SeasonalBuildsDialog {
                id: seasonalDialog
                backend: launcher.backend
            }
        }
        onLoaded: launcher.seasonalDialog = item.dialog
    }

    Loader {
        id: launcherVersionsLoader
        anchors.fill: parent
        asynchronous: true
        sourceComponent: Item {
            readonly property alias dialog: launcherVersions
            anchors.fill: parent
            LauncherVersionsDialog {
                id: launcherVersions
                objectName: "launcherVersions"
                updates: launcherUpdates
            }
        }
        onLoaded: launcher.launcherVersions = item.dialog
    }

    Loader {
        id: javaPickerLoader
        anchors.fill: parent
        asynchronous: true
        sourceComponent: Item {
            readonly property alias dialog: javaPicker
            anchors.fill: parent
            JavaPickerDialog {
                id: javaPicker
                backend: launcher.backend
            }
        }
        onLoaded: launcher.javaPicker = item.dialog
    }

    // The reason for a Microsoft sign-in asked for during a launch, shown inside that dialog.
    MicrosoftReasonRelay {
        backend: launcher.backend
        dialogHolder: launcher
    }
    // --- end dialogs ---
}
