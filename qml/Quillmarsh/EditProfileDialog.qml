import QtQuick
import QtQuick.Controls
import Quillmarsh

// "Edit profile": the same fields as the new-profile dialog, and for Microsoft profiles the
// sign-in state with a button that signs the profile in (again).
DialogFrame {
    id: dialog
    property var backend: null
    property int editIndex: -1
    property bool msProfile: false
    property bool msLinked: false
    property string msName: ""
    // The stored name when the dialog opened, used when the name field is left blank.
    property string storedName: ""

    title: Loc.t.profile.title.edit
    acceptText: Loc.t.common.button.ok
    rejectText: Loc.t.common.button.cancel

    readonly property int typeIndex: typeBox.currentIndex

    function typeValue(index) { return index === 2 ? "microsoft" : index === 1 ? "elyby" : "offline" }

    function openFor(index) {
        var p = backend ? backend.profileAt(index) : ({})
        editIndex = index
        storedName = p.name || ""
        nameField.text = p.name || ""
        loginField.text = p.login || ""
        passwordField.text = p.password || ""
        msProfile = p.authType === "microsoft"
        typeBox.currentIndex = msProfile ? 2 : (p.authType === "elyby" ? 1 : 0)
        msLinked = p.hasMicrosoftSession === true
        msName = p.resolvedName || ""
        open()
    }

    function clearFields() {
        editIndex = -1
        nameField.text = ""
        loginField.text = ""
        passwordField.text = ""
    }

    // Signs the profile in with Microsoft: it becomes a Microsoft profile first. A blank name
    // field keeps the stored name (a profile without a name would be unusable).
    function signInWithMicrosoft() {
        var index = editIndex
        var name = nameField.text.trim()
        if (name.length === 0)
            name = storedName
        if (backend && index >= 0)
            backend.updateProfile(index, name, "", "", "microsoft")
        close()
        if (backend)
            backend.startMicrosoftLogin(index)
    }

    onAccepted: {
        var name = nameField.text.trim()
        var type = typeValue(typeBox.currentIndex)
        if (backend && editIndex >= 0 && name.length > 0)
            backend.updateProfile(editIndex, name, type === "microsoft" ? "" : loginField.text.trim(),
                                  type === "elyby" ? passwordField.text : "", type)
        clearFields()
    }
    onRejected: clearFields()
    onClosed: clearFields()

    DarkField {
        id: nameField
        objectName: "editProfileName"
        width: dialog.fieldWidth
        height: 36
        placeholderText: Loc.t.profile.placeholder.name
        onAccepted: dialog.tryAccept()
    }
    DarkField {
        id: loginField
        objectName: "editProfileLogin"
        width: dialog.fieldWidth
        height: 36
        visible: typeBox.currentIndex !== 2
        placeholderText: Loc.t.profile.placeholder.login
        onAccepted: dialog.tryAccept()
    }
    DarkField {
        objectName: "editProfilePlayerName"
        width: dialog.fieldWidth
        height: 36
        visible: typeBox.currentIndex === 2 && dialog.msName.length > 0
        readOnly: true
        text: dialog.msName
    }
    DarkField {
        id: passwordField
        objectName: "editProfilePassword"
        width: dialog.fieldWidth
        height: 36
        visible: typeBox.currentIndex === 1
        echoMode: TextInput.Password
        placeholderText: Loc.t.profile.placeholder.elyPassword
        onAccepted: dialog.tryAccept()
    }
    DarkCombo {
        id: typeBox
        objectName: "editProfileType"
        width: dialog.fieldWidth
        height: 36
        model: Loc.t.profile.authTypes
    }
    Column {
        width: dialog.fieldWidth
        spacing: 8
        visible: typeBox.currentIndex === 2
        Text {
            objectName: "editProfileMsStatus"
            text: dialog.msLinked ? Loc.t.auth.status.signedIn : Loc.t.auth.status.signedOut
            color: dialog.msLinked ? Theme.accent : Theme.secondaryText
            font.pixelSize: 13
        }
        DarkButton {
            objectName: "editProfileMsButton"
            primary: true
            width: parent.width
            height: 34
            // Fixed captions, the same in every interface language.
            text: dialog.msLinked ? "Войти заново" : "Войти в Microsoft"
            onClicked: dialog.signInWithMicrosoft()
        }
    }
}
