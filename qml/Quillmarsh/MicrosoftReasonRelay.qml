import QtQuick

// During a launch the backend asks for a new Microsoft sign-in (an expired session, a profile
// not linked to an account) right after it sent the reason as an error. The sign-in dialog that
// opens then would cover that message, so the reason is shown inside the dialog.
QtObject {
    id: relay

    property var backend: null
    // The object that holds the sign-in dialog in `microsoftLoginDialog` (made on first use).
    property var dialogHolder: null
    property string lastError: ""
    property string pendingReason: ""

    function forgetError() { lastError = "" }

    // Runs after the turn in which the sign-in was asked for, whatever order the window's own
    // handlers ran in, so the dialog is open by then.
    function applyReason() {
        var dialog = dialogHolder ? dialogHolder.microsoftLoginDialog : null
        if (dialog && dialog.visible && pendingReason !== "")
            dialog.reason = pendingReason
        pendingReason = ""
    }

    property Connections connections: Connections {
        target: relay.backend
        ignoreUnknownSignals: true
        function onLaunchError(message) {
            relay.lastError = message
            Qt.callLater(relay.forgetError)
        }
        function onMicrosoftReloginRequired(profileIndex) {
            relay.pendingReason = relay.lastError
            Qt.callLater(relay.applyReason)
        }
    }
}
