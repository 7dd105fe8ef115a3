// SPDX-License-Identifier: Apache-2.0
#include "emu_camera.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace OrvaneEmu {

namespace {

constexpr auto MIN_FRAME_INTERVAL = std::chrono::microseconds(1);  // keeps a tiny time scale from spinning
constexpr unsigned FRAME_SEQUENCE_BITS = 40;  // a frame id: the camera's device id above, its own count below
constexpr double REFERENCE_EXPOSURE = 5000.0;  // microseconds at which the pattern has its own brightness
constexpr double DECIBELS_PER_DECADE = 20.0;   // gain in dB scales amplitude by 10^(gain / 20)
constexpr double MICROSECONDS_PER_SECOND = 1e6;

// The rows the camera itself acts on.
struct Rows {
    size_t m_nWidth = FeatureIndex("Width");
    size_t m_nHeight = FeatureIndex("Height");
    size_t m_nOffsetX = FeatureIndex("OffsetX");
    size_t m_nOffsetY = FeatureIndex("OffsetY");
    size_t m_nPixelFormat = FeatureIndex("PixelFormat");
    size_t m_nFrameRateEnable = FeatureIndex("AcquisitionFrameRateEnable");
    size_t m_nFrameRate = FeatureIndex("AcquisitionFrameRate");
    size_t m_nTriggerMode = FeatureIndex("TriggerMode");
    size_t m_nTriggerSource = FeatureIndex("TriggerSource");
    size_t m_nExposure = FeatureIndex("ExposureTime");
    size_t m_nGain = FeatureIndex("Gain");
    size_t m_nLatchValue = FeatureIndex("TimestampLatchValue");
    size_t m_nHandling = FeatureIndex("StreamBufferHandlingMode", true);
};

// The name lookups run once, at the first call; C++ makes the initialisation of a local static
// thread-safe.
const Rows& Row() {
    static const Rows rows;
    return rows;
}

uint32_t Dimension(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// A power-up format missing from the list is put in front, so that the current format is one the
// device offers: {MONO8} with a power-up format of MONO10 becomes {MONO10, MONO8}. This has to
// come before powerUp, which derives the feature values from the configuration.
Camera::Camera(const DeviceConfig& config, uint64_t deviceId, double timeScale)
    : m_nDeviceId(deviceId), m_stPowerUp(config), m_dTimeScale(timeScale), m_objPool(config.m_nBufferPool) {
    std::vector<uint32_t>& formats = m_stPowerUp.m_vecPixelFormats;
    if (std::find(formats.begin(), formats.end(), config.m_nPixelFormat) == formats.end()) {
        formats.insert(formats.begin(), config.m_nPixelFormat);
    }
    powerUp();
}

uint64_t Camera::deviceOfFrame(uint64_t frameId) { return frameId >> FRAME_SEQUENCE_BITS; }

// ---- Presence and sessions ----

void Camera::powerUp() {
    // The generation and m_nNextFrame are left alone on purpose: handles from before an unplugging
    // must go on answering GONE, and a new frame must not get the id of a buffer that is still
    // lent.
    m_objValues = PowerUpValues(m_stPowerUp);
    m_tpPowerUp = Clock::now();
    m_nLastClock = 0;
    m_bStreaming = false;
    m_bAcquiring = false;
    m_nFrameCounter = 0;
    m_dqQueue.clear();
    m_dqCustom.clear();
}

// Raising the generation makes check answer GONE to the session that was open. The notification at
// the end wakes a thread waiting in getFrame, which then finds this out at once instead of at its
// time-out.
void Camera::retire() {
    m_bPlugged = false;
    ++m_nGeneration;
    m_nOwner = 0;
    m_bStreaming = false;
    m_bAcquiring = false;
    m_dqQueue.clear();
    m_dqCustom.clear();
    m_objPool.renew();
    m_cvChange.notify_all();
}

// Loans stay listed in the pool, so giveBack still accepts their ids afterwards.
void Camera::discard() {
    retire();
    m_bDiscarded = true;
}

// Resets settings and acquisition without looking at m_bPlugged, so it must not be called on a
// camera that a session holds open.
void Camera::plug() {
    powerUp();
    m_bPlugged = true;
}

// Owner 0 stands for closed, so session must not be 0. The frame counter restarts, which makes the
// first frame of each session number 1, while feature values carry over from the session before.
E_Status Camera::open(SessionId session, uint64_t* generation) {
    if (!m_bPlugged) return E_Status::NOT_FOUND;
    if (m_nOwner != 0) return E_Status::BUSY;
    m_nOwner = session;
    m_nFrameCounter = 0;
    *generation = m_nGeneration;
    return E_Status::OK;
}

// A stale handle is ignored, so it cannot close the camera under a newer session. Unlike retire,
// this keeps m_dqCustom: bytes not yet used up by a frame wait for the next session.
void Camera::close(SessionId session, uint64_t generation) {
    if (check(session, generation) != E_Status::OK) return;
    changeState([&] {
        m_bStreaming = false;
        m_bAcquiring = false;
        m_dqQueue.clear();
        m_nOwner = 0;
    });
    m_objPool.renew();
}

// The generation is compared first: retire also clears the owner, so the other order would answer
// BAD_SESSION where GONE is meant.
E_Status Camera::check(SessionId session, uint64_t generation) const {
    if (generation != m_nGeneration) return E_Status::GONE;
    return m_nOwner == session ? E_Status::OK : E_Status::BAD_SESSION;
}

// ---- Features ----

DeviceConfig Camera::currentConfig() const {
    // Width and height stay those of the sensor, whatever region is set at the moment.
    DeviceConfig config = m_stPowerUp;
    config.m_nPixelFormat = static_cast<uint32_t>(m_objValues.integer(Row().m_nPixelFormat));
    config.m_dExposureTime = m_objValues.real(Row().m_nExposure);
    // A configured rate of 0 or less marks a camera without free run and has to survive the copy.
    if (config.m_dFrameRate > 0.0) config.m_dFrameRate = m_objValues.real(Row().m_nFrameRate);
    return config;
}

bool Camera::isImplemented(const std::string& feature, bool stream) const {
    return FindFeature(m_stPowerUp, feature, stream) != nullptr;
}

E_Status Camera::reach(const std::string& feature, bool stream, E_FeatureType type,
                       const FeatureRow** row) const {
    const FeatureRow* found = FindFeature(m_stPowerUp, feature, stream);
    if (found == nullptr) return E_Status::NOT_IMPLEMENTED;
    if (found->m_eType != type) return E_Status::WRONG_KIND;
    *row = found;
    return E_Status::OK;
}

E_Status Camera::writable(const FeatureRow& row) const {
    if (row.m_eType == E_FeatureType::COMMAND) {
        const bool refused =
            row.m_eCommand == E_Command::USER_SET_LOAD && m_bAcquiring && userSetChangesLocked();
        return refused ? E_Status::NOT_WRITABLE : E_Status::OK;
    }
    if (!row.m_bWritable || (row.m_bLockedWhileAcquiring && m_bAcquiring)) return E_Status::NOT_WRITABLE;
    return E_Status::OK;
}

E_Status Camera::write(const FeatureRow& row, const Value& value) {
    const E_Status status = writable(row);
    if (status != E_Status::OK) return status;
    if (!Accepts(row, context(), value)) return E_Status::BAD_VALUE;
    changeState([&] { m_objValues[IndexOf(row)] = value; });
    return E_Status::OK;
}

E_Status Camera::getValue(const std::string& feature, bool stream, E_FeatureType type, Value* value) const {
    const FeatureRow* row = nullptr;
    const E_Status status = reach(feature, stream, type, &row);
    if (status == E_Status::OK) *value = ReadValue(*row, context());
    return status;
}

E_Status Camera::setValue(const std::string& feature, bool stream, E_FeatureType type, const Value& value) {
    const FeatureRow* row = nullptr;
    const E_Status status = reach(feature, stream, type, &row);
    return status == E_Status::OK ? write(*row, value) : status;
}

E_Status Camera::setEnumSymbol(const std::string& feature, const std::string& symbol, bool stream) {
    const FeatureRow* row = nullptr;
    E_Status status = reach(feature, stream, E_FeatureType::ENUMERATION, &row);
    if (status == E_Status::OK) status = writable(*row);
    if (status != E_Status::OK) return status;
    const EnumEntries entries = EntriesOf(*row, m_stPowerUp);
    const EnumEntry* entry = FindSymbol(entries, symbol);
    return entry != nullptr ? write(*row, IntValue(entry->m_nValue)) : E_Status::BAD_VALUE;
}

E_Status Camera::getEnumSymbol(const std::string& feature, std::string* symbol, bool stream) const {
    const FeatureRow* row = nullptr;
    const E_Status status = reach(feature, stream, E_FeatureType::ENUMERATION, &row);
    if (status == E_Status::OK) *symbol = FeatureText(*row, context());
    return status;
}

bool Camera::userSetChangesLocked() const {
    const FeatureValues powerUp = PowerUpValues(m_stPowerUp);
    const std::vector<FeatureRow>& rows = FeatureTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        // Only m_nInt is compared, so this covers locked rows that keep their value there.
        if (rows[i].m_bLockedWhileAcquiring && m_objValues[i].m_nInt != powerUp[i].m_nInt) return true;
    }
    return false;
}

// Every setting of the device goes back to its power-up value; the stream's settings are the host's, and
// read-only values (the latched clock) are the device's state, not settings.
void Camera::loadUserSet() {
    const FeatureValues powerUp = PowerUpValues(m_stPowerUp);
    const std::vector<FeatureRow>& rows = FeatureTable();
    // One changeState around the whole loop: due frames see the complete old set, and free run is
    // judged once, after the last value is back.
    changeState([&] {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].m_bStream && rows[i].m_bWritable && rows[i].m_eType != E_FeatureType::COMMAND) {
                m_objValues[i] = powerUp[i];
            }
        }
    });
}

