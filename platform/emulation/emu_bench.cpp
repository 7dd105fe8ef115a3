#include "emu_bench.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "emu_device.h"
#include "emu_pattern.h"

// One process-wide bench behind one mutex. Waiting fetches sleep on one condition variable that every change
// able to release them (a frame, a returned buffer, a stop, an unplug, a reset) notifies.
//
// Frame flow of a device: the camera makes a frame when triggered (or on each free-run tick) while it
// acquires; the frame number counts every frame made since the device was opened, so a host sees gaps where
// frames were dropped. The host side keeps a made frame in the queue only while the stream is started, a
// pool buffer is free (fewer than bufferPool lent) and the queue has room as the stream's buffer handling
// mode allows. A queued frame takes its pool buffer when it is fetched, so a fetch with frames queued but
// every buffer lent waits for a returned buffer and else times out.
//
// Free run is computed lazily: whenever the bench looks at a device it makes the frames whose ticks have
// passed, and a waiting fetch sleeps until the next tick at most. AcquisitionMode is kept as a value only:
// every mode acquires until stopped.

namespace OrvaneEmu {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kTriggerOff = 0;
constexpr int64_t kTriggerOn = 1;
constexpr int64_t kSourceLine0 = 0;
constexpr int64_t kSourceLine1 = 1;
constexpr int64_t kSourceLine2 = 2;
constexpr int64_t kSourceLine3 = 3;
constexpr int64_t kSourceSoftware = 7;
constexpr int64_t kModeSingleFrame = 0;
constexpr int64_t kModeMultiFrame = 1;
constexpr int64_t kModeContinuous = 2;
constexpr int64_t kHandlingOldestFirst = 0;
constexpr int64_t kHandlingOldestFirstOverwrite = 1;
constexpr int64_t kHandlingNewestOnly = 2;
constexpr int64_t kFilterNone = 0;
constexpr int64_t kFilterRG = 1;
constexpr int64_t kFilterGB = 2;
constexpr int64_t kFilterGR = 3;
constexpr int64_t kFilterBG = 4;

constexpr int64_t kPowerUpPacketSize = 1500;  // a GigE camera's packet size before the host tunes it
constexpr int64_t kMinPacketSize = 576;       // smallest packet GigE Vision allows
constexpr int64_t kMaxPacketSize = 16384;     // beyond any jumbo frame
constexpr double kMinExposure = 1.0;          // microseconds
constexpr double kMaxExposure = 10'000'000.0;
constexpr double kMinTimeScale = 0.0;
constexpr double kMaxTimeScale = 1e6;        // a 1000 ms wait lasts at most about 11 days, within the clock
constexpr auto kMinFrameInterval = std::chrono::microseconds(1);  // keeps a tiny time scale from spinning
constexpr size_t kJournalLimit = size_t{1} << 20;  // newest calls kept, so a long-running host stays bounded

// Feature names as views: comparing one with a std::string checks the length first and never calls strlen,
// which matters as every trigger and frame compares a name against several of them.
constexpr std::string_view kTriggerModeName = "TriggerMode";
constexpr std::string_view kTriggerSourceName = "TriggerSource";
constexpr std::string_view kPixelFormatName = "PixelFormat";
constexpr std::string_view kAcquisitionModeName = "AcquisitionMode";
constexpr std::string_view kColorFilterName = "PixelColorFilter";
constexpr std::string_view kExposureName = "ExposureTime";
constexpr std::string_view kPacketSizeName = "GevSCPSPacketSize";
constexpr std::string_view kHandlingName = "StreamBufferHandlingMode";
constexpr std::string_view kStartCommand = "AcquisitionStart";
constexpr std::string_view kStopCommand = "AcquisitionStop";
constexpr std::string_view kSoftwareTriggerCommand = "TriggerSoftware";

struct EnumEntry {
    std::string m_strSymbol;
    int64_t m_nValue;
};
using EnumEntries = std::vector<EnumEntry>;

const EnumEntries kTriggerModes = {{"Off", kTriggerOff}, {"On", kTriggerOn}};
const EnumEntries kTriggerSources = {{"Line0", kSourceLine0},
                                     {"Line1", kSourceLine1},
                                     {"Line2", kSourceLine2},
                                     {"Line3", kSourceLine3},
                                     {"Software", kSourceSoftware}};
// Line1 is the camera's output line: it can be chosen as a source but no pulse ever arrives on it.
const EnumEntries kFiredLines = {{"Line0", kSourceLine0}, {"Line2", kSourceLine2}, {"Line3", kSourceLine3}};
const EnumEntries kAcquisitionModes = {
    {"SingleFrame", kModeSingleFrame}, {"MultiFrame", kModeMultiFrame}, {"Continuous", kModeContinuous}};
const EnumEntries kColorFilters = {{"None", kFilterNone},
                                   {"BayerRG", kFilterRG},
                                   {"BayerGB", kFilterGB},
                                   {"BayerGR", kFilterGR},
                                   {"BayerBG", kFilterBG}};
const EnumEntries kHandlingModes = {{"OldestFirst", kHandlingOldestFirst},
                                    {"OldestFirstOverwrite", kHandlingOldestFirstOverwrite},
                                    {"NewestOnly", kHandlingNewestOnly}};

enum class E_Kind { NONE, ENUMERATION, INTEGER, FLOAT, COMMAND };

// The exact bytes a test handed in for one frame.
struct CustomFrame {
    uint32_t m_nFormat = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::vector<uint8_t> m_vecBytes;
};

// A frame as the camera made it: in the format and size in force then, whenever it is fetched.
struct QueuedFrame {
    uint64_t m_nNumber = 0;
    uint32_t m_nFormat = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    std::shared_ptr<const CustomFrame> m_pCustom;  // null: the test pattern
};

// One buffer of a device's pool. It remembers the picture it holds, so lending the same format and size
// again only stamps the frame number.
struct PoolBuffer {
    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nCapacity = 0;
    bool m_bPattern = false;
    uint32_t m_nFormat = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
};

// One camera: its configuration, feature values, acquisition state, frame queue and buffer pool.
struct Device {
    DeviceConfig m_stPowerUp;  // as added
    DeviceConfig m_stCurrent;  // with the current pixel format and exposure time
    bool m_bPlugged = true;
    uint64_t m_nGeneration = 0;  // sessions opened in an older generation find the device gone
    SessionId m_nOwner = 0;
    int64_t m_nTriggerMode = kTriggerOn;
    int64_t m_nTriggerSource = kSourceLine0;
    int64_t m_nAcquisitionMode = kModeContinuous;
    int64_t m_nPacketSize = kPowerUpPacketSize;
    int64_t m_nHandling = kHandlingOldestFirst;
    bool m_bStreaming = false;
    bool m_bAcquiring = false;
    uint64_t m_nFrameCounter = 0;
    Clock::time_point m_tpLastTick;
    std::deque<QueuedFrame> m_dqQueue;
    std::deque<std::shared_ptr<const CustomFrame>> m_dqCustom;
    std::vector<std::unique_ptr<PoolBuffer>> m_vecFreeBuffers;
    size_t m_nLentNow = 0;      // lent from the current pool
    uint64_t m_nPoolEpoch = 0;  // a buffer lent in an older epoch is freed on return, not pooled
};

struct Session {
    std::shared_ptr<Device> m_pDevice;
    uint64_t m_nGeneration = 0;
};

struct LentRecord {
    uint64_t m_nId = 0;
    std::unique_ptr<PoolBuffer> m_pBuffer;
    std::weak_ptr<Device> m_pDevice;
    uint64_t m_nPoolEpoch = 0;
};

// A journal line as kept: the function's name is shared by all its lines, so that recording a call (every
// SDK call of every frame) allocates nothing for it.
struct JournalRecord {
    const std::string* m_pFunction;
    std::string m_strArgs;
};

struct Fault {
    std::string m_strFunction;
    int64_t m_nCode = 0;
    int m_nRemaining = 1;
    std::string m_strArgMatch;
};

bool IsBayer(uint32_t code) {
    const FormatInfo* pInfo = FindFormat(code);
    return pInfo != nullptr && pInfo->m_eMosaic != E_Mosaic::NONE;
}

int64_t FilterOf(const DeviceConfig& config) {
    uint32_t nCode = config.pixelFormat;
    if (!IsBayer(nCode)) {
        for (uint32_t nFormat : config.pixelFormats) {
            if (IsBayer(nFormat)) {
                nCode = nFormat;
                break;
            }
        }
    }
    const FormatInfo* pInfo = FindFormat(nCode);
    switch (pInfo != nullptr ? pInfo->m_eMosaic : E_Mosaic::NONE) {
        case E_Mosaic::RG:
            return kFilterRG;
        case E_Mosaic::GB:
            return kFilterGB;
        case E_Mosaic::GR:
            return kFilterGR;
        case E_Mosaic::BG:
            return kFilterBG;
        case E_Mosaic::NONE:
            break;
    }
    return kFilterNone;
}

const EnumEntry* FindValue(const EnumEntries& entries, int64_t value) {
    for (const EnumEntry& entry : entries) {
        if (entry.m_nValue == value) return &entry;
    }
    return nullptr;
}

const EnumEntry* FindSymbol(const EnumEntries& entries, const std::string& symbol) {
    for (const EnumEntry& entry : entries) {
        if (entry.m_strSymbol == symbol) return &entry;
    }
    return nullptr;
}

std::string FormatDouble(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

bool Contains(const std::string& text, const std::string& part) {
    return part.empty() || text.find(part) != std::string::npos;
}

void PowerUp(Device& device) {
    device.m_stCurrent = device.m_stPowerUp;
    device.m_nTriggerMode = kTriggerOn;
    device.m_nTriggerSource = kSourceLine0;
    device.m_nAcquisitionMode = kModeContinuous;
    device.m_nPacketSize = kPowerUpPacketSize;
    device.m_nHandling =
        device.m_stPowerUp.acceptsOldestFirst ? kHandlingOldestFirst : kHandlingOldestFirstOverwrite;
    device.m_bStreaming = false;
    device.m_bAcquiring = false;
    device.m_nFrameCounter = 0;
    device.m_dqQueue.clear();
    device.m_dqCustom.clear();
}

// The cameras present when no test has configured its own.
std::vector<DeviceConfig> DefaultDevices() {
    constexpr uint32_t kLargeWidth = 2448;
    constexpr uint32_t kLargeHeight = 2048;
    constexpr uint32_t kSmallWidth = 1920;
    constexpr uint32_t kSmallHeight = 1200;
    constexpr int64_t kJumboPacket = 8164;  // what the default GigE cameras find optimal

    DeviceConfig mvsGige;
    mvsGige.sdk = E_Sdk::MVS;
    mvsGige.serial = "MVS-EMU-GIGE-001";
    mvsGige.transport = E_Transport::GIGE;
    mvsGige.width = kLargeWidth;
    mvsGige.height = kLargeHeight;
    mvsGige.pixelFormats = {PIXEL_MONO8};
    mvsGige.pixelFormat = PIXEL_MONO8;
    mvsGige.optimalPacketSize = kJumboPacket;

    DeviceConfig mvsUsb;
    mvsUsb.sdk = E_Sdk::MVS;
    mvsUsb.serial = "MVS-EMU-USB-0002";
    mvsUsb.transport = E_Transport::USB;
    mvsUsb.width = kSmallWidth;
    mvsUsb.height = kSmallHeight;
    mvsUsb.pixelFormats = {PIXEL_RGB8};
    mvsUsb.pixelFormat = PIXEL_RGB8;

    DeviceConfig gxMono;
    gxMono.sdk = E_Sdk::GALAXY;
    gxMono.serial = "GX-EMU-MONO-0001";
    gxMono.transport = E_Transport::GIGE;
    gxMono.width = kLargeWidth;
    gxMono.height = kLargeHeight;
    gxMono.pixelFormats = {PIXEL_MONO8, PIXEL_MONO10, PIXEL_MONO12};
    gxMono.pixelFormat = PIXEL_MONO12;
    gxMono.optimalPacketSize = kJumboPacket;
    gxMono.packetSizeFeature = true;
    gxMono.colorFilter = false;

    DeviceConfig gxColour;
    gxColour.sdk = E_Sdk::GALAXY;
    gxColour.serial = "GX-EMU-COLOR-0002";
    gxColour.transport = E_Transport::USB;
    gxColour.width = kSmallWidth;
    gxColour.height = kSmallHeight;
    gxColour.pixelFormats = {PIXEL_BAYER_RG8, PIXEL_BAYER_RG12};
    gxColour.pixelFormat = PIXEL_BAYER_RG8;
    gxColour.colorFilter = true;

    return {mvsGige, mvsUsb, gxMono, gxColour};
}

class Bench {
  public:
    Bench() { useDefault(); }

    std::mutex m_mutex;
    std::condition_variable m_cvChange;

    void reset() {
        for (const auto& pDevice : m_vecDevices) retire(*pDevice);
        m_vecDevices.clear();
        m_mapSessions.clear();
        m_vecFaults.clear();
        m_dqJournal.clear();
        m_dTimeScale = 1.0;
        m_cvChange.notify_all();
    }

    void useDefault() {
        reset();
        for (const DeviceConfig& config : DefaultDevices()) add(config);
    }

    // A serial added twice names two cameras: both are listed, and calls by serial reach the first.
    void add(const DeviceConfig& config) {
        auto pDevice = std::make_shared<Device>();
        pDevice->m_stPowerUp = config;
        std::vector<uint32_t>& formats = pDevice->m_stPowerUp.pixelFormats;
        if (std::find(formats.begin(), formats.end(), config.pixelFormat) == formats.end()) {
            formats.insert(formats.begin(), config.pixelFormat);
        }
        PowerUp(*pDevice);
        m_vecDevices.push_back(pDevice);
    }

    bool remove(const std::string& serial) {
        for (auto it = m_vecDevices.begin(); it != m_vecDevices.end(); ++it) {
            if ((*it)->m_stPowerUp.serial == serial) {
                retire(**it);
                m_vecDevices.erase(it);
                m_cvChange.notify_all();
                return true;
            }
        }
        return false;
    }

    Device* find(const std::string& serial) const {
        for (const auto& pDevice : m_vecDevices) {
            if (pDevice->m_stPowerUp.serial == serial) return pDevice.get();
        }
        return nullptr;
    }

    std::shared_ptr<Device> sharedOf(const Device* device) const {
        for (const auto& pDevice : m_vecDevices) {
            if (pDevice.get() == device) return pDevice;
        }
        return nullptr;
    }

    Device* findPlugged(const std::string& serial) const {
        Device* pDevice = find(serial);
        return pDevice != nullptr && pDevice->m_bPlugged ? pDevice : nullptr;
    }

    // The device vanishes: its sessions are gone, its acquisition and queue dropped. Lent frames stay lent
    // and are freed when handed back.
    void retire(Device& device) {
        device.m_bPlugged = false;
        ++device.m_nGeneration;
        device.m_nOwner = 0;
        device.m_bStreaming = false;
        device.m_bAcquiring = false;
        device.m_dqQueue.clear();
        device.m_dqCustom.clear();
        newPoolEpoch(device);
        m_cvChange.notify_all();
    }

    static void newPoolEpoch(Device& device) {
        ++device.m_nPoolEpoch;
        device.m_nLentNow = 0;
    }

    E_Status resolve(SessionId session, Device** device) {
        auto it = m_mapSessions.find(session);
        if (it == m_mapSessions.end()) return E_Status::BAD_SESSION;
        if (it->second.m_nGeneration != it->second.m_pDevice->m_nGeneration) return E_Status::GONE;
        *device = it->second.m_pDevice.get();
        return E_Status::OK;
    }

    E_Status open(E_Sdk sdk, const std::string& serial, SessionId* session) {
        Device* pDevice = findPlugged(serial);
        if (pDevice == nullptr || pDevice->m_stPowerUp.sdk != sdk) return E_Status::NOT_FOUND;
        if (pDevice->m_nOwner != 0) return E_Status::BUSY;
        const SessionId nId = m_nNextSession++;
        m_mapSessions[nId] = Session{sharedOf(pDevice), pDevice->m_nGeneration};
        pDevice->m_nOwner = nId;
        pDevice->m_nFrameCounter = 0;
        *session = nId;
        return E_Status::OK;
    }

    E_Status close(SessionId session) {
        auto it = m_mapSessions.find(session);
        if (it == m_mapSessions.end()) return E_Status::BAD_SESSION;
        Device& device = *it->second.m_pDevice;
        if (it->second.m_nGeneration == device.m_nGeneration) {
            changeState(device, [&] {
                device.m_bStreaming = false;
                device.m_bAcquiring = false;
                device.m_dqQueue.clear();
                device.m_nOwner = 0;
            });
            newPoolEpoch(device);
        }
        m_mapSessions.erase(it);
        return E_Status::OK;
    }

    // ---- Free run and frame making ----

    static bool freeRunning(const Device& device) {
        return device.m_bPlugged && device.m_bStreaming && device.m_bAcquiring &&
               device.m_nTriggerMode == kTriggerOff && device.m_stCurrent.frameRate > 0.0;
    }

    Clock::duration frameInterval(const Device& device) const {
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(m_dTimeScale / device.m_stCurrent.frameRate));
        return std::max<Clock::duration>(interval, kMinFrameInterval);
    }

    void catchUp(Device& device, Clock::time_point now) {
        if (!freeRunning(device)) return;
        const Clock::duration interval = frameInterval(device);
        if (now < device.m_tpLastTick + interval) return;
        const auto nTicks = static_cast<uint64_t>((now - device.m_tpLastTick) / interval);
        device.m_tpLastTick += interval * static_cast<Clock::rep>(nTicks);
        make(device, nTicks);
    }

    // Runs a change of acquisition state: frames due under the old state are made first, and free run
    // starts counting from the moment it begins.
    template <typename Change>
    void changeState(Device& device, Change change) {
        const Clock::time_point now = Clock::now();
        catchUp(device, now);
        const bool bWasRunning = freeRunning(device);
        change();
        if (!bWasRunning && freeRunning(device)) device.m_tpLastTick = now;
        m_cvChange.notify_all();
    }

    static size_t queueLimit(const Device& device) {
        const size_t nCapacity = device.m_stCurrent.queueCapacity;
        return device.m_nHandling == kHandlingNewestOnly ? std::min<size_t>(nCapacity, 1) : nCapacity;
    }

    static bool keepsFrame(const Device& device) {
        const size_t nLimit = queueLimit(device);
        return device.m_bStreaming && device.m_nLentNow < device.m_stCurrent.bufferPool && nLimit > 0 &&
               (device.m_dqQueue.size() < nLimit || device.m_nHandling != kHandlingOldestFirst);
    }

    static void drop(Device& device, uint64_t count) {
        device.m_nFrameCounter += count;
        const uint64_t nCustom = std::min<uint64_t>(count, device.m_dqCustom.size());
        device.m_dqCustom.erase(device.m_dqCustom.begin(),
                                device.m_dqCustom.begin() + static_cast<ptrdiff_t>(nCustom));
    }

    // The camera makes count frames; the host keeps those it has room for.
    void make(Device& device, uint64_t count) {
        const size_t nLimit = queueLimit(device);
        if (device.m_nHandling != kHandlingOldestFirst && count > nLimit) {
            drop(device, count - nLimit);  // overwritten before anyone could fetch them
            count = nLimit;
        }
        while (count > 0 && keepsFrame(device)) {
            QueuedFrame frame;
            frame.m_nNumber = ++device.m_nFrameCounter;
            frame.m_nFormat = device.m_stCurrent.pixelFormat;
            frame.m_nWidth = device.m_stCurrent.width;
            frame.m_nHeight = device.m_stCurrent.height;
            if (!device.m_dqCustom.empty()) {
                frame.m_pCustom = device.m_dqCustom.front();
                device.m_dqCustom.pop_front();
                frame.m_nFormat = frame.m_pCustom->m_nFormat;
                frame.m_nWidth = frame.m_pCustom->m_nWidth;
                frame.m_nHeight = frame.m_pCustom->m_nHeight;
            }
            if (device.m_dqQueue.size() >= nLimit) device.m_dqQueue.pop_front();
            device.m_dqQueue.push_back(std::move(frame));
            --count;
        }
        drop(device, count);
        m_cvChange.notify_all();
    }

    void trigger(Device& device, int64_t source) {
        if (freeRunning(device)) catchUp(device, Clock::now());  // only free run needs the time
        if (device.m_bAcquiring && device.m_nTriggerMode == kTriggerOn && device.m_nTriggerSource == source) {
            make(device, 1);
        }
    }

    // ---- Lending ----

    PoolBuffer* takeBuffer(Device& device, size_t bytes, std::unique_ptr<PoolBuffer>* taken, uint32_t format,
                           uint32_t width, uint32_t height, bool bPattern) {
        auto& buffers = device.m_vecFreeBuffers;
        auto it = buffers.end();
        if (bPattern) {
            it = std::find_if(buffers.begin(), buffers.end(), [&](const std::unique_ptr<PoolBuffer>& p) {
                return p->m_bPattern && p->m_nFormat == format && p->m_nWidth == width &&
                       p->m_nHeight == height;
            });
        }
        if (it == buffers.end()) {
            it = std::find_if(buffers.begin(), buffers.end(),
                              [&](const std::unique_ptr<PoolBuffer>& p) { return p->m_nCapacity >= bytes; });
        }
        if (it == buffers.end() && buffers.size() + device.m_nLentNow >= device.m_stCurrent.bufferPool &&
            !buffers.empty()) {
            it = buffers.begin();  // the pool is complete: grow one of its buffers
        }
        if (it != buffers.end()) {
            *taken = std::move(*it);
            buffers.erase(it);
        } else {
            *taken = std::make_unique<PoolBuffer>();
        }
        PoolBuffer& buffer = **taken;
        if (buffer.m_nCapacity < bytes || !buffer.m_pData) {
            buffer.m_pData.reset(
                new uint8_t[bytes]);  // not zero-filled: every byte is written before lending
            buffer.m_nCapacity = bytes;
            buffer.m_bPattern = false;
        }
        return &buffer;
    }

    bool tryLend(Device& device, LentFrame* frame) {
        if (device.m_dqQueue.empty() || device.m_nLentNow >= device.m_stCurrent.bufferPool) return false;
        QueuedFrame queued = std::move(device.m_dqQueue.front());
        device.m_dqQueue.pop_front();

        const CustomFrame* pCustom = queued.m_pCustom.get();
        const uint32_t nFormat = queued.m_nFormat;
        const uint32_t nWidth = queued.m_nWidth;
        const uint32_t nHeight = queued.m_nHeight;
        const size_t nBytes =
            pCustom != nullptr ? pCustom->m_vecBytes.size() : FrameBytes(nFormat, nWidth, nHeight);

        std::unique_ptr<PoolBuffer> pBuffer;
        PoolBuffer* pTaken =
            takeBuffer(device, nBytes, &pBuffer, nFormat, nWidth, nHeight, pCustom == nullptr);
        if (pCustom != nullptr) {
            if (nBytes > 0) std::memcpy(pTaken->m_pData.get(), pCustom->m_vecBytes.data(), nBytes);
            pTaken->m_bPattern = false;
        } else {
            if (!(pTaken->m_bPattern && pTaken->m_nFormat == nFormat && pTaken->m_nWidth == nWidth &&
                  pTaken->m_nHeight == nHeight)) {
                RenderPattern(nFormat, nWidth, nHeight, pTaken->m_pData.get());
                pTaken->m_bPattern = true;
                pTaken->m_nFormat = nFormat;
                pTaken->m_nWidth = nWidth;
                pTaken->m_nHeight = nHeight;
            }
            StampFrameNumber(nFormat, nWidth, nHeight, queued.m_nNumber, pTaken->m_pData.get());
        }

        const uint64_t nId = m_nNextFrameId++;
        frame->id = nId;
        frame->data = pTaken->m_pData.get();
        frame->bytes = nBytes;
        frame->width = nWidth;
        frame->height = nHeight;
        frame->pixelFormat = nFormat;
        frame->frameNumber = queued.m_nNumber;

        m_vecLent.push_back(LentRecord{nId, std::move(pBuffer), sharedOf(&device), device.m_nPoolEpoch});
        ++device.m_nLentNow;
        return true;
    }

    void giveBack(uint64_t frameId) {
        auto it = std::find_if(m_vecLent.begin(), m_vecLent.end(),
                               [frameId](const LentRecord& record) { return record.m_nId == frameId; });
        if (it == m_vecLent.end()) return;
        std::shared_ptr<Device> pDevice = it->m_pDevice.lock();
        if (pDevice && it->m_nPoolEpoch == pDevice->m_nPoolEpoch) {
            --pDevice->m_nLentNow;
            pDevice->m_vecFreeBuffers.push_back(std::move(it->m_pBuffer));
        }
        m_vecLent.erase(it);
        m_cvChange.notify_all();
    }

    E_Status getFrame(std::unique_lock<std::mutex>& lock, SessionId session, uint32_t timeoutMs,
                      LentFrame* frame) {
        Clock::time_point now = Clock::now();
        const Clock::time_point tpDeadline =
            now + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double, std::milli>(timeoutMs * m_dTimeScale));
        for (bool bFirst = true;; bFirst = false) {
            Device* pDevice = nullptr;
            const E_Status eStatus = resolve(session, &pDevice);
            if (eStatus != E_Status::OK) return eStatus;
            if (!pDevice->m_bStreaming) return E_Status::NOT_ACQUIRING;
            if (!bFirst) now = Clock::now();
            catchUp(*pDevice, now);
            if (tryLend(*pDevice, frame)) return E_Status::OK;
            if (now >= tpDeadline) return E_Status::TIMEOUT;
            Clock::time_point tpWake = tpDeadline;
            if (freeRunning(*pDevice))
                tpWake = std::min(tpWake, pDevice->m_tpLastTick + frameInterval(*pDevice));
            m_cvChange.wait_until(lock, tpWake);
        }
    }

