import QtQuick
import QtQuick.Controls
import Quillmarsh

// Asks for the Ely.by two-factor code of a waiting launch. Only its buttons close it; a blank
// code keeps it open (the launch would otherwise wait forever with Play disabled).
DialogFrame {
    id: dialog
    property var backend: null
    property string profileName: ""
    property string errorText: ""

    title: Loc.t.auth.ely.title.twoFactor
    titleSize: 15
    acceptText: Loc.t.common.button.signIn
    rejectText: Loc.t.common.button.cancel
    closePolicy: Popup.NoAutoClose

    readonly property alias code: codeField.text

    function ask(name) {
        profileName = name
        codeField.text = ""
        errorText = ""
        open()
        codeField.forceActiveFocus()
    }

    acceptCheck: function () {
        if (codeField.text.trim().length === 0) {
            errorText = Loc.t.auth.ely.error.enterCode
            return false
        }
        return true
    }
    onAccepted: if (backend) backend.submitTwoFactorCode(codeField.text)
    onRejected: if (backend) backend.cancelPendingLaunch()

    Text {
        objectName: "twoFactorHint"
        width: dialog.fieldWidth
        text: Theme.fill(Loc.t.auth.ely.hint.enterCode, [dialog.profileName])
        textFormat: Text.PlainText
        color: Theme.secondaryText
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    DarkField {
        id: codeField
        objectName: "twoFactorCode"
        width: dialog.fieldWidth
        height: 36
        placeholderText: "000000"
        inputMethodHints: Qt.ImhDigitsOnly
        onAccepted: dialog.tryAccept()
        onTextChanged: dialog.errorText = ""
    }
    Text {
        objectName: "twoFactorError"
        width: dialog.fieldWidth
        visible: dialog.errorText.length > 0
        text: dialog.errorText
        textFormat: Text.PlainText
        color: Theme.danger
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
