// SPDX-License-Identifier: Apache-2.0
#pragma once
// One emulated camera: its configuration and feature values, its acquisition state, the frames it makes
// and queues, and its buffer pool. Each camera has its own lock and wakes only its own waiters, so threads
// that grab from different cameras never wait for each other. Every operation below but the constructor
// and the constant accessors is called with lock() held.
//
// Frame flow: the camera makes a frame when triggered (or on each free-run tick) while it acquires; the
// frame number counts every frame made since the device was opened, so a host sees gaps where frames were
// dropped. The host side keeps a made frame in the queue only while the stream is started, a pool buffer is
// free and the queue has room as the stream's buffer handling mode allows. A queued frame takes its pool
// buffer when it is fetched, so a fetch with frames queued but every buffer lent waits for a returned
// buffer and else times out.
//
// Free run is computed lazily: whenever the camera is looked at it makes the frames whose ticks have
// passed, and a waiting fetch sleeps until the next tick at most. Its pace is AcquisitionFrameRate while
// AcquisitionFrameRateEnable is true, and never faster than the exposure allows (one frame per
// ExposureTime); with the enable false the camera runs as fast as the exposure allows. AcquisitionMode is
// kept as a value only: every mode acquires until stopped.
//
// Each frame shows the sensor's test pattern cut to Width x Height at OffsetX, OffsetY and brightened by
// ExposureTime / 5000 us times 10^(Gain / 20). It is stamped with the camera's clock: nanoseconds since
// power-up in real time (the bench's time scale shortens waits, not the clock), strictly increasing over
// frames and TimestampLatch alike.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu_bench.h"
#include "emu_buffer_pool.h"
#include "emu_features.h"

namespace OrvaneEmu {

class Camera {
  public:
    Camera(const DeviceConfig& config, uint64_t deviceId, double timeScale);

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Constant for the camera's life: readable without the lock.
    uint64_t deviceId() const { return m_nDeviceId; }
    const DeviceConfig& powerUpConfig() const { return m_stPowerUp; }

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // ---- Presence and sessions ----
    bool plugged() const { return m_bPlugged; }
    bool heldOpen() const { return m_nOwner != 0; }
    bool acquiring() const { return m_bAcquiring; }
    bool lendsAny() const { return m_objPool.lendsAny(); }
    // The camera vanishes: its sessions are gone, its acquisition and queue dropped, its waiters woken.
    // Lent frames stay lent and are freed when handed back.
    void retire();
    // Comes back closed, with the power-up state.
    void plug();
    // Retires the camera for good: it leaves the bench and lends nothing more.
    void discard();
    bool discarded() const { return m_bDiscarded; }
    E_Status open(SessionId session, uint64_t* generation);
    void close(SessionId session, uint64_t generation);
    // OK while the session still holds the camera; GONE once the camera vanished since it was opened.
    E_Status check(SessionId session, uint64_t generation) const;

    // ---- Features ----
    DeviceConfig currentConfig() const;
    bool isImplemented(const std::string& feature, bool stream) const;
    // Values of integers, enumerations and booleans travel in Value::m_nInt, of floats in m_dFloat.
    E_Status getValue(const std::string& feature, bool stream, E_FeatureType type, Value* value) const;
    E_Status setValue(const std::string& feature, bool stream, E_FeatureType type, const Value& value);
    E_Status setEnumSymbol(const std::string& feature, const std::string& symbol, bool stream);
    E_Status getEnumSymbol(const std::string& feature, std::string* symbol, bool stream) const;
    E_Status execute(const std::string& feature);
    E_Status describe(const std::string& feature, bool stream, FeatureDescription* description) const;
    std::vector<FeatureDescription> list() const;               // the device's features, in the table's order
    std::string featureText(const std::string& feature) const;  // device first, then stream

    // ---- Frames ----
    void startStream();
    void stopStream();
    void fireLine(int64_t source);
    void queueBytes(std::shared_ptr<const CustomFrame> frame);
    void setTimeScale(double factor);
    // Waits on the camera's own condition variable; lock is the camera's, held on entry and on return.
    E_Status getFrame(std::unique_lock<std::mutex>& lock, SessionId session, uint64_t generation,
                      uint32_t timeoutMs, LentFrame* frame);
    // False when the frame was not lent by this camera.
    bool giveBack(uint64_t frameId);

    // The camera that lent a frame, read from the frame's id.
    static uint64_t deviceOfFrame(uint64_t frameId);

  private:
    using Clock = std::chrono::steady_clock;

    void powerUp();
    bool freeRunning() const;
    Clock::duration frameInterval() const;
    void catchUp(Clock::time_point now);
    // Runs a change of acquisition state: frames due under the old state are made first, and free run
    // starts counting from the moment it begins.
    template <typename Change>
    void changeState(Change change);
    size_t queueLimit() const;
    bool keepsFrame() const;
    void drop(uint64_t count);
    // Makes count frames, the first at first and each next one interval later.
    void make(uint64_t count, Clock::time_point first, Clock::duration interval);
    QueuedFrame frameAt(Clock::time_point tp);
    void trigger(int64_t source);
    bool tryLend(LentFrame* frame);
    // The camera's clock at tp, later than every reading before.
    uint64_t clockAt(Clock::time_point tp);

    FeatureContext context() const { return FeatureContext{m_objValues, m_stPowerUp, m_bAcquiring}; }
    // The row of the feature, or why a call of that kind cannot reach it.
    E_Status reach(const std::string& feature, bool stream, E_FeatureType type, const FeatureRow** row) const;
    E_Status writable(const FeatureRow& row) const;
    E_Status write(const FeatureRow& row, const Value& value);
    FeatureDescription describe(const FeatureRow& row) const;
    // Whether restoring the power-up values would change a feature that is locked while acquiring.
    bool userSetChangesLocked() const;
    void loadUserSet();
    double frameRate() const;

    const uint64_t m_nDeviceId;
    DeviceConfig m_stPowerUp;  // as added, its format among those offered

    std::mutex m_mutex;
    std::condition_variable m_cvChange;  // a frame, a returned buffer, a stop, an unplug, a new time scale
    bool m_bPlugged = true;
    bool m_bDiscarded = false;
    uint64_t m_nGeneration = 0;  // sessions opened in an older generation find the camera gone
    SessionId m_nOwner = 0;
    FeatureValues m_objValues;
    bool m_bStreaming = false;
    bool m_bAcquiring = false;
    double m_dTimeScale = 1.0;
    uint64_t m_nFrameCounter = 0;
    uint64_t m_nNextFrame = 1;  // numbers this camera's lent frames
    Clock::time_point m_tpPowerUp;
    uint64_t m_nLastClock = 0;  // the clock's latest reading
    Clock::time_point m_tpLastTick;
    std::deque<QueuedFrame> m_dqQueue;
    std::deque<std::shared_ptr<const CustomFrame>> m_dqCustom;
    BufferPool m_objPool;
};

}  // namespace OrvaneEmu
