// SPDX-License-Identifier: Apache-2.0
#include "GalaxyIncludes.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu_bench.h"
#include "emu_journal.h"
#include "gx_internal.h"

namespace GxStandIn {

namespace {

using OrvaneEmu::E_Status;

const char* StatusName(int code) {
    switch (code) {
        case GX_STATUS_SUCCESS:
            return "GX_STATUS_SUCCESS";
        case GX_STATUS_ERROR:
            return "GX_STATUS_ERROR";
        case GX_STATUS_NOT_FOUND_DEVICE:
            return "GX_STATUS_NOT_FOUND_DEVICE";
        case GX_STATUS_OFFLINE:
            return "GX_STATUS_OFFLINE";
        case GX_STATUS_INVALID_PARAMETER:
            return "GX_STATUS_INVALID_PARAMETER";
        case GX_STATUS_INVALID_HANDLE:
            return "GX_STATUS_INVALID_HANDLE";
        case GX_STATUS_INVALID_CALL:
            return "GX_STATUS_INVALID_CALL";
        case GX_STATUS_INVALID_ACCESS:
            return "GX_STATUS_INVALID_ACCESS";
        case GX_STATUS_ERROR_TYPE:
            return "GX_STATUS_ERROR_TYPE";
        case GX_STATUS_OUT_OF_RANGE:
            return "GX_STATUS_OUT_OF_RANGE";
        case GX_STATUS_NOT_IMPLEMENTED:
            return "GX_STATUS_NOT_IMPLEMENTED";
        case GX_STATUS_TIMEOUT:
            return "GX_STATUS_TIMEOUT";
        default:
            return "status";
    }
}

int ToStatus(E_Status status) {
    switch (status) {
        case E_Status::OK:
            return GX_STATUS_SUCCESS;
        case E_Status::NOT_FOUND:
            return GX_STATUS_NOT_FOUND_DEVICE;
        case E_Status::BUSY:
            return GX_STATUS_INVALID_ACCESS;
        case E_Status::BAD_SESSION:
            return GX_STATUS_INVALID_HANDLE;
        case E_Status::NOT_IMPLEMENTED:
            return GX_STATUS_NOT_IMPLEMENTED;
        case E_Status::BAD_VALUE:
            return GX_STATUS_INVALID_PARAMETER;
        case E_Status::NOT_ACQUIRING:
            return GX_STATUS_INVALID_CALL;  // the bench's stream is not started
        case E_Status::TIMEOUT:
            return GX_STATUS_TIMEOUT;
        case E_Status::GONE:
            return GX_STATUS_OFFLINE;
        case E_Status::WRONG_KIND:
            return GX_STATUS_ERROR_TYPE;
        case E_Status::NOT_WRITABLE:
            return GX_STATUS_INVALID_ACCESS;
    }
    return GX_STATUS_ERROR;
}

// A number the bench refuses is outside the feature's range or off its increment.
void CheckNumber(E_Status status, const std::string& function, const std::string& detail) {
    if (status == E_Status::BAD_VALUE) {
        Raise(GX_STATUS_OUT_OF_RANGE, function, detail);
    }
    CheckBench(status, function, detail);
}

// A bound of an integer feature as the bench gives it (a double), held to the integers: a limit such as the
// largest int64_t does not survive the round trip through a double, and rounding it back would overflow.
int64_t ToInteger(double value) {
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63, the first double beyond int64_t
    if (value >= LIMIT) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < -LIMIT) {
        return std::numeric_limits<int64_t>::min();
    }
    return std::llround(value);
}

GX_FEATURE_TYPE ToFeatureType(OrvaneEmu::E_FeatureType type) {
    switch (type) {
        case OrvaneEmu::E_FeatureType::INTEGER:
            return GX_FEATURE_INT;
        case OrvaneEmu::E_FeatureType::FLOAT:
            return GX_FEATURE_FLOAT;
        case OrvaneEmu::E_FeatureType::ENUMERATION:
            return GX_FEATURE_ENUM;
        case OrvaneEmu::E_FeatureType::BOOLEAN:
            return GX_FEATURE_BOOL;
        case OrvaneEmu::E_FeatureType::COMMAND:
            return GX_FEATURE_COMMAND;
    }
    return GX_FEATURE_STRING;
}

// The stream features the bench models; it lists a device's features only.
const char* const STREAM_FEATURES[] = {"StreamBufferHandlingMode"};

// The longest shortest-form text of a double has 24 characters, such as -2.2250738585072014e-308,
// so 32 leaves room and to_chars cannot run out of space.
constexpr size_t DOUBLE_TEXT_SIZE = 32;  // holds the shortest exact text of any double

std::string FormatDouble(double value) {
    char text[DOUBLE_TEXT_SIZE];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// The state that a device, its streams and their feature controls share, so that each one sees the close.
// Flags are atomic as a grabbing thread may read them while another closes; the stream flags are guarded.
struct DeviceState {
    OrvaneEmu::SessionId m_nSession = 0;
    std::atomic<bool> m_bOpen{true};
    std::atomic<int> m_nWaiting{0};  // threads inside a GetImage of one of its streams
    // Guards the elements of m_vecStreamOpen. A vector<bool> packs its flags into shared words, so
    // even two threads that touch different stream indices would race without it. The size may be
    // read without the lock, as it does not change once the device is constructed.
    std::mutex m_mutexStreams;
    std::vector<bool> m_vecStreamOpen;  // by stream index; its size is fixed at opening
};

struct StreamState {
    std::shared_ptr<DeviceState> m_pDevice;
    uint32_t m_nIndex = 0;
    std::atomic<bool> m_bOpen{true};
    std::atomic<bool> m_bGrabbing{false};
    std::atomic<int> m_nWaiting{0};                             // threads inside its GetImage
    // GetImage hands this cache to MakeImage with each frame it delivers. It is made anew for each
    // opening, so two streams do not share one.
    std::shared_ptr<BufferCache> m_pCache = MakeBufferCache();  // this stream's images' alone
};

// A device or stream destroyed while open closes quietly, as the SDK's do; the journal shows it, since a
// host that leaves the close to a destructor has lost track of its camera.
const std::string STILL_OPEN = "still open";

// The SDK's rule for threads: feature calls, StopGrab (which wakes a waiting GetImage, which then raises
// GX_STATUS_INVALID_CALL) and GetImage may come from several threads at once, but a stream or device may
// not be closed or destroyed while another thread is inside a GetImage of it. Such a close is reported to
// the bench's rule breaches and refused with GX_STATUS_INVALID_CALL.
bool WaitInside(int waiting, const std::string& function) {
    if (waiting == 0) return false;
    OrvaneEmu::ReportBreach(function + " while IGXStream::GetImage waits");
    return true;
}

// Counts a thread inside GetImage for as long as it waits.
class Waiting {
  public:
    explicit Waiting(StreamState& stream) : m_stream(stream) {
        ++m_stream.m_nWaiting;
        ++m_stream.m_pDevice->m_nWaiting;
    }
    ~Waiting() {
        --m_stream.m_pDevice->m_nWaiting;
        --m_stream.m_nWaiting;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

  private:
    StreamState& m_stream;
};

void CheckDeviceOpen(const DeviceState& device, const std::string& function) {
    if (!device.m_bOpen) {
        Raise(GX_STATUS_INVALID_HANDLE, function, "the device is closed");
    }
}

void CheckStreamOpen(const StreamState& stream, const std::string& function) {
    CheckDeviceOpen(*stream.m_pDevice, function);
    if (!stream.m_bOpen) {
        Raise(GX_STATUS_INVALID_HANDLE, function, "the stream is closed");
    }
}

// Where a feature lives: on the device, or, with a stream state, on that stream.
class FeatureTarget {
  public:
    FeatureTarget(std::shared_ptr<DeviceState> device, std::shared_ptr<StreamState> stream)
        : m_pDevice(std::move(device)), m_pStream(std::move(stream)) {}

    bool isStream() const { return m_pStream != nullptr; }
    OrvaneEmu::SessionId session() const { return m_pDevice->m_nSession; }

    void checkOpen(const std::string& function) const {
        if (m_pStream != nullptr) {
            CheckStreamOpen(*m_pStream, function);
        } else {
            CheckDeviceOpen(*m_pDevice, function);
        }
    }

    // The feature as the bench describes it now; raises for a missing one or, with type given, for one of
    // another type.
    OrvaneEmu::FeatureDescription describe(const std::string& function, const std::string& name) const {
        OrvaneEmu::FeatureDescription description;
        CheckBench(OrvaneEmu::DescribeFeature(session(), name, &description, isStream()), function, name);
        return description;
    }

    OrvaneEmu::FeatureDescription describe(const std::string& function, const std::string& name,
                                           OrvaneEmu::E_FeatureType type) const {
        OrvaneEmu::FeatureDescription description = describe(function, name);
        if (description.m_eType != type) {
            Raise(GX_STATUS_ERROR_TYPE, function, name + " is of another type");
        }
        return description;
    }

    // Streams offer only enumeration features.
    void checkDeviceOnly(const std::string& function, const std::string& name) const {
        if (isStream()) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, function, "the stream has no feature " + name + " of this kind");
        }
    }

  private:
    std::shared_ptr<DeviceState> m_pDevice;
    std::shared_ptr<StreamState> m_pStream;
};

class IntFeature : public IIntFeature {
  public:
    IntFeature(FeatureTarget target, std::string name)
        : m_objTarget(std::move(target)), m_strName(std::move(name)) {}