E_Status Camera::execute(const std::string& feature) {
    const FeatureRow* row = nullptr;
    E_Status status = reach(feature, false, E_FeatureType::COMMAND, &row);
    if (status == E_Status::OK) status = writable(*row);
    if (status != E_Status::OK) return status;
    switch (row->m_eCommand) {
        case E_Command::ACQUISITION_START:
        case E_Command::ACQUISITION_STOP: {
            const bool start = row->m_eCommand == E_Command::ACQUISITION_START;
            changeState([&] { m_bAcquiring = start; });
            break;
        }
        case E_Command::TRIGGER_SOFTWARE:
            trigger(TRIGGER_SOURCE_SOFTWARE);  // lost, as on a camera, unless acquiring on a software trigger
            break;
        case E_Command::USER_SET_LOAD:
            loadUserSet();
            break;
        case E_Command::TIMESTAMP_LATCH: {
            const Clock::time_point now = Clock::now();
            catchUp(now);  // frames due by now are stamped before the latch
            m_objValues[Row().m_nLatchValue].m_nInt = static_cast<int64_t>(clockAt(now));
            break;
        }
        case E_Command::NONE:
            break;
    }
    return E_Status::OK;
}

FeatureDescription Camera::describe(const FeatureRow& row) const {
    FeatureDescription description;
    description.m_strName = std::string(row.m_name);
    description.m_eType = row.m_eType;
    description.m_bReadable = row.m_eType != E_FeatureType::COMMAND;
    description.m_bWritable = writable(row) == E_Status::OK;
    if (row.m_eType == E_FeatureType::INTEGER || row.m_eType == E_FeatureType::FLOAT) {
        const Range range = RangeOf(row, context());
        description.m_dMin = range.m_dMin;
        description.m_dMax = range.m_dMax;
        description.m_dInc = row.m_eType == E_FeatureType::INTEGER ? std::max(range.m_dInc, 1.0) : 0.0;
    }
    if (row.m_eType == E_FeatureType::ENUMERATION) description.m_vecEntries = EntriesOf(row, m_stPowerUp);
    return description;
}

