import QtQuick
import QtQuick.Controls
import NORVA 1.0

// A coloured button with a centred icon and, when it has text, a label; repeats while held.
AbstractButton {
    id: pushButton

    property color pressedColor: Theme.pressedColor
    property color hoveredColor: Theme.hoveredColor
    property color normalColor: Theme.normalColor
    property int duration: Theme.fadeDuration
    property alias imageContainerWidth: icon.containerWidth
    property alias imageContainerHeight: icon.containerHeight
    property alias source: icon.source
    property alias imagePadding: icon.padding
    property alias imageOffset: icon.offset
    property var imageColor: null
    property alias textColor: label.color
    property alias textHeight: label.height
    property alias textWidth: label.width
    property alias border: background.border
    property alias radius: background.radius

    checkable: false
    autoRepeat: true
    autoRepeatDelay: 60
    autoRepeatInterval: 60
    hoverEnabled: true

    // Made with the button rather than deferred: the button's properties alias its icon and its background.
    contentItem: Item { // qmllint disable deferred-property-id
        ResponsiveImage {
            id: icon
            x: (parent.width - width) / 2 + offset.x
            y: (parent.height - height) / 2 + offset.y
            color: pushButton.imageColor === null ? Theme.transparentColor : pushButton.imageColor
        }
    }

    background: Rectangle { // qmllint disable deferred-property-id
        id: background
        implicitWidth: 40
        implicitHeight: 40
        color: !pushButton.enabled ? Theme.ptzControlsButtonDisabledColor
             : (pushButton.checked || pushButton.pressed) ? pushButton.pressedColor
             : pushButton.hovered ? pushButton.hoveredColor
             : pushButton.normalColor

        Behavior on color {
            ColorAnimation { duration: pushButton.duration }
        }

        Text {
            id: label
            anchors.centerIn: parent
            visible: pushButton.text !== ""
            text: pushButton.text
            textFormat: Text.PlainText
            color: Theme.pushButtonTextColor
            font.pointSize: Theme.pushButtonFontSize
        }
    }
}