    // ---- Features ----

    static E_Kind kindOf(const Device& device, const std::string& feature, bool stream) {
        if (stream) return feature == kHandlingName ? E_Kind::ENUMERATION : E_Kind::NONE;
        if (feature == kTriggerModeName || feature == kTriggerSourceName || feature == kPixelFormatName ||
            feature == kAcquisitionModeName) {
            return E_Kind::ENUMERATION;
        }
        if (feature == kColorFilterName && device.m_stPowerUp.colorFilter) return E_Kind::ENUMERATION;
        if (feature == kExposureName) return E_Kind::FLOAT;
        if (feature == kPacketSizeName && device.m_stPowerUp.transport == E_Transport::GIGE &&
            device.m_stPowerUp.packetSizeFeature) {
            return E_Kind::INTEGER;
        }
        if (feature == kStartCommand || feature == kStopCommand || feature == kSoftwareTriggerCommand) {
            return E_Kind::COMMAND;
        }
        return E_Kind::NONE;
    }

    // The values an enumeration accepts; for PixelColorFilter, the values it can show.
    static EnumEntries entriesOf(const Device& device, const std::string& feature, bool stream) {
        if (stream) {
            EnumEntries entries = kHandlingModes;
            if (!device.m_stPowerUp.acceptsOldestFirst) entries.erase(entries.begin());
            return entries;
        }
        if (feature == kTriggerModeName) return kTriggerModes;
        if (feature == kTriggerSourceName) return kTriggerSources;
        if (feature == kAcquisitionModeName) return kAcquisitionModes;
        if (feature == kColorFilterName) return kColorFilters;
        EnumEntries entries;
        for (uint32_t nCode : device.m_stPowerUp.pixelFormats) entries.push_back({FormatName(nCode), nCode});
        return entries;
    }

