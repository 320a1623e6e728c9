// The camera's fence and face answers through the camera's fencing object:
// the vertex count and the vertex read-back taken as the four fence values,
// the fence switch, the face count and the face positions.
// Input: the camera's reports (see fuzzsupport.h); the n-th answers the n-th
// request the fencing writes, and once they are used up the camera is silent.
#include "camera/cameradevice.h"
#include "fencing/fenceprotocol.h"
#include "camerasetup.h"
#include "fuzzsupport.h"
#include "norvamd/camerafencing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CameraSetup& setup = fuzz::CameraSetup::instance();
    CameraFencing* fencing = setup.camera()->getCameraFencing();
    setup.answerWith(fuzz::CameraSetup::repliesInOrder(fuzz::fields(data, size, 64)));

    const int count = fencing->getDeviceVertexCount();
    const QVector<QPointF> vertices = fencing->queryDeviceVertices();
    FUZZ_CHECK(vertices.size() <= fence::kMaxVertices);
    if (fencing->calculateFenceDimensionsFromVertices(vertices))
        FUZZ_CHECK(vertices.size() == 4);
    fencing->getFenceEnable();
    const int faces = fencing->getFaceCount();
    FUZZ_CHECK(faces >= 0 && faces <= 255);
    const QVariantList positions = fencing->getFacePositions(0, faces);
    FUZZ_CHECK(positions.size() <= fence::kMaxFacesPerReply);
    Q_UNUSED(count);

    setup.answerWith({});
    fuzz::CameraSetup::processEvents();
    return 0;
}
