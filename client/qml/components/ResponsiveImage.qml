import QtQuick
import Qt5Compat.GraphicalEffects

// An icon painted in one colour, sized for a square container.
Item {
    id: responsiveImage

    property real containerWidth: 30
    property real containerHeight: 30
    property real padding: 0
    property point offset: Qt.point(0, 0)
    property alias source: image.source
    property alias status: image.status
    property color color: "transparent"
    readonly property bool isSvg: {
        var text = String(source)
        return text.substring(text.lastIndexOf(".") + 1) === "svg"
    }

    width: Math.trunc(containerWidth * Math.SQRT2 * 0.5) + 3 - padding
    height: Math.trunc(containerHeight * Math.SQRT2 * 0.5) + 3 - padding

    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        smooth: true
        antialiasing: true
        asynchronous: true
        visible: false
        Component.onCompleted: {
            if (responsiveImage.isSvg)
                sourceSize = Qt.size(responsiveImage.width, responsiveImage.height)
        }
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: responsiveImage.color
    }
}