    int64_t GetValue() override {
        const std::string function = "IIntFeature::GetValue";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        int64_t value = 0;
        CheckBench(OrvaneEmu::GetIntValue(m_objTarget.session(), m_strName, &value), function, m_strName);
        return value;
    }

    void SetValue(int64_t value) override {
        const std::string function = "IIntFeature::SetValue";
        const std::string args = m_strName + "=" + std::to_string(value);
        EnterCall(function, args);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        CheckNumber(OrvaneEmu::SetIntValue(m_objTarget.session(), m_strName, value), function, args);
    }

    int64_t GetMin() override { return ToInteger(range("IIntFeature::GetMin").m_dMin); }
    int64_t GetMax() override { return ToInteger(range("IIntFeature::GetMax").m_dMax); }
    int64_t GetInc() override { return ToInteger(range("IIntFeature::GetInc").m_dInc); }

  private:
    OrvaneEmu::FeatureDescription range(const std::string& function) const {
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        return m_objTarget.describe(function, m_strName, OrvaneEmu::E_FeatureType::INTEGER);
    }

    FeatureTarget m_objTarget;
    std::string m_strName;
};

class FloatFeature : public IFloatFeature {
  public:
    FloatFeature(FeatureTarget target, std::string name)
        : m_objTarget(std::move(target)), m_strName(std::move(name)) {}