E_Status Camera::describe(const std::string& feature, bool stream, FeatureDescription* description) const {
    const FeatureRow* row = FindFeature(m_stPowerUp, feature, stream);
    if (row == nullptr) return E_Status::NOT_IMPLEMENTED;
    *description = describe(*row);
    return E_Status::OK;
}

std::vector<FeatureDescription> Camera::list() const {
    std::vector<FeatureDescription> features;
    for (const FeatureRow& row : FeatureTable()) {
        // A row without an m_pImplemented function belongs to every device.
        if (!row.m_bStream && (row.m_pImplemented == nullptr || row.m_pImplemented(m_stPowerUp))) {
            features.push_back(describe(row));
        }
    }
    return features;
}

std::string Camera::featureText(const std::string& feature) const {
    for (bool stream : {false, true}) {
        const FeatureRow* row = FindFeature(m_stPowerUp, feature, stream);
        if (row != nullptr) return FeatureText(*row, context());
    }
    return std::string();
}

// ---- Frames ----

bool Camera::freeRunning() const {
    // m_tpLastTick has a meaning only while this holds; changeState sets it at the moment this
    // turns true.
    return m_bPlugged && m_bStreaming && m_bAcquiring &&
           m_objValues.integer(Row().m_nTriggerMode) == TRIGGER_MODE_OFF && m_stPowerUp.m_dFrameRate > 0.0;
}

