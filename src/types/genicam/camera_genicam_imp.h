// SPDX-License-Identifier: Apache-2.0
#pragma once
// The camera adapter for GenICam cameras (GigE Vision and USB3 Vision) reached through Aravis (camera type
// 4), with owners for Aravis's objects. The adapter converts frames on the calling thread; Aravis receives a
// stream's packets and keeps a GigE Vision camera's heartbeat on threads of its own, as a vendor's camera
// SDK does. The adapter's own threads only watch that a GigE Vision camera still answers, and let go of
// cameras that stopped answering without making the host wait.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "HalconCpp.h"
#include "camera_adapter_base.h"
#include "camera_control.h"
#include "orvane_frame_convert.h"
#include "orvane_frame_lending.h"

// Aravis's object types, declared as its headers declare them, so that including this header does not
// bring Aravis's and GLib's headers into the controller.
typedef struct _ArvCamera ArvCamera;
typedef struct _ArvStream ArvStream;
typedef struct _ArvBuffer ArvBuffer;

class GenICamWatch;

// Drops one reference of an Aravis object (every Aravis object is a GObject).
struct ArvObjectUnref {
    void operator()(void* object) const;
};
using ArvCameraPtr = std::unique_ptr<ArvCamera, ArvObjectUnref>;
using ArvStreamPtr = std::unique_ptr<ArvStream, ArvObjectUnref>;

// Converts one delivered image (as its buffer describes it) into the host's matrix or HALCON image through
// the shared conversion, as a capture does once a complete buffer arrived (HALCON frames that need a
// conversion first go through scratch). OK, or the adapter's code of a frame not delivered, with the image
// untouched: GENICAM_UNSUPPORTED_PIXEL_FORMAT with a WARN line for a pixel format not converted, or
// GENICAM_INCOMPLETE_FRAME for a payload shorter than the camera's own size and padding say.
int64_t ConvertGenICamImage(const FrameImage& received, cv::Mat& image,
                            E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);
int64_t ConvertGenICamImage(const FrameImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch, E_SampleDepth depth = E_SampleDepth::EIGHT_BIT);

// Puts the frame ids a camera sends on one increasing count for as long as the camera is open: 16-bit GigE
// Vision block ids wrap from 65535 to 1 (0 is not an id), and a camera may restart its count with each
// acquisition. Within one acquisition a frame whose id is not newer than the newest one placed is a
// duplicate, a replay or a latecomer, never a new exposure. Ids on the count start at the camera's first id
// (1 when that is 0) and are never 0.
class GenICamFrameOrder {
  public:
    // A freshly opened camera; wrapping says its ids may be 16-bit block ids (GigE Vision).
    void reset(bool wrapping);
    // The next frame placed may restart the camera's count.
    void startAcquisition() { m_bRestarted = true; }
    // False when the id is not newer than the newest placed in this acquisition. Otherwise frameId gets the
    // id on the count and skipped the number of ids the camera used in between, since the previous frame of
    // this acquisition (0 for its first frame, whose predecessors cannot be told apart from frames made
    // before it started).
    bool place(uint64_t received, uint64_t& frameId, uint64_t& skipped);
    // Whether place would take the id.
    bool newer(uint64_t received) const;
    // The newest id on the count, 0 before the first frame.
    uint64_t newest() const { return m_nNewest; }

  private:
    // Steps forward from the previous id to received, or 0 when received is not ahead of it.
    uint64_t stepsAhead(uint64_t received) const;

    bool m_bWrapping = false;
    bool m_bAny = false;
    bool m_bRestarted = true;
    uint64_t m_nLastReceived = 0;
    uint64_t m_nNewest = 0;
};

// The camera's clock as frames show it, for cameras that cannot latch theirs: each frame's device time stamp
// beside the wall clock when it was complete on the host. Their smallest difference is the clock offset plus
// the shortest way from exposure to host, so the camera clock read from it errs early, never late; a margin
// covers jitter and the drift two crystals may have (200 ppm) since the oldest sample.
class GenICamCameraClock {
  public:
    static constexpr size_t SAMPLE_COUNT = 16;

    void reset() { *this = GenICamCameraClock(); }
    // One frame: its device time stamp and the host's wall clock when it was complete, both in ns.
    void sample(uint64_t deviceNs, uint64_t wallNs);
    // The camera's clock at the host's wall time wallNs, early by the margin; 0 when the frames do not show
    // a clock that runs at the host's rate (too few samples, or time stamps in other units than ns).
    uint64_t before(uint64_t wallNs) const;

