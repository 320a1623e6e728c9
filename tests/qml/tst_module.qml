import QtQuick
import QtTest
import NORVA 1.0

// The module's names as the views use them.
NorvaTestCase {
    id: testCase
    name: "Module"

    function test_singletons() {
        compare(Theme.windowWidth, 850)
        compare(Theme.windowHeight, 620)
        compare(Theme.textSize, 12)
        compare(Theme.normalColor, Theme.norvaRed)
        compare(Theme.waitingDotsEnlargeColor, Qt.darker("lightgrey", 3.0))
        compare(MainApplication.getAppInfo()["name"], "Norva Camera Controller")
        compare(AppSettingsManager.usePercentageUnits, true)
        verify(TimezoneHelper.timezoneIds.length > 0)
        verify(TimezoneHelper.timezoneIds.every(function(id) { return id.indexOf("_") < 0 }))
    }

    function test_enums() {
        compare(NorvaDevice.DeviceType.Camera, 1)
        compare(NorvaDevice.DeviceState.FactoryResetting, 3)
        compare(FirmWare.UpgradeState.Done, 7)
    }

    function test_contextProperties() {
        verify(CURRENT_YEAR >= 2024)
        compare(USE_QML_CAMERA, 1)
    }

    function test_enumNamespacesAreNotCreatable_data() {
        return [{ tag: "FirmWare" }, { tag: "NorvaDevice" }]
    }

    function test_enumNamespacesAreNotCreatable(data) {
        var failed = false
        try {
            Qt.createQmlObject("import NORVA 1.0\n" + data.tag + " {}", testCase, "creation")
        } catch (error) {
            failed = true
        }
        verify(failed)
    }
}