double Camera::frameRate() const {
    const double exposureBound = MICROSECONDS_PER_SECOND / m_objValues.real(Row().m_nExposure);
    if (m_objValues.integer(Row().m_nFrameRateEnable) == 0) return exposureBound;
    return std::min(m_objValues.real(Row().m_nFrameRate), exposureBound);
}

Camera::Clock::duration Camera::frameInterval() const {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_dTimeScale / frameRate()));
    return std::max<Clock::duration>(interval, MIN_FRAME_INTERVAL);
}

void Camera::catchUp(Clock::time_point now) {
    if (!freeRunning()) return;
    const Clock::duration interval = frameInterval();
    if (now < m_tpLastTick + interval) return;
    const auto ticks = static_cast<uint64_t>((now - m_tpLastTick) / interval);
    const Clock::time_point first = m_tpLastTick + interval;
    m_tpLastTick += interval * static_cast<Clock::rep>(ticks);
    make(ticks, first, interval);
}

uint64_t Camera::clockAt(Clock::time_point tp) {
    const auto sincePowerUp =
        tp > m_tpPowerUp ? std::chrono::duration_cast<std::chrono::nanoseconds>(tp - m_tpPowerUp).count() : 0;
    m_nLastClock = std::max(static_cast<uint64_t>(sincePowerUp), m_nLastClock + 1);
    return m_nLastClock;
}

template <typename Change>
void Camera::changeState(Change change) {
    const Clock::time_point now = Clock::now();
    catchUp(now);
    const bool wasRunning = freeRunning();
    change();
    if (!wasRunning && freeRunning()) m_tpLastTick = now;
    m_cvChange.notify_all();
}

size_t Camera::queueLimit() const {
    const size_t capacity = m_stPowerUp.m_nQueueCapacity;
    return m_objValues.integer(Row().m_nHandling) == BUFFER_HANDLING_NEWEST_ONLY
               ? std::min<size_t>(capacity, 1)
               : capacity;
}

bool Camera::keepsFrame() const {
    const size_t limit = queueLimit();
    return m_bStreaming && !m_objPool.full() && limit > 0 &&
           (m_dqQueue.size() < limit ||
            m_objValues.integer(Row().m_nHandling) != BUFFER_HANDLING_OLDEST_FIRST);
}

void Camera::drop(uint64_t count) {
    m_nFrameCounter += count;
    const uint64_t custom = std::min<uint64_t>(count, m_dqCustom.size());
    m_dqCustom.erase(m_dqCustom.begin(), m_dqCustom.begin() + static_cast<std::ptrdiff_t>(custom));
}

QueuedFrame Camera::frameAt(Clock::time_point tp) {
    QueuedFrame frame;
    frame.m_nNumber = ++m_nFrameCounter;
    frame.m_nTimestamp = clockAt(tp);
    if (!m_dqCustom.empty()) {
        frame.m_pCustom = std::move(m_dqCustom.front());
        m_dqCustom.pop_front();
        frame.m_nFormat = frame.m_pCustom->m_nFormat;
        frame.m_nWidth = frame.m_pCustom->m_nWidth;
        frame.m_nHeight = frame.m_pCustom->m_nHeight;
        return frame;
    }
    PatternView& view = frame.m_stView;
    view.m_nSensorWidth = m_stPowerUp.m_nWidth;
    view.m_nSensorHeight = m_stPowerUp.m_nHeight;
    view.m_nOffsetX = Dimension(m_objValues.integer(Row().m_nOffsetX));
    view.m_nOffsetY = Dimension(m_objValues.integer(Row().m_nOffsetY));
    view.m_nWidth = Dimension(m_objValues.integer(Row().m_nWidth));
    view.m_nHeight = Dimension(m_objValues.integer(Row().m_nHeight));
    view.m_dBrightness = m_objValues.real(Row().m_nExposure) / REFERENCE_EXPOSURE *
                         std::pow(10.0, m_objValues.real(Row().m_nGain) / DECIBELS_PER_DECADE);
    frame.m_nFormat = static_cast<uint32_t>(m_objValues.integer(Row().m_nPixelFormat));
    frame.m_nWidth = view.m_nWidth;
    frame.m_nHeight = view.m_nHeight;
    return frame;
}

