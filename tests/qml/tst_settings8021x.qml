import QtQuick
import QtQuick.Controls
import QtTest
import NORVA 1.0
import NorvaTest 1.0

// The 802.1X form: which fields each method shows, when Save is allowed, and the one write it sends.
ViewTestCase {
    name: "Settings8021x"

    property var window: null

    readonly property var stored: ({
        "network__auth_mode": "EAP-PEAP-MSCHAPV2", "network__auth_identity": "alice",
        "network__auth_anonymous_identity": "anon", "network__auth_password": "********",
        "network__auth_prov_mode": true, "network__auth_root_cert": "U1RPUkVE"
    })

    // Opened as the user does, from the settings pane.
    function openForm(settings) {
        window = openSettings({ id: "03100000", friendlyName: "Bar", supports802_1x: true, caps: ["hid"] })
        DeviceViewModel.recordedFillHid(Object.assign({ "supports_network_settings": true, "network__enabled": true },
                                                      settings === undefined ? stored : settings))
        DeviceViewModel.recordedReset()
        click(window, item(window, "authConfigurationButton"))
        var form = null
        tryVerify(function() { form = findChild(window, "settings802_1xForm"); return form !== null && form.opened })
        return form
    }

    function field(form, name) {
        var found = findItem(form.contentItem, name)
        verify(found, name)
        return found
    }

    function chooser(form, name) {
        return findItem(form.contentItem, name)
    }

    // A file chosen as the file dialog hands it over; the form reads it off the GUI thread, so its outcome comes later.
    function choose(form, which, fileUrl) {
        form.chooseCertificate(which, fileUrl)
        verify(form[which + "Loading"])
        tryCompare(form, which + "Loading", false)
    }

    function saveButton(form) {
        return findItem(form.footer, "authSaveButton")
    }

    function test_visibility_data() {
        return [
            { tag: "disabled", type: 0, fields: false, anonymous: false, password: false, provisioning: false,
              root: false, client: false },
            { tag: "md5", type: 1, fields: true, anonymous: false, password: true, provisioning: false, root: false,
              client: false },
            { tag: "peap", type: 2, fields: true, anonymous: false, password: true, provisioning: false, root: true,
              client: false },
            { tag: "fast", type: 3, fields: true, anonymous: true, password: true, provisioning: true, root: true,
              client: false },
            { tag: "ttls", type: 4, fields: true, anonymous: true, password: true, provisioning: false, root: true,
              client: false },
            { tag: "tls", type: 5, fields: true, anonymous: false, password: false, provisioning: false, root: true,
              client: true }
        ]
    }

    function test_visibility(data) {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = data.type
        compare(form.fieldsShown, data.fields)
        compare(field(form, "authFields").visible, data.fields)
        compare(form.anonymousIdentityShown, data.anonymous)
        compare(form.passwordShown, data.password)
        compare(form.provisioningShown, data.provisioning)
        compare(form.rootCertificateShown, data.root)
        compare(form.clientCertificateShown, data.client)
        if (data.fields) {
            compare(chooser(form, "rootCertificate").visible, data.root)
            compare(chooser(form, "clientCertificate").visible, data.client)
        }
    }

    // The stored method needs a root certificate: none is taken from the device, so Save waits for a file.
    function test_opening() {
        var form = openForm()
        compare(field(form, "authTypeBox").currentText, "EAP-PEAP/MSCHAPv2")
        compare(field(form, "identityField").text, "alice")
        compare(field(form, "passwordField").text, "")
        compare(field(form, "passwordField").echoMode, TextInput.Password)
        verify(!saveButton(form).enabled)
        compare(calls("setCaptureActive"), [[false]])
    }

    function test_validity_data() {
        return [
            { tag: "disabled", type: 0, identity: "", root: false, client: false, valid: true },
            { tag: "md5 with identity", type: 1, identity: "bob", root: false, client: false, valid: true },
            { tag: "md5 with a blank identity", type: 1, identity: "  ", root: false, client: false, valid: false },
            { tag: "peap without root", type: 2, identity: "bob", root: false, client: false, valid: false },
            { tag: "peap with root", type: 2, identity: "bob", root: true, client: false, valid: true },
            { tag: "tls without client", type: 5, identity: "bob", root: true, client: false, valid: false },
            { tag: "tls with both", type: 5, identity: "bob", root: true, client: true, valid: true }
        ]
    }

    function test_validity(data) {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = data.type
        field(form, "identityField").text = data.identity
        if (data.root)
            choose(form, "root", ViewTestRig.writeFile("root.pem", 100))
        if (data.client)
            choose(form, "client", ViewTestRig.writeFile("client.pem", 200))
        compare(form.formValid, data.valid)
        compare(saveButton(form).enabled, data.valid)
    }

    // Switching EAP-FAST to unauthenticated provisioning drops the root certificate from the form.
    function test_fastProvisioning() {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = 3
        compare(field(form, "provisioningBox").currentText, "Authenticated")
        verify(!form.formValid)
        field(form, "provisioningBox").currentIndex = 1
        verify(!form.rootCertificateShown)
        verify(form.formValid)
    }

    function test_certificateFiles() {
        var form = openForm()
        var root = chooser(form, "rootCertificate")
        choose(form, "root", ViewTestRig.writeFile("big.pem", 10241))
        compare(root.fileName, "big.pem")
        compare(form.rootCertificateError, "Certificate file is too large. Maximum size is 10 KB.")
        verify(root.invalid)
        verify(!form.formValid)

        choose(form, "root", ViewTestRig.writeFile("fits.pem", 10240))
        compare(root.fileName, "fits.pem")
        compare(form.rootCertificateError, "")
        verify(!root.invalid)
        compare(form.rootCertificateData.length, Math.ceil(10240 / 3) * 4)
        verify(form.formValid)

        choose(form, "root", ViewTestRig.missingFile())
        compare(form.rootCertificateData, "")
        compare(form.rootCertificateError, "Certificate file cannot be read.")
        verify(root.invalid)
        verify(!form.formValid)
    }

    // The files the certificate tests choose, and the Base64 the bar must receive for each.
    readonly property string firstText: "first root certificate\n"
    readonly property string firstBase64: "Zmlyc3Qgcm9vdCBjZXJ0aWZpY2F0ZQo="
    readonly property string secondText: "second root certificate\n"
    readonly property string secondBase64: "c2Vjb25kIHJvb3QgY2VydGlmaWNhdGUK"

    // A file chosen while its read is held: the form shows its name and shows it loading.
    function chooseHeld(form, which, name, text) {
        var fileUrl = ViewTestRig.writeText(name, text)
        verify(ViewTestRig.holdReads(name))
        form.chooseCertificate(which, fileUrl)
        tryVerify(function() { return ViewTestRig.heldReads() === 1 })
        verify(form[which + "Loading"])
        compare(chooser(form, which === "root" ? "rootCertificate" : "clientCertificate").fileName, name)
    }

    // Nothing leaves the form, by its button or by a direct submission.
    function verifyNothingSent(form) {
        verify(!saveButton(form).enabled)
        mouseClick(saveButton(form))
        form.submit()
        compare(calls("setHidSettingsValues").length, 0)
        verify(form.opened)
    }

    function cleanUp() {
        ViewTestRig.releaseReads()
        MainApplication.startMinimized = false
        MainApplication.debugMode = false
        resetViewModel()
    }

    // Chosen again while the second file is read, the form shows the second and has nothing of the first left to
    // send: Save waits for the second file, then sends it.
    function test_saveWaitsForTheFileShown_data() {
        return [
            { tag: "root shown", type: 2, which: "root" },
            { tag: "root hidden meanwhile", type: 2, hideAs: 1, which: "root" },
            { tag: "client", type: 5, which: "client" }
        ]
    }

    function test_saveWaitsForTheFileShown(data) {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = data.type
        if (data.which === "client")
            choose(form, "root", ViewTestRig.writeText("root.pem", "root\n"))
        choose(form, data.which, ViewTestRig.writeText("first.pem", firstText))
        compare(form[data.which + "CertificateData"], firstBase64)
        verify(saveButton(form).enabled)

        chooseHeld(form, data.which, "second.pem", secondText)
        compare(form[data.which + "CertificateData"], "")
        compare(form[data.which + "CertificateInfo"], "")
        if (data.hideAs !== undefined)
            field(form, "authTypeBox").currentIndex = data.hideAs
        verify(!form.formValid)
        verifyNothingSent(form)

        ViewTestRig.releaseReads()
        tryCompare(form, data.which + "Loading", false)
        verify(saveButton(form).enabled)
        compare(submitted(form)["network__auth_" + data.which + "_cert"], secondBase64)
    }

    // A second file that cannot be sent leaves nothing of the first to send, and says why.
    function test_failedSecondRead_data() {
        return [
            { tag: "missing", size: -1, error: "Certificate file cannot be read." },
            { tag: "too large", size: 10241, error: "Certificate file is too large. Maximum size is 10 KB." },
            { tag: "grown while read", size: 0, grow: 10241,
              error: "Certificate file is too large. Maximum size is 10 KB." },
            { tag: "empty", size: 0, error: "Certificate file is empty." }
        ]
    }

    function test_failedSecondRead(data) {
        var form = openForm()
        choose(form, "root", ViewTestRig.writeText("first.pem", firstText))
        verify(saveButton(form).enabled)
        if (data.grow !== undefined) {
            chooseHeld(form, "root", "second.pem", "")
            verify(ViewTestRig.appendTo("second.pem", data.grow))
            ViewTestRig.releaseReads()
            tryCompare(form, "rootLoading", false)
        } else {
            choose(form, "root", data.size < 0 ? ViewTestRig.missingFile() : ViewTestRig.writeFile("second.pem",
                                                                                                  data.size))
        }
        compare(form.rootCertificateData, "")
        compare(form.rootCertificateError, data.error)
        verify(chooser(form, "rootCertificate").invalid)
        verify(!form.formValid)
        verifyNothingSent(form)
    }

    // The read of an earlier choice that ends after a newer choice's is dropped: the form keeps the file it shows.
    function test_earlierReadDropped() {
        var form = openForm()
        chooseHeld(form, "root", "first.pem", firstText)
        choose(form, "root", ViewTestRig.writeText("second.pem", secondText))
        compare(form.rootCertificateData, secondBase64)
        ViewTestRig.releaseReads()
        tryVerify(function() { return ViewTestRig.heldReads() === 0 })
        // The first read's report, were it taken, would come within a turn of the event loop.
        wait(50)
        compare(chooser(form, "rootCertificate").fileName, "second.pem")
        compare(form.rootCertificateData, secondBase64)
        compare(submitted(form)["network__auth_root_cert"], secondBase64)
    }

    // Closed while a file is read, the form sends nothing, and the read's end reaches nobody.
    function test_closedDuringRead() {
        var form = openForm()
        choose(form, "root", ViewTestRig.writeText("first.pem", firstText))
        chooseHeld(form, "root", "second.pem", secondText)
        mouseClick(findItem(form.footer, "authCancelButton"))
        tryVerify(function() { return findChild(window, "settings802_1xForm") === null })
        ViewTestRig.releaseReads()
        tryVerify(function() { return ViewTestRig.heldReads() === 0 })
        wait(50)
        compare(calls("setHidSettingsValues").length, 0)
        compare(calls("setCaptureActive"), [[false], [true]])
    }

    function submitted(form) {
        mouseClick(saveButton(form))
        // Closed, the form is gone: the next opening builds a fresh one.
        tryVerify(function() { return findChild(window, "settings802_1xForm") === null })
        var writes = calls("setHidSettingsValues")
        compare(writes.length, 1)
        return writes[0][0]
    }

    // The form never holds the device's password: without a typed one the key stays out of its values, and the view
    // model sends the bar's own back.
    function test_submitKeepsPassword() {
        var form = openForm()
        choose(form, "root", ViewTestRig.writeFile("root.pem", 30))
        var password = field(form, "passwordField")
        password.text = "typed"
        password.text = ""
        compare(submitted(form), {
            "network__auth_mode": "EAP-PEAP-MSCHAPV2", "network__auth_identity": "alice",
            "network__auth_anonymous_identity": "anon", "network__auth_prov_mode": true,
            "network__auth_root_cert": Qt.btoa("A".repeat(30)), "network__auth_client_cert": ""
        })
        compare(calls("setCaptureActive"), [[false], [true]])
    }

    function test_submitTypedPassword() {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = 1
        field(form, "identityField").text = " bob "
        field(form, "passwordField").text = "n3w"
        var values = submitted(form)
        compare(values["network__auth_mode"], "EAP-MD5")
        compare(values["network__auth_identity"], " bob ")
        compare(values["network__auth_password"], "n3w")
        compare(values["network__auth_root_cert"], "")
    }

    // "Disabled" clears the password and still sends every key.
    function test_submitDisabled() {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = 0
        compare(submitted(form), {
            "network__auth_mode": "Disabled", "network__auth_identity": "alice",
            "network__auth_anonymous_identity": "anon", "network__auth_password": "",
            "network__auth_prov_mode": true, "network__auth_root_cert": "", "network__auth_client_cert": ""
        })
    }

    function test_cancel() {
        var form = openForm()
        form.reject()
        // Closed, the form is gone: the next opening builds a fresh one.
        tryVerify(function() { return findChild(window, "settings802_1xForm") === null })
        compare(calls("setHidSettingsValues").length, 0)
        compare(calls("setCaptureActive"), [[false], [true]])
    }

    // A stored method in neither list leaves the type empty: the fields show and an identity is required.
    function test_unknownMethod() {
        var form = openForm({ "network__auth_mode": "EAP-NEW", "network__auth_identity": "" })
        compare(field(form, "authTypeBox").currentIndex, -1)
        verify(form.fieldsShown)
        verify(!form.formValid)
    }

    // The bar leaves with the form open and the window selects another bar: the form keeps what it showed, says the
    // bar has left, and Save writes nothing, to either: the form stays, and says that nothing was saved. Back as
    // itself, whatever the window shows, the bar takes the save.
    function test_barLeaves() {
        var form = openForm()
        field(form, "authTypeBox").currentIndex = 1
        field(form, "identityField").text = "bob"
        var held = DeviceViewModel.recordedHeld
        compare(held.deviceId, "03100000")

        held.recordedSetState(false, false, null)
        setViewModel({ id: "03200000", friendlyName: "Other Bar" })
        DeviceViewModel.recordedFillHid({ "network__auth_mode": "EAP-TLS", "network__auth_identity": "carol" })
        compare(field(form, "deviceGoneText").text, "Bar is no longer connected.")
        compare(field(form, "identityField").text, "bob")
        compare(field(form, "authTypeBox").currentText, "EAP-MD5")
        mouseClick(saveButton(form))
        compare(calls("setHidSettingsValues").length, 0)
        verify(form.opened)
        compare(field(form, "deviceGoneText").text, "Nothing was saved: Bar is no longer connected.")

        held.recordedSetState(true, false, null)
        compare(field(form, "deviceGoneText").text, "Nothing was saved while Bar was away: it is back.")
        mouseClick(saveButton(form))
        tryVerify(function() { return findChild(window, "settings802_1xForm") === null })
        compare(calls("setHidSettingsValues")[0][0]["network__auth_identity"], "bob")
        compare(calls("writtenTo"), [["settings", "03100000"]])
        compare(DeviceViewModel.id, "03200000")
    }
}
