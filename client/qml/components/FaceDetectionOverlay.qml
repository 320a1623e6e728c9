import QtQuick
import NORVA 1.0

// Boxes around the faces the camera reports, green inside the fence and red outside, with optional name and
// distance tags. Positions are fractions of the picture, stretched over the overlay.
Item {
    id: overlay

    property var faces: []
    property bool showFaceLabels: AppSettingsManager.showFaceLabels
    property bool showDistance: AppSettingsManager.showDistance
    // Taken at the top by something drawn over the overlay: the face count goes below it.
    property real topInset: 0

    anchors.fill: parent

    onFacesChanged: {
        var list = faces || []
        console.debug("FaceDetectionOverlay: faces changed to", list.length, "faces")
        for (var i = 0; i < list.length; ++i)
            console.debug("  Face", i, ": index =", list[i]["index"], "insideFence =", list[i]["insideFence"])
    }

    Repeater {
        id: faceRepeater
        model: overlay.faces

        // Made by the repeater in this document's context, where its ids are in reach; Qt 6.4 has no pragma
        // ComponentBehavior to tell the lint so.
        // qmllint disable unqualified
        delegate: Item {
            id: face

            required property var modelData
            readonly property var bbox: modelData["bbox"]
            readonly property color boxColor: modelData["insideFence"] === true ? Theme.faceInsideColor
                                                                                : Theme.faceOutsideColor
            readonly property var overhead: modelData["overhead"]

            anchors.fill: parent

            Rectangle {
                id: box
                objectName: "faceBox"
                x: face.bbox ? overlay.width * face.bbox["x"] : 0
                y: face.bbox ? overlay.height * face.bbox["y"] : 0
                width: face.bbox ? overlay.width * face.bbox["width"] : 0
                height: face.bbox ? overlay.height * face.bbox["height"] : 0
                color: "transparent"
                border.width: 6
                border.color: face.boxColor
                radius: 4
            }

            Rectangle {
                objectName: "faceNameTag"
                x: box.x + (box.width - width) / 2
                y: box.y > height + 4 ? box.y - height - 4 : box.y + 4
                width: nameText.implicitWidth + 8
                height: nameText.implicitHeight + 4
                radius: 2
                color: face.boxColor
                visible: nameText.text !== "" && overlay.showFaceLabels

                Text {
                    id: nameText
                    objectName: "faceNameText"
                    anchors.centerIn: parent
                    text: face.modelData["index"] !== undefined ? "Face " + (face.modelData["index"] + 1) : ""
                    color: "white"
                    font.bold: true
                    font.pixelSize: 12
                }
            }

            Rectangle {
                objectName: "faceDistanceTag"
                x: box.x + (box.width - width) / 2
                y: box.y + box.height + height + 4 < overlay.height ? box.y + box.height + 4
                                                                    : box.y + box.height - height - 4
                width: distanceText.implicitWidth + 8
                height: distanceText.implicitHeight + 4
                radius: 2
                opacity: 0.8
                color: face.boxColor
                visible: distanceText.text !== "" && overlay.showDistance

                Text {
                    id: distanceText
                    objectName: "faceDistanceText"
                    anchors.centerIn: parent
                    text: {
                        var at = face.overhead
                        if (!at || at["x"] === undefined || at["y"] === undefined)
                            return ""
                        return Math.round(Math.sqrt(at["x"] * at["x"] + at["y"] * at["y"])) + " cm"
                    }
                    color: "white"
                    font.pixelSize: 10
                }
            }
        }
        // qmllint enable unqualified

        onItemAdded: function(index, item) {
            console.debug("FaceDetectionOverlay: Repeater added item", index, "total count now:", count)
        }
        onItemRemoved: function(index, item) {
            console.debug("FaceDetectionOverlay: Repeater removed item", index, "total count now:", count)
        }
    }

    Rectangle {
        objectName: "faceCount"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 10
        anchors.topMargin: 10 + overlay.topInset
        width: faceCountText.implicitWidth + 16
        height: faceCountText.implicitHeight + 8
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.7)
        visible: faceRepeater.count > 0 && MainApplication.debugMode

        Text {
            id: faceCountText
            anchors.centerIn: parent
            text: "Faces: " + faceRepeater.count
            color: "white"
            font.pixelSize: 11
        }
    }
}
