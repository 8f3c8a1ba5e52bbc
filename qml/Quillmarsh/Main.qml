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
    // Room for the largest dialog, the builds dialog (880 x 600); the messages find their place
    // beside or above any dialog from this size up.
    minimumWidth: 900
    minimumHeight: 600
    // Shown as soon as the background picture is decoded (on the image thread, while the rest is
    // built), so that the first frame is the whole window rather than one without its picture.
    visible: false
    color: Theme.dialogBackground
    title: Loc.t.app.title

    LauncherBackend {
        id: backend
    }

    LauncherUpdates {
        id: launcherUpdates
    }

    // The release list is asked for once the first frame is on its way: the answer only fills
    // `latest` (the new-version badge), and setting up the first secure connection would
    // otherwise delay the window. afterAnimating comes on this thread just before each frame is
    // handed to the renderer; the timer then runs in a later turn, after the first frame's sync.
    property bool releasesAsked: false
    onAfterAnimating: {
        if (releasesAsked)
            return
        releasesAsked = true
        releasesTimer.start()
    }
    Timer {
        id: releasesTimer
        interval: 0
        onTriggered: launcherUpdates.refresh(launcherUpdates.channel)
    }

    LauncherWindow {
        id: launcher
        objectName: "launcher"
        anchors.fill: parent
        backend: backend
        updater: launcherUpdates
        onCloseConfirmed: window.close()
        onBackgroundReadyChanged: window.showWhenReady()
    }
    property bool shown: false
    function showWhenReady() {
        if (shown || !launcher.backgroundReady)
            return
        shown = true
        visible = true
    }
    Component.onCompleted: showWhenReady()

    // Closing while the game runs would end the game; closing during a build switch, a seasonal
    // install or the launcher download would stop them mid-way: LauncherWindow asks first.
    onClosing: close => launcher.handleClosing(close)

    // --- dialogs ---
    // The dialogs opened from the window's buttons are loaded after the first frame, by URL so
    // that even their types are compiled then; WindowDialogs hands each one to `launcher`.
    // The Microsoft sign-in dialog is made on first use by launcher.openMicrosoftLogin.
    Loader {
        id: windowDialogs
        anchors.fill: parent
        asynchronous: true
    }
    Connections {
        target: window
        enabled: windowDialogs.status === Loader.Null
        function onFrameSwapped() { windowDialogs.setSource("WindowDialogs.qml", { launcher: launcher }) }
    }
    // --- end dialogs ---
}
