import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Qt5Compat.GraphicalEffects
import NORVA 1.0

// The rounded video area: a status text or the error panel while there is no picture, else the picture with the
// camera's name, the faces the camera sees and the people count over it.
Rectangle {
    id: videoView

    readonly property int cameraState: DeviceViewModel.cameraState
    readonly property bool isErrorState: isDeviceSelected && DeviceViewModel.cameraState === CameraState.Error
    readonly property string accessDeniedText: "This application needs\npermission to access the Camera"
    // The audio-only bar, which has no video.
    readonly property string qsx2500Pid: "4060"
    readonly property bool showsPicture: cameraState === CameraState.Rendering && !DeviceViewModel.isRestarting
                                         && isDeviceSelected
                                         && DeviceViewModel.upgradeState !== FirmWare.UpgradeState.Installing

    // The product id of a "vid:pid-location" id; "" without ":".
    function productId(usbId) {
        var parts = String(usbId).split(":")
        if (parts.length < 2)
            return ""
        var dash = parts[1].indexOf("-")
        return dash >= 0 ? parts[1].substring(0, dash) : parts[1]
    }

    function statusText() {
        // A device plugged in whose nodes this user may not open may never be listed (a camera in recovery).
        if (!isDeviceSelected)
            return cameraState === CameraState.AccessDenied ? accessDeniedText
                                                            : "No device available\n\nConnect your Norva device to continue…"
        if (DeviceViewModel.fwUpgradeModeActive)
            return "Maintenance in progress\n\nPlease wait…"
        if (DeviceViewModel.isPairing)
            return "Starting device…"
        if (DeviceViewModel.isIncomplete)
            return DeviceViewModel.friendlyName
        switch (cameraState) {
        case CameraState.Initializing:
            return "Connecting to device…"
        case CameraState.NoFocus:
            return "No preview available\n\nClick this window to continue"
        case CameraState.NoDevice:
            return productId(DeviceViewModel.usbDeviceId) === qsx2500Pid ? "This device does not support video" : ""
        case CameraState.Active:
            return "Starting video stream…"
        case CameraState.AccessDenied:
            return accessDeniedText
        default:
            return ""
        }
    }

    radius: Theme.videoViewBackgroundRadius
    color: Theme.videoViewBackgroundColor

    layer.enabled: true
    layer.effect: OpacityMask {
        maskSource: Rectangle {
            width: videoView.width
            height: videoView.height
            radius: Theme.videoViewBackgroundRadius
        }
    }

    onCameraStateChanged: {
        if (cameraState === CameraState.Active)
            cameraName.pop()
    }

    Component.onCompleted: MainApplication.enumerateDevices()

    Label {
        id: statusText
        objectName: "videoStatusText"
        anchors.centerIn: parent
        width: parent.width - 128
        visible: mainUIEnabled && !videoView.isErrorState && !DeviceViewModel.isRestarting
        text: videoView.statusText()
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.bold: true
        font.pointSize: Theme.videoViewBackgroundTextSize
        color: Theme.videoViewBackgroundTextColor
    }

    // Under the permission text: the device nodes refused and what to install, the command selectable for copying.
    TextEdit {
        objectName: "videoAccessNotice"
        anchors.top: statusText.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 128
        readonly property bool accessDenied: statusText.visible && statusText.text === videoView.accessDeniedText
        visible: accessDenied && text !== ""
        text: accessDenied ? MainApplication.deviceAccessNotice() : ""
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        horizontalAlignment: TextEdit.AlignHCenter
        font.pointSize: Theme.textSize
        color: Theme.videoViewBackgroundTextColor
        selectionColor: Theme.norvaRed
    }

    ColumnLayout {
        objectName: "videoErrorPanel"
        anchors.centerIn: parent
        width: parent.width - 128
        spacing: 16
        visible: videoView.isErrorState && !DeviceViewModel.isRestarting

        readonly property bool busy: DeviceViewModel.cameraError === CameraError.ResourceBusy

        Label {
            objectName: "videoErrorTitle"
            Layout.alignment: Qt.AlignHCenter
            text: parent.busy ? "Close other apps" : "Something went wrong"
            font.bold: true
            font.pointSize: Theme.videoViewBackgroundTextSize + 2
            color: Theme.videoViewBackgroundTextColor
        }
        Label {
            objectName: "videoErrorDetail"
            Layout.alignment: Qt.AlignHCenter
            text: parent.busy ? "It looks like another app is using the camera." : "Try restarting your device."
            font.pointSize: Theme.videoViewBackgroundTextSize
            color: Theme.videoViewBackgroundTextColor
        }
        Button {
            objectName: "videoRetryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Retry"
            font.capitalization: Font.MixedCase
            onClicked: DeviceViewModel.retryStream()
        }
    }

    VideoOutput {
        id: videoOutput
        objectName: "videoOutput"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        opacity: videoView.showsPicture ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 100 }
        }

        Component.onCompleted: DeviceViewModel.setCaptureOutput(videoOutput)

        Rectangle {
            id: cameraName
            objectName: "cameraNameBadge"

            property bool animated: false

            // Shows the name at once, then fades it out.
            function pop() {
                animated = false
                opacity = 1
                fadeTimer.restart()
            }

            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: 16
            width: cameraNameText.implicitWidth + 16
            height: cameraNameText.implicitHeight + 16
            radius: Theme.videoViewBackgroundRadius
            color: Qt.rgba(0, 0, 0, 0.7)

            Behavior on opacity {
                enabled: cameraName.animated
                NumberAnimation { duration: 2000 }
            }

            Timer {
                id: fadeTimer
                interval: 2000
                onTriggered: {
                    cameraName.animated = true
                    cameraName.opacity = 0
                }
            }

            Text {
                id: cameraNameText
                objectName: "cameraNameText"
                anchors.centerIn: parent
                text: DeviceViewModel.friendlyName
                textFormat: Text.PlainText
                color: "white"
                font.pointSize: Theme.videoViewBackgroundTextSize
            }
        }

        FaceDetectionOverlay {
            objectName: "faceOverlay"
            faces: DeviceViewModel.detectedFaces
            visible: DeviceViewModel.faceOverlayVisible && videoView.cameraState === CameraState.Rendering
                     && isDeviceSelected && !DeviceViewModel.isRestarting
        }

        Rectangle {
            objectName: "peopleCountBadge"
            anchors.centerIn: parent
            width: peopleCountColumn.implicitWidth + 32
            height: peopleCountColumn.implicitHeight + 32
            radius: Theme.videoViewBackgroundRadius
            color: Qt.rgba(0, 0, 0, 0.7)
            visible: DeviceViewModel.showPeopleCountOverlay && videoView.cameraState === CameraState.Rendering
                     && isDeviceSelected && !DeviceViewModel.isRestarting

            Column {
                id: peopleCountColumn
                anchors.centerIn: parent
                spacing: 8

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "People Detected"
                    color: "white"
                    font.pointSize: Theme.videoViewBackgroundTextSize
                }
                Text {
                    objectName: "peopleCountText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: DeviceViewModel.id === "" ? "No Device"
                        : DeviceViewModel.peopleCount < 0 ? "Error" : String(DeviceViewModel.peopleCount)
                    color: "white"
                    font.bold: true
                    font.pointSize: Theme.videoViewBackgroundTextSize + 8
                }
            }
        }
    }

    Timer {
        objectName: "peopleCountTimer"
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: DeviceViewModel.showPeopleCountOverlay && DeviceViewModel.supportsPeopleCount && isDeviceSelected
                 && !DeviceViewModel.isRestarting
        onTriggered: {
            if (DeviceViewModel.showPeopleCountOverlay && DeviceViewModel.supportsPeopleCount)
                DeviceViewModel.queryPeopleCount()
        }
    }
}
