#include "emu_camera.h"

#include <algorithm>
#include <utility>

namespace OrvaneEmu {

namespace {

constexpr auto K_MIN_FRAME_INTERVAL = std::chrono::microseconds(1);  // keeps a tiny time scale from spinning
constexpr unsigned K_FRAME_SEQUENCE_BITS =
    40;  // a frame id: the camera's device id above, its own count below

}  // namespace

Camera::Camera(const DeviceConfig& config, uint64_t deviceId, double timeScale)
    : m_nDeviceId(deviceId), m_stPowerUp(config), m_dTimeScale(timeScale), m_objPool(config.m_nBufferPool) {
    std::vector<uint32_t>& formats = m_stPowerUp.m_vecPixelFormats;
    if (std::find(formats.begin(), formats.end(), config.m_nPixelFormat) == formats.end()) {
        formats.insert(formats.begin(), config.m_nPixelFormat);
    }
    powerUp();
}

uint64_t Camera::deviceOfFrame(uint64_t frameId) { return frameId >> K_FRAME_SEQUENCE_BITS; }

// ---- Presence and sessions ----

void Camera::powerUp() {
    m_stValues = PowerUpValues(m_stPowerUp);
    m_bStreaming = false;
    m_bAcquiring = false;
    m_nFrameCounter = 0;
    m_dqQueue.clear();
    m_dqCustom.clear();
}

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

void Camera::discard() {
    retire();
    m_bDiscarded = true;
}

void Camera::plug() {
    powerUp();
    m_bPlugged = true;
}

E_Status Camera::open(SessionId session, uint64_t* generation) {
    if (!m_bPlugged) return E_Status::NOT_FOUND;
    if (m_nOwner != 0) return E_Status::BUSY;
    m_nOwner = session;
    m_nFrameCounter = 0;
    *generation = m_nGeneration;
    return E_Status::OK;
}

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

E_Status Camera::check(SessionId session, uint64_t generation) const {
    if (generation != m_nGeneration) return E_Status::GONE;
    return m_nOwner == session ? E_Status::OK : E_Status::BAD_SESSION;
}

// ---- Features ----

DeviceConfig Camera::currentConfig() const {
    DeviceConfig config = m_stPowerUp;
    config.m_nPixelFormat = static_cast<uint32_t>(m_stValues.m_nPixelFormat);
    config.m_dExposureTime = m_stValues.m_dExposure;
    return config;
}

bool Camera::isImplemented(const std::string& feature, bool stream) const {
    return FindFeature(m_stPowerUp, feature, stream) != nullptr;
}

const FeatureRow* Camera::row(const std::string& feature, bool stream, E_FeatureKind eKind) const {
    const FeatureRow* pRow = FindFeature(m_stPowerUp, feature, stream);
    return pRow != nullptr && pRow->m_eKind == eKind ? pRow : nullptr;
}

E_Status Camera::write(const FeatureRow& row, int64_t value) {
    if (row.m_pWrite == nullptr || !Accepts(row, m_stPowerUp, value)) return E_Status::BAD_VALUE;
    if (row.m_bLockedWhileAcquiring && m_bAcquiring) return E_Status::BAD_VALUE;
    changeState([&] { row.m_pWrite(m_stValues, value); });
    return E_Status::OK;
}

E_Status Camera::setEnumValue(const std::string& feature, int64_t value, bool stream) {
    const FeatureRow* pRow = row(feature, stream, E_FeatureKind::ENUMERATION);
    return pRow != nullptr ? write(*pRow, value) : E_Status::NOT_IMPLEMENTED;
}

E_Status Camera::setEnumSymbol(const std::string& feature, const std::string& symbol, bool stream) {
    const FeatureRow* pRow = row(feature, stream, E_FeatureKind::ENUMERATION);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    const EnumEntries entries = pRow->m_pEntries(m_stPowerUp);
    const EnumEntry* pEntry = FindSymbol(entries, symbol);
    return pEntry != nullptr ? write(*pRow, pEntry->m_nValue) : E_Status::BAD_VALUE;
}

E_Status Camera::getEnumSymbol(const std::string& feature, std::string* symbol, bool stream) const {
    const FeatureRow* pRow = row(feature, stream, E_FeatureKind::ENUMERATION);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    *symbol = FeatureText(*pRow, m_stValues, m_stPowerUp);
    return E_Status::OK;
}

E_Status Camera::setIntValue(const std::string& feature, int64_t value) {
    const FeatureRow* pRow = row(feature, false, E_FeatureKind::INTEGER);
    return pRow != nullptr ? write(*pRow, value) : E_Status::NOT_IMPLEMENTED;
}

E_Status Camera::getIntValue(const std::string& feature, int64_t* value) const {
    const FeatureRow* pRow = row(feature, false, E_FeatureKind::INTEGER);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    *value = pRow->m_pRead(m_stValues, m_stPowerUp);
    return E_Status::OK;
}

E_Status Camera::setFloatValue(const std::string& feature, double value) {
    const FeatureRow* pRow = row(feature, false, E_FeatureKind::FLOAT);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    if (pRow->m_pWriteFloat == nullptr || !Accepts(*pRow, value)) return E_Status::BAD_VALUE;
    changeState([&] { pRow->m_pWriteFloat(m_stValues, value); });
    return E_Status::OK;
}

E_Status Camera::getFloatValue(const std::string& feature, double* value) const {
    const FeatureRow* pRow = row(feature, false, E_FeatureKind::FLOAT);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    *value = pRow->m_pReadFloat(m_stValues);
    return E_Status::OK;
}

E_Status Camera::execute(const std::string& feature) {
    const FeatureRow* pRow = row(feature, false, E_FeatureKind::COMMAND);
    if (pRow == nullptr) return E_Status::NOT_IMPLEMENTED;
    switch (pRow->m_eCommand) {
        case E_Command::ACQUISITION_START:
        case E_Command::ACQUISITION_STOP: {
            const bool bStart = pRow->m_eCommand == E_Command::ACQUISITION_START;
            changeState([&] { m_bAcquiring = bStart; });
            break;
        }
        case E_Command::TRIGGER_SOFTWARE:
            trigger(TRIGGER_SOURCE_SOFTWARE);  // lost, as on a camera, unless acquiring on a software trigger
            break;
        case E_Command::NONE:
            break;
    }
    return E_Status::OK;
}

std::string Camera::featureText(const std::string& feature) const {
    for (bool bStream : {false, true}) {
        const FeatureRow* pRow = FindFeature(m_stPowerUp, feature, bStream);
        if (pRow != nullptr) return FeatureText(*pRow, m_stValues, m_stPowerUp);
    }
    return std::string();
}

// ---- Frames ----

bool Camera::freeRunning() const {
    return m_bPlugged && m_bStreaming && m_bAcquiring && m_stValues.m_nTriggerMode == TRIGGER_MODE_OFF &&
           m_stPowerUp.m_dFrameRate > 0.0;
}

Camera::Clock::duration Camera::frameInterval() const {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_dTimeScale / m_stPowerUp.m_dFrameRate));
    return std::max<Clock::duration>(interval, K_MIN_FRAME_INTERVAL);
}

