// SPDX-License-Identifier: Apache-2.0
#include "emu_bench.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "emu_device_table.h"
#include "emu_journal.h"

// The control header and the device interface over the bench's units: the device table reaches the
// camera, the camera does the work under its own lock, and the journal library keeps the calls.

namespace OrvaneEmu {

namespace {

constexpr double MIN_TIME_SCALE = 0.0;
constexpr double MAX_TIME_SCALE = 1e6;  // a 1000 ms wait lasts at most about 11 days, within the clock

DeviceTable& Table() { return DeviceTable::instance(); }

// Runs op on the session's camera under its lock, or answers why the session reaches none.
template <typename Op>
E_Status WithSession(SessionId session, Op op) {
    // The hold is a local, so it outlives op and is released only on return. Op receives the hold
    // itself, not just the camera, because GetFrame also needs its lock and generation.
    DeviceTable::Held held = Table().hold(session);
    return held ? op(held) : held.status();
}

// Reads a feature of the session's camera and hands the value to store, which is called only on success.
template <typename Store>
E_Status GetValue(SessionId session, const std::string& feature, bool stream, E_FeatureType type,
                  Store store) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        Value value;
        const E_Status status = held->getValue(feature, stream, type, &value);
        if (status == E_Status::OK) store(value);
        return status;
    });
}

}  // namespace

// ---- Control header ----

void ResetBench() {
    Table().reset();
    CallJournal::instance().pause(false);
    CallJournal::instance().clearFaults();
    CallJournal::instance().clear();
    CallJournal::instance().clearBreaches();
}

void UseDefaultBench() {
    // Starting from a reset keeps the default cameras from joining devices added earlier.
    ResetBench();
    for (const DeviceConfig& config : DefaultDevices()) Table().add(config);
}

void AddDevice(const DeviceConfig& config) { Table().add(config); }

bool RemoveDevice(const std::string& serial) { return Table().remove(serial); }

bool Unplug(const std::string& serial) {
    DeviceTable::Held held = Table().hold(serial, true);
    if (held) held->retire();
    return static_cast<bool>(held);
}

bool Plug(const std::string& serial) {
    // Passes false where Unplug passes true, because the camera wanted here is an unplugged one.
    // The next test then refuses a camera that is already plugged in, so plugging twice returns
    // true once and then false.
    DeviceTable::Held held = Table().hold(serial, false);
    if (!held || held->plugged()) return false;
    held->plug();
    return true;
}

bool FireLine(const std::string& serial, const std::string& line) {
    const EnumEntry* firedLine = FindFiredLine(line);
    DeviceTable::Held held = Table().hold(serial, true);
    if (!held || firedLine == nullptr) return false;
    held->fireLine(firedLine->m_nValue);
    return true;
}

bool QueueFrameBytes(const std::string& serial, uint32_t pixelFormat, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& bytes) {
    auto frame = std::make_shared<CustomFrame>();
    frame->m_nFormat = pixelFormat;
    frame->m_nWidth = width;
    frame->m_nHeight = height;
    frame->m_vecBytes = bytes;
    DeviceTable::Held held = Table().hold(serial, true);
    if (!held) return false;
    held->queueBytes(std::move(frame));
    return true;
}

void SetTimeScale(double factor) {
    Table().setTimeScale(std::isfinite(factor) ? std::clamp(factor, MIN_TIME_SCALE, MAX_TIME_SCALE) : 1.0);
}

void FailCall(const std::string& function, int64_t code, int nth, const std::string& argMatch) {
    CallJournal::instance().addFault(function, code, nth, argMatch);
}

void ClearFaults() { CallJournal::instance().clearFaults(); }

std::vector<JournalEntry> Journal() { return CallJournal::instance().entries(); }

std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    for (const JournalEntry& entry : Journal()) {
        // Without arguments the line is the bare function name, so comparisons need not allow for
        // a trailing space.
        lines.push_back(entry.m_strArgs.empty() ? entry.m_strFunction
                                                : entry.m_strFunction + " " + entry.m_strArgs);
    }
    return lines;
}

void ClearJournal() { CallJournal::instance().clear(); }

void PauseJournal(bool paused) { CallJournal::instance().pause(paused); }

std::vector<std::string> RuleBreaches() { return CallJournal::instance().breaches(); }

size_t LentBuffers() { return BufferPool::lentTotal(); }

size_t OpenDevices() { return Table().openCount(); }

bool IsAcquiring(const std::string& serial) {
    DeviceTable::Held held = Table().hold(serial, true);
    // False covers both a camera that is idle and a serial number that finds none.
    return held && held->acquiring();
}

std::string FeatureValue(const std::string& serial, const std::string& feature) {
    // Also asks with false, as Plug does, so a feature can be read while the camera is unplugged.
    // An empty string may mean that no camera was found.
    DeviceTable::Held held = Table().hold(serial, false);
    return held ? held->featureText(feature) : std::string();
}

uint32_t ReadFrameNumber(const uint8_t* pixels, int channels) {
    constexpr int STAMP_BYTES = 4;
    constexpr int BITS_PER_BYTE = 8;
    if (pixels == nullptr) return 0;
    const int stride = std::max(channels, 1);
    uint32_t number = 0;
    for (int i = 0; i < STAMP_BYTES; ++i)
        number |= static_cast<uint32_t>(pixels[i * stride]) << (BITS_PER_BYTE * i);
    return number;
}

// ---- Device interface ----

std::vector<ListedDevice> ListDevices(E_Sdk sdk) { return Table().list(sdk); }

