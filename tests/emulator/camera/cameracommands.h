// The emulated camera's side of its HID command protocol on the command
// interface (usage page 0xFF00). Written from the wire tables:
//
//   request   AA BB CC gg cc nn 00 <payload of nn bytes>, zero-filled to 64 bytes
//   answer    AA BB CC gg aa nn 00 <payload of nn bytes>, zero-filled to 64 bytes
//
//   gg cc  aa  request payload     answer payload
//   20 14  15  none                firmware version (text)
//   20 06  07  none                firmware version, legacy command (text)
//   20 0A  0B  none                machine type (text)
//   20 22  23  none                minor firmware version (text)
//   20 B0  B1  none                ePTZ mode (0 none, 1 autoframing, 8 tiling)
//   20 96  97  mode                status
//   20 AD  AF  none                maximum zoom
//   20 AB  AC  zoom                status, then the camera restarts
//   20 56  57  none                largest maximum zoom
//   20 A4  A5  none                orientation (0 rotated, 1 mirrored, 2 both, 3 neither)
//   20 A2  A3  orientation         status
//   20 9E  9F  preset              status            go to a preset
//   20 9C  9D  preset              status            save the view as a preset
//   20 17  17  none                microphone (1 active)
//   20 16  16  0 or 1              status, then the camera restarts
//   31 C6  C7  none                lens options (bit mask)
//   31 04  05  none                lens position
//   31 06  07  lens                status, then the camera restarts
//   31 C4  C5  none                USB standard
//   20 E2  E3  none                UC profile
//   20 E0  E1  profile             status
//   20 E8  E9  none                firmware auto-update (0 or 1)
//   20 E6  E7  0 or 1              status, then the camera restarts
//   31 08  09  none                people count (32 bits, little-endian)
//   20 24  25  none                in-fence face count
//
// Fencing (group 20): a fence switch, a measurement mode, a vertex count and
// 32 vertex slots, each an index, then x and y as little-endian floats.
//   20 5C  5D  0 or 1              status            fence switch
//   20 58  59  mode                status            measurement mode
//   20 76  77  count               status            vertex count
//   20 60  61  index, x, y         status            one vertex (9 bytes)
//   20 5E  5F  none                fence switch
//   20 5A  5B  none                measurement mode
//   20 78  79  none                vertex count
//   20 62  63  none                up to six vertex records from vertex 0,
//                                  no more than the vertex count
//   20 6C  6D  none                face count; or AA BB CC 20 6D, then the count
//   20 6E  6F  start index         up to three 18-byte face records from
//                                  that face on; no answer when it holds none
//   20 35  36  none                fence state (the switch)
//   20 30  31  none                measurement mode
//   20 A0  A1  none                status; accepted: the camera restarts with factory settings
//   24 98  99  01                  status            aging complete
//   22 00  01  size (4 bytes)      status            firmware upgrade announced (cameraupload.h)
//   22 02  03  checksum            status            firmware upload complete (cameraupload.h)
//   26 02  03  file name           status (0 found, 1 no such file), size (32 bits,
//                                  big-endian); then the file as BB 02 reports on
//                                  the thumbnail interface
//
// Status 0 means accepted. A request the camera does not know gets no answer.
#pragma once

#include "hidbus.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace emu {

class CameraCommands
{
public:
    struct Request
    {
        quint8 group = 0;
        quint8 code = 0;
        QByteArray payload;
        Qt::HANDLE thread = nullptr; // the thread that wrote it
    };

    // What the camera holds.
    struct State
    {
        quint8 ePtzMode = 0;
        quint8 maxZoom = 4;
        quint8 maxMaxZoom = 8;
        quint8 orientation = 3;
        QList<quint8> savedPresets;
        int currentPreset = -1;
        quint8 microphone = 1;
        quint8 lensOptions = 0x07;
        quint8 lensPosition = 0;
        quint8 usbStandard = 3;
        quint8 ucProfile = 0;
        quint8 fwAutoUpdate = 1;
        QByteArray fwVersion = "1.2.3";
        QByteArray legacyFwVersion = "1.2.3";
        QByteArray minorFwVersion = "1.2.3.45";
        QByteArray machineType = "NV-CAM-A";
        qint32 peopleCount = 0;
        quint8 inFenceFaceCount = 0;