    static int64_t enumValue(const Device& device, const std::string& feature, bool stream) {
        if (stream) return device.m_nHandling;
        if (feature == kTriggerModeName) return device.m_nTriggerMode;
        if (feature == kTriggerSourceName) return device.m_nTriggerSource;
        if (feature == kAcquisitionModeName) return device.m_nAcquisitionMode;
        if (feature == kColorFilterName) return FilterOf(device.m_stCurrent);
        return device.m_stCurrent.pixelFormat;
    }

    E_Status setEnum(Device& device, const std::string& feature, int64_t value, bool stream) {
        if (kindOf(device, feature, stream) != E_Kind::ENUMERATION) return E_Status::NOT_IMPLEMENTED;
        if (!stream && feature == kColorFilterName) return E_Status::BAD_VALUE;  // read-only
        const EnumEntries entries = entriesOf(device, feature, stream);
        if (FindValue(entries, value) == nullptr) return E_Status::BAD_VALUE;
        if (stream) {
            device.m_nHandling = value;
        } else if (feature == kPixelFormatName) {
            if (device.m_bAcquiring)
                return E_Status::BAD_VALUE;  // the payload size is locked while acquiring
            device.m_stCurrent.pixelFormat = static_cast<uint32_t>(value);
        } else if (feature == kAcquisitionModeName) {
            device.m_nAcquisitionMode = value;
        } else {
            changeState(device, [&] {
                (feature == kTriggerModeName ? device.m_nTriggerMode : device.m_nTriggerSource) = value;
            });
        }
        return E_Status::OK;
    }

