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

const char* StatusName(int nCode) {
    switch (nCode) {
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

int ToStatus(E_Status eStatus) {
    switch (eStatus) {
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
void CheckNumber(E_Status eStatus, const std::string& strFunction, const std::string& strDetail) {
    if (eStatus == E_Status::BAD_VALUE) {
        Raise(GX_STATUS_OUT_OF_RANGE, strFunction, strDetail);
    }
    CheckBench(eStatus, strFunction, strDetail);
}

// A bound of an integer feature as the bench gives it (a double), held to the integers: a limit such as the
// largest int64_t does not survive the round trip through a double, and rounding it back would overflow.
int64_t ToInteger(double dValue) {
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63, the first double beyond int64_t
    if (dValue >= LIMIT) {
        return std::numeric_limits<int64_t>::max();
    }
    if (dValue < -LIMIT) {
        return std::numeric_limits<int64_t>::min();
    }
    return std::llround(dValue);
}

GX_FEATURE_TYPE ToFeatureType(OrvaneEmu::E_FeatureType eType) {
    switch (eType) {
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

constexpr size_t DOUBLE_TEXT_SIZE = 32;  // holds the shortest exact text of any double

std::string FormatDouble(double dValue) {
    char szText[DOUBLE_TEXT_SIZE];
    const auto result = std::to_chars(szText, szText + sizeof(szText), dValue);
    return std::string(szText, result.ptr);
}

// The state that a device, its streams and their feature controls share, so that each one sees the close.
// Flags are atomic as a grabbing thread may read them while another closes; the stream flags are guarded.
struct DeviceState {
    OrvaneEmu::SessionId m_nSession = 0;
    std::atomic<bool> m_bOpen{true};
    std::atomic<int> m_nWaiting{0};  // threads inside a GetImage of one of its streams
    std::mutex m_mutexStreams;
    std::vector<bool> m_vecStreamOpen;  // by stream index; its size is fixed at opening
};

struct StreamState {
    std::shared_ptr<DeviceState> m_pDevice;
    uint32_t m_nIndex = 0;
    std::atomic<bool> m_bOpen{true};
    std::atomic<bool> m_bGrabbing{false};
    std::atomic<int> m_nWaiting{0};                             // threads inside its GetImage
    std::shared_ptr<BufferCache> m_pCache = MakeBufferCache();  // this stream's images' alone
};

// A device or stream destroyed while open closes quietly, as the SDK's do; the journal shows it, since a
// host that leaves the close to a destructor has lost track of its camera.
const std::string STILL_OPEN = "still open";

// The SDK's rule for threads: feature calls, StopGrab (which wakes a waiting GetImage, which then raises
// GX_STATUS_INVALID_CALL) and GetImage may come from several threads at once, but a stream or device may
// not be closed or destroyed while another thread is inside a GetImage of it. Such a close is reported to
// the bench's rule breaches and refused with GX_STATUS_INVALID_CALL.
bool WaitInside(int nWaiting, const std::string& strFunction) {
    if (nWaiting == 0) return false;
    OrvaneEmu::ReportBreach(strFunction + " while IGXStream::GetImage waits");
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

void CheckDeviceOpen(const DeviceState& device, const std::string& strFunction) {
    if (!device.m_bOpen) {
        Raise(GX_STATUS_INVALID_HANDLE, strFunction, "the device is closed");
    }
}

void CheckStreamOpen(const StreamState& stream, const std::string& strFunction) {
    CheckDeviceOpen(*stream.m_pDevice, strFunction);
    if (!stream.m_bOpen) {
        Raise(GX_STATUS_INVALID_HANDLE, strFunction, "the stream is closed");
    }
}

// Where a feature lives: on the device, or, with a stream state, on that stream.
class FeatureTarget {
  public:
    FeatureTarget(std::shared_ptr<DeviceState> pDevice, std::shared_ptr<StreamState> pStream)
        : m_pDevice(std::move(pDevice)), m_pStream(std::move(pStream)) {}

    bool isStream() const { return m_pStream != nullptr; }
    OrvaneEmu::SessionId session() const { return m_pDevice->m_nSession; }

    void checkOpen(const std::string& strFunction) const {
        if (m_pStream != nullptr) {
            CheckStreamOpen(*m_pStream, strFunction);
        } else {
            CheckDeviceOpen(*m_pDevice, strFunction);
        }
    }

    // The feature as the bench describes it now; raises for a missing one or, with eType given, for one of
    // another type.
    OrvaneEmu::FeatureDescription describe(const std::string& strFunction, const std::string& strName) const {
        OrvaneEmu::FeatureDescription description;
        CheckBench(OrvaneEmu::DescribeFeature(session(), strName, &description, isStream()), strFunction,
                   strName);
        return description;
    }

    OrvaneEmu::FeatureDescription describe(const std::string& strFunction, const std::string& strName,
                                           OrvaneEmu::E_FeatureType eType) const {
        OrvaneEmu::FeatureDescription description = describe(strFunction, strName);
        if (description.m_eType != eType) {
            Raise(GX_STATUS_ERROR_TYPE, strFunction, strName + " is of another type");
        }
        return description;
    }

    // Streams offer only enumeration features.
    void checkDeviceOnly(const std::string& strFunction, const std::string& strName) const {
        if (isStream()) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction,
                  "the stream has no feature " + strName + " of this kind");
        }
    }

  private:
    std::shared_ptr<DeviceState> m_pDevice;
    std::shared_ptr<StreamState> m_pStream;
};

class IntFeature : public IIntFeature {
  public:
    IntFeature(FeatureTarget target, std::string strName)
        : m_objTarget(std::move(target)), m_strName(std::move(strName)) {}

    int64_t GetValue() override {
        const std::string strFunction = "IIntFeature::GetValue";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        int64_t nValue = 0;
        CheckBench(OrvaneEmu::GetIntValue(m_objTarget.session(), m_strName, &nValue), strFunction, m_strName);
        return nValue;
    }

    void SetValue(int64_t nValue) override {
        const std::string strFunction = "IIntFeature::SetValue";
        const std::string strArgs = m_strName + "=" + std::to_string(nValue);
        EnterCall(strFunction, strArgs);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        CheckNumber(OrvaneEmu::SetIntValue(m_objTarget.session(), m_strName, nValue), strFunction, strArgs);
    }

    int64_t GetMin() override { return ToInteger(range("IIntFeature::GetMin").m_dMin); }
    int64_t GetMax() override { return ToInteger(range("IIntFeature::GetMax").m_dMax); }
    int64_t GetInc() override { return ToInteger(range("IIntFeature::GetInc").m_dInc); }

  private:
    OrvaneEmu::FeatureDescription range(const std::string& strFunction) const {
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        return m_objTarget.describe(strFunction, m_strName, OrvaneEmu::E_FeatureType::INTEGER);
    }

    FeatureTarget m_objTarget;
    std::string m_strName;
};

class FloatFeature : public IFloatFeature {
  public:
    FloatFeature(FeatureTarget target, std::string strName)
        : m_objTarget(std::move(target)), m_strName(std::move(strName)) {}

    double GetValue() override {
        const std::string strFunction = "IFloatFeature::GetValue";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        double dValue = 0.0;
        CheckBench(OrvaneEmu::GetFloatValue(m_objTarget.session(), m_strName, &dValue), strFunction,
                   m_strName);
        return dValue;
    }

    void SetValue(double dValue) override {
        const std::string strFunction = "IFloatFeature::SetValue";
        const std::string strArgs = m_strName + "=" + FormatDouble(dValue);
        EnterCall(strFunction, strArgs);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        CheckNumber(OrvaneEmu::SetFloatValue(m_objTarget.session(), m_strName, dValue), strFunction, strArgs);
    }

    double GetMin() override { return range("IFloatFeature::GetMin").m_dMin; }
    double GetMax() override { return range("IFloatFeature::GetMax").m_dMax; }
    bool HasInc() override { return range("IFloatFeature::HasInc").m_dInc > 0.0; }

    double GetInc() override {
        const std::string strFunction = "IFloatFeature::GetInc";
        const OrvaneEmu::FeatureDescription description = range(strFunction);
        if (description.m_dInc <= 0.0) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction, m_strName + " has no increment");
        }
        return description.m_dInc;
    }

  private:
    OrvaneEmu::FeatureDescription range(const std::string& strFunction) const {
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        return m_objTarget.describe(strFunction, m_strName, OrvaneEmu::E_FeatureType::FLOAT);
    }

    FeatureTarget m_objTarget;
    std::string m_strName;
};

class EnumFeature : public IEnumFeature {
  public:
    EnumFeature(FeatureTarget target, std::string strName)
        : m_objTarget(std::move(target)), m_strName(std::move(strName)) {}

    GxIAPICPP::gxstring GetValue() override {
        const std::string strFunction = "IEnumFeature::GetValue";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        std::string strSymbol;
        CheckBench(
            OrvaneEmu::GetEnumSymbol(m_objTarget.session(), m_strName, &strSymbol, m_objTarget.isStream()),
            strFunction, m_strName);
        return GxIAPICPP::gxstring(strSymbol);
    }

    void SetValue(const GxIAPICPP::gxstring& strValue) override {
        const std::string strFunction = "IEnumFeature::SetValue";
        const std::string strArgs = m_strName + "=" + strValue.c_str();
        EnterCall(strFunction, strArgs);
        m_objTarget.checkOpen(strFunction);
        CheckBench(OrvaneEmu::SetEnumSymbol(m_objTarget.session(), m_strName, strValue.c_str(),
                                            m_objTarget.isStream()),
                   strFunction, strArgs);
    }

    GxIAPICPP::gxstring_vector GetEnumEntryList() override {
        const std::string strFunction = "IEnumFeature::GetEnumEntryList";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        GxIAPICPP::gxstring_vector vecEntries;
        for (const OrvaneEmu::FeatureEntry& entry :
             m_objTarget.describe(strFunction, m_strName, OrvaneEmu::E_FeatureType::ENUMERATION)
                 .m_vecEntries) {
            vecEntries.push_back(entry.m_strSymbol);
        }
        return vecEntries;
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class BoolFeature : public IBoolFeature {
  public:
    BoolFeature(FeatureTarget target, std::string strName)
        : m_objTarget(std::move(target)), m_strName(std::move(strName)) {}

    bool GetValue() override {
        const std::string strFunction = "IBoolFeature::GetValue";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        bool bValue = false;
        CheckBench(OrvaneEmu::GetBoolValue(m_objTarget.session(), m_strName, &bValue), strFunction,
                   m_strName);
        return bValue;
    }

    void SetValue(bool bValue) override {
        const std::string strFunction = "IBoolFeature::SetValue";
        const std::string strArgs = m_strName + "=" + (bValue ? "true" : "false");
        EnterCall(strFunction, strArgs);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        CheckBench(OrvaneEmu::SetBoolValue(m_objTarget.session(), m_strName, bValue), strFunction, strArgs);
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class CommandFeature : public ICommandFeature {
  public:
    CommandFeature(FeatureTarget target, std::string strName)
        : m_objTarget(std::move(target)), m_strName(std::move(strName)) {}

    void Execute() override {
        const std::string strFunction = "ICommandFeature::Execute";
        EnterCall(strFunction, m_strName);
        m_objTarget.checkOpen(strFunction);
        m_objTarget.checkDeviceOnly(strFunction, m_strName);
        CheckBench(OrvaneEmu::ExecuteCommand(m_objTarget.session(), m_strName), strFunction, m_strName);
    }

  private:
    FeatureTarget m_objTarget;
    std::string m_strName;
};

class FeatureControl : public IGXFeatureControl {
  public:
    explicit FeatureControl(FeatureTarget target) : m_objTarget(std::move(target)) {}

    bool IsImplemented(const GxIAPICPP::gxstring& strName) override {
        const std::string strFunction = "IGXFeatureControl::IsImplemented";
        EnterCall(strFunction, strName.c_str());
        m_objTarget.checkOpen(strFunction);
        return OrvaneEmu::IsImplemented(m_objTarget.session(), strName.c_str(), m_objTarget.isStream());
    }

    bool IsReadable(const GxIAPICPP::gxstring& strName) override {
        OrvaneEmu::FeatureDescription description;
        return access("IGXFeatureControl::IsReadable", strName, &description) && description.m_bReadable;
    }

    bool IsWritable(const GxIAPICPP::gxstring& strName) override {
        OrvaneEmu::FeatureDescription description;
        return access("IGXFeatureControl::IsWritable", strName, &description) && description.m_bWritable;
    }

    GX_FEATURE_TYPE GetFeatureType(const GxIAPICPP::gxstring& strName) override {
        const std::string strFunction = "IGXFeatureControl::GetFeatureType";
        enter(strFunction, strName);
        return ToFeatureType(m_objTarget.describe(strFunction, strName.c_str()).m_eType);
    }

    void GetFeatureNameList(GxIAPICPP::gxstring_vector& vecFeatureNameList) override {
        const std::string strFunction = "IGXFeatureControl::GetFeatureNameList";
        EnterCall(strFunction);
        m_objTarget.checkOpen(strFunction);
        std::vector<std::string> vecNames;
        if (m_objTarget.isStream()) {
            for (const char* pszName : STREAM_FEATURES) {
                if (OrvaneEmu::IsImplemented(m_objTarget.session(), pszName, true)) {
                    vecNames.emplace_back(pszName);
                }
            }
        } else {
            std::vector<OrvaneEmu::FeatureDescription> vecFeatures;
            CheckBench(OrvaneEmu::ListFeatures(m_objTarget.session(), &vecFeatures), strFunction);
            for (const OrvaneEmu::FeatureDescription& feature : vecFeatures) {
                vecNames.push_back(feature.m_strName);
            }
        }
        vecFeatureNameList.clear();
        for (const std::string& strName : vecNames) {
            vecFeatureNameList.push_back(strName);
        }
    }

    CIntFeaturePointer GetIntFeature(const GxIAPICPP::gxstring& strName) override {
        enter("IGXFeatureControl::GetIntFeature", strName);
        return CIntFeaturePointer(new IntFeature(m_objTarget, strName.c_str()));
    }

    CFloatFeaturePointer GetFloatFeature(const GxIAPICPP::gxstring& strName) override {
        enter("IGXFeatureControl::GetFloatFeature", strName);
        return CFloatFeaturePointer(new FloatFeature(m_objTarget, strName.c_str()));
    }

    CEnumFeaturePointer GetEnumFeature(const GxIAPICPP::gxstring& strName) override {
        enter("IGXFeatureControl::GetEnumFeature", strName);
        return CEnumFeaturePointer(new EnumFeature(m_objTarget, strName.c_str()));
    }

    CBoolFeaturePointer GetBoolFeature(const GxIAPICPP::gxstring& strName) override {
        enter("IGXFeatureControl::GetBoolFeature", strName);
        return CBoolFeaturePointer(new BoolFeature(m_objTarget, strName.c_str()));
    }

    CCommandFeaturePointer GetCommandFeature(const GxIAPICPP::gxstring& strName) override {
        enter("IGXFeatureControl::GetCommandFeature", strName);
        return CCommandFeaturePointer(new CommandFeature(m_objTarget, strName.c_str()));
    }

  private:
    void enter(const std::string& strFunction, const GxIAPICPP::gxstring& strName) const {
        EnterCall(strFunction, strName.c_str());
        m_objTarget.checkOpen(strFunction);
    }

    // Describes the feature; false for one that is not implemented, which is neither readable nor writable.
    bool access(const std::string& strFunction, const GxIAPICPP::gxstring& strName,
                OrvaneEmu::FeatureDescription* description) const {
        enter(strFunction, strName);
        const E_Status eStatus = OrvaneEmu::DescribeFeature(m_objTarget.session(), strName.c_str(),
                                                            description, m_objTarget.isStream());
        if (eStatus == E_Status::NOT_IMPLEMENTED) {
            return false;
        }
        CheckBench(eStatus, strFunction, strName.c_str());
        return true;
    }

    FeatureTarget m_objTarget;
};

class Stream : public IGXStream {
  public:
    explicit Stream(std::shared_ptr<StreamState> pState) : m_pState(std::move(pState)) {}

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
        const std::string strFunction = "IGXStream::StartGrab";
        EnterCall(strFunction);
        CheckStreamOpen(*m_pState, strFunction);
        // Starting a stream that already grabs, or stopping one that does not, changes nothing.
        if (m_pState->m_bGrabbing) {
            return;
        }
        CheckBench(OrvaneEmu::StartStream(session()), strFunction);
        m_pState->m_bGrabbing = true;
    }

    void StopGrab() override {
        const std::string strFunction = "IGXStream::StopGrab";
        EnterCall(strFunction);
        CheckStreamOpen(*m_pState, strFunction);
        if (!m_pState->m_bGrabbing) {
            return;
        }
        m_pState->m_bGrabbing = false;
        CheckBench(OrvaneEmu::StopStream(session()), strFunction);
    }

    void Close() override {
        const std::string strFunction = "IGXStream::Close";
        EnterCall(strFunction);
        CheckStreamOpen(*m_pState, strFunction);
        if (WaitInside(m_pState->m_nWaiting, strFunction)) {
            Raise(GX_STATUS_INVALID_CALL, strFunction, "another thread waits in GetImage");
        }
        release();
    }

    CGXFeatureControlPointer GetFeatureControl() override {
        const std::string strFunction = "IGXStream::GetFeatureControl";
        EnterCall(strFunction);
        CheckStreamOpen(*m_pState, strFunction);
        return CGXFeatureControlPointer(new FeatureControl(FeatureTarget(m_pState->m_pDevice, m_pState)));
    }

    uint32_t GetOptimalPacketSize() override {
        const std::string strFunction = "IGXStream::GetOptimalPacketSize";
        EnterCall(strFunction);
        CheckStreamOpen(*m_pState, strFunction);
        OrvaneEmu::DeviceConfig config;
        CheckBench(OrvaneEmu::DescribeDevice(session(), &config), strFunction);
        if (config.m_eTransport != OrvaneEmu::E_Transport::GIGE) {
            Raise(GX_STATUS_NOT_IMPLEMENTED, strFunction, "only GigE devices have a packet size");
        }
        if (config.m_nOptimalPacketSize <= 0 ||
            config.m_nOptimalPacketSize > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            Raise(GX_STATUS_ERROR, strFunction, "the device could not tell its packet size");
        }
        return static_cast<uint32_t>(config.m_nOptimalPacketSize);
    }

    CImageDataPointer GetImage(uint32_t nTimeout) override {
        const std::string strFunction = "IGXStream::GetImage";
        // A wait that a thread continues at once after its time-out journals as one wait.
        const int64_t nCode = OrvaneEmu::EnterWait(strFunction, m_pState.get(), nTimeout);
        if (nCode != GX_STATUS_SUCCESS) {
            Raise(static_cast<int>(nCode), strFunction, "injected fault");
        }
        CheckStreamOpen(*m_pState, strFunction);
        if (!m_pState->m_bGrabbing) {
            Raise(GX_STATUS_INVALID_CALL, strFunction, "the stream is not grabbing");
        }
        OrvaneEmu::LentFrame frame;
        OrvaneEmu::E_Status eStatus = OrvaneEmu::E_Status::OK;
        {
            const Waiting waiting(*m_pState);
            eStatus = OrvaneEmu::GetFrame(session(), nTimeout, &frame);
        }
        OrvaneEmu::EndWait(eStatus == OrvaneEmu::E_Status::TIMEOUT);
        if (eStatus != OrvaneEmu::E_Status::OK) {
            Raise(ToStatus(eStatus), strFunction, "time-out " + std::to_string(nTimeout) + " ms");
        }
        return MakeImage(frame, m_pState->m_pCache);
    }

  private:
    OrvaneEmu::SessionId session() const { return m_pState->m_pDevice->m_nSession; }

    // Stops grabbing and frees the stream index; quiet, as destructors use it too.
    void release() {
        DeviceState& device = *m_pState->m_pDevice;
        if (m_pState->m_bGrabbing && device.m_bOpen) {
            OrvaneEmu::StopStream(device.m_nSession);
        }
        m_pState->m_bGrabbing = false;
        m_pState->m_bOpen = false;
        std::lock_guard<std::mutex> lock(device.m_mutexStreams);
        device.m_vecStreamOpen[m_pState->m_nIndex] = false;
    }

    std::shared_ptr<StreamState> m_pState;
};

class Device : public IGXDevice {
  public:
    Device(OrvaneEmu::SessionId nSession, const CGXDeviceInfo& info, uint32_t nStreamCount)
        : m_pState(std::make_shared<DeviceState>()), m_objInfo(info) {
        m_pState->m_nSession = nSession;
        m_pState->m_vecStreamOpen.assign(nStreamCount, false);
    }

    ~Device() override {
        WaitInside(m_pState->m_nWaiting, "IGXDevice::~IGXDevice");
        if (m_pState->m_bOpen) {
            OrvaneEmu::RecordCall("IGXDevice::~IGXDevice", STILL_OPEN);
            release();
        }
    }

    const CGXDeviceInfo& GetDeviceInfo() override {
        const std::string strFunction = "IGXDevice::GetDeviceInfo";
        EnterCall(strFunction);
        CheckDeviceOpen(*m_pState, strFunction);
        return m_objInfo;
    }

    uint32_t GetStreamCount() override {
        const std::string strFunction = "IGXDevice::GetStreamCount";
        EnterCall(strFunction);
        CheckDeviceOpen(*m_pState, strFunction);
        return static_cast<uint32_t>(m_pState->m_vecStreamOpen.size());
    }

    CGXStreamPointer OpenStream(uint32_t nStreamID) override {
        const std::string strFunction = "IGXDevice::OpenStream";
        EnterCall(strFunction, std::to_string(nStreamID));
        CheckDeviceOpen(*m_pState, strFunction);
        if (nStreamID >= m_pState->m_vecStreamOpen.size()) {
            Raise(GX_STATUS_INVALID_PARAMETER, strFunction,
                  "stream " + std::to_string(nStreamID) + " of " +
                      std::to_string(m_pState->m_vecStreamOpen.size()));
        }
        auto pStream = std::make_shared<StreamState>();
        pStream->m_pDevice = m_pState;
        pStream->m_nIndex = nStreamID;
        std::unique_lock<std::mutex> lock(m_pState->m_mutexStreams);
        if (m_pState->m_vecStreamOpen[nStreamID]) {
            lock.unlock();
            Raise(GX_STATUS_INVALID_ACCESS, strFunction,
                  "stream " + std::to_string(nStreamID) + " is already open");
        }
        m_pState->m_vecStreamOpen[nStreamID] = true;
        lock.unlock();
        return CGXStreamPointer(new Stream(pStream));
    }

    CGXFeatureControlPointer GetRemoteFeatureControl() override {
        const std::string strFunction = "IGXDevice::GetRemoteFeatureControl";
        EnterCall(strFunction);
        CheckDeviceOpen(*m_pState, strFunction);
        return CGXFeatureControlPointer(new FeatureControl(FeatureTarget(m_pState, nullptr)));
    }

    void Close() override {
        const std::string strFunction = "IGXDevice::Close";
        EnterCall(strFunction);
        CheckDeviceOpen(*m_pState, strFunction);
        if (WaitInside(m_pState->m_nWaiting, strFunction)) {
            Raise(GX_STATUS_INVALID_CALL, strFunction, "another thread waits in GetImage of a stream");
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

GX_DEVICE_CLASS_LIST ToDeviceClass(OrvaneEmu::E_Transport eTransport) {
    return eTransport == OrvaneEmu::E_Transport::GIGE ? GX_DEVICE_CLASS_GEV : GX_DEVICE_CLASS_U3V;
}

}  // namespace

void Raise(int nCode, const std::string& strFunction, const std::string& strDetail) {
    std::string strMessage =
        strFunction + " failed: " + StatusName(nCode) + " (" + std::to_string(nCode) + ")";
    if (!strDetail.empty()) {
        strMessage += ", " + strDetail;
    }
    throw CGalaxyException(nCode, strMessage);
}

void EnterCall(const std::string& strFunction, const std::string& strArgs) {
    const int64_t nCode = OrvaneEmu::EnterCall(strFunction, strArgs);
    if (nCode != GX_STATUS_SUCCESS) {
        Raise(static_cast<int>(nCode), strFunction, "injected fault");
    }
}

bool EnterConversion(const std::string& strFunction, const std::string& strArgs) {
    return OrvaneEmu::EnterCall(strFunction, strArgs) == GX_STATUS_SUCCESS;
}

void CheckBench(OrvaneEmu::E_Status eStatus, const std::string& strFunction, const std::string& strDetail) {
    if (eStatus != OrvaneEmu::E_Status::OK) {
        Raise(ToStatus(eStatus), strFunction, strDetail);
    }
}

}  // namespace GxStandIn

CGalaxyException::CGalaxyException(int nErrorCode, const std::string& strMessage)
    : std::runtime_error(strMessage), m_nErrorCode(nErrorCode) {}

CGalaxyException::~CGalaxyException() = default;

int CGalaxyException::GetErrorCode() const noexcept { return m_nErrorCode; }

CGXDeviceInfo::CGXDeviceInfo(const GxIAPICPP::gxstring& strSN, GX_DEVICE_CLASS_LIST eDeviceClass)
    : m_strSN(strSN), m_eDeviceClass(eDeviceClass) {}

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
    static IGXFactory factory;
    return factory;
}

void IGXFactory::Init() { GxStandIn::EnterCall("IGXFactory::Init"); }

void IGXFactory::UpdateDeviceList(uint32_t nTimeout, GxIAPICPP::gxdeviceinfo_vector& vecDeviceInfo) {
    GxStandIn::EnterCall("IGXFactory::UpdateDeviceList", std::to_string(nTimeout));
    vecDeviceInfo.clear();
    for (const OrvaneEmu::ListedDevice& device : OrvaneEmu::ListDevices(OrvaneEmu::E_Sdk::GALAXY)) {
        vecDeviceInfo.push_back(
            CGXDeviceInfo(device.m_strSerial, GxStandIn::ToDeviceClass(device.m_eTransport)));
    }
}

CGXDevicePointer IGXFactory::OpenDeviceBySN(const GxIAPICPP::gxstring& strSN, GX_ACCESS_MODE emAccessMode) {
    const std::string strFunction = "IGXFactory::OpenDeviceBySN";
    GxStandIn::EnterCall(strFunction, strSN.c_str());
    if (emAccessMode != GX_ACCESS_EXCLUSIVE) {
        GxStandIn::Raise(GX_STATUS_INVALID_PARAMETER, strFunction, "only exclusive access is supported");
    }
    OrvaneEmu::SessionId nSession = 0;
    GxStandIn::CheckBench(OrvaneEmu::OpenDevice(OrvaneEmu::E_Sdk::GALAXY, strSN.c_str(), &nSession),
                          strFunction, strSN.c_str());
    OrvaneEmu::DeviceConfig config;
    const OrvaneEmu::E_Status eDescribed = OrvaneEmu::DescribeDevice(nSession, &config);
    if (eDescribed != OrvaneEmu::E_Status::OK) {
        OrvaneEmu::CloseDevice(nSession);
        GxStandIn::CheckBench(eDescribed, strFunction, strSN.c_str());
    }
    return CGXDevicePointer(
        new GxStandIn::Device(nSession, CGXDeviceInfo(strSN, GxStandIn::ToDeviceClass(config.m_eTransport)),
                              config.m_nStreamCount));
}