E_Status OpenDevice(E_Sdk sdk, const std::string& serial, SessionId* session) {
    // A null output is refused before the table is asked, so no session is opened whose id could
    // not be handed back.
    return session != nullptr ? Table().open(sdk, serial, session) : E_Status::BAD_VALUE;
}

E_Status OpenListedDevice(E_Sdk sdk, uint64_t deviceId, SessionId* session) {
    return session != nullptr ? Table().openListed(sdk, deviceId, session) : E_Status::BAD_VALUE;
}

E_Status CloseDevice(SessionId session) { return Table().close(session); }

E_Status DescribeDevice(SessionId session, DeviceConfig* config) {
    if (config == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](DeviceTable::Held& held) {
        *config = held->currentConfig();
        return E_Status::OK;
    });
}

bool IsImplemented(SessionId session, const std::string& feature, bool stream) {
    // The yes or no travels as a status because the helper returns one; a session that reaches no
    // camera therefore also reads as false.
    return WithSession(session, [&](DeviceTable::Held& held) {
               return held->isImplemented(feature, stream) ? E_Status::OK : E_Status::NOT_IMPLEMENTED;
           }) == E_Status::OK;
}

E_Status SetEnumValue(SessionId session, const std::string& feature, int64_t value, bool stream) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        // Enumeration values travel in the integer field of Value, as integers do; the type
        // argument tells the two apart.
        return held->setValue(feature, stream, E_FeatureType::ENUMERATION, IntValue(value));
    });
}

E_Status SetEnumSymbol(SessionId session, const std::string& feature, const std::string& symbol,
                       bool stream) {
    return WithSession(session,
                       [&](DeviceTable::Held& held) { return held->setEnumSymbol(feature, symbol, stream); });
}

E_Status GetEnumSymbol(SessionId session, const std::string& feature, std::string* symbol, bool stream) {
    if (symbol == nullptr) return E_Status::BAD_VALUE;
    // The output pointer goes straight to the camera, without the intermediate copy the numeric
    // reads make.
    return WithSession(session,
                       [&](DeviceTable::Held& held) { return held->getEnumSymbol(feature, symbol, stream); });
}

E_Status GetEnumValue(SessionId session, const std::string& feature, int64_t* value, bool stream) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return GetValue(session, feature, stream, E_FeatureType::ENUMERATION,
                    [value](const Value& read) { *value = read.m_nInt; });
}

E_Status SetIntValue(SessionId session, const std::string& feature, int64_t value) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        return held->setValue(feature, false, E_FeatureType::INTEGER, IntValue(value));
    });
}

E_Status GetIntValue(SessionId session, const std::string& feature, int64_t* value) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return GetValue(session, feature, false, E_FeatureType::INTEGER,
                    [value](const Value& read) { *value = read.m_nInt; });
}

E_Status SetFloatValue(SessionId session, const std::string& feature, double value) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        return held->setValue(feature, false, E_FeatureType::FLOAT, FloatValue(value));
    });
}

E_Status GetFloatValue(SessionId session, const std::string& feature, double* value) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return GetValue(session, feature, false, E_FeatureType::FLOAT,
                    [value](const Value& read) { *value = read.m_dFloat; });
}

E_Status SetBoolValue(SessionId session, const std::string& feature, bool value) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        // Booleans are carried as integer 1 or 0, and GetBoolValue takes anything but 0 as true.
        return held->setValue(feature, false, E_FeatureType::BOOLEAN, IntValue(value ? 1 : 0));
    });
}

E_Status GetBoolValue(SessionId session, const std::string& feature, bool* value) {
    if (value == nullptr) return E_Status::BAD_VALUE;
    return GetValue(session, feature, false, E_FeatureType::BOOLEAN,
                    [value](const Value& read) { *value = read.m_nInt != 0; });
}

E_Status DescribeFeature(SessionId session, const std::string& feature, FeatureDescription* description,
                         bool stream) {
    if (description == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session,
                       [&](DeviceTable::Held& held) { return held->describe(feature, stream, description); });
}

E_Status ListFeatures(SessionId session, std::vector<FeatureDescription>* features) {
    if (features == nullptr) return E_Status::BAD_VALUE;
    // On success the list is replaced, not appended to; when the session reaches no camera it
    // stays unchanged.
    return WithSession(session, [&](DeviceTable::Held& held) {
        *features = held->list();
        return E_Status::OK;
    });
}

E_Status ExecuteCommand(SessionId session, const std::string& feature) {
    return WithSession(session, [&](DeviceTable::Held& held) { return held->execute(feature); });
}

E_Status StartStream(SessionId session) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        // The camera's start reports nothing, so OK means only that the session reached a camera.
        held->startStream();
        return E_Status::OK;
    });
}

E_Status StopStream(SessionId session) {
    return WithSession(session, [&](DeviceTable::Held& held) {
        held->stopStream();
        return E_Status::OK;
    });
}

E_Status GetFrame(SessionId session, uint32_t timeoutMs, LentFrame* frame) {
    if (frame == nullptr) return E_Status::BAD_VALUE;
    return WithSession(session, [&](DeviceTable::Held& held) {
        // The camera is entered with its lock already taken and may have to wait up to timeoutMs,
        // so it is given that lock together with the session and generation of this hold.
        return held->getFrame(held.lock(), session, held.generation(), timeoutMs, frame);
    });
}

// The frame id alone identifies the loan, so the caller supplies no session and gets no status
// back.
void ReturnFrame(uint64_t frameId) { Table().returnFrame(frameId); }

}  // namespace OrvaneEmu
