// How long a camera's fencing waits for the camera, and how often it polls the
// faces the camera sees. Each value is its documented default; the camera
// fills its fencing's from its own timing, so that tests and the registry can
// make them short.
#pragma once

struct FencingTiming
{
    int stateAckTimeoutMs = 100;  // each read (three at most) for the fence switch's state
    int queryAckTimeoutMs = 1000; // the same for the vertex count, the vertices and the two status queries
    int faceAckTimeoutMs = 1000;  // the same for the face count and the face positions
    int pollIntervalMs = 3000;    // between two face-polling iterations
};
