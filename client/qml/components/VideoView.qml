import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import NORVA 1.0

// The rounded video area: a status text or the error panel while there is no picture, else the picture with the
// camera's name, the faces the camera sees and the people count over it.
Rectangle {
    id: videoView

    required property bool isDeviceSelected
    required property bool mainUIEnabled
    // What lies around the view: its corners are painted in it.
    property color cornerColor: Theme.backgroundColor
    // A bar waits in its DFU bootloader and the notice's button was chosen: its update, for the bar of that id.
    signal bootloaderUpdateRequested(string deviceId, string name)
    readonly property int cameraState: DeviceViewModel.cameraState
    readonly property string accessDeniedText: "This application needs\npermission to access the Camera"
    readonly property string updateRunningText: "Firmware update in progress\n\nKeep the device plugged in until the "
                                                + "update has finished."
    readonly property bool showsPicture: cameraState === CameraState.Rendering && !DeviceViewModel.isRestarting
                                         && videoView.isDeviceSelected
                                         && DeviceViewModel.upgradeState !== FirmWare.UpgradeState.Installing
    // A firmware update runs and the view has no picture of it: its device is off the list (a bar in its DFU
    // bootloader, a camera restarting into its new firmware) or the selected device is the one that updates (back
    // between two stages, or upgrading). Its cable must stay plugged in, whatever the view would say of a device
    // without a picture.
    readonly property var updatingDevices: MainApplication.firmwareUpdateDevices
    readonly property bool tellsUpdate: MainApplication.firmwareUpdateRunning
                                        && (!videoView.isDeviceSelected
                                            || (!videoView.showsPicture
                                                && (DeviceViewModel.upgradeState !== FirmWare.UpgradeState.None
                                                    || videoView.updatingDevices.indexOf(DeviceViewModel.id) >= 0)))
    readonly property bool isErrorState: videoView.isDeviceSelected && DeviceViewModel.cameraState === CameraState.Error
                                         && !videoView.tellsUpdate

    function statusText() {
        if (videoView.tellsUpdate)
            return videoView.updateRunningText
        // A device plugged in whose nodes this user may not open may never be listed (a camera in recovery). A bar
        // waiting in its DFU bootloader is not listed either: the notice at the top tells it, whatever is listed.
        if (!videoView.isDeviceSelected) {
            if (cameraState === CameraState.AccessDenied)
                return accessDeniedText
            return "No device available\n\nConnect your Norva device to continue…"
        }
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
            // The audio-only bar has no video.
            return DeviceViewModel.info.audio_only_bar ? "This device does not support video" : ""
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

    // Nothing drawn outside the view. The rounded corners are painted over the picture (the last child): an effect
    // layer would draw the whole view into a texture of its own on every frame and then the window once more.
    clip: true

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
        visible: videoView.mainUIEnabled && !videoView.isErrorState && !DeviceViewModel.isRestarting
        text: videoView.statusText()
        textFormat: Text.PlainText
        // Between words, and inside a long path where it must.
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.bold: true
        font.pointSize: Theme.videoViewBackgroundTextSize
        color: Theme.videoViewBackgroundTextColor
    }

    // Under the permission text: the selected device's nodes refused and what to install, the commands selectable for
    // copying.
    TextEdit {
        objectName: "videoAccessNotice"
        anchors.top: statusText.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 128
        readonly property bool accessDenied: statusText.visible && statusText.text === videoView.accessDeniedText
        visible: accessDenied && text !== ""
        text: accessDenied ? DeviceViewModel.deviceAccessNotice() : ""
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
            topInset: bootloaderNotice.visible ? bootloaderNotice.y + bootloaderNotice.height : 0
            visible: DeviceViewModel.faceOverlayVisible && videoView.cameraState === CameraState.Rendering
                     && videoView.isDeviceSelected && !DeviceViewModel.isRestarting
        }

        Rectangle {
            objectName: "peopleCountBadge"
            anchors.centerIn: parent
            width: peopleCountColumn.implicitWidth + 32
            height: peopleCountColumn.implicitHeight + 32
            radius: Theme.videoViewBackgroundRadius
            color: Qt.rgba(0, 0, 0, 0.7)
            visible: DeviceViewModel.showPeopleCountOverlay && videoView.cameraState === CameraState.Rendering
                     && videoView.isDeviceSelected && !DeviceViewModel.isRestarting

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

    // Bars waiting in their DFU bootloader, whatever else is listed: where each is, and the button that opens its
    // update, unless an update runs (the bar's own update writes it there).
    Rectangle {
        id: bootloaderNotice
        objectName: "bootloaderNotice"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        height: noticeColumn.implicitHeight + 16
        radius: Theme.videoViewBackgroundRadius
        color: Qt.rgba(1, 1, 1, 0.92)
        border.color: Theme.norvaRed
        visible: DiagnosticUpdaterManager.bootloaderNotice !== "" && !MainApplication.firmwareUpdateRunning

        // The words, then one button a bar under them: several bars' buttons would leave the words no room beside.
        ColumnLayout {
            id: noticeColumn
            anchors.fill: parent
            anchors.margins: 8
            spacing: 4

            Label {
                objectName: "bootloaderNoticeText"
                Layout.fillWidth: true
                text: DiagnosticUpdaterManager.bootloaderNotice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Theme.textSize
                color: Theme.textColor
            }
            // In the order the words name the bars.
            Flow {
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    objectName: "bootloaderTargets"
                    model: DiagnosticUpdaterManager.bootloaderTargets

                    // Made in this document's context, where the view's id is in reach; Qt 6.4 has no pragma
                    // ComponentBehavior to tell the lint so.
                    // qmllint disable unqualified
                    Button {
                        id: updateBarButton

                        required property var modelData

                        objectName: "bootloaderUpdateButton"
                        // Its bar's own, as the notice's words name it (firmware::updateBarButton).
                        text: updateBarButton.modelData.button
                        font.capitalization: Font.MixedCase
                        onClicked: videoView.bootloaderUpdateRequested(updateBarButton.modelData.deviceId,
                                                                       updateBarButton.modelData.name)
                    }
                    // qmllint enable unqualified
                }
            }
        }
    }

    // The corners outside the rounded outline, over the picture and its badges: the inner edge of a ring in the colour
    // around the view, as wide as the radius, so that it reaches past each corner's point.
    Rectangle {
        objectName: "videoCorners"
        x: -Theme.videoViewBackgroundRadius
        y: -Theme.videoViewBackgroundRadius
        width: parent.width + 2 * Theme.videoViewBackgroundRadius
        height: parent.height + 2 * Theme.videoViewBackgroundRadius
        radius: 2 * Theme.videoViewBackgroundRadius
        color: "transparent"
        border.width: Theme.videoViewBackgroundRadius
        border.color: videoView.cornerColor
        antialiasing: true
    }

    Timer {
        objectName: "peopleCountTimer"
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: DeviceViewModel.showPeopleCountOverlay && DeviceViewModel.supportsPeopleCount
                 && videoView.isDeviceSelected && !DeviceViewModel.isRestarting
        onTriggered: {
            if (DeviceViewModel.showPeopleCountOverlay && DeviceViewModel.supportsPeopleCount)
                DeviceViewModel.queryPeopleCount()
        }
    }
}
