import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import NORVA 1.0

// The bar's 802.1X network authentication: method, identities, password, provisioning mode and certificates, sent
// to the bar in one write on Save. The form never sees the bar's password: without one typed, the view model sends
// back the one the bar reported. Certificates are sent only when chosen in this form, and only as the file the form
// shows: while a chosen file is still being read, nothing is sent. The form holds the bar it was opened for: it shows
// that bar's settings only, and Save writes to that bar only, whatever the window selects meanwhile. While the bar is
// away Save writes nothing: the form stays open and says so; back as itself, at its port or another, the bar is the
// form's again and Save writes to it.
Dialog {
    id: form

    // The bar the form was opened for.
    property DeviceHandle device: null

    readonly property var typeNames: ["Disabled", "EAP-MD5", "EAP-PEAP/MSCHAPv2", "EAP-FAST", "EAP-TTLS/EAP-MSCHAPv2",
                                      "EAP-TLS"]
    readonly property var typeValues: ["Disabled", "EAP-MD5", "EAP-PEAP-MSCHAPV2", "EAP-FAST", "EAP-TTLS/EAP-MSCHAPV2",
                                       "EAP-TLS"]

    property string authType: setting("network__auth_mode") !== "" ? setting("network__auth_mode") : "Disabled"
    property string identity: setting("network__auth_identity")
    property string anonymousIdentity: setting("network__auth_anonymous_identity")
    property string passwordInput: ""
    property string provisioningMode: {
        // A key of the bar's settings map, not a property the lint could know of the map's type.
        var stored = form.rawSetting("network__auth_prov_mode")
        return stored === true || (typeof stored === "string" && stored === "authenticated") ? "Authenticated"
                                                                                            : "Unauthenticated"
    }
    property string rootCertificateData: ""
    property string clientCertificateData: ""
    property string rootCertificateInfo: ""
    property string clientCertificateInfo: ""
    property bool rootLoading: false
    property bool clientLoading: false
    // The number of the read whose outcome each certificate waits for (CertificateHelper.readCertificate); the
    // outcome of any other read, an earlier choice's, is dropped. 0: none awaited.
    property int rootRead: 0
    property int clientRead: 0
    property string rootCertificateError: ""
    property string clientCertificateError: ""
    property bool identityValid: true
    property bool rootCertificateValid: true
    property bool clientCertificateValid: true

    readonly property string shownType: typeBox.currentText
    readonly property bool fieldsShown: shownType !== "Disabled"
    readonly property bool anonymousIdentityShown: shownType === "EAP-FAST" || shownType === "EAP-TTLS/EAP-MSCHAPv2"
    readonly property bool passwordShown: shownType !== "Disabled" && shownType !== "EAP-TLS"
    readonly property bool provisioningShown: shownType === "EAP-FAST"
    readonly property bool rootCertificateShown: shownType === "EAP-PEAP/MSCHAPv2"
                                                 || (shownType === "EAP-FAST" && provisioningMode === "Authenticated")
                                                 || shownType === "EAP-TTLS/EAP-MSCHAPv2" || shownType === "EAP-TLS"
    readonly property bool clientCertificateShown: shownType === "EAP-TLS"
    // Save waits for every file being read: until then what the form shows is not what it would send.
    readonly property bool certificateLoading: rootLoading || clientLoading
    readonly property bool formValid: !certificateLoading
                                      && (shownType === "Disabled"
                                          || (identityField.text.trim() !== ""
                                              && (!rootCertificateShown || rootCertificateData !== "")
                                              && (!clientCertificateShown || clientCertificateData !== "")))

    // A setting of the held bar as it reported it; as the form is made, before it holds the bar, the selected bar's
    // (the same map).
    function rawSetting(key) {
        var settings = device !== null ? device.settings : DeviceViewModel.hidSettings
        // A key of the bar's settings map, not a property the lint could know of the map's type.
        return settings[key] // qmllint disable type
    }

    // A setting of the bar, "" when missing or false.
    function setting(key) {
        var value = rawSetting(key)
        return value ? String(value) : ""
    }

    function storedValueOf(displayText) {
        var at = typeNames.indexOf(displayText)
        return at >= 0 ? typeValues[at] : displayText
    }

    function displayTextOf(storedValue) {
        var at = typeValues.indexOf(storedValue)
        return at >= 0 ? typeNames[at] : storedValue
    }

    function validate() {
        identityValid = true
        rootCertificateValid = true
        clientCertificateValid = true
        if (certificateLoading)
            return false
        if (shownType === "Disabled")
            return true
        if (identityField.text.trim() === "") {
            identityValid = false
            return false
        }
        if (rootCertificateShown && rootCertificateData === "") {
            rootCertificateValid = false
            return false
        }
        if (clientCertificateShown && clientCertificateData === "") {
            clientCertificateValid = false
            return false
        }
        return true
    }

    // Takes the file chosen for the root ("root") or client ("client") certificate: the file is read off the GUI
    // thread (a file on a network mount that stopped answering would freeze the window), and its outcome comes to
    // takeCertificate(); meanwhile the certificate shows as loading. The earlier file's data goes at once: the form
    // shows the new name.
    function chooseCertificate(which, fileUrl) {
        var chooser = which === "root" ? rootChooser : clientChooser
        form[which + "Loading"] = true
        form[which + "CertificateData"] = ""
        form[which + "CertificateInfo"] = ""
        form[which + "CertificateError"] = ""
        form[which + "CertificateValid"] = true
        var text = String(fileUrl)
        chooser.fileName = text.substring(text.lastIndexOf("/") + 1)
        try {
            form[which + "Read"] = (which === "root" ? rootCertificates : clientCertificates).readCertificate(fileUrl)
        } catch (error) {
            form[which + "Read"] = 0
            chooser.fileName = "Error reading file"
            form[which + "CertificateError"] = "Error: " + error.message
            form[which + "CertificateValid"] = false
            form[which + "Loading"] = false
        }
    }

    // What the read numbered `read` of a chosen certificate found; dropped unless it is the read the certificate
    // waits for.
    function takeCertificate(which, read, outcome, data, info) {
        if (read !== form[which + "Read"])
            return
        form[which + "Read"] = 0
        if (outcome === CertificateHelper.Read && data !== "") {
            form[which + "CertificateData"] = data
            form[which + "CertificateInfo"] = info
            form[which + "CertificateValid"] = true
        } else {
            form[which + "CertificateData"] = ""
            if (outcome === CertificateHelper.TooLarge)
                form[which + "CertificateError"] = "Certificate file is too large. Maximum size is "
                        + Math.round(rootCertificates.maxCertificateSize / 1024) + " KB."
            else if (outcome === CertificateHelper.Read)
                form[which + "CertificateError"] = "Certificate file is empty."
            else
                form[which + "CertificateError"] = "Certificate file cannot be read."
            form[which + "CertificateValid"] = false
        }
        form[which + "Loading"] = false
    }

    function submit() {
        if (!validate())
            return
        var values = {
            "network__auth_mode": storedValueOf(shownType),
            "network__auth_identity": identityField.text,
            "network__auth_anonymous_identity": anonymousIdentityField.text,
            "network__auth_prov_mode": provisioningBox.currentText === "Authenticated",
            "network__auth_root_cert": rootCertificateData,
            "network__auth_client_cert": clientCertificateData
        }
        // "Disabled" clears the password; otherwise a typed one travels, or the view model adds the bar's own.
        if (shownType === "Disabled")
            values["network__auth_password"] = ""
        else if (passwordInput !== "")
            values["network__auth_password"] = passwordInput
        console.log("=== 802.1X SETTINGS SUBMISSION ===")
        console.log("Authentication Mode:", values["network__auth_mode"])
        console.log("Identity:", values["network__auth_identity"])
        console.log("Anonymous Identity:", values["network__auth_anonymous_identity"])
        console.log("Password:", values["network__auth_password"] ? "[REDACTED]" : "")
        console.log("Root Certificate:", rootCertificateData !== ""
                    ? "Base64 encoded, length: " + rootCertificateData.length + " bytes" : "")
        console.log("Client Certificate:", clientCertificateData !== ""
                    ? "Base64 encoded, length: " + clientCertificateData.length + " bytes" : "")
        console.log("=== END 802.1X SETTINGS SUBMISSION ===")
        if (device === null || !device.setSettings(values)) {
            console.log("802.1x Configuration: the bar is away; nothing written")
            note.refuse("Nothing was saved")
            return
        }
        accept()
    }

    objectName: "settings802_1xForm"
    title: "802.1x Configuration"
    modal: true
    // Most of the window, centred in it, once placed in it.
    width: parent ? Math.round(parent.width * 0.9) : 0
    height: parent ? Math.round(parent.height * 0.9) : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    Component.onCompleted: {
        device = DeviceViewModel.holdSelectedDevice()
        rootCertificateData = ""
        clientCertificateData = ""
        rootCertificateInfo = ""
        clientCertificateInfo = ""
        rootCertificateError = ""
        clientCertificateError = ""
        DeviceViewModel.setCaptureActive(false)
    }
    onOpened: {
        console.log("802.1x Configuration dialog opened")
        console.log("Device:", device ? device.deviceId : "")
        console.log("Authentication type:", authType, "identity:", identity, "anonymous identity:", anonymousIdentity)
    }
    onClosed: {
        DeviceViewModel.setCaptureActive(true)
        form.destroy()
    }

    Connections {
        target: DeviceViewModel
        function onHidSettingsChanged() {
            console.log("802.1x Configuration: supports802_1x is", DeviceViewModel.supports802_1x)
        }
    }

    CertificateHelper {
        id: rootCertificates
        onCertificateRead: (read, fileUrl, outcome, data, info) => form.takeCertificate("root", read, outcome, data, info)
    }

    CertificateHelper {
        id: clientCertificates
        onCertificateRead: (read, fileUrl, outcome, data, info) => form.takeCertificate("client", read, outcome, data,
                                                                                      info)
    }

    FileDialog {
        id: rootFileDialog
        title: "Select Root Certificate"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Certificate files (*.pem *.crt *.cer *.der)"]
        onAccepted: form.chooseCertificate("root", selectedFile)
    }

    FileDialog {
        id: clientFileDialog
        title: "Select Client Certificate"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Certificate files (*.pem *.crt *.cer *.der)"]
        onAccepted: form.chooseCertificate("client", selectedFile)
    }

    // The buttons' roles are DialogButtonBox's, whose enumerations its description in Qt 6.4 lacks; the lint goes by
    // that description.
    footer: DialogButtonBox {
        Button {
            objectName: "authCancelButton"
            text: "Cancel"
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        // Save is the form's own: it closes the form only once the bar took the write.
        Button {
            objectName: "authSaveButton"
            text: "Save"
            font.capitalization: Font.MixedCase
            enabled: form.formValid
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole // qmllint disable type
            onClicked: form.submit()
        }
        onRejected: form.reject()
    }

    // Made with the form rather than deferred: its functions reach the fields by id.
    contentItem: Flickable { // qmllint disable deferred-property-id
        contentHeight: formColumn.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: formColumn
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 20

            HeldDeviceNote {
                id: note
                Layout.fillWidth: true
                device: form.device
            }

            RequiredLabel { title: "Authentication Type" }
            ComboBox {
                id: typeBox
                objectName: "authTypeBox"
                Layout.preferredWidth: 400
                model: form.typeNames
                currentIndex: form.typeNames.indexOf(form.displayTextOf(form.authType))
                onCurrentTextChanged: {
                    form.authType = form.storedValueOf(currentText)
                    form.validate()
                }
            }

            ColumnLayout {
                objectName: "authFields"
                visible: form.fieldsShown
                enabled: form.fieldsShown
                spacing: 15

                Flow {
                    Layout.fillWidth: true
                    spacing: 20

                    Column {
                        spacing: 4
                        RequiredLabel { title: "Identity" }
                        FormField {
                            id: identityField
                            objectName: "identityField"
                            text: form.identity
                            invalid: !form.identityValid
                            onTextChanged: {
                                form.identity = text
                                if (text.trim() !== "")
                                    form.identityValid = true
                            }
                        }
                    }
                    Column {
                        spacing: 4
                        visible: form.anonymousIdentityShown
                        Label { text: "Anonymous Identity" }
                        FormField {
                            id: anonymousIdentityField
                            objectName: "anonymousIdentityField"
                            text: form.anonymousIdentity
                            onTextChanged: form.anonymousIdentity = text
                        }
                    }
                    Column {
                        spacing: 4
                        visible: form.passwordShown
                        Label { text: "Password" }
                        Row {
                            spacing: 4
                            FormField {
                                id: passwordField
                                objectName: "passwordField"
                                echoMode: passwordToggle.checked ? TextInput.Normal : TextInput.Password
                                onTextChanged: form.passwordInput = text
                            }
                            ToolButton {
                                id: passwordToggle
                                objectName: "passwordToggle"
                                checkable: true
                                text: checked ? "👁️" : "👁️‍🗨️"
                                ToolTip.visible: hovered
                                ToolTip.text: checked ? "Hide password" : "Show password"
                            }
                        }
                    }
                }

                Column {
                    spacing: 4
                    visible: form.provisioningShown
                    RequiredLabel { title: "Authentication Provisioning Mode" }
                    ComboBox {
                        id: provisioningBox
                        objectName: "provisioningBox"
                        width: 300
                        model: ["Authenticated", "Unauthenticated"]
                        currentIndex: form.provisioningMode === "Authenticated" ? 0 : 1
                        onCurrentTextChanged: form.provisioningMode = currentText
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 20
                    visible: form.rootCertificateShown || form.clientCertificateShown

                    CertificateChooser {
                        id: rootChooser
                        objectName: "rootCertificate"
                        visible: form.rootCertificateShown
                        title: "Root Certificate"
                        loading: form.rootLoading
                        error: form.rootCertificateError
                        invalid: !form.rootCertificateValid
                        info: form.rootCertificateInfo
                        browseEnabled: form.shownType !== "Disabled" && !form.rootLoading
                        onBrowse: rootFileDialog.open()
                    }
                    CertificateChooser {
                        id: clientChooser
                        objectName: "clientCertificate"
                        visible: form.clientCertificateShown
                        title: "Client Certificate"
                        loading: form.clientLoading
                        error: form.clientCertificateError
                        invalid: !form.clientCertificateValid
                        info: form.clientCertificateInfo
                        browseEnabled: form.shownType !== "Disabled" && !form.clientLoading
                        onBrowse: clientFileDialog.open()
                    }
                }
            }
        }
    }

    // A fixed label with a red asterisk.
    component RequiredLabel: Label {
        required property string title

        text: title + " <font color=\"red\">*</font>"
        textFormat: Text.RichText
    }

    component FormField: TextField {
        id: formField

        property bool invalid: false

        width: 300
        leftPadding: 8
        rightPadding: 8
        background: Rectangle {
            implicitHeight: 36
            radius: 4
            color: formField.invalid ? "#FFD0D0" : "white"
            border.color: formField.invalid ? "red" : "grey"
        }
    }

    // A certificate's row: its label, a field with the chosen file's name, a Browse button and the error below.
    component CertificateChooser: Column {
        id: chooser

        required property string title
        property alias fileName: certificateField.text
        property bool loading: false
        property string error: ""
        property bool invalid: false
        property string info: ""
        property bool browseEnabled: true

        signal browse()

        spacing: 4

        RequiredLabel { title: chooser.title }
        Row {
            spacing: 8

            FormField {
                id: certificateField
                objectName: "certificateField"
                readOnly: true
                invalid: chooser.invalid
                hoverEnabled: true
                ToolTip.visible: hovered && chooser.info !== ""
                ToolTip.text: chooser.info
            }
            Button {
                objectName: "browseButton"
                text: "Browse"
                width: 100
                font.capitalization: Font.MixedCase
                enabled: chooser.browseEnabled
                onClicked: chooser.browse()
            }
            BusyIndicator {
                width: 24
                height: 24
                running: chooser.loading
                visible: chooser.loading
            }
        }
        Label {
            objectName: "certificateError"
            width: 300
            visible: chooser.error !== ""
            text: chooser.error
            textFormat: Text.PlainText
            color: "red"
            font.pointSize: 9
            wrapMode: Text.WordWrap
        }
    }
}