    std::string featureText(const Device& device, const std::string& feature) const {
        for (bool bStream : {false, true}) {
            switch (kindOf(device, feature, bStream)) {
                case E_Kind::ENUMERATION: {
                    const EnumEntries entries =
                        bStream ? kHandlingModes : entriesOf(device, feature, bStream);
                    const EnumEntry* pEntry = FindValue(entries, enumValue(device, feature, bStream));
                    return pEntry != nullptr ? pEntry->m_strSymbol : std::string();
                }
                case E_Kind::INTEGER:
                    return std::to_string(device.m_nPacketSize);
                case E_Kind::FLOAT:
                    return FormatDouble(device.m_stCurrent.exposureTime);
                case E_Kind::COMMAND:
                case E_Kind::NONE:
                    break;
            }
        }
        return std::string();
    }

    E_Status execute(Device& device, const std::string& feature) {
        if (kindOf(device, feature, false) != E_Kind::COMMAND) return E_Status::NOT_IMPLEMENTED;
        if (feature == kSoftwareTriggerCommand) {
            trigger(device, kSourceSoftware);  // lost, as on a camera, unless acquiring on a software trigger
        } else {
            const bool bStart = feature == kStartCommand;
            changeState(device, [&] { device.m_bAcquiring = bStart; });
        }
        return E_Status::OK;
    }

