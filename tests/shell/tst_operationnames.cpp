// The names by which a reader finds the operations of the device library and
// of the program. Every row takes the address of one operation, so that this
// program no longer builds when one of them is renamed, removed or given
// another signature; at run time it only lists them. Private members are
// named in explicit instantiations, where the language checks no access.
#include "bar/bardevice.h"
#include "bar/settings/largepackethandler.h"
#include "bar/settings/settingscodec.h"
#include "camera/cameraupgrade.h"
#include "camera/thumbnailreader.h"
#include "cli/commandline.h"
#include "firmware/barupdateflow.h"
#include "firmware/pfafile.h"
#include "norvamd/diagnosticfirmwareupdater.h"
#include "registry/deviceregistry.h"
#include "settings/appsettingsmanager.h"
#include "testmain.h"
#include "usb/os/linux/interfacescan.h"

#include <QSet>
#include <QTest>

namespace {

template <auto Operation>
struct PrivateName
{
};

// Private members.
template struct PrivateName<&CameraUpgrade::writeFwChunk>;
template struct PrivateName<&DiagnosticFirmwareUpdater::checkDeviceExists>;
template struct PrivateName<&DiagnosticFirmwareUpdater::getDfuUtilPath>;
template struct PrivateName<&BarUpdateFlow::startBarAudioUpdate>;

#define NAMED(operation) (static_cast<void>(operation), QStringLiteral(#operation))

QStringList libraryNames()
{
    return {
        // The bar's settings messages.
        NAMED(&barsettings::getSettingsCommandJson),
        NAMED(&barsettings::getPreparedSettingsCommand),
        NAMED(&barsettings::decodeSettingsData),
        NAMED(&barsettings::isValidSettingsData),
        NAMED(&barsettings::findSettingsItem),
        NAMED(&barsettings::packJsonObject),
        NAMED(&barsettings::packJsonArray),
        NAMED(&LargePacketHandler::initializeCRC32Table),
        NAMED(&BarDevice::getSchemaVersion),
        NAMED(&BarDevice::logSettingsContent_),
        NAMED(&BarDevice::logMessagePackContent_),
        NAMED(&logMessagePackDataGlobal),
        // The acknowledgements of packets.
        NAMED(&BarDevice::createAckCommand_),
        NAMED(&BarDevice::sendFinalPacketAck_),
        NAMED(&BarDevice::sendPacketAck_),
        NAMED(&BarDevice::createPacketJson_),
        NAMED(&BarDevice::logPacketDetails_),
        // Discovery, the controller's wiring, the camera.
        NAMED(&usb::os::getInterfaceType),
        NAMED(&DeviceRegistry::Owner::connectLogicalDevice),
        NAMED(&DeviceRegistry::Owner::connectDevice),
        NAMED(&ThumbnailReader::setExpectedBytes),
        // Firmware bundles.
        NAMED(&PfaFile::barImage),
        NAMED(&PfaFile::barImageName),
    };
}

#define SWITCH_NAMES(key, signalStem)                                                                               \
    NAMED(&AppSettingsManager::get##key), NAMED(&AppSettingsManager::set##key),                                     \
        NAMED(&AppSettingsManager::signalStem##Changed)

QStringList programNames()
{
    return {
        NAMED(&parseOptions),
        // The logging switches, made by their table.
        SWITCH_NAMES(ApplicationLogging, applicationLogging),
        SWITCH_NAMES(BarDeviceLogging, barDeviceLogging),
        SWITCH_NAMES(CameraDeviceLogging, cameraDeviceLogging),
        SWITCH_NAMES(DeviceManagementLogging, deviceManagementLogging),
        SWITCH_NAMES(UsbLogging, usbLogging),
        SWITCH_NAMES(ViewModelLogging, viewModelLogging),
        SWITCH_NAMES(CameraPollingLogging, cameraPollingLogging),
        SWITCH_NAMES(QmlLogging, qmlLogging),
        SWITCH_NAMES(FirmwareUpdateLogging, firmwareUpdateLogging),
        SWITCH_NAMES(CameraThumbnailsLogging, cameraThumbnailsLogging),
        SWITCH_NAMES(CameraVideoStreamingLogging, cameraVideoStreamingLogging),
        SWITCH_NAMES(CameraLifecycleLogging, cameraLifecycleLogging),
        SWITCH_NAMES(CameraFirmwareLogging, cameraFirmwareLogging),
        SWITCH_NAMES(CameraVideoLogging, cameraVideoLogging),
        SWITCH_NAMES(CameraSettingsLogging, cameraSettingsLogging),
        SWITCH_NAMES(CameraFencingLogging, cameraFencingLogging),
        SWITCH_NAMES(CameraEPtzLogging, cameraEPtzLogging),
        SWITCH_NAMES(CameraTilingLogging, cameraTilingLogging),
        SWITCH_NAMES(CameraAutoframingLogging, cameraAutoframingLogging),
        SWITCH_NAMES(CameraPeopleCountLogging, cameraPeopleCountLogging),
        SWITCH_NAMES(AudioLifecycleLogging, audioLifecycleLogging),
        SWITCH_NAMES(AudioFirmwareLogging, audioFirmwareLogging),
        SWITCH_NAMES(AudioSettingsLogging, audioSettingsLogging),
        SWITCH_NAMES(DeviceEnumerationLogging, deviceEnumerationLogging),
        SWITCH_NAMES(DeviceMonitoringLogging, deviceMonitoringLogging),
        SWITCH_NAMES(LogicalDeviceLogging, logicalDeviceLogging),
        SWITCH_NAMES(BarPairingLogging, barPairingLogging),
        SWITCH_NAMES(BarCoordinationLogging, barCoordinationLogging),
        SWITCH_NAMES(SystemApplicationLogging, systemApplicationLogging),
        SWITCH_NAMES(SystemDeviceManagementLogging, systemDeviceManagementLogging),
        SWITCH_NAMES(SystemUsbLogging, systemUsbLogging),
        SWITCH_NAMES(SystemUiLogging, systemUiLogging),
        SWITCH_NAMES(UsbDiagnosticsLogging, usbDiagnosticsLogging),
    };
}

} // namespace

class TestOperationNames : public QObject
{
    Q_OBJECT

private slots:
    // What is checked here is checked by building this program; a name listed
    // twice would hide that another one was dropped from the list.
    void everyNameIsListedOnce()
    {
        const QStringList names = libraryNames() + programNames();
        const QSet<QString> distinct(names.cbegin(), names.cend());
        QCOMPARE(distinct.size(), names.size());
    }
};

NORVA_TEST_GUILESS_MAIN(TestOperationNames)
#include "tst_operationnames.moc"
