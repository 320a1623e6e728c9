import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import NORVA 1.0

// Holds which device is selected: an invisible combo box over the device list. The selection follows the device,
// not the row: when rows come or go, the selected device keeps its selection at its new row, and only when it is gone
// does the selection fall back to the row it had (or the new last row, or none).
ComboBox {
    id: deviceSelector

    // The menu that lists the devices; whichever style draws it.
    required property T.Menu menu
    // The id last passed to the view model, "" for none.
    property string selectedId: ""

    function idAt(row) {
        return row >= 0 && row < count ? String(valueAt(row)) : ""
    }

    // Makes `row` the current one, as the Devices menu does, and announces its device.
    function choose(row) {
        currentIndex = row
        selectCurrentIndex()
    }

    // Announces the device at the current row, unless it is the one already selected.
    function selectCurrentIndex() {
        var id = idAt(currentIndex)
        if (id === selectedId)
            return
        selectedId = id
        DeviceViewModel.deviceSelected(id, false)
    }

    visible: false
    model: DeviceListModel
    textRole: "FriendlyName"
    valueRole: "HardwareId"
    currentIndex: -1

    // The combo box's own index bookkeeping on row changes is not relied on: the rows are looked up afresh.
    onCountChanged: {
        if (count === 0) {
            choose(-1)
            menu.close()
            return
        }
        choose(DeviceListModel.selectionRowAfterChange(currentIndex, selectedId))
    }
}