    // ---- Journal and faults ----

    int64_t enterCall(const std::string& function, const std::string& args) {
        auto itName = m_setFunctionNames.find(function);
        if (itName == m_setFunctionNames.end()) itName = m_setFunctionNames.insert(function).first;
        m_dqJournal.push_back(JournalRecord{&*itName, args});
        if (m_dqJournal.size() > kJournalLimit) m_dqJournal.pop_front();
        // Every pending fault of the function that matches counts this call; of those that come due at
        // once, the one set first gives the code.
        int64_t nCode = 0;
        bool bDue = false;
        for (auto it = m_vecFaults.begin(); it != m_vecFaults.end();) {
            if (it->m_strFunction == function && Contains(args, it->m_strArgMatch) &&
                --it->m_nRemaining <= 0) {
                if (!bDue) nCode = it->m_nCode;
                bDue = true;
                it = m_vecFaults.erase(it);
            } else {
                ++it;
            }
        }
        return nCode;
    }

    std::vector<std::shared_ptr<Device>> m_vecDevices;  // in enumeration order
    std::unordered_map<SessionId, Session> m_mapSessions;
    std::vector<LentRecord> m_vecLent;  // a handful at a time: a vector allocates nothing per frame
    std::vector<Fault> m_vecFaults;
    std::unordered_set<std::string> m_setFunctionNames;  // the functions journalled so far; never shrinks
    std::deque<JournalRecord> m_dqJournal;               // points into m_setFunctionNames
    double m_dTimeScale = 1.0;
    SessionId m_nNextSession = 1;
    uint64_t m_nNextFrameId = 1;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Runs op on the session's device under the bench's lock.
template <typename Op>
E_Status WithSession(SessionId session, Op op) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    Device* pDevice = nullptr;
    const E_Status eStatus = bench.resolve(session, &pDevice);
    return eStatus == E_Status::OK ? op(bench, *pDevice) : eStatus;
}

}  // namespace