void Camera::make(uint64_t count, Clock::time_point first, Clock::duration interval) {
    const size_t limit = queueLimit();
    uint64_t passed = 0;  // frames of this batch made or dropped so far
    if (m_objValues.integer(Row().m_nHandling) != BUFFER_HANDLING_OLDEST_FIRST && count > limit) {
        passed = count - limit;
        drop(passed);  // overwritten before anyone could fetch them
        count = limit;
    }
    for (; count > 0 && keepsFrame(); --count, ++passed) {
        if (m_dqQueue.size() >= limit) m_dqQueue.pop_front();
        m_dqQueue.push_back(frameAt(first + interval * static_cast<Clock::rep>(passed)));
    }
    drop(count);
    m_cvChange.notify_all();
}

void Camera::trigger(int64_t source) {
    if (freeRunning()) catchUp(Clock::now());  // only free run needs the time
    // A trigger that meets these conditions before the stream is started still makes a frame: make
    // drops it, which leaves a gap in the numbers.
    if (m_bAcquiring && m_objValues.integer(Row().m_nTriggerMode) == TRIGGER_MODE_ON &&
        m_objValues.integer(Row().m_nTriggerSource) == source) {
        make(1, Clock::now(), Clock::duration::zero());
    }
}

void Camera::startStream() {
    // If the camera already acquires with its trigger mode off, this is the step that starts the
    // ticks.
    changeState([&] { m_bStreaming = true; });
}

void Camera::stopStream() {
    // The camera itself goes on acquiring. A thread waiting in getFrame is woken and answers
    // NOT_ACQUIRING.
    changeState([&] {
        m_bStreaming = false;
        m_dqQueue.clear();
    });
}

void Camera::fireLine(int64_t source) { trigger(source); }

void Camera::queueBytes(std::shared_ptr<const CustomFrame> frame) {
    catchUp(Clock::now());  // ticks already past are not this frame
    m_dqCustom.push_back(std::move(frame));
}

void Camera::setTimeScale(double factor) {
    // Ticks that fell due under the old factor are made before it changes; the next one is then
    // due one new interval after the last tick.
    catchUp(Clock::now());
    m_dTimeScale = factor;
    m_cvChange.notify_all();
}

bool Camera::tryLend(LentFrame* frame) {
    if (m_dqQueue.empty() || m_objPool.full()) return false;
    const QueuedFrame queued = std::move(m_dqQueue.front());
    m_dqQueue.pop_front();
    *frame = m_objPool.lend(queued, (m_nDeviceId << FRAME_SEQUENCE_BITS) | m_nNextFrame++);
    return true;
}

E_Status Camera::getFrame(std::unique_lock<std::mutex>& lock, SessionId session, uint64_t generation,
                          uint32_t timeoutMs, LentFrame* frame) {
    Clock::time_point now = Clock::now();
    const Clock::time_point deadline =
        now + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double, std::milli>(timeoutMs * m_dTimeScale));
    for (bool first = true;; first = false) {
        const E_Status status = check(session, generation);
        if (status != E_Status::OK) return status;
        if (!m_bStreaming) return E_Status::NOT_ACQUIRING;
        if (!first) now = Clock::now();
        catchUp(now);
        if (tryLend(frame)) return E_Status::OK;
        if (now >= deadline) return E_Status::TIMEOUT;
        Clock::time_point wake = deadline;
        if (freeRunning()) wake = std::min(wake, m_tpLastTick + frameInterval());
        m_cvChange.wait_until(lock, wake);
    }
}

// Asks for no session, since loans outlive the one they were made in. The notification is for a
// getFrame that has a frame queued but no free buffer to lend it in.
bool Camera::giveBack(uint64_t frameId) {
    if (!m_objPool.giveBack(frameId)) return false;
    m_cvChange.notify_all();
    return true;
}

}  // namespace OrvaneEmu