void Camera::catchUp(Clock::time_point now) {
    if (!freeRunning()) return;
    const Clock::duration interval = frameInterval();
    if (now < m_tpLastTick + interval) return;
    const auto nTicks = static_cast<uint64_t>((now - m_tpLastTick) / interval);
    m_tpLastTick += interval * static_cast<Clock::rep>(nTicks);
    make(nTicks);
}

template <typename Change>
void Camera::changeState(Change change) {
    const Clock::time_point now = Clock::now();
    catchUp(now);
    const bool bWasRunning = freeRunning();
    change();
    if (!bWasRunning && freeRunning()) m_tpLastTick = now;
    m_cvChange.notify_all();
}

size_t Camera::queueLimit() const {
    const size_t nCapacity = m_stPowerUp.m_nQueueCapacity;
    return m_stValues.m_nHandling == BUFFER_HANDLING_NEWEST_ONLY ? std::min<size_t>(nCapacity, 1) : nCapacity;
}

bool Camera::keepsFrame() const {
    const size_t nLimit = queueLimit();
    return m_bStreaming && !m_objPool.full() && nLimit > 0 &&
           (m_dqQueue.size() < nLimit || m_stValues.m_nHandling != BUFFER_HANDLING_OLDEST_FIRST);
}

void Camera::drop(uint64_t count) {
    m_nFrameCounter += count;
    const uint64_t nCustom = std::min<uint64_t>(count, m_dqCustom.size());
    m_dqCustom.erase(m_dqCustom.begin(), m_dqCustom.begin() + static_cast<std::ptrdiff_t>(nCustom));
}

