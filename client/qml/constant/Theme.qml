pragma Singleton
import QtQuick

// Sizes, fonts and colours of every view.
Item {
    readonly property real fontSizeOffset: Qt.platform.os === "osx" ? 3 : 0
    readonly property int fadeDuration: 150

    readonly property color backgroundColor: "white"
    readonly property color transparentColor: "transparent"
    readonly property color norvaGreen: "#5cd65c"
    readonly property color norvaRed: "#d9282f"
    readonly property color normalColor: norvaRed
    readonly property color hoveredColor: "#e05258"
    readonly property color pressedColor: "#c3242a"
    readonly property color textColor: "#353637"
    readonly property color lightTextColor: "#525252"
    readonly property color disabledTextColor: "#a5a5a5"
    // Divider lines and group headings of long settings pages.
    readonly property color dividerColor: "#d6d6d6"
    readonly property color accentColor: norvaRed
    // Framed boxes of the configuration pages: their fill, and their border (also a hovered row's background).
    readonly property color inputBackgroundColor: "#fafafa"
    readonly property color borderColor: "#d0d0d0"

    readonly property int tinyTextSize: 9 + fontSizeOffset
    readonly property int extraSmallTextSize: 10 + fontSizeOffset
    readonly property int smallTextSize: 11 + fontSizeOffset
    readonly property int textSize: 12 + fontSizeOffset
    readonly property int largeTextSize: 14 + fontSizeOffset
    readonly property int extraLargeTextSize: 18 + fontSizeOffset

    readonly property real windowHeight: 620
    readonly property real windowWidth: 850

    readonly property color pushButtonTextColor: "white"
    readonly property real pushButtonFontSize: 10 + fontSizeOffset
    readonly property real smallPushButtonFontSize: 9 + fontSizeOffset

    readonly property int saveAsPresetDialogTitleTextSize: 12 + fontSizeOffset
    readonly property int positionSelectButtonSize: 80
    readonly property int positionSelectButtonRadius: 5
    readonly property int positionSelectButtonTextSize: 8 + fontSizeOffset
    readonly property int waitingTextSize: 12 + fontSizeOffset

    readonly property color videoViewBackgroundColor: "black"
    readonly property color videoViewBackgroundTextColor: "white"
    readonly property real videoViewHeight: 414
    readonly property int videoViewBackgroundTextSize: 15 + fontSizeOffset
    readonly property int videoViewBackgroundRadius: 10
    readonly property color cameraConnectedTextColor: "#79b077"
    readonly property color cameraDisconnectedTextColor: "#e53b5e"

    readonly property int settingsPanelComponentsHeight: 30
    readonly property int settingsPanelComponentsTextSize: 9 + fontSizeOffset
    readonly property color settingsSliderSignColor: "black"
    readonly property int settingsButtonRadius: 10
    readonly property int settingsButtonPreferredSize: 52

    readonly property color ptzControlsButtonDisabledColor: "#9e9e9e"
    readonly property color ptzControlsButtonArrowColor: "white"
    readonly property int ptzControlsButtonSize: 30
    readonly property int presetControlsWidth: 80

    readonly property color buttonHoverButtonColor: "#c7c7c7"
    readonly property color buttonPressButtonColor: "#c0c0c0"
    readonly property color buttonNormalButtonColor: "#e0e0e0"

    readonly property color waitingDotsNormalColor: "lightgrey"
    readonly property color waitingDotsEnlargeColor: Qt.darker("lightgrey", 3.0)
    readonly property real waitingDotsAnimationInterval: 500
    readonly property real waitingDotsRadius: 30
    readonly property real waitingDotsPreferredSize: 8

    readonly property color faceInsideColor: norvaGreen
    readonly property color faceOutsideColor: norvaRed
}