    double GetValue() override {
        const std::string function = "IFloatFeature::GetValue";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        double value = 0.0;
        CheckBench(OrvaneEmu::GetFloatValue(m_objTarget.session(), m_strName, &value), function, m_strName);
        return value;
    }

    void SetValue(double value) override {
        const std::string function = "IFloatFeature::SetValue";
        const std::string args = m_strName + "=" + FormatDouble(value);
        EnterCall(function, args);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        CheckNumber(OrvaneEmu::SetFloatValue(m_objTarget.session(), m_strName, value), function, args);
    }

    double GetMin() override { return range("IFloatFeature::GetMin").m_dMin; }
    double GetMax() override { return range("IFloatFeature::GetMax").m_dMax; }
    // An increment of zero or less stands for a feature without steps. GetInc tests the same
    // condition, so it raises for lack of an increment exactly where this answers false.
    bool HasInc() override { return range("IFloatFeature::HasInc").m_dInc > 0.0; }

    double GetInc() override {
        const std::string function = "IFloatFeature::GetInc";
        const OrvaneEmu::FeatureDescription description = range(function);
        if (description.m_dInc <= 0.0) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, function, m_strName + " has no increment");
        }
        return description.m_dInc;
    }

  private:
    OrvaneEmu::FeatureDescription range(const std::string& function) const {
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        return m_objTarget.describe(function, m_strName, OrvaneEmu::E_FeatureType::FLOAT);
    }

    FeatureTarget m_objTarget;
    std::string m_strName;
};

