// SPDX-License-Identifier: Apache-2.0
#include "genicam_device_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "genicam_detail.h"
#include "genicam_discovery.h"
#include "genicam_gvcp.h"

namespace GenICamDetail {

namespace {

constexpr const char* PROTOCOL_USB3_VISION = "USB3Vision";

// Aravis's USB3 Vision device list is process-wide: each update replaces the entries the last one listed, and
// opening by id reads them. Only the listing and opens through the list take this lock; opens by address do
// not, and GigE Vision discovery runs on sockets of its own.
std::mutex g_mtxAravisDeviceList;

// Aravis 0.8 parses a camera's GenICam description with one static parser state for the whole process
// (arvdomparser.c), so two descriptions read at once corrupt each other. Making a device object (which
// downloads and parses the description) therefore takes turns across all adapters; discovery, control,
// configuration and streaming do not.
std::mutex g_mtxDescriptions;

// The cameras of the last listing, by serial number; their own lock, so that an open never waits for a
// discovery round. Made on first use: the module builds nothing when it is loaded.
std::mutex g_mtxListedCameras;
std::vector<ListedCamera>& ListedCameras() {
    static std::vector<ListedCamera> s_listed;
    return s_listed;
}

// Whether the GigE Vision camera at the address is the one with that serial number, asked with one GVCP
// memory read of its bootstrap's serial number (any client may read it, so a camera another host controls
// answers as well), and the host address the route to it leaves from. A remembered address that no longer
// answers costs a fifth of a second this way, not Aravis's 2.5 s of retries, and one that another camera
// took is not opened at all.
bool AnswersAt(const std::string& address, const std::string& serial, std::string& interfaceAddress) {
    const int fd = ConnectGvcp(address);
    if (fd < 0) {
        return false;
    }
    struct FdCloser {
        int m_nFd;
        ~FdCloser() { close(m_nFd); }
    } closer{fd};
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return false;
    }
    interfaceAddress = text;
    for (int attempt = 1; attempt <= GVCP_PROBE_TRIES; ++attempt) {
        const uint16_t id = static_cast<uint16_t>(0xA700 | attempt);
        const auto request = SerialReadCommand(id);
        if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            return false;
        }
        pollfd waiting{fd, POLLIN, 0};
        while (poll(&waiting, 1, GVCP_PROBE_TIMEOUT_MS) == 1) {
            uint8_t answer[64] = {};
            const ssize_t size = recv(fd, answer, sizeof answer, 0);
            // The read's answer to this request, status 0, then the address and the bytes read.
            constexpr ssize_t DATA = 12;
            if (size >= DATA + BOOTSTRAP_SERIAL_SIZE && IsGvcpAnswer(answer, size, GVCP_READMEM_ACK) &&
                Read16(answer) == 0 && Read16(answer + 6) == id) {
                const char* bytes = reinterpret_cast<const char*>(answer + DATA);
                return std::string(bytes, strnlen(bytes, BOOTSTRAP_SERIAL_SIZE)) == serial;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<ListedCamera> ListCameras() {
    std::vector<ListedCamera> listed;
    const auto add = [&listed](ListedCamera camera) {
        const bool repeated = std::any_of(listed.begin(), listed.end(), [&](const ListedCamera& other) {
            return other.m_strSerial == camera.m_strSerial;
        });
        if (!repeated && !camera.m_strSerial.empty() && !camera.m_strId.empty()) {
            listed.push_back(std::move(camera));
        }
    };
    for (ListedCamera& camera : DiscoverGigEVision()) {
        add(std::move(camera));
    }
    {
        std::lock_guard<std::mutex> deviceList(g_mtxAravisDeviceList);
        ArvInterface* usb = arv_uv_interface_get_instance();
        arv_interface_update_device_list(usb);
        const unsigned int count = arv_interface_get_n_devices(usb);
        for (unsigned int i = 0; i < count; ++i) {
            const char* protocol = arv_interface_get_device_protocol(usb, i);
            const char* serial = arv_interface_get_device_serial_nbr(usb, i);
            const char* id = arv_interface_get_device_id(usb, i);
            if (protocol == nullptr || std::strcmp(protocol, PROTOCOL_USB3_VISION) != 0 || !IsText(serial) ||
                !IsText(id)) {
                continue;
            }
            const char* vendor = arv_interface_get_device_vendor(usb, i);
            const char* model = arv_interface_get_device_model(usb, i);
            add(ListedCamera{serial, id, "", vendor != nullptr ? vendor : "", model != nullptr ? model : "",
                             false});
        }
    }
    std::lock_guard<std::mutex> remembered(g_mtxListedCameras);
    ListedCameras() = listed;
    return listed;
}

bool FindListed(const std::vector<ListedCamera>& listed, const char* serial, ListedCamera& found) {
    for (const ListedCamera& camera : listed) {
        if (camera.m_strSerial == serial) {
            found = camera;
            return true;
        }
    }
    return false;
}

bool RememberedCamera(const char* serial, ListedCamera& found) {
    std::lock_guard<std::mutex> remembered(g_mtxListedCameras);
    return FindListed(ListedCameras(), serial, found);
}

ArvCamera* OpenListed(const ListedCamera& listed, GError** error) {
    ArvDevice* device = nullptr;
    if (listed.m_bGigE) {
        std::string interfaceAddress;
        if (!AnswersAt(listed.m_strAddress, listed.m_strSerial, interfaceAddress)) {
            g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NOT_FOUND, "%s does not answer at %s",
                        listed.m_strSerial.c_str(), listed.m_strAddress.c_str());
            return nullptr;
        }
        GInetAddress* local = g_inet_address_new_from_string(interfaceAddress.c_str());
        GInetAddress* remote = g_inet_address_new_from_string(listed.m_strAddress.c_str());
        if (local != nullptr && remote != nullptr) {
            std::lock_guard<std::mutex> description(g_mtxDescriptions);
            device = arv_gv_device_new(local, remote, error);
        }
        g_clear_object(&local);
        g_clear_object(&remote);
    } else {
        std::lock_guard<std::mutex> description(g_mtxDescriptions);
        device = arv_uv_device_new(listed.m_strVendor.c_str(), listed.m_strModel.c_str(),
                                   listed.m_strSerial.c_str(), nullptr);
        if (device == nullptr) {
            std::lock_guard<std::mutex> deviceList(g_mtxAravisDeviceList);
            device =
                arv_interface_open_device(arv_uv_interface_get_instance(), listed.m_strId.c_str(), error);
        }
    }
    if (device == nullptr) {
        return nullptr;
    }
    ArvCamera* camera = arv_camera_new_with_device(device, error);
    g_object_unref(device);
    if (camera == nullptr) {
        return nullptr;
    }
    // An address may have gone to another camera since the listing.
    const char* serial = arv_camera_get_device_serial_number(camera, nullptr);
    if (serial == nullptr || listed.m_strSerial != serial) {
        g_object_unref(camera);
        g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NOT_FOUND, "another camera answers at %s",
                    listed.m_strAddress.c_str());
        return nullptr;
    }
    return camera;
}

bool IsRefusal(const GError* error) {
    return g_error_matches(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_NOT_CONTROLLER) ||
           g_error_matches(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED) ||
           g_error_matches(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY);
}

}  // namespace GenICamDetail