// ---- Control header ----

void ResetBench() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.reset();
}

void UseDefaultBench() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.useDefault();
}

void AddDevice(const DeviceConfig& config) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.add(config);
}

bool RemoveDevice(const std::string& serial) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return bench.remove(serial);
}

bool Unplug(const std::string& serial) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    Device* pDevice = bench.findPlugged(serial);
    if (pDevice == nullptr) return false;
    bench.retire(*pDevice);
    return true;
}

bool Plug(const std::string& serial) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    Device* pDevice = bench.find(serial);
    if (pDevice == nullptr || pDevice->m_bPlugged) return false;
    PowerUp(*pDevice);
    pDevice->m_bPlugged = true;
    return true;
}

bool FireLine(const std::string& serial, const std::string& line) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    Device* pDevice = bench.findPlugged(serial);
    const EnumEntry* pLine = FindSymbol(kFiredLines, line);
    if (pDevice == nullptr || pLine == nullptr) return false;
    bench.trigger(*pDevice, pLine->m_nValue);
    return true;
}

bool QueueFrameBytes(const std::string& serial, uint32_t pixelFormat, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& bytes) {
    auto pFrame = std::make_shared<CustomFrame>();
    pFrame->m_nFormat = pixelFormat;
    pFrame->m_nWidth = width;
    pFrame->m_nHeight = height;
    pFrame->m_vecBytes = bytes;
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    Device* pDevice = bench.findPlugged(serial);
    if (pDevice == nullptr) return false;
    bench.catchUp(*pDevice, Clock::now());  // ticks already past are not this frame
    pDevice->m_dqCustom.push_back(std::move(pFrame));
    return true;
}