class EnumFeature : public IEnumFeature {
  public:
    EnumFeature(FeatureTarget target, std::string name)
        : m_objTarget(std::move(target)), m_strName(std::move(name)) {}

    GxIAPICPP::gxstring GetValue() override {
        const std::string function = "IEnumFeature::GetValue";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        std::string symbol;
        CheckBench(
            OrvaneEmu::GetEnumSymbol(m_objTarget.session(), m_strName, &symbol, m_objTarget.isStream()),
            function, m_strName);
        return GxIAPICPP::gxstring(symbol);
    }

    void SetValue(const GxIAPICPP::gxstring& value) override {
        const std::string function = "IEnumFeature::SetValue";
        const std::string args = m_strName + "=" + value.c_str();
        EnterCall(function, args);
        m_objTarget.checkOpen(function);
        CheckBench(
            OrvaneEmu::SetEnumSymbol(m_objTarget.session(), m_strName, value.c_str(), m_objTarget.isStream()),
            function, args);
    }

    GxIAPICPP::gxstring_vector GetEnumEntryList() override {
        const std::string function = "IEnumFeature::GetEnumEntryList";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        GxIAPICPP::gxstring_vector entries;
        for (const OrvaneEmu::FeatureEntry& entry :
             m_objTarget.describe(function, m_strName, OrvaneEmu::E_FeatureType::ENUMERATION).m_vecEntries) {
            entries.push_back(entry.m_strSymbol);
        }
        return entries;
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class BoolFeature : public IBoolFeature {
  public:
    BoolFeature(FeatureTarget target, std::string name)
        : m_objTarget(std::move(target)), m_strName(std::move(name)) {}

    bool GetValue() override {
        const std::string function = "IBoolFeature::GetValue";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        bool value = false;
        CheckBench(OrvaneEmu::GetBoolValue(m_objTarget.session(), m_strName, &value), function, m_strName);
        return value;
    }

    void SetValue(bool value) override {
        const std::string function = "IBoolFeature::SetValue";
        const std::string args = m_strName + "=" + (value ? "true" : "false");
        EnterCall(function, args);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        CheckBench(OrvaneEmu::SetBoolValue(m_objTarget.session(), m_strName, value), function, args);
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class CommandFeature : public ICommandFeature {
  public:
    CommandFeature(FeatureTarget target, std::string name)
        : m_objTarget(std::move(target)), m_strName(std::move(name)) {}

    void Execute() override {
        const std::string function = "ICommandFeature::Execute";
        EnterCall(function, m_strName);
        m_objTarget.checkOpen(function);
        m_objTarget.checkDeviceOnly(function, m_strName);
        CheckBench(OrvaneEmu::ExecuteCommand(m_objTarget.session(), m_strName), function, m_strName);
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class FeatureControl : public IGXFeatureControl {
  public:
    explicit FeatureControl(FeatureTarget target) : m_objTarget(std::move(target)) {}

    bool IsImplemented(const GxIAPICPP::gxstring& name) override {
        const std::string function = "IGXFeatureControl::IsImplemented";
        EnterCall(function, name.c_str());
        m_objTarget.checkOpen(function);
        return OrvaneEmu::IsImplemented(m_objTarget.session(), name.c_str(), m_objTarget.isStream());
    }

    bool IsReadable(const GxIAPICPP::gxstring& name) override {
        OrvaneEmu::FeatureDescription description;
        return access("IGXFeatureControl::IsReadable", name, &description) && description.m_bReadable;
    }

    bool IsWritable(const GxIAPICPP::gxstring& name) override {
        OrvaneEmu::FeatureDescription description;
        return access("IGXFeatureControl::IsWritable", name, &description) && description.m_bWritable;
    }

    GX_FEATURE_TYPE GetFeatureType(const GxIAPICPP::gxstring& name) override {
        const std::string function = "IGXFeatureControl::GetFeatureType";
        enter(function, name);
        return ToFeatureType(m_objTarget.describe(function, name.c_str()).m_eType);
    }

    void GetFeatureNameList(GxIAPICPP::gxstring_vector& featureNameList) override {
        const std::string function = "IGXFeatureControl::GetFeatureNameList";
        EnterCall(function);
        m_objTarget.checkOpen(function);
        std::vector<std::string> names;
        if (m_objTarget.isStream()) {
            for (const char* featureName : STREAM_FEATURES) {
                if (OrvaneEmu::IsImplemented(m_objTarget.session(), featureName, true)) {
                    names.emplace_back(featureName);
                }
            }
        } else {
            std::vector<OrvaneEmu::FeatureDescription> features;
            CheckBench(OrvaneEmu::ListFeatures(m_objTarget.session(), &features), function);
            for (const OrvaneEmu::FeatureDescription& feature : features) {
                names.push_back(feature.m_strName);
            }
        }
        featureNameList.clear();
        for (const std::string& name : names) {
            featureNameList.push_back(name);
        }
    }

    CIntFeaturePointer GetIntFeature(const GxIAPICPP::gxstring& name) override {
        enter("IGXFeatureControl::GetIntFeature", name);
        return CIntFeaturePointer(new IntFeature(m_objTarget, name.c_str()));
    }

    CFloatFeaturePointer GetFloatFeature(const GxIAPICPP::gxstring& name) override {
        enter("IGXFeatureControl::GetFloatFeature", name);
        return CFloatFeaturePointer(new FloatFeature(m_objTarget, name.c_str()));
    }

    CEnumFeaturePointer GetEnumFeature(const GxIAPICPP::gxstring& name) override {
        enter("IGXFeatureControl::GetEnumFeature", name);
        return CEnumFeaturePointer(new EnumFeature(m_objTarget, name.c_str()));
    }

    CBoolFeaturePointer GetBoolFeature(const GxIAPICPP::gxstring& name) override {
        enter("IGXFeatureControl::GetBoolFeature", name);
        return CBoolFeaturePointer(new BoolFeature(m_objTarget, name.c_str()));
    }

    CCommandFeaturePointer GetCommandFeature(const GxIAPICPP::gxstring& name) override {
        enter("IGXFeatureControl::GetCommandFeature", name);
        return CCommandFeaturePointer(new CommandFeature(m_objTarget, name.c_str()));
    }

  private:
    void enter(const std::string& function, const GxIAPICPP::gxstring& name) const {
        EnterCall(function, name.c_str());
        m_objTarget.checkOpen(function);
    }

    // Describes the feature; false for one that is not implemented, which is neither readable nor writable.
    bool access(const std::string& function, const GxIAPICPP::gxstring& name,
                OrvaneEmu::FeatureDescription* description) const {
        enter(function, name);
        const E_Status status = OrvaneEmu::DescribeFeature(m_objTarget.session(), name.c_str(), description,
                                                           m_objTarget.isStream());
        if (status == E_Status::NOT_IMPLEMENTED) {
            return false;
        }
        CheckBench(status, function, name.c_str());
        return true;
    }

    FeatureTarget m_objTarget;
};

class Stream : public IGXStream {
  public:
    explicit Stream(std::shared_ptr<StreamState> state) : m_pState(std::move(state)) {}

    ~Stream() override {
        WaitInside(m_pState->m_nWaiting, "IGXStream::~IGXStream");
        if (m_pState->m_bOpen) {
            if (m_pState->m_pDevice->m_bOpen) {
                OrvaneEmu::RecordCall("IGXStream::~IGXStream", STILL_OPEN);  // closing the device closed it
            }
            release();
        }
    }

    void StartGrab() override {
        const std::string function = "IGXStream::StartGrab";
        EnterCall(function);
        CheckStreamOpen(*m_pState, function);
        // Starting a stream that already grabs, or stopping one that does not, changes nothing.
        if (m_pState->m_bGrabbing) {
            return;
        }
        CheckBench(OrvaneEmu::StartStream(session()), function);
        m_pState->m_bGrabbing = true;
    }

    void StopGrab() override {
        const std::string function = "IGXStream::StopGrab";
        EnterCall(function);
        CheckStreamOpen(*m_pState, function);
        if (!m_pState->m_bGrabbing) {
            return;
        }
        m_pState->m_bGrabbing = false;
        CheckBench(OrvaneEmu::StopStream(session()), function);
    }

    void Close() override {
        const std::string function = "IGXStream::Close";
        EnterCall(function);
        CheckStreamOpen(*m_pState, function);
        if (WaitInside(m_pState->m_nWaiting, function)) {
            Raise(GX_STATUS_INVALID_CALL, function, "another thread waits in GetImage");
        }
        release();
    }

    CGXFeatureControlPointer GetFeatureControl() override {
        const std::string function = "IGXStream::GetFeatureControl";
        EnterCall(function);
        CheckStreamOpen(*m_pState, function);
        return CGXFeatureControlPointer(new FeatureControl(FeatureTarget(m_pState->m_pDevice, m_pState)));
    }

    uint32_t GetOptimalPacketSize() override {
        const std::string function = "IGXStream::GetOptimalPacketSize";
        EnterCall(function);
        CheckStreamOpen(*m_pState, function);
        OrvaneEmu::DeviceConfig config;
        CheckBench(OrvaneEmu::DescribeDevice(session(), &config), function);
        if (config.m_eTransport != OrvaneEmu::E_Transport::GIGE) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, function, "only GigE devices have a packet size");
        }
        if (config.m_nOptimalPacketSize <= 0 ||
            config.m_nOptimalPacketSize > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            Raise(GX_STATUS_ERROR, function, "the device could not tell its packet size");
        }
        return static_cast<uint32_t>(config.m_nOptimalPacketSize);
    }

    CImageDataPointer GetImage(uint32_t timeout) override {
        const std::string function = "IGXStream::GetImage";
        // A wait that a thread continues at once after its time-out journals as one wait.
        const int64_t code = OrvaneEmu::EnterWait(function, m_pState.get(), timeout);
        if (code != GX_STATUS_SUCCESS) {
            Raise(static_cast<int>(code), function, "injected fault");
        }
        CheckStreamOpen(*m_pState, function);
        if (!m_pState->m_bGrabbing) {
            Raise(GX_STATUS_INVALID_CALL, function, "the stream is not grabbing");
        }
        OrvaneEmu::LentFrame frame;
        OrvaneEmu::E_Status status = OrvaneEmu::E_Status::OK;
        {
            const Waiting waiting(*m_pState);
            status = OrvaneEmu::GetFrame(session(), timeout, &frame);
        }
        OrvaneEmu::EndWait(status == OrvaneEmu::E_Status::TIMEOUT);
        if (status != OrvaneEmu::E_Status::OK) {
            Raise(ToStatus(status), function, "time-out " + std::to_string(timeout) + " ms");
        }
        return MakeImage(frame, m_pState->m_pCache);
    }

  private:
    OrvaneEmu::SessionId session() const { return m_pState->m_pDevice->m_nSession; }

    // Stops grabbing and frees the stream index; quiet, as destructors use it too.
    void release() {
        DeviceState& device = *m_pState->m_pDevice;
        // With the device closed, its session must not be used any more, so the stop is left out.
        // The status of StopStream is ignored, because a destructor has nobody to report it to.
        if (m_pState->m_bGrabbing && device.m_bOpen) {
            OrvaneEmu::StopStream(device.m_nSession);
        }
        m_pState->m_bGrabbing = false;
        m_pState->m_bOpen = false;
        std::lock_guard<std::mutex> lock(device.m_mutexStreams);
        // Frees the index last, after the old stream has stopped and been marked closed.
        // OpenStream on another thread therefore cannot take the index while this one is still
        // grabbing.
        device.m_vecStreamOpen[m_pState->m_nIndex] = false;
    }

    std::shared_ptr<StreamState> m_pState;
};

class Device : public IGXDevice {
  public:
    Device(OrvaneEmu::SessionId session, const CGXDeviceInfo& info, uint32_t streamCount)
        : m_pState(std::make_shared<DeviceState>()), m_objInfo(info) {
        m_pState->m_nSession = session;
        m_pState->m_vecStreamOpen.assign(streamCount, false);
    }

    ~Device() override {
        WaitInside(m_pState->m_nWaiting, "IGXDevice::~IGXDevice");
        if (m_pState->m_bOpen) {
            OrvaneEmu::RecordCall("IGXDevice::~IGXDevice", STILL_OPEN);
            release();
        }
    }

    const CGXDeviceInfo& GetDeviceInfo() override {
        const std::string function = "IGXDevice::GetDeviceInfo";
        EnterCall(function);
        CheckDeviceOpen(*m_pState, function);
        return m_objInfo;
    }

    uint32_t GetStreamCount() override {
        const std::string function = "IGXDevice::GetStreamCount";
        EnterCall(function);
        CheckDeviceOpen(*m_pState, function);
        return static_cast<uint32_t>(m_pState->m_vecStreamOpen.size());
    }

    CGXStreamPointer OpenStream(uint32_t streamId) override {
        const std::string function = "IGXDevice::OpenStream";
        EnterCall(function, std::to_string(streamId));
        CheckDeviceOpen(*m_pState, function);
        if (streamId >= m_pState->m_vecStreamOpen.size()) {
            Raise(GX_STATUS_INVALID_PARAMETER, function,
                  "stream " + std::to_string(streamId) + " of " +
                      std::to_string(m_pState->m_vecStreamOpen.size()));
        }
        auto stream = std::make_shared<StreamState>();
        stream->m_pDevice = m_pState;
        stream->m_nIndex = streamId;
        std::unique_lock<std::mutex> lock(m_pState->m_mutexStreams);
        if (m_pState->m_vecStreamOpen[streamId]) {
            lock.unlock();
            Raise(GX_STATUS_INVALID_ACCESS, function,
                  "stream " + std::to_string(streamId) + " is already open");
        }
        m_pState->m_vecStreamOpen[streamId] = true;
        lock.unlock();
        return CGXStreamPointer(new Stream(stream));
    }

    CGXFeatureControlPointer GetRemoteFeatureControl() override {
        const std::string function = "IGXDevice::GetRemoteFeatureControl";
        EnterCall(function);
        CheckDeviceOpen(*m_pState, function);
        return CGXFeatureControlPointer(new FeatureControl(FeatureTarget(m_pState, nullptr)));
    }

    void Close() override {
        const std::string function = "IGXDevice::Close";
        EnterCall(function);
        CheckDeviceOpen(*m_pState, function);
        if (WaitInside(m_pState->m_nWaiting, function)) {
            Raise(GX_STATUS_INVALID_CALL, function, "another thread waits in GetImage of a stream");
        }
        release();
    }

  private:
    // An unplugged device closes as well: the bench's answer is of no use to the caller here.
    void release() {
        OrvaneEmu::CloseDevice(m_pState->m_nSession);
        m_pState->m_bOpen = false;
    }

    std::shared_ptr<DeviceState> m_pState;
    CGXDeviceInfo m_objInfo;
};

GX_DEVICE_CLASS_LIST ToDeviceClass(OrvaneEmu::E_Transport transport) {
    return transport == OrvaneEmu::E_Transport::GIGE ? GX_DEVICE_CLASS_GEV : GX_DEVICE_CLASS_U3V;
}

}  // namespace

void Raise(int code, const std::string& function, const std::string& detail) {
    std::string message = function + " failed: " + StatusName(code) + " (" + std::to_string(code) + ")";
    if (!detail.empty()) {
        message += ", " + detail;
    }
    throw CGalaxyException(code, message);
}

void EnterCall(const std::string& function, const std::string& args) {
    const int64_t code = OrvaneEmu::EnterCall(function, args);
    if (code != GX_STATUS_SUCCESS) {
        Raise(static_cast<int>(code), function, "injected fault");
    }
}

bool EnterConversion(const std::string& function, const std::string& args) {
    return OrvaneEmu::EnterCall(function, args) == GX_STATUS_SUCCESS;
}

void CheckBench(OrvaneEmu::E_Status status, const std::string& function, const std::string& detail) {
    if (status != OrvaneEmu::E_Status::OK) {
        Raise(ToStatus(status), function, detail);
    }
}

}  // namespace GxStandIn

CGalaxyException::CGalaxyException(int errorCode, const std::string& message)
    : std::runtime_error(message), m_nErrorCode(errorCode) {}

CGalaxyException::~CGalaxyException() = default;

int CGalaxyException::GetErrorCode() const noexcept { return m_nErrorCode; }

CGXDeviceInfo::CGXDeviceInfo(const GxIAPICPP::gxstring& serialNumber, GX_DEVICE_CLASS_LIST deviceClass)
    : m_strSN(serialNumber), m_eDeviceClass(deviceClass) {}

GxIAPICPP::gxstring CGXDeviceInfo::GetSN() const { return m_strSN; }

GX_DEVICE_CLASS_LIST CGXDeviceInfo::GetDeviceClass() const { return m_eDeviceClass; }

// Out of line so that each interface's type information lives in this library only.
IIntFeature::~IIntFeature() = default;
IFloatFeature::~IFloatFeature() = default;
IEnumFeature::~IEnumFeature() = default;
IBoolFeature::~IBoolFeature() = default;
ICommandFeature::~ICommandFeature() = default;
IGXFeatureControl::~IGXFeatureControl() = default;
IImageData::~IImageData() = default;
IGXStream::~IGXStream() = default;
IGXDevice::~IGXDevice() = default;

IGXFactory& IGXFactory::GetInstance() {
    // Constructed on the first call; the language makes that initialisation safe when several
    // threads arrive at once.
    static IGXFactory factory;
    return factory;
}

// Sets no state, so the other factory methods do not depend on it; the call exists to be entered
// at the bench, where a fault can be injected.
void IGXFactory::Init() { GxStandIn::EnterCall("IGXFactory::Init"); }

void IGXFactory::UpdateDeviceList(uint32_t timeout, GxIAPICPP::gxdeviceinfo_vector& deviceInfo) {
    GxStandIn::EnterCall("IGXFactory::UpdateDeviceList", std::to_string(timeout));
    deviceInfo.clear();
    for (const OrvaneEmu::ListedDevice& device : OrvaneEmu::ListDevices(OrvaneEmu::E_Sdk::GALAXY)) {
        deviceInfo.push_back(
            CGXDeviceInfo(device.m_strSerial, GxStandIn::ToDeviceClass(device.m_eTransport)));
    }
}

CGXDevicePointer IGXFactory::OpenDeviceBySN(const GxIAPICPP::gxstring& serialNumber,
                                            GX_ACCESS_MODE accessMode) {
    const std::string function = "IGXFactory::OpenDeviceBySN";
    GxStandIn::EnterCall(function, serialNumber.c_str());
    if (accessMode != GX_ACCESS_EXCLUSIVE) {
        GxStandIn::Raise(GX_STATUS_INVALID_PARAMETER, function, "only exclusive access is supported");
    }
    OrvaneEmu::SessionId session = 0;
    GxStandIn::CheckBench(OrvaneEmu::OpenDevice(OrvaneEmu::E_Sdk::GALAXY, serialNumber.c_str(), &session),
                          function, serialNumber.c_str());
    OrvaneEmu::DeviceConfig config;
    const OrvaneEmu::E_Status described = OrvaneEmu::DescribeDevice(session, &config);
    if (described != OrvaneEmu::E_Status::OK) {
        OrvaneEmu::CloseDevice(session);
        GxStandIn::CheckBench(described, function, serialNumber.c_str());
    }
    return CGXDevicePointer(new GxStandIn::Device(
        session, CGXDeviceInfo(serialNumber, GxStandIn::ToDeviceClass(config.m_eTransport)),
        config.m_nStreamCount));
}
