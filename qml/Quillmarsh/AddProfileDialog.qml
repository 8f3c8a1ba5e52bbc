import QtQuick
import QtQuick.Controls
import Quillmarsh

// "New profile": name, login, Ely.by password and the sign-in type. A Microsoft profile is
// signed in at once; every close empties the fields.
DialogFrame {
    id: dialog
    property var backend: null
    // The index of the profile just added, for the selector.
    signal profileAdded(int index)

    title: Loc.t.profile.title.new
    acceptText: Loc.t.common.button.add
    rejectText: Loc.t.common.button.cancel

    readonly property alias nameText: nameField.text
    readonly property int typeIndex: typeBox.currentIndex

    function typeValue(index) { return index === 2 ? "microsoft" : index === 1 ? "elyby" : "offline" }

    function clearFields() {
        nameField.text = ""
        loginField.text = ""
        passwordField.text = ""
        typeBox.currentIndex = 0
    }

    onAccepted: {
        var name = nameField.text.trim()
        var type = typeValue(typeBox.currentIndex)
        if (name.length > 0 && backend) {
            backend.addProfile(name, type === "microsoft" ? "" : loginField.text.trim(),
                               type === "elyby" ? passwordField.text : "", type)
            var index = backend.profileNames.length - 1
            profileAdded(index)
            if (type === "microsoft")
                backend.startMicrosoftLogin(index)
        }
        clearFields()
    }
    onRejected: clearFields()
    onClosed: clearFields()

    DarkField {
        id: nameField
        objectName: "addProfileName"
        width: dialog.fieldWidth
        height: 36
        placeholderText: Loc.t.profile.placeholder.name
        onAccepted: dialog.tryAccept()
    }
    DarkField {
        id: loginField
        objectName: "addProfileLogin"
        width: dialog.fieldWidth
        height: 36
        visible: typeBox.currentIndex !== 2
        placeholderText: Loc.t.profile.placeholder.login
        onAccepted: dialog.tryAccept()
    }
    DarkField {
        id: passwordField
        objectName: "addProfilePassword"
        width: dialog.fieldWidth
        height: 36
        visible: typeBox.currentIndex === 1
        echoMode: TextInput.Password
        placeholderText: Loc.t.profile.placeholder.elyPassword
        onAccepted: dialog.tryAccept()
    }
    DarkCombo {
        id: typeBox
        objectName: "addProfileType"
        width: dialog.fieldWidth
        height: 36
        model: Loc.t.profile.authTypes
    }
}
