// SPDX-License-Identifier: Apache-2.0
#pragma once
// The set-ups the benchmarks measure on: emulated cameras of a given pixel format and size, reached through
// the controller (one slot per camera), through the MVS stand-in alone, or through the Galaxy stand-in
// alone. One set-up is live at a time, so a row that needs another tears the old one down first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "emu_bench.h"

namespace OrvaneBench {

// The capture paths: which SDK, which pixel format the camera delivers, and what the host receives.
enum class E_Path { MVS_MONO8, MVS_RGB8, GX_MONO8, GX_MONO12, GX_BAYER_RG8 };

struct CapturePath {
    E_Path m_ePath;
    const char* m_pName;  // the path's part of a row name
    OrvaneEmu::E_Sdk m_eSdk;
    int32_t m_nCameraType;  // CtrlFrameGrabber::E_CameraType
    uint32_t m_nPixelFormat;
    bool m_bColorFilter;  // a Galaxy colour camera: its frames reach the host as RGB24
    int m_nChannels;      // channels of the image the host receives
    bool m_bConverts;     // the Galaxy stand-in converts the frame before the adapter copies it
    // Buffers the adapter's one copy reads from in turn: the Galaxy adapter keeps its last image, so its
    // unconverted frames alternate between two of the bench's buffers; a conversion buffer is reused.
    int m_nSourceBuffers;
};

const CapturePath& PathOf(E_Path ePath);

struct FrameSize {
    uint32_t m_nWidth;
    uint32_t m_nHeight;

    size_t pixels() const { return static_cast<size_t>(m_nWidth) * m_nHeight; }
};

// Bytes of a frame as the camera delivers it in pixelFormat.
size_t DeliveredBytes(uint32_t pixelFormat, FrameSize size);

// Whatever a rig holds is released by its destructor; error() is empty while the rig works.
class Rig {
  public:
    virtual ~Rig();
    const std::string& error() const { return m_strError; }

  protected:
    std::string m_strError;
};

// The live rig under key, made by make() when the live one has another key. The returned rig stays live
// until a row asks for another key or ReleaseRig is called.
template <typename T, typename Make>
T& LiveRig(const std::string& key, Make make);
void ReleaseRig();

// A Galaxy camera opened through the stand-in alone, to time its conversion apart from everything else.
class GalaxyCamera {
  public:
    GalaxyCamera(E_Path ePath, const std::string& serial);  // throws CGalaxyException
    ~GalaxyCamera();

    // Triggers and fetches the next image, keeping it (and its frame) until the next one, as the adapter
    // does.
    void next();
    // The conversion the adapter applies to this camera's frames.
    void* convert();

  private:
    E_Path m_ePath;
    CGXDevicePointer m_pDevice;
    CGXStreamPointer m_pStream;
    CGXFeatureControlPointer m_pControl;
    CImageDataPointer m_pImage;
};

// Cameras in slots 0 to cameras - 1 of the controller, one emulated camera each, on the software trigger,
// grabbing. For the Galaxy paths that convert, a twin camera of the same format is opened through the
// stand-in alone, so the conversion can be timed in the same loop as the capture.
class ControllerRig : public Rig {
  public:
    // delivery: the slots' frame delivery (OrvaneDelivery bits); with any, frames are taken by the request
    // that takes frame information, and with LENT every frame must come lent.
    ControllerRig(E_Path ePath, FrameSize size, int cameras = 1, uint32_t delivery = 0);
    ~ControllerRig() override;

    // One frame of the camera in slot: softTriggerOnce, then getOneImage; false unless both answer 0.
    // Slots are independent: each may be driven from its own thread.
    bool capture(int32_t slot, cv::Mat& image);
    bool capture(int32_t slot, HalconCpp::HObject& image);

    // Null when the path has no conversion of the stand-in's own.
    GalaxyCamera* twin() { return m_pTwin.get(); }

  private:
    template <typename Image>
    bool take(int32_t slot, Image& image);

    int m_nConnected = 0;
    uint32_t m_nDelivery = 0;
    std::unique_ptr<GalaxyCamera> m_pTwin;
};

// The simulated camera in slot 0, for the controller's own cost of a call.
class DispatchRig : public Rig {
  public:
    DispatchRig();
    ~DispatchRig() override;
};

// Cameras opened through the MVS stand-in alone, lending one frame per software trigger: the emulated
// SDK's own cost, and the frames a host would copy without the library.
class LendRig : public Rig {
  public:
    LendRig(uint32_t pixelFormat, FrameSize size, int cameras = 1);
    ~LendRig() override;

    // Trigger camera, fetch its frame, hand its bytes to use(pixels, bytes), give the frame back; false
    // when no frame came. Cameras are independent: each may be driven from its own thread.
    template <typename Use>
    bool lend(int camera, Use use);
    bool lend(int camera) {
        return lend(camera, [](const uint8_t*, size_t) {});
    }

  private:
    bool fetch(int camera, MV_FRAME_OUT* pFrame);
    void giveBack(int camera, MV_FRAME_OUT* pFrame);

    std::vector<void*> m_vecHandles;
};

// A GigE Vision camera of camera type 4 in slot 0 of the controller: Aravis's fake camera on 127.0.0.1 at
// its full sensor size in pixelFormat, on the software trigger, grabbing. It needs a network namespace of
// the process's own whose only link is loopback (error() says so otherwise), and a build with Aravis.
class GigeRig : public Rig {
  public:
    explicit GigeRig(uint32_t pixelFormat);
    ~GigeRig() override;

    bool capture(int32_t slot, cv::Mat& image);
    bool capture(int32_t slot, HalconCpp::HObject& image);
    FrameSize size() const { return m_stSize; }

  private:
    void* m_pFakeCamera = nullptr;  // ArvGvFakeCamera, kept out of this header with Aravis's own
    bool m_bConnected = false;
    FrameSize m_stSize{0, 0};
};

// Empty when the process runs in a network namespace whose only link is loopback; else why not.
std::string PrivateNetworkProblem();

// ---- Template definitions ----

namespace detail {
struct Live {
    std::string m_strKey;
    std::unique_ptr<Rig> m_pRig;
};
Live& TheLive();
}  // namespace detail

template <typename T, typename Make>
T& LiveRig(const std::string& key, Make make) {
    detail::Live& live = detail::TheLive();
    if (live.m_pRig == nullptr || live.m_strKey != key) {
        live.m_pRig.reset();  // the old rig leaves the bench before the new one resets it
        live.m_pRig = make();
        live.m_strKey = key;
    }
    return static_cast<T&>(*live.m_pRig);
}

template <typename Use>
bool LendRig::lend(int camera, Use use) {
    MV_FRAME_OUT frame{};
    if (!fetch(camera, &frame)) return false;
    use(frame.pBufAddr, static_cast<size_t>(frame.stFrameInfo.nFrameLen));
    giveBack(camera, &frame);
    return true;
}

}  // namespace OrvaneBench