void SetTimeScale(double factor) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    const Clock::time_point now = Clock::now();
    for (const auto& pDevice : bench.m_vecDevices) bench.catchUp(*pDevice, now);
    bench.m_dTimeScale = std::isfinite(factor) ? std::clamp(factor, kMinTimeScale, kMaxTimeScale) : 1.0;
    bench.m_cvChange.notify_all();
}

void FailCall(const std::string& function, int64_t code, int nth, const std::string& argMatch) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.m_vecFaults.push_back(Fault{function, code, std::max(nth, 1), argMatch});
}

void ClearFaults() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.m_vecFaults.clear();
}

std::vector<JournalEntry> Journal() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    std::vector<JournalEntry> entries;
    entries.reserve(bench.m_dqJournal.size());
    for (const JournalRecord& record : bench.m_dqJournal) {
        entries.push_back(JournalEntry{*record.m_pFunction, record.m_strArgs});
    }
    return entries;
}

std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    for (const JournalEntry& entry : Journal()) {
        lines.push_back(entry.args.empty() ? entry.function : entry.function + " " + entry.args);
    }
    return lines;
}

void ClearJournal() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.m_dqJournal.clear();
}

size_t LentBuffers() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return bench.m_vecLent.size();
}

size_t OpenDevices() {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return static_cast<size_t>(std::count_if(bench.m_vecDevices.begin(), bench.m_vecDevices.end(),
                                             [](const auto& pDevice) { return pDevice->m_nOwner != 0; }));
}

bool IsAcquiring(const std::string& serial) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    const Device* pDevice = bench.findPlugged(serial);
    return pDevice != nullptr && pDevice->m_bAcquiring;
}

std::string FeatureValue(const std::string& serial, const std::string& feature) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    const Device* pDevice = bench.find(serial);
    return pDevice != nullptr ? bench.featureText(*pDevice, feature) : std::string();
}

uint32_t ReadFrameNumber(const uint8_t* pixels, int channels) {
    constexpr int kStampBytes = 4;
    constexpr int kBitsPerByte = 8;
    if (pixels == nullptr) return 0;
    const int nStride = std::max(channels, 1);
    uint32_t nNumber = 0;
    for (int i = 0; i < kStampBytes; ++i)
        nNumber |= static_cast<uint32_t>(pixels[i * nStride]) << (kBitsPerByte * i);
    return nNumber;
}

