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

// The caller holds m_mutex. Serials may repeat: the earliest added camera wins, and a later one is
// reached by serial only once that one is removed.
std::shared_ptr<Camera> DeviceTable::firstWithSerial(const std::string& serial) const {
    for (const auto& pCamera : m_vecCameras) {
        if (pCamera->powerUpConfig().m_strSerial == serial) return pCamera;
    }
    return nullptr;
}

DeviceTable::Held DeviceTable::hold(SessionId session) {
    std::shared_ptr<Camera> pCamera;
    uint64_t nGeneration = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_mapSessions.find(session);
        if (it == m_mapSessions.end()) return Held(E_Status::BAD_SESSION);
        pCamera = it->second.m_pCamera;
        nGeneration = it->second.m_nGeneration;
    }
    Held held(std::move(pCamera), nGeneration);
    // The camera may have vanished after the table lock was released, so the generation is
    // compared under the camera's own lock.
    const E_Status eStatus = held->check(session, nGeneration);
    return eStatus == E_Status::OK ? std::move(held) : Held(eStatus);
}

DeviceTable::Held DeviceTable::hold(const std::string& serial, bool pluggedOnly) {
    std::shared_ptr<Camera> pCamera;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        pCamera = firstWithSerial(serial);
    }
    if (pCamera == nullptr) return Held(E_Status::NOT_FOUND);
    Held held(std::move(pCamera), 0);
    return !pluggedOnly || held->plugged() ? std::move(held) : Held(E_Status::NOT_FOUND);
}

// The caller holds m_mutex exclusively and its own reference to the camera, which must outlive the
// lock taken here. With frames still out, the id entry stays until returnFrame erases it.
void DeviceTable::discard(const std::shared_ptr<Camera>& pCamera) {
    std::unique_lock<std::mutex> lock = pCamera->lock();
    pCamera->discard();
    if (!pCamera->lendsAny()) m_mapById.erase(pCamera->deviceId());
}

void DeviceTable::reset() {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& pCamera : m_vecCameras) discard(pCamera);
    m_vecCameras.clear();
    // Old sessions now answer BAD_SESSION. The id counters run on, so an old session or frame id
    // never matches a new camera.
    m_mapSessions.clear();
    m_dTimeScale = 1.0;
}

void DeviceTable::add(const DeviceConfig& config) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto pCamera = std::make_shared<Camera>(config, m_nNextDeviceId++, m_dTimeScale);
    m_mapById[pCamera->deviceId()] = pCamera;
    m_vecCameras.push_back(std::move(pCamera));
}

bool DeviceTable::remove(const std::string& serial) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const std::shared_ptr<Camera> pCamera = firstWithSerial(serial);
    if (pCamera == nullptr) return false;
    // Sessions stay in the map and can still be closed normally.
    discard(pCamera);
    m_vecCameras.erase(std::find(m_vecCameras.begin(), m_vecCameras.end(), pCamera));
    return true;
}

void DeviceTable::setTimeScale(double factor) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_dTimeScale = factor;
    for (const auto& pCamera : m_vecCameras) {
        std::unique_lock<std::mutex> cameraLock = pCamera->lock();
        pCamera->setTimeScale(factor);
    }
}

std::vector<ListedDevice> DeviceTable::list(E_Sdk sdk) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<ListedDevice> devices;
    for (const auto& pCamera : m_vecCameras) {
        const DeviceConfig& config = pCamera->powerUpConfig();
        std::unique_lock<std::mutex> cameraLock = pCamera->lock();
        if (pCamera->plugged() && config.m_eSdk == sdk) {
            devices.push_back(ListedDevice{config.m_strSerial, config.m_eTransport, pCamera->deviceId()});
        }
    }
    return devices;
}

// The caller holds m_mutex exclusively. A refused open uses up no session number and leaves
// *session untouched: after session 1, a refusal still leaves 2 for the next success.
E_Status DeviceTable::openCamera(E_Sdk sdk, const std::shared_ptr<Camera>& pCamera, SessionId* session) {
    if (pCamera == nullptr || pCamera->powerUpConfig().m_eSdk != sdk) return E_Status::NOT_FOUND;
    std::unique_lock<std::mutex> cameraLock = pCamera->lock();
    const SessionId nId = m_nNextSession;
    uint64_t nGeneration = 0;
    const E_Status eStatus = pCamera->open(nId, &nGeneration);
    if (eStatus != E_Status::OK) return eStatus;
    ++m_nNextSession;
    m_mapSessions[nId] = Session{pCamera, nGeneration};
    *session = nId;
    return E_Status::OK;
}

E_Status DeviceTable::open(E_Sdk sdk, const std::string& serial, SessionId* session) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    return openCamera(sdk, firstWithSerial(serial), session);
}

// The id tells apart cameras that share a serial.
E_Status DeviceTable::openListed(E_Sdk sdk, uint64_t deviceId, SessionId* session) {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = std::find_if(m_vecCameras.begin(), m_vecCameras.end(),
                           [deviceId](const auto& pCamera) { return pCamera->deviceId() == deviceId; });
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

// Counts held cameras on the bench, not map entries, which outlive a removed camera until closed.
size_t DeviceTable::openCount() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    size_t nOpen = 0;
    for (const auto& pCamera : m_vecCameras) {
        std::unique_lock<std::mutex> cameraLock = pCamera->lock();
        if (pCamera->heldOpen()) ++nOpen;
    }
    return nOpen;
}

void DeviceTable::returnFrame(uint64_t frameId) {
    std::shared_ptr<Camera> pCamera;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_mapById.find(Camera::deviceOfFrame(frameId));
        if (it == m_mapById.end()) return;
        pCamera = it->second;
    }
    bool bDone = false;
    {
        std::unique_lock<std::mutex> cameraLock = pCamera->lock();
        // If the camera is discarded only after this check, discard itself finds nothing lent and
        // erases the entry.
        bDone = pCamera->giveBack(frameId) && pCamera->discarded() && !pCamera->lendsAny();
    }
    // A removed camera lends nothing more, so once its last frame is back it can go.
    if (bDone) {
        // Taken only after the camera's lock is released, since the reverse order could deadlock
        // with list.
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_mapById.erase(pCamera->deviceId());
    }
}

}  // namespace OrvaneEmu
