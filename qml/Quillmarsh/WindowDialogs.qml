import QtQuick
import Quillmarsh

// The dialogs the main window opens from its buttons (builds, seasonal builds, launcher versions,
// the Java picker of the settings), loaded after the first frame and handed to `launcher`, the
// LauncherWindow whose buttons open them. Each dialog centres on this item, which fills the window.
Item {
    id: dialogs
    required property var launcher

    readonly property alias buildsDialog: buildsDialog
    readonly property alias seasonalDialog: seasonalDialog
    readonly property alias launcherVersions: launcherVersions
    readonly property alias javaPicker: javaPicker

    anchors.fill: parent

    BuildsDialog {
        id: buildsDialog
        backend: dialogs.launcher.backend
    }
    SeasonalBuildsDialog {
        id: seasonalDialog
        backend: dialogs.launcher.backend
    }
    LauncherVersionsDialog {
        id: launcherVersions
        objectName: "launcherVersions"
        updates: dialogs.launcher.updater
    }
    JavaPickerDialog {
        id: javaPicker
        backend: dialogs.launcher.backend
    }
    // The reason for a Microsoft sign-in asked for during a launch, shown inside that dialog.
    MicrosoftReasonRelay {
        backend: dialogs.launcher.backend
        dialogHolder: dialogs.launcher
    }

    Component.onCompleted: {
        launcher.buildsDialog = buildsDialog
        launcher.seasonalDialog = seasonalDialog
        launcher.launcherVersions = launcherVersions
        launcher.javaPicker = javaPicker
    }
}