// ---- The stand-ins' side ----

int64_t EnterCall(const std::string& function, const std::string& args) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return bench.enterCall(function, args);
}

std::vector<ListedDevice> ListDevices(E_Sdk sdk) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    std::vector<ListedDevice> devices;
    for (const auto& pDevice : bench.m_vecDevices) {
        if (pDevice->m_bPlugged && pDevice->m_stPowerUp.sdk == sdk) {
            devices.push_back(ListedDevice{pDevice->m_stPowerUp.serial, pDevice->m_stPowerUp.transport});
        }
    }
    return devices;
}

E_Status OpenDevice(E_Sdk sdk, const std::string& serial, SessionId* session) {
    if (session == nullptr) return E_Status::BAD_VALUE;
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return bench.open(sdk, serial, session);
}

E_Status CloseDevice(SessionId session) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    return bench.close(session);
}

E_Status DescribeDevice(SessionId session, DeviceConfig* config) {
    if (config == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](Bench&, Device& device) {
        *config = device.m_stCurrent;
        return E_Status::OK;
    });
}

bool IsImplemented(SessionId session, const std::string& feature, bool stream) {
    const E_Status eStatus = WithSession(session, [&](Bench& bench, Device& device) {
        return bench.kindOf(device, feature, stream) != E_Kind::NONE ? E_Status::OK
                                                                     : E_Status::NOT_IMPLEMENTED;
    });
    return eStatus == E_Status::OK;
}

E_Status SetEnumValue(SessionId session, const std::string& feature, int64_t value, bool stream) {
    return WithSession(
        session, [&](Bench& bench, Device& device) { return bench.setEnum(device, feature, value, stream); });
}

E_Status SetEnumSymbol(SessionId session, const std::string& feature, const std::string& symbol,
                       bool stream) {
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, stream) != E_Kind::ENUMERATION) return E_Status::NOT_IMPLEMENTED;
        const EnumEntries entries = bench.entriesOf(device, feature, stream);
        const EnumEntry* pEntry = FindSymbol(entries, symbol);
        return pEntry != nullptr ? bench.setEnum(device, feature, pEntry->m_nValue, stream)
                                 : E_Status::BAD_VALUE;
    });
}

E_Status GetEnumSymbol(SessionId session, const std::string& feature, std::string* symbol, bool stream) {
    if (symbol == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, stream) != E_Kind::ENUMERATION) return E_Status::NOT_IMPLEMENTED;
        *symbol = bench.featureText(device, feature);
        return E_Status::OK;
    });
}

E_Status SetIntValue(SessionId session, const std::string& feature, int64_t value) {
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, false) != E_Kind::INTEGER) return E_Status::NOT_IMPLEMENTED;
        if (value < kMinPacketSize || value > kMaxPacketSize) return E_Status::BAD_VALUE;
        device.m_nPacketSize = value;
        return E_Status::OK;
    });
}

E_Status GetIntValue(SessionId session, const std::string& feature, int64_t* value) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, false) != E_Kind::INTEGER) return E_Status::NOT_IMPLEMENTED;
        *value = device.m_nPacketSize;
        return E_Status::OK;
    });
}

E_Status SetFloatValue(SessionId session, const std::string& feature, double value) {
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, false) != E_Kind::FLOAT) return E_Status::NOT_IMPLEMENTED;
        if (!(value >= kMinExposure && value <= kMaxExposure)) return E_Status::BAD_VALUE;
        device.m_stCurrent.exposureTime = value;
        return E_Status::OK;
    });
}

E_Status GetFloatValue(SessionId session, const std::string& feature, double* value) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](Bench& bench, Device& device) {
        if (bench.kindOf(device, feature, false) != E_Kind::FLOAT) return E_Status::NOT_IMPLEMENTED;
        *value = device.m_stCurrent.exposureTime;
        return E_Status::OK;
    });
}

E_Status ExecuteCommand(SessionId session, const std::string& feature) {
    return WithSession(session, [&](Bench& bench, Device& device) { return bench.execute(device, feature); });
}

E_Status StartStream(SessionId session) {
    return WithSession(session, [&](Bench& bench, Device& device) {
        bench.changeState(device, [&] { device.m_bStreaming = true; });
        return E_Status::OK;
    });
}

E_Status StopStream(SessionId session) {
    return WithSession(session, [&](Bench& bench, Device& device) {
        bench.changeState(device, [&] {
            device.m_bStreaming = false;
            device.m_dqQueue.clear();
        });
        return E_Status::OK;
    });
}

E_Status GetFrame(SessionId session, uint32_t timeoutMs, LentFrame* frame) {
    if (frame == nullptr) return E_Status::BAD_VALUE;
    Bench& bench = TheBench();
    std::unique_lock<std::mutex> lock(bench.m_mutex);
    return bench.getFrame(lock, session, timeoutMs, frame);
}

void ReturnFrame(uint64_t frameId) {
    Bench& bench = TheBench();
    std::lock_guard<std::mutex> lock(bench.m_mutex);
    bench.giveBack(frameId);
}

}  // namespace OrvaneEmu