  private:
    struct Sample {
        uint64_t m_nDeviceNs;
        uint64_t m_nWallNs;
    };
    Sample m_samples[SAMPLE_COUNT] = {};
    size_t m_nCount = 0;
    size_t m_nNext = 0;
};

// A USB3 Vision device as the kernel shows it (an interface of class 0xEF, subclass 0x05), and whether this
// process may open its device node. Aravis lists only the devices it could open, so a camera the user has no
// permission for would otherwise look absent.
struct GenICamUsbDevice {
    std::string m_strSerial;
    std::string m_strNode;  // the device node, as devRoot/BBB/DDD
    bool m_bAccessible;
};
// The USB3 Vision devices under sysfsRoot (normally /sys/bus/usb/devices) with nodes under devRoot
// (/dev/bus/usb).
std::vector<GenICamUsbDevice> ListUsb3VisionDevices(const std::string& sysfsRoot, const std::string& devRoot);

// The delay GigE Vision cameras sharing one link put between their stream packets (GevSCPD, in the camera's
// time stamp ticks) so that together they use at most 90 % of it: none for a camera alone or a link of
// unknown speed, else each camera sends its packets of packetSize bytes at most at its share of the link.
uint32_t SharedLinkPacketDelay(uint64_t linkBitsPerSecond, int cameras, uint32_t packetSize,
                               uint64_t tickFrequency);

// One camera as a listing showed it: enough to open it again without a discovery.
struct GenICamListedCamera {
    std::string m_strSerial;
    std::string m_strId;
    std::string m_strAddress;  // GigE Vision: the camera's IPv4 address
    std::string m_strVendor;   // USB3 Vision: the device's manufacturer and product strings
    std::string m_strModel;
    bool m_bGigE = false;
};

class CameraGenICamImp final : public CameraAdapterBase, public CameraControl {
  public:
    // Buffers a stream holds at least while grabbing (more for a quarter of a second at the camera's frame
    // rate, within 256 MiB): frames beyond them wait in the camera or are dropped by Aravis.
    static constexpr int STREAM_BUFFER_COUNT = 8;

    CameraGenICamImp();
    ~CameraGenICamImp();
    CameraGenICamImp(const CameraGenICamImp&) = delete;
    CameraGenICamImp& operator=(const CameraGenICamImp&) = delete;

    // Appends the serial numbers of the GigE Vision and USB3 Vision cameras that Aravis sees now.
    int64_t enumDevicesSN(std::vector<std::string>& serials);

    int64_t openCamera(const char* sn) override;
    int64_t setInitParameters() override;
    int64_t getOneImage(HalconCpp::HObject& image) override;
    int64_t getOneImage(cv::Mat& image) override;
    int64_t closeCamera() override;
    int64_t reConnectCam() override;
    void clearCameraBuf() override;
    int64_t startGrabbing() override;
    int64_t stopGrabbing() override;
    int64_t softTriggerOnce() override;
    double getExposureTime() override;
    void setTriggerMode(E_TRIGGER_MODE mode) override;
    void setTriggerSource(E_TRIGGER_SOURCE source) override;

