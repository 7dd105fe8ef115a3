// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bench's device table: which cameras are on the bench, in enumeration order, and which session holds
// which camera. Its lock is short and shared for lookups; it is never held while a camera makes, lends or
// takes back a frame, or while a fetch waits. Lock order: the table, then one camera.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu_bench.h"
#include "emu_camera.h"

namespace OrvaneEmu {

class DeviceTable {
  public:
    // A camera under its own lock, as a session or a serial reaches it; empty with the status to answer.
    class Held {
      public:
        explicit Held(E_Status status) : m_eStatus(status) {}
        Held(std::shared_ptr<Camera> camera, uint64_t generation)
            : m_pCamera(std::move(camera)), m_lock(m_pCamera->lock()), m_nGeneration(generation) {}

        explicit operator bool() const { return m_pCamera != nullptr; }
        E_Status status() const { return m_eStatus; }
        Camera* operator->() const { return m_pCamera.get(); }
        std::unique_lock<std::mutex>& lock() { return m_lock; }
        uint64_t generation() const { return m_nGeneration; }

      private:
        E_Status m_eStatus = E_Status::OK;
        std::shared_ptr<Camera> m_pCamera;  // keeps the camera alive while it is used, also past its removal
        std::unique_lock<std::mutex> m_lock;
        uint64_t m_nGeneration = 0;
    };

    static DeviceTable& instance();

    // The one way to reach a camera: the session's, if the session still holds it; or the first camera
    // with that serial (and, with pluggedOnly, only if it is plugged).
    Held hold(SessionId session);
    Held hold(const std::string& serial, bool pluggedOnly);

    void reset();  // no cameras; their waiters are woken and find them gone
    void add(const DeviceConfig& config);
    bool remove(const std::string& serial);
    void setTimeScale(double factor);

    std::vector<ListedDevice> list(E_Sdk sdk);
    E_Status open(E_Sdk sdk, const std::string& serial, SessionId* session);
    E_Status openListed(E_Sdk sdk, uint64_t deviceId, SessionId* session);
    E_Status close(SessionId session);
    size_t openCount();
    void returnFrame(uint64_t frameId);

  private:
    struct Session {
        std::shared_ptr<Camera> m_pCamera;
        uint64_t m_nGeneration = 0;
    };

    DeviceTable();
    std::shared_ptr<Camera> firstWithSerial(const std::string& serial) const;
    E_Status openCamera(E_Sdk sdk, const std::shared_ptr<Camera>& camera, SessionId* session);
    void discard(const std::shared_ptr<Camera>& camera);

    std::shared_mutex m_mutex;
    std::vector<std::shared_ptr<Camera>> m_vecCameras;  // in enumeration order
    // Cameras by device id: those on the bench, and those removed while frames they lent are still out.
    std::unordered_map<uint64_t, std::shared_ptr<Camera>> m_mapById;
    std::unordered_map<SessionId, Session> m_mapSessions;
    double m_dTimeScale = 1.0;
    SessionId m_nNextSession = 1;
    uint64_t m_nNextDeviceId = 1;
};

// The cameras present when no test has configured its own.
std::vector<DeviceConfig> DefaultDevices();

}  // namespace OrvaneEmu
