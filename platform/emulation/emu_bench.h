// SPDX-License-Identifier: Apache-2.0
#pragma once
// Control header of the emulated camera bench: which cameras exist, how they behave, which SDK call fails
// next, and what was called in which order; and the bench's own device interface, which drives a camera
// in the bench's terms without an SDK. Tests and hosts that script their own bench include this; the SDK
// stand-ins build on it and the camera library never exposes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#define ORVANE_EMU_API __declspec(dllexport)
#else
#define ORVANE_EMU_API __attribute__((visibility("default")))
#endif

namespace OrvaneEmu {

// Pixel-format codes of the GenICam Pixel Format Naming Convention; bits 16 to 23 give bits per pixel.
constexpr uint32_t PIXEL_MONO8 = 0x01080001;
constexpr uint32_t PIXEL_MONO10 = 0x01100003;
constexpr uint32_t PIXEL_MONO12 = 0x01100005;
constexpr uint32_t PIXEL_MONO16 = 0x01100007;
constexpr uint32_t PIXEL_BAYER_GR8 = 0x01080008;
constexpr uint32_t PIXEL_BAYER_RG8 = 0x01080009;
constexpr uint32_t PIXEL_BAYER_GB8 = 0x0108000A;
constexpr uint32_t PIXEL_BAYER_BG8 = 0x0108000B;
constexpr uint32_t PIXEL_BAYER_GR10 = 0x0110000C;
constexpr uint32_t PIXEL_BAYER_RG10 = 0x0110000D;
constexpr uint32_t PIXEL_BAYER_GB10 = 0x0110000E;
constexpr uint32_t PIXEL_BAYER_BG10 = 0x0110000F;
constexpr uint32_t PIXEL_BAYER_GR12 = 0x01100010;
constexpr uint32_t PIXEL_BAYER_RG12 = 0x01100011;
constexpr uint32_t PIXEL_BAYER_GB12 = 0x01100012;
constexpr uint32_t PIXEL_BAYER_BG12 = 0x01100013;
constexpr uint32_t PIXEL_RGB8 = 0x02180014;
constexpr uint32_t PIXEL_BGR8 = 0x02180015;

// Which SDK a device answers to.
enum class E_Sdk { MVS, GALAXY };

// How a device is attached.
enum class E_Transport { GIGE, USB };

// A camera as the bench models it. Everything not set here keeps the default below.
struct DeviceConfig {
    E_Sdk m_eSdk = E_Sdk::MVS;
    std::string m_strSerial;
    E_Transport m_eTransport = E_Transport::GIGE;
    uint32_t m_nWidth = 640;  // the sensor; "Width", "Height" power up at the full sensor
    uint32_t m_nHeight = 480;
    std::vector<uint32_t> m_vecPixelFormats{PIXEL_MONO8};  // "PixelFormat" accepts only these
    uint32_t m_nPixelFormat = PIXEL_MONO8;                 // the current one at power-up
    int64_t m_nOptimalPacketSize = 1500;                   // GigE only; 0 or negative models a failing query
    double m_dExposureTime = 5000.0;                       // "ExposureTime" at power-up, microseconds
    // "AcquisitionFrameRate" at power-up, frames per second in free run (trigger mode off); 0 or less models
    // a camera that never free-runs and has neither "AcquisitionFrameRate" nor "AcquisitionFrameRateEnable".
    double m_dFrameRate = 30.0;
    uint32_t m_nStreamCount = 1;        // Galaxy: 0 models a device that offers no stream
    bool m_bColorFilter = false;        // implements "PixelColorFilter" (Galaxy colour camera)
    bool m_bPacketSizeFeature = true;   // implements "GevSCPSPacketSize" (GigE only)
    bool m_bAcceptsOldestFirst = true;  // stream's "StreamBufferHandlingMode" takes "OldestFirst"
    size_t m_nQueueCapacity = 16;       // frames waiting to be fetched; more are dropped
    size_t m_nBufferPool = 4;           // frames that can be lent at once
};

// Values of the bench's enumerations, in its own terms; FeatureValue shows their symbols. Each SDK
// stand-in maps its SDK's values onto these.
constexpr int64_t TRIGGER_MODE_OFF = 0;               // "TriggerMode" "Off"
constexpr int64_t TRIGGER_MODE_ON = 1;                // "On", the power-up value
constexpr int64_t TRIGGER_SOURCE_LINE0 = 0;           // "TriggerSource" "Line0", the power-up value
constexpr int64_t TRIGGER_SOURCE_LINE1 = 1;           // "Line1": the camera's output line, never fired
constexpr int64_t TRIGGER_SOURCE_LINE2 = 2;           // "Line2"
constexpr int64_t TRIGGER_SOURCE_LINE3 = 3;           // "Line3"
constexpr int64_t TRIGGER_SOURCE_SOFTWARE = 7;        // "Software": the command "TriggerSoftware"
constexpr int64_t ACQUISITION_MODE_SINGLE_FRAME = 0;  // "AcquisitionMode" "SingleFrame"
constexpr int64_t ACQUISITION_MODE_MULTI_FRAME = 1;   // "MultiFrame"
constexpr int64_t ACQUISITION_MODE_CONTINUOUS = 2;    // "Continuous", the power-up value
constexpr int64_t COLOR_FILTER_NONE = 0;              // "PixelColorFilter" "None"
constexpr int64_t COLOR_FILTER_RG = 1;                // "BayerRG"
constexpr int64_t COLOR_FILTER_GB = 2;                // "BayerGB"
constexpr int64_t COLOR_FILTER_GR = 3;                // "BayerGR"
constexpr int64_t COLOR_FILTER_BG = 4;                // "BayerBG"
constexpr int64_t BUFFER_HANDLING_OLDEST_FIRST = 0;   // stream "StreamBufferHandlingMode" "OldestFirst"
constexpr int64_t BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE = 1;  // "OldestFirstOverwrite"
constexpr int64_t BUFFER_HANDLING_NEWEST_ONLY = 2;             // "NewestOnly"
// "PixelFormat" takes the pixel-format codes above as its values.

// One SDK call as the journal records it: the SDK's own function name, and its key arguments as text
// ("TriggerMode=1", a serial number, a time-out), separated by single blanks.
struct JournalEntry {
    std::string m_strFunction;
    std::string m_strArgs;
};

// Devices. The bench starts with its default devices (both SDKs) until a test resets it.
ORVANE_EMU_API void ResetBench();       // no devices, no faults, empty journal, time scale 1
ORVANE_EMU_API void UseDefaultBench();  // ResetBench, then the default devices
// A serial added twice names two devices: both are listed, and the calls below that take a serial reach
// the first.
ORVANE_EMU_API void AddDevice(const DeviceConfig& config);
ORVANE_EMU_API bool RemoveDevice(const std::string& serial);
ORVANE_EMU_API bool Unplug(const std::string& serial);  // the device vanishes, also while acquiring
ORVANE_EMU_API bool Plug(const std::string& serial);    // and comes back, closed, with its configuration

// Stimuli.
ORVANE_EMU_API bool FireLine(const std::string& serial,
                             const std::string& line);  // "Line0", "Line2", "Line3"
// The exact bytes of the device's next frame (rows back to back), in place of the test pattern.
ORVANE_EMU_API bool QueueFrameBytes(const std::string& serial, uint32_t pixelFormat, uint32_t width,
                                    uint32_t height, const std::vector<uint8_t>& bytes);

// Waiting: every wait of the bench lasts its time-out times this factor (1 is real time; held to 0 to 1e6).
ORVANE_EMU_API void SetTimeScale(double factor);

// Fault injection: the nth next call of the named SDK function (optionally only calls whose journal
// arguments contain argMatch) fails with code. The Galaxy stand-in raises its exception with that code, but
// for its image conversions, which answer a null buffer instead.
ORVANE_EMU_API void FailCall(const std::string& function, int64_t code, int nth = 1,
                             const std::string& argMatch = "");
ORVANE_EMU_API void ClearFaults();

// Observation.
ORVANE_EMU_API std::vector<JournalEntry> Journal();
ORVANE_EMU_API std::vector<std::string> JournalLines();  // "function args" per call
ORVANE_EMU_API void ClearJournal();
// While paused the stand-ins journal no call and no injected fault comes due, so calls of many cameras on
// threads of their own meet at no lock of the bench's (a benchmark's many-camera rows); ResetBench resumes.
#define ORVANE_EMU_PAUSE_JOURNAL 1
ORVANE_EMU_API void PauseJournal(bool paused);
// The SDK rules a caller broke since the bench was last reset, one line each ("MV_CC_CloseDevice while
// MV_CC_GetImageBuffer waits on the handle"): what the real SDK would not survive, such as closing a handle
// or stream while another thread's call is inside it. The journal shows each such call as usual.
ORVANE_EMU_API std::vector<std::string> RuleBreaches();
ORVANE_EMU_API size_t LentBuffers();  // frame buffers lent out and not yet handed back, all devices
ORVANE_EMU_API size_t OpenDevices();  // devices held open by some handle
ORVANE_EMU_API bool IsAcquiring(const std::string& serial);
// The feature's value as text: an enumeration's symbol, a number, "true" or "false"; empty for commands
// and features the device lacks.
ORVANE_EMU_API std::string FeatureValue(const std::string& serial, const std::string& feature);

// ---- The bench's own device interface ----

// What a device operation answers; each SDK stand-in maps it onto its SDK's own codes or exceptions.
enum class E_Status {
    OK,
    NOT_FOUND,        // no such device, or it is unplugged
    BUSY,             // the device is already open through another session
    BAD_SESSION,      // unknown or closed session
    NOT_IMPLEMENTED,  // the device has no feature of that name
    BAD_VALUE,        // out of range, off the increment, an unknown entry, or a null pointer was passed
    NOT_ACQUIRING,    // a frame was asked of a stream that is not started
    TIMEOUT,          // no frame within the time-out
    GONE,             // the device was unplugged or removed while open
    WRONG_KIND,       // the device has the feature, but of another kind than the call's
    NOT_WRITABLE,     // the feature is read-only, or locked while the camera acquires
};

using SessionId = uint64_t;  // one open device; 0 is never a valid session

// A plugged device as listed. deviceId names this device record alone, also among devices that share a
// serial, for as long as it stays on the bench (unplugging keeps it).
struct ListedDevice {
    std::string m_strSerial;
    E_Transport m_eTransport = E_Transport::GIGE;
    uint64_t m_nDeviceId = 0;
};

// A lent frame; valid until ReturnFrame with its id, also past the close or removal of its device. data is
// only to be read: the bench lends a buffer again with its picture kept and only the frame number stamped.
struct LentFrame {
    uint64_t m_nId = 0;
    uint8_t* m_pData = nullptr;
    size_t m_nBytes = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nPixelFormat = 0;
    uint64_t m_nFrameNumber = 0;  // the camera's frame counter: frames dropped on the way leave gaps
    uint64_t m_nTimestamp = 0;    // the camera's clock when it made the frame: nanoseconds since power-up
};

// Plugged devices of one SDK, in enumeration order.
ORVANE_EMU_API std::vector<ListedDevice> ListDevices(E_Sdk sdk);

// Opens the first plugged device with that serial, or the listed device deviceId.
ORVANE_EMU_API E_Status OpenDevice(E_Sdk sdk, const std::string& serial, SessionId* session);
ORVANE_EMU_API E_Status OpenListedDevice(E_Sdk sdk, uint64_t deviceId, SessionId* session);
ORVANE_EMU_API E_Status CloseDevice(SessionId session);  // also stops acquisition; lent frames stay lent
ORVANE_EMU_API E_Status DescribeDevice(SessionId session, DeviceConfig* config);  // current configuration

// Features of the device ("TriggerMode", "PixelFormat", ...) and, with stream true, of its stream
// ("StreamBufferHandlingMode"). Enumerations are set by the values above or by symbol. A call reaches
// only a feature of its own kind (else WRONG_KIND); a write is checked for access first (NOT_WRITABLE),
// then for its value (BAD_VALUE). The features, their ranges and power-up values are listed in
// docs/emulated-bench.md and declared once each in the bench's feature table.
ORVANE_EMU_API bool IsImplemented(SessionId session, const std::string& feature, bool stream = false);
ORVANE_EMU_API E_Status SetEnumValue(SessionId session, const std::string& feature, int64_t value,
                                     bool stream = false);
ORVANE_EMU_API E_Status SetEnumSymbol(SessionId session, const std::string& feature,
                                      const std::string& symbol, bool stream = false);
ORVANE_EMU_API E_Status GetEnumSymbol(SessionId session, const std::string& feature, std::string* symbol,
                                      bool stream = false);
ORVANE_EMU_API E_Status SetIntValue(SessionId session, const std::string& feature, int64_t value);
ORVANE_EMU_API E_Status GetIntValue(SessionId session, const std::string& feature, int64_t* value);
ORVANE_EMU_API E_Status SetFloatValue(SessionId session, const std::string& feature, double value);
ORVANE_EMU_API E_Status GetFloatValue(SessionId session, const std::string& feature, double* value);
ORVANE_EMU_API E_Status GetEnumValue(SessionId session, const std::string& feature, int64_t* value,
                                     bool stream = false);
ORVANE_EMU_API E_Status SetBoolValue(SessionId session, const std::string& feature, bool value);
ORVANE_EMU_API E_Status GetBoolValue(SessionId session, const std::string& feature, bool* value);
// "AcquisitionStart", "AcquisitionStop", "TriggerSoftware", "UserSetLoad", "TimestampLatch".
ORVANE_EMU_API E_Status ExecuteCommand(SessionId session, const std::string& feature);

// A feature as an SDK's node map describes it.
enum class E_FeatureType { INTEGER, FLOAT, ENUMERATION, BOOLEAN, COMMAND };

struct FeatureEntry {
    std::string m_strSymbol;
    int64_t m_nValue = 0;
};

struct FeatureDescription {
    std::string m_strName;
    E_FeatureType m_eType = E_FeatureType::INTEGER;
    bool m_bReadable = true;   // false for commands
    bool m_bWritable = false;  // now: false when read-only or locked while acquiring
    double m_dMin = 0.0;       // integers and floats: the range accepted now (integers: whole numbers
    double m_dMax = 0.0;       // that convert back to int64_t exactly)
    double m_dInc = 0.0;       // integers: the step from m_dMin (1 at least); floats: 0
    std::vector<FeatureEntry> m_vecEntries;  // enumerations: the entries the device offers (none is
                                             // accepted while m_bWritable is false)
};

ORVANE_EMU_API E_Status DescribeFeature(SessionId session, const std::string& feature,
                                        FeatureDescription* description, bool stream = false);
// The device's features (not its stream's) that it implements, in the feature table's order.
ORVANE_EMU_API E_Status ListFeatures(SessionId session, std::vector<FeatureDescription>* features);

// The host side of acquisition: frames are kept only while the stream is started and the camera
// acquires ("AcquisitionStart").
ORVANE_EMU_API E_Status StartStream(SessionId session);
ORVANE_EMU_API E_Status StopStream(SessionId session);

// Waits up to timeoutMs (scaled by the time scale) for the oldest queued frame and lends it. Each device
// waits on its own, so one thread per camera never waits for another camera.
ORVANE_EMU_API E_Status GetFrame(SessionId session, uint32_t timeoutMs, LentFrame* frame);
ORVANE_EMU_API void ReturnFrame(uint64_t frameId);  // an id not lent is ignored

// The test pattern: the frame number of a delivered 8-bit image, read back from its first pixels
// (channels: 1 for mono, 3 for colour, in RGB or BGR order alike). The pattern stamps one byte of the number
// into each of the first four pixels: into the top 8 bits of a 10- or 12-bit sample, which the MVS and
// Galaxy adapters' reductions to 8 bits keep, and into the low 8 bits of a 16-bit one, which the Galaxy
// adapter keeps (it asks ConvertToRaw8 for bits 0 to 7 of a 16-bit format). The shared conversion the MVS
// adapter uses keeps a 16-bit sample's top 8 bits instead, so an MVS Mono16 frame reads 0.
ORVANE_EMU_API uint32_t ReadFrameNumber(const uint8_t* pixels, int channels);

}  // namespace OrvaneEmu
