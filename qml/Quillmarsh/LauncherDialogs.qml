import QtQuick
import QtQuick.Controls
import Quillmarsh

// The main window's own dialogs (profiles, two-factor code, settings, the close question),
// loaded after the first frame. `launcher` is the LauncherWindow they belong to.
Item {
    id: dialogs
    required property var launcher

    property alias addProfile: addProfile
    property alias editProfile: editProfile
    property alias twoFactor: twoFactor
    property alias settings: settings
    property alias closeConfirm: closeConfirm

    anchors.fill: parent

    AddProfileDialog {
        id: addProfile
        objectName: "addProfileDialog"
        backend: dialogs.launcher.backend
        onProfileAdded: index => dialogs.launcher.profileBox.select(index)
    }
    EditProfileDialog {
        id: editProfile
        objectName: "editProfileDialog"
        backend: dialogs.launcher.backend
        onAboutToShow: dialogs.launcher.profileBox.closeList()
    }
    TwoFactorDialog {
        id: twoFactor
        objectName: "twoFactorDialog"
        backend: dialogs.launcher.backend
    }
    SettingsDialog {
        id: settings
        objectName: "settingsDialog"
        backend: dialogs.launcher.backend
        javaPicker: dialogs.launcher.javaPicker
    }
    ConfirmDialog {
        id: closeConfirm
        objectName: "closeDialog"
        title: Loc.t.common.title.closeLauncher
        acceptText: Loc.t.app.button.closeAnyway
        rejectText: Loc.t.common.button.cancel
        onAccepted: {
            dialogs.launcher.closeAllowed = true
            dialogs.launcher.closeConfirmed()
        }
    }
}