void Camera::make(uint64_t count) {
    const size_t nLimit = queueLimit();
    if (m_stValues.m_nHandling != BUFFER_HANDLING_OLDEST_FIRST && count > nLimit) {
        drop(count - nLimit);  // overwritten before anyone could fetch them
        count = nLimit;
    }
    while (count > 0 && keepsFrame()) {
        QueuedFrame frame;
        frame.m_nNumber = ++m_nFrameCounter;
        frame.m_nFormat = static_cast<uint32_t>(m_stValues.m_nPixelFormat);
        frame.m_nWidth = m_stPowerUp.m_nWidth;
        frame.m_nHeight = m_stPowerUp.m_nHeight;
        if (!m_dqCustom.empty()) {
            frame.m_pCustom = std::move(m_dqCustom.front());
            m_dqCustom.pop_front();
            frame.m_nFormat = frame.m_pCustom->m_nFormat;
            frame.m_nWidth = frame.m_pCustom->m_nWidth;
            frame.m_nHeight = frame.m_pCustom->m_nHeight;
        }
        if (m_dqQueue.size() >= nLimit) m_dqQueue.pop_front();
        m_dqQueue.push_back(std::move(frame));
        --count;
    }
    drop(count);
    m_cvChange.notify_all();
}

void Camera::trigger(int64_t source) {
    if (freeRunning()) catchUp(Clock::now());  // only free run needs the time
    if (m_bAcquiring && m_stValues.m_nTriggerMode == TRIGGER_MODE_ON &&
        m_stValues.m_nTriggerSource == source) {
        make(1);
    }
}

void Camera::startStream() {
    changeState([&] { m_bStreaming = true; });
}

void Camera::stopStream() {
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
    catchUp(Clock::now());
    m_dTimeScale = factor;
    m_cvChange.notify_all();
}

bool Camera::tryLend(LentFrame* frame) {
    if (m_dqQueue.empty() || m_objPool.full()) return false;
    const QueuedFrame queued = std::move(m_dqQueue.front());
    m_dqQueue.pop_front();
    *frame = m_objPool.lend(queued, (m_nDeviceId << K_FRAME_SEQUENCE_BITS) | m_nNextFrame++);
    return true;
}

E_Status Camera::getFrame(std::unique_lock<std::mutex>& lock, SessionId session, uint64_t generation,
                          uint32_t timeoutMs, LentFrame* frame) {
    Clock::time_point now = Clock::now();
    const Clock::time_point tpDeadline =
        now + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double, std::milli>(timeoutMs * m_dTimeScale));
    for (bool bFirst = true;; bFirst = false) {
        const E_Status eStatus = check(session, generation);
        if (eStatus != E_Status::OK) return eStatus;
        if (!m_bStreaming) return E_Status::NOT_ACQUIRING;
        if (!bFirst) now = Clock::now();
        catchUp(now);
        if (tryLend(frame)) return E_Status::OK;
        if (now >= tpDeadline) return E_Status::TIMEOUT;
        Clock::time_point tpWake = tpDeadline;
        if (freeRunning()) tpWake = std::min(tpWake, m_tpLastTick + frameInterval());
        m_cvChange.wait_until(lock, tpWake);
    }
}

bool Camera::giveBack(uint64_t frameId) {
    if (!m_objPool.giveBack(frameId)) return false;
    m_cvChange.notify_all();
    return true;
}

}  // namespace OrvaneEmu
