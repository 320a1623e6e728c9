// Every wait of the view model and its parts, with the value the program uses. Tests shorten them through
// DeviceViewModel::setDelays(), which hands each part the ones it keeps.
#pragma once

struct ViewModelDelays
{
    // Polling (DevicePolling)
    int firstPollMs = 750;          // HID and UVC polls after a selection
    int pollMs = 2500;              // HID and UVC polls after each tick
    int thumbnailRefreshMs = 60000; // preset pictures fetched again
    // Bar settings (BarSettingsMap)
    int settingsWriteMs = 5000; // a bar settings write not confirmed by then counts as ended
    // Firmware progress (FirmwareProgressWatch)
    int stallCheckMs = 10000; // firmware progress checked
    int stallMs = 60000;      // no progress for longer than this is a stall
    // Live picture (DevicePreview)
    int noVideoCheckMs = 100;     // a device without video shows NoDevice after this
    int cameraSearchTickMs = 100; // the capture node looked up while the selected camera has none yet
    int cameraSearchTicks = 30;   //   at most this many times
    int firstFrameMs = 5000;      // a started camera that sends no picture by then is an error
    // The view model itself
    int thumbnailSpacingMs = 4000;  // between two preset downloads of one pass
    int cameraUcProfileMs = 500;    // UC profile asked after a details refresh: camera
    int otherUcProfileMs = 3000;    //   and any other device
    int autoFramingRelockMs = 1000; // ePTZ lock evaluated again after autoframing or tiling went off
    int presetLockMs = 1200;        // ePTZ controls locked after a preset recall
    int presetLockWidestMs = 1700;  //   when the camera is at its widest zoom
    int reselectAfterUpgradeMs = 500;
};
