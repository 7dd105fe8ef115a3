#pragma once
// The bench as the SDK stand-ins see it: list, open and drive emulated devices, and pass every SDK call
// through the journal and the fault injector. Only the stand-ins include this; tests use emu_bench.h.

#include <cstdint>
#include <string>
#include <vector>

#include "emu_bench.h"

namespace OrvaneEmu {

// What a bench operation answers; each stand-in maps it onto its SDK's own codes or exceptions.
enum class E_Status {
    OK,
    NOT_FOUND,        // no such device, or it is unplugged
    BUSY,             // the device is already open through another handle
    BAD_SESSION,      // unknown or closed session
    NOT_IMPLEMENTED,  // the device has no feature of that name, or not of that kind
    BAD_VALUE,        // the feature does not accept that value
    NOT_ACQUIRING,    // a frame was asked of a device that is not acquiring
    TIMEOUT,          // no frame within the time-out
    GONE,             // the device was unplugged while open
};

using SessionId = uint64_t;  // one open device; 0 is never a valid session

struct ListedDevice {
    std::string serial;
    E_Transport transport;
};

// A frame lent to a stand-in; valid until ReturnFrame with its id. data is only to be read: the bench lends
// a buffer again with its picture kept and only the frame number stamped anew.
struct LentFrame {
    uint64_t id = 0;
    uint8_t* data = nullptr;
    size_t bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t frameNumber = 0;
};

// Records the call in the journal and answers the injected fault code, or 0 when none is due.
ORVANE_EMU_API int64_t EnterCall(const std::string& function, const std::string& args);

// Plugged devices of one SDK, in enumeration order.
ORVANE_EMU_API std::vector<ListedDevice> ListDevices(E_Sdk sdk);

ORVANE_EMU_API E_Status OpenDevice(E_Sdk sdk, const std::string& serial, SessionId* session);
ORVANE_EMU_API E_Status CloseDevice(SessionId session);  // also stops acquisition; lent frames stay lent
ORVANE_EMU_API E_Status DescribeDevice(SessionId session, DeviceConfig* config);  // current configuration

// Features of the device ("TriggerMode", "PixelFormat", ...) and, with stream true, of its stream
// ("StreamBufferHandlingMode"). Enumerations are set by value (MVS) or by symbol (Galaxy).
ORVANE_EMU_API bool IsImplemented(SessionId session, const std::string& feature, bool stream = false);
ORVANE_EMU_API E_Status SetEnumValue(SessionId session, const std::string& feature, int64_t value,
                                     bool stream = false);
ORVANE_EMU_API E_Status SetEnumSymbol(SessionId session, const std::string& feature, const std::string& symbol,
                                      bool stream = false);
ORVANE_EMU_API E_Status GetEnumSymbol(SessionId session, const std::string& feature, std::string* symbol,
                                      bool stream = false);
ORVANE_EMU_API E_Status SetIntValue(SessionId session, const std::string& feature, int64_t value);
ORVANE_EMU_API E_Status GetIntValue(SessionId session, const std::string& feature, int64_t* value);
ORVANE_EMU_API E_Status SetFloatValue(SessionId session, const std::string& feature, double value);
ORVANE_EMU_API E_Status GetFloatValue(SessionId session, const std::string& feature, double* value);
// "AcquisitionStart", "AcquisitionStop", "TriggerSoftware".
ORVANE_EMU_API E_Status ExecuteCommand(SessionId session, const std::string& feature);

// The host side of acquisition: frames are kept only while the stream is started and the camera
// acquires. MVS starts both in one call; Galaxy starts the stream and executes "AcquisitionStart".
ORVANE_EMU_API E_Status StartStream(SessionId session);
ORVANE_EMU_API E_Status StopStream(SessionId session);

// Waits up to timeoutMs (scaled by the time scale) for the oldest queued frame and lends it.
ORVANE_EMU_API E_Status GetFrame(SessionId session, uint32_t timeoutMs, LentFrame* frame);
ORVANE_EMU_API void ReturnFrame(uint64_t frameId);

}  // namespace OrvaneEmu
