// SPDX-License-Identifier: Apache-2.0
#include "emu_device_table.h"

#include <algorithm>
#include <utility>

namespace OrvaneEmu {

// Routes each call to the right camera by session, serial, device id or frame id, and keeps the
// maps behind those lookups in step. The single table is built on first use, already holding the
// default cameras. Changes to the maps take the table lock exclusively. The hold methods and
// returnFrame copy a shared pointer under the shared lock and let go of the table before locking
// the camera, so the camera must be asked again whether it is still valid.
DeviceTable& DeviceTable::instance() {
    static DeviceTable table;
    return table;
}

// Ids count from 1, so the default cameras get 1 to 4; reset does not bring them back.
DeviceTable::DeviceTable() {
    for (const DeviceConfig& config : DefaultDevices()) add(config);
}

std::shared_ptr<Camera> DeviceTable::firstWithSerial(const std::string& serial) const {
    for (const auto& camera : m_vecCameras) {
        if (camera->powerUpConfig().m_strSerial == serial) return camera;
    }
    return nullptr;
}

DeviceTable::Held DeviceTable::hold(SessionId session) {
    std::shared_ptr<Camera> camera;
    uint64_t generation = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_mapSessions.find(session);
        if (it == m_mapSessions.end()) return Held(E_Status::BAD_SESSION);
        camera = it->second.m_pCamera;
        generation = it->second.m_nGeneration;
    }
    Held held(std::move(camera), generation);
    const E_Status status = held->check(session, generation);
    return status == E_Status::OK ? std::move(held) : Held(status);
}

DeviceTable::Held DeviceTable::hold(const std::string& serial, bool pluggedOnly) {
    std::shared_ptr<Camera> camera;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        camera = firstWithSerial(serial);
    }
    if (camera == nullptr) return Held(E_Status::NOT_FOUND);
    Held held(std::move(camera), 0);
    return !pluggedOnly || held->plugged() ? std::move(held) : Held(E_Status::NOT_FOUND);
}

void DeviceTable::discard(const std::shared_ptr<Camera>& camera) {
    std::unique_lock<std::mutex> lock = camera->lock();
    camera->discard();
    if (!camera->lendsAny()) m_mapById.erase(camera->deviceId());
}

void DeviceTable::reset() {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& camera : m_vecCameras) discard(camera);
    m_vecCameras.clear();
    m_mapSessions.clear();
    m_dTimeScale = 1.0;
}

void DeviceTable::add(const DeviceConfig& config) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto camera = std::make_shared<Camera>(config, m_nNextDeviceId++, m_dTimeScale);
    m_mapById[camera->deviceId()] = camera;
    m_vecCameras.push_back(std::move(camera));
}

bool DeviceTable::remove(const std::string& serial) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const std::shared_ptr<Camera> camera = firstWithSerial(serial);
    if (camera == nullptr) return false;
    discard(camera);
    m_vecCameras.erase(std::find(m_vecCameras.begin(), m_vecCameras.end(), camera));
    return true;
}

void DeviceTable::setTimeScale(double factor) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_dTimeScale = factor;
    for (const auto& camera : m_vecCameras) {
        std::unique_lock<std::mutex> cameraLock = camera->lock();
        camera->setTimeScale(factor);
    }
}

std::vector<ListedDevice> DeviceTable::list(E_Sdk sdk) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<ListedDevice> devices;
    for (const auto& camera : m_vecCameras) {
        const DeviceConfig& config = camera->powerUpConfig();
        std::unique_lock<std::mutex> cameraLock = camera->lock();
        if (camera->plugged() && config.m_eSdk == sdk) {
            devices.push_back(ListedDevice{config.m_strSerial, config.m_eTransport, camera->deviceId()});
        }
    }
    return devices;
}

E_Status DeviceTable::openCamera(E_Sdk sdk, const std::shared_ptr<Camera>& camera, SessionId* session) {
    if (camera == nullptr || camera->powerUpConfig().m_eSdk != sdk) return E_Status::NOT_FOUND;
    std::unique_lock<std::mutex> cameraLock = camera->lock();
    const SessionId id = m_nNextSession;
    uint64_t generation = 0;
    const E_Status status = camera->open(id, &generation);
    if (status != E_Status::OK) return status;
    ++m_nNextSession;
    m_mapSessions[id] = Session{camera, generation};
    *session = id;
    return E_Status::OK;
}

E_Status DeviceTable::open(E_Sdk sdk, const std::string& serial, SessionId* session) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    return openCamera(sdk, firstWithSerial(serial), session);
}

E_Status DeviceTable::openListed(E_Sdk sdk, uint64_t deviceId, SessionId* session) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = std::find_if(m_vecCameras.begin(), m_vecCameras.end(),
                           [deviceId](const auto& camera) { return camera->deviceId() == deviceId; });
    return openCamera(sdk, it != m_vecCameras.end() ? *it : nullptr, session);
}

E_Status DeviceTable::close(SessionId session) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_mapSessions.find(session);
    if (it == m_mapSessions.end()) return E_Status::BAD_SESSION;
    {
        // The lock must end before the session is erased: that may drop the last reference to a
        // removed camera and destroy its mutex.
        std::unique_lock<std::mutex> cameraLock = it->second.m_pCamera->lock();
        it->second.m_pCamera->close(session, it->second.m_nGeneration);
    }
    m_mapSessions.erase(it);
    return E_Status::OK;
}

size_t DeviceTable::openCount() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    size_t open = 0;
    for (const auto& camera : m_vecCameras) {
        std::unique_lock<std::mutex> cameraLock = camera->lock();
        if (camera->heldOpen()) ++open;
    }
    return open;
}

void DeviceTable::returnFrame(uint64_t frameId) {
    std::shared_ptr<Camera> camera;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_mapById.find(Camera::deviceOfFrame(frameId));
        if (it == m_mapById.end()) return;
        camera = it->second;
    }
    bool done = false;
    {
        std::unique_lock<std::mutex> cameraLock = camera->lock();
        done = camera->giveBack(frameId) && camera->discarded() && !camera->lendsAny();
    }
    // A removed camera lends nothing more, so once its last frame is back it can go.
    if (done) {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_mapById.erase(camera->deviceId());
    }
}

}  // namespace OrvaneEmu
