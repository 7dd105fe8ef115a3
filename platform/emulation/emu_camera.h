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
// passed, and a waiting fetch sleeps until the next tick at most. AcquisitionMode is kept as a value only:
// every mode acquires until stopped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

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
    E_Status setEnumValue(const std::string& feature, int64_t value, bool stream);
    E_Status setEnumSymbol(const std::string& feature, const std::string& symbol, bool stream);
    E_Status getEnumSymbol(const std::string& feature, std::string* symbol, bool stream) const;
    E_Status setIntValue(const std::string& feature, int64_t value);
    E_Status getIntValue(const std::string& feature, int64_t* value) const;
    E_Status setFloatValue(const std::string& feature, double value);
    E_Status getFloatValue(const std::string& feature, double* value) const;
    E_Status execute(const std::string& feature);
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
    void make(uint64_t count);
    void trigger(int64_t source);
    bool tryLend(LentFrame* frame);
    const FeatureRow* row(const std::string& feature, bool stream, E_FeatureKind eKind) const;
    E_Status write(const FeatureRow& row, int64_t value);

    const uint64_t m_nDeviceId;
    DeviceConfig m_stPowerUp;  // as added, its format among those offered

    std::mutex m_mutex;
    std::condition_variable m_cvChange;  // a frame, a returned buffer, a stop, an unplug, a new time scale
    bool m_bPlugged = true;
    bool m_bDiscarded = false;
    uint64_t m_nGeneration = 0;  // sessions opened in an older generation find the camera gone
    SessionId m_nOwner = 0;
    FeatureValues m_stValues;
    bool m_bStreaming = false;
    bool m_bAcquiring = false;
    double m_dTimeScale = 1.0;
    uint64_t m_nFrameCounter = 0;
    uint64_t m_nNextFrame = 1;  // numbers this camera's lent frames
    Clock::time_point m_tpLastTick;
    std::deque<QueuedFrame> m_dqQueue;
    std::deque<std::shared_ptr<const CustomFrame>> m_dqCustom;
    BufferPool m_objPool;
};

}  // namespace OrvaneEmu