        // Fencing. The vertices are held as the bytes written: x then y, four
        // bytes each, so that a test can plant any bit pattern.
        quint8 fenceSwitch = 0;
        quint8 measurementMode = 0;
        quint8 fenceVertexCount = 0;
        QList<QByteArray> fenceVertices = QList<QByteArray>(32, QByteArray(8, '\0'));
        int vertexRecordsPerReply = 6;
        // The faces the camera sees, 18-byte records; the count it reports is
        // their number unless `reportedFaceCount` says otherwise.
        QList<QByteArray> faces;
        std::optional<quint8> reportedFaceCount;
        bool faceCountRepeatsAcknowledgement = false;
        int faceRecordsPerReply = 3;
    };

    // A fault of the answers to one request.
    struct Fault
    {
        enum Kind {
            None,
            Silent,         // no answer
            Late,           // the answer comes `value` ms later
            Short,          // the answer report is cut to `value` bytes
            UnrelatedFirst, // a report that answers nothing comes first
            WrongCode,      // the answer carries the code `value` in place of its own
        };
        Kind kind = None;
        int value = 0;
    };

    // For `interface->setResponder(camera.responder())`; the camera must stay
    // until the interface is unplugged or given another responder.
    Responder responder();
    QList<Report> respond(const QByteArray& written);

    // Requests the camera understood, in order.
    QList<Request> requests() const;
    void clearRequests();

    State state() const;
    void setState(const State& state);
    void modify(const std::function<void(State&)>& change);

    // The files of the preset thumbnails (JPEG bytes made by the test).
    void setThumbnail(int preset, const QByteArray& bytes);
    void removeThumbnail(int preset);
    // Where the thumbnail stream goes.
    void setThumbnailInterface(std::shared_ptr<HidInterface> thumbnails);
    // The size the camera announces for every file from now on, whatever it sends.
    void setAnnouncedSize(std::optional<quint32> size);
    // Only the first `count` stream reports are sent (-1: all).
    void setStreamReportLimit(int count);
    // The stream begins this long after the answer.
    void setStreamDelay(int ms);

    // The byte the camera puts first in its answers to (group, code): the
    // status of a command, the value of a query.
    void setStatus(quint8 group, quint8 code, quint8 status);
    void setFault(quint8 group, quint8 code, Fault fault);
    void clearFaults();
    // Called (outside the camera's lock) when the camera accepted a factory reset.
    void setOnFactoryReset(std::function<void()> onReset);
    // Called (outside the camera's lock) after every request that makes the camera restart.
    void setOnRestart(std::function<void()> onRestart);
    // Called (outside the camera's lock) after the camera accepted a preset's recall (`saved` false) or its
    // saving (true): what the camera's picture does with it is its owner's.
    void setOnPreset(std::function<void(bool saved, int preset)> onPreset);

    // The firmware upload's requests that the camera accepts (setStatus
    // refuses them) go to `handler`: it gives the status of the answer and
    // the reports that follow it.
    struct UpgradeAnswer
    {
        quint8 status = 0;
        QList<Report> after;
    };
    void setUpgradeHandler(std::function<UpgradeAnswer(quint8 code, const QByteArray& payload)> handler);

    // Fault switches of every answer.
    // Every answer is produced this long after the request.
    void setReplyDelay(int ms);
    // An unrelated report comes before every answer.
    void setUnrelatedReportFirst(bool on);

private:
    struct Outcome
    {
        QByteArray payload;
        bool answered = true;
        bool restarts = false;
        bool factoryReset = false;
        bool upgrade = false; // an accepted request of the firmware upload
        int thumbnail = -1;
        int recalledPreset = -1;
        int savedPreset = -1;
    };

    Outcome perform(quint8 group, quint8 code, const QByteArray& payload);
    Outcome download(const QByteArray& fileName);
    QByteArray vertexRecords() const;
    QByteArray faceRecords(int start) const;
    QList<Report> answer(quint8 group, quint8 requestCode, quint8 ackCode, const QByteArray& payload) const;
    void stream(int preset);

    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    State m_state;
    QMap<int, QByteArray> m_thumbnails;
    std::shared_ptr<HidInterface> m_thumbnailInterface;
    std::optional<quint32> m_announcedSize;
    int m_streamReportLimit = -1;
    int m_streamDelayMs = 10;
    QMap<QPair<quint8, quint8>, quint8> m_status;
    QMap<QPair<quint8, quint8>, Fault> m_faults;
    std::function<void()> m_onFactoryReset;
    std::function<void()> m_onRestart;
    std::function<void(bool, int)> m_onPreset;
    std::function<UpgradeAnswer(quint8, const QByteArray&)> m_upgradeHandler;
    int m_replyDelayMs = 0;
    bool m_unrelatedFirst = false;
};

} // namespace emu
