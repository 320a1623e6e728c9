import QtQuick
import QtQuick.Controls
import NORVA 1.0

// One licence text with a Copy button, which stays disabled while "Copied to clipboard" fades out.
Dialog {
    id: licensePopup

    property string body: ""
    property int copiedFadeDuration: 2000

    objectName: "licensePopup"
    width: 464
    height: 500
    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Apply | Dialog.Close

    function setCopied() {
        copiedFade.stop()
        copiedLabel.opacity = 1
        copiedFade.start()
    }

    Component.onCompleted: {
        var copyButton = standardButton(Dialog.Apply)
        copyButton.text = "Copy"
        copyButton.enabled = Qt.binding(function() { return copiedLabel.opacity === 0 })
    }

    ScrollView {
        anchors.fill: parent
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Text {
            objectName: "licenseBody"
            width: 400
            text: licensePopup.body
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pointSize: Theme.extraSmallTextSize - 2
        }
    }

    Rectangle {
        id: copiedLabel
        objectName: "copiedLabel"
        anchors.centerIn: parent
        z: 1
        width: 240
        height: 34
        radius: 10
        color: "lightgreen"
        opacity: 0

        Text {
            anchors.centerIn: parent
            text: "Copied to clipboard"
            color: "white"
            font.pointSize: Theme.extraLargeTextSize
        }
    }

    NumberAnimation {
        id: copiedFade
        target: copiedLabel
        property: "opacity"
        from: 1
        to: 0
        duration: licensePopup.copiedFadeDuration
        easing.type: Easing.InCubic
    }
}