    // Camera control: frames with their information and the host's wait, features by GenICam name through
    // Aravis's node map.
    int64_t getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs, uint32_t delivery) override;
    int64_t getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                     uint32_t delivery) override;
    int64_t discardFrames(uint64_t& newestFrameId) override;
    bool triggeredBySoftware() override;
    uint64_t latchDeviceClock() override;
    int64_t getIntFeature(const std::string& name, int64_t& value) override;
    int64_t setIntFeature(const std::string& name, int64_t value) override;
    int64_t getFloatFeature(const std::string& name, double& value) override;
    int64_t setFloatFeature(const std::string& name, double value) override;
    int64_t getEnumFeature(const std::string& name, std::string& entry) override;
    int64_t setEnumFeature(const std::string& name, const std::string& entry) override;
    int64_t getBoolFeature(const std::string& name, bool& value) override;
    int64_t setBoolFeature(const std::string& name, bool value) override;
    int64_t executeCommand(const std::string& name) override;
    int64_t listFeatures(std::vector<OrvaneFeatureInfo>& features) override;

    // The open stream, or null: tests read its statistics through Aravis.
    ArvStream* stream() const { return m_pStream.get(); }

  private:
    // Opens the camera with that serial: where last says it was (when given, for that serial), else where
    // the last listing showed it, else where a discovery finds it.
    int64_t openLocked(const char* sn, const GenICamListedCamera* last = nullptr);
    // Sets the camera up again as the host had it: the first configuration, trigger mode and source, and
    // every feature the host set, in the order it first set them.
    void restoreConfiguration();
    // Stops grabbing and lets the camera go, keeping what reConnectCam restores.
    int64_t releaseCamera();
    // Joins the cameras on this camera's host interface, or leaves them; their packet delays are set anew.
    void joinLink();
    void leaveLink();
    // Remembers a feature value the host set, for restoreConfiguration.
    template <typename Value>
    void remember(const std::string& name, Value value);
    // Takes the next frame within timeoutUs (0: only one already waiting), converts it with convert at the
    // delivery's depth and pushes the buffer back to the stream on every path; frames not newer than the
    // newest are passed over. timedOut is the answer when none came.
    // With delivery LENT, a frame that needs no conversion is lent as the ArvBuffer itself instead, while
    // the slot's limit allows.
    template <typename Image, typename Convert>
    int64_t captureInto(Image& image, OrvaneFrameInfo* info, uint64_t timeoutUs, int64_t timedOut,
                        uint32_t delivery, Convert convert);
    // The popped buffer lent into image; false (nothing taken) when the frame needs converting or the slot
    // has lent as many as it may.
    bool lendFrame(ArvBuffer* buffer, const FrameImage& received, cv::Mat& image, uint32_t delivery);
    bool lendFrame(ArvBuffer* buffer, const FrameImage& received, HalconCpp::HObject& image,
                   uint32_t delivery);
    // Why no frame can be taken now (not open, lost, not grabbing), or OK.
    int64_t streamState() const;
    // Why no feature can be reached now (not open, lost), or OK.
    int64_t featureState() const;
    template <typename Access>
    int64_t withFeature(const char* function, const std::string& name, E_OrvaneFeatureKind kind,
                        Access access);
    // Places a frame taken from the stream on the frame order and the clock; false for one not newer.
    bool placeFrame(ArvBuffer* buffer, uint64_t& frameId);
    // Whether a complete frame has the pixel format, width and height the camera is configured to: its
    // leader is not trusted over the camera (a flipped bit or a foreign packet would pass as a frame of
    // another shape). A mismatch asks the camera again, as the host may have changed it meanwhile.
    bool matchesConfiguration(const FrameImage& received);
    // The camera's latch (TimestampLatch or GevTimestampControlLatch) read in ns, 0 where it has none.
    uint64_t latchedClock();
    // Aravis's heartbeat thread calls this when the camera stopped answering.
    static void onControlLost(void* device, void* self);

    std::atomic<bool> m_bCameraLost{false};
    unsigned long m_nControlLostHandler = 0;
    ArvCameraPtr m_pCamera;
    ArvStreamPtr m_pStream;
    bool m_bGigE = false;
    GenICamFrameOrder m_frameOrder;
    // The frame shape the camera was last read to be configured to, while grabbing.
    bool m_bShapeKnown = false;
    uint32_t m_nShapeFormat = 0;
    int m_nShapeWidth = 0;
    int m_nShapeHeight = 0;
    GenICamCameraClock m_cameraClock;
    // The camera's clock latched when the host last cleared the buffer (0: none, or the camera has no latch):
    // frames stamped before it are passed over, as the clear would have dropped them had they been there,
    // until one stamped after it is taken.
    std::atomic<uint64_t> m_nClearedClock{0};
    // Frames made since startGrabbing that this adapter will never deliver: ids skipped between frames it
    // took, and frames it took that were incomplete or could not be converted.
    uint64_t m_nLostFrames = 0;
    // Red-first or 8-bit pixels for HALCON frames that need a conversion first; kept to spare allocations.
    std::vector<uint8_t> m_halconScratch;
    // Frames lent at once: all the stream's buffers but one (at the fewest it has), so that Aravis always
    // keeps one to receive into.
    std::shared_ptr<OrvaneCore::LendingLimit> m_pLendingLimit =
        std::make_shared<OrvaneCore::LendingLimit>(LendingLimitFor(STREAM_BUFFER_COUNT));
    // Watches a GigE Vision camera's control channel: reports it lost within 3 s of its last answer.
    std::unique_ptr<GenICamWatch> m_pWatch;
    // What reConnectCam restores: the camera (at the address it was opened at first), the trigger the host
    // chose, the features it set.
    GenICamListedCamera m_opened;
    // The host network interface a GigE Vision camera streams to, which it shares with the others there.
    std::string m_strLink;
    bool m_bWasGrabbing = false;  // grabbing when the camera was lost and could not be opened again yet
    int m_nTriggerMode = -1;
    int m_nTriggerSource = -1;
    struct SetFeature {
        std::string m_strName;
        E_OrvaneFeatureKind m_eKind;
        int64_t m_nInteger;
        double m_dFloat;
        std::string m_strEntry;
    };
    std::vector<SetFeature> m_setFeatures;
};
