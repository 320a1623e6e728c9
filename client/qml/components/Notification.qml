import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NORVA 1.0

// A message that stays until its button closes it.
Popup {
    id: notification

    property string message: ""

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.round(parent.width / 4)
    height: Math.round(parent.height / 3)
    z: 1000
    padding: 20
    modal: true
    closePolicy: Popup.NoAutoClose

    background: Rectangle {
        color: "#f0f0f0"
        radius: 8
        border.width: 3
        border.color: "#999999"
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 200 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; duration: 200 }
    }

    contentItem: ColumnLayout {
        Label {
            objectName: "notificationMessage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            text: notification.message
            textFormat: Text.PlainText
            color: "black"
            font.pointSize: Theme.textSize
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Button {
            objectName: "notificationOkButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 80
            Layout.bottomMargin: 15
            text: "OK"
            font.capitalization: Font.MixedCase
            onClicked: notification.close()
        }
    }
}
