// SPDX-License-Identifier: Apache-2.0
#include "genicam_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "genicam_gvcp.h"

namespace GenICamDetail {

using ListedCamera = GenICamListedCamera;

namespace {

// GigE Vision discovery, run here rather than by Aravis: Aravis waits until no answer came for a second, so
// a peer that keeps answering holds its listing as long as it likes, and it lists whatever answers. Here
// one round broadcasts a discovery command from every IPv4 interface, takes answers for one second (at
// most DISCOVERY_ANSWER_LIMIT of them) and keeps only those a camera would give: whole (status 0, the
// command's answer, the full bootstrap data), to this round's request id, with printable strings. Each
// address an answer names then answers a read of its serial number (all at once, GVCP_PROBE_TIMEOUT_MS
// twice at most), and of the serials claimed for it the one it reads back is its camera: an answer that is
// not the camera's is dropped, whatever it came before or after, before a repeated serial could hide the
// real one. One camera per address.
constexpr size_t DISCOVERY_DATA_SIZE = 0xF8;  // the bootstrap registers 0x0000 to 0x00F7
constexpr size_t DISCOVERY_CURRENT_IP = 0x24;
constexpr size_t DISCOVERY_MAC_HIGH = 0x08;
constexpr size_t DISCOVERY_MANUFACTURER = 0x48;                     // 32 bytes
constexpr size_t DISCOVERY_MODEL = 0x68;                            // 32 bytes
constexpr auto DISCOVERY_WINDOW = std::chrono::milliseconds(1000);  // answers are taken this long
constexpr int DISCOVERY_ANSWER_LIMIT = 4096;                        // datagrams looked at per round
constexpr size_t DISCOVERY_CAMERA_LIMIT = 256;                      // cameras one round lists at most

// One answer's camera, or false for an answer no camera would give to this round's command. Where it came
// from says nothing: Aravis's fake camera answers broadcasts from another address than its own.
bool ParseDiscoveryAnswer(const uint8_t* answer, size_t size, uint16_t requestId, ListedCamera& camera) {
    if (size < GVCP_HEADER_SIZE + DISCOVERY_DATA_SIZE || Read16(answer) != 0 ||
        Read16(answer + 2) != GVCP_DISCOVERY_ACK || Read16(answer + 4) < DISCOVERY_DATA_SIZE ||
        Read16(answer + 6) != requestId) {
        return false;
    }
    const uint8_t* data = answer + GVCP_HEADER_SIZE;
    in_addr current{};
    std::memcpy(&current.s_addr, data + DISCOVERY_CURRENT_IP, sizeof current.s_addr);
    if (current.s_addr == 0 || current.s_addr == INADDR_BROADCAST) {
        return false;
    }
    std::string serial;
    std::string vendor;
    std::string model;
    if (!BootstrapString(data + BOOTSTRAP_SERIAL_ADDRESS, BOOTSTRAP_SERIAL_SIZE, serial) ||
        !BootstrapString(data + DISCOVERY_MANUFACTURER, 32, vendor) ||
        !BootstrapString(data + DISCOVERY_MODEL, 32, model)) {
        return false;
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &current, address, sizeof address);
    // As Aravis does: a camera without a serial number goes by its MAC address, its id by vendor, model
    // and serial.
    if (serial.empty()) {
        char mac[18];
        const uint8_t* m = data + DISCOVERY_MAC_HIGH + 2;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        serial = mac;
    }
    camera = ListedCamera{serial, vendor + "-" + model + "-" + serial, address, vendor, model, true};
    return true;
}

}  // namespace

// The GigE Vision cameras that answer now, in the order their first answers came.
std::vector<ListedCamera> DiscoverGigEVision() {
    static std::atomic<uint16_t> s_nextRequest{1};
    uint16_t requestId = s_nextRequest.fetch_add(1);
    if (requestId == 0) {
        requestId = s_nextRequest.fetch_add(1);
    }
    std::vector<int> sockets;
    struct Closer {
        std::vector<int>& m_fds;
        ~Closer() {
            for (int fd : m_fds) {
                close(fd);
            }
        }
    } closer{sockets};
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {};
    }
    const auto command = GvcpCommand<0>(GVCP_DISCOVERY_CMD, requestId, {});
    for (const ifaddrs* each = interfaces; each != nullptr; each = each->ifa_next) {
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET ||
            (each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_POINTOPOINT) != 0) {
            continue;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            continue;
        }
        sockets.push_back(fd);
        sockaddr_in local = *reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
        local.sin_port = 0;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            continue;
        }
        sockaddr_in everyone{};
        everyone.sin_family = AF_INET;
        everyone.sin_port = htons(GVCP_PORT);
        everyone.sin_addr.s_addr = INADDR_BROADCAST;
        if (sendto(fd, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&everyone),
                   sizeof everyone) < 0 &&
            (each->ifa_flags & IFF_BROADCAST) != 0 && each->ifa_broadaddr != nullptr) {
            // No route for the limited broadcast: the interface's own broadcast address.
            sockaddr_in subnet = *reinterpret_cast<const sockaddr_in*>(each->ifa_broadaddr);
            subnet.sin_port = htons(GVCP_PORT);
            sendto(fd, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&subnet),
                   sizeof subnet);
        }
    }
    freeifaddrs(interfaces);

    // What the answers claim, by the address they name, in the order of the first answer naming each. An
    // answer from anywhere may name any address: every serial claimed there is kept until the camera at
    // that address says which is its own, so that a foreign answer that came first cannot hide it.
    struct Claims {
        std::string m_strAddress;
        std::vector<ListedCamera> m_cameras;
    };
    std::vector<Claims> answered;
    std::vector<pollfd> waiting;
    for (int fd : sockets) {
        waiting.push_back(pollfd{fd, POLLIN, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + DISCOVERY_WINDOW;
    int looked = 0;
    while (looked < DISCOVERY_ANSWER_LIMIT && !waiting.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) {
            break;
        }
        for (pollfd& each : waiting) {
            if ((each.revents & POLLIN) == 0) {
                continue;
            }
            uint8_t answer[1500];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            ssize_t size = 0;
            while (looked < DISCOVERY_ANSWER_LIMIT &&
                   (size = recvfrom(each.fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from),
                                    &fromSize)) >= 0) {
                ++looked;
                fromSize = sizeof from;
                ListedCamera camera;
                if (!ParseDiscoveryAnswer(answer, static_cast<size_t>(size), requestId, camera)) {
                    continue;
                }
                // A camera seen on several interfaces answers on each: each serial once per address.
                auto claims = std::find_if(answered.begin(), answered.end(), [&](const Claims& other) {
                    return other.m_strAddress == camera.m_strAddress;
                });
                if (claims == answered.end()) {
                    if (answered.size() >= DISCOVERY_CAMERA_LIMIT) {
                        continue;
                    }
                    claims = answered.insert(answered.end(), Claims{camera.m_strAddress, {}});
                }
                if (std::none_of(
                        claims->m_cameras.begin(), claims->m_cameras.end(),
                        [&](const ListedCamera& other) { return other.m_strSerial == camera.m_strSerial; })) {
                    claims->m_cameras.push_back(std::move(camera));
                }
            }
        }
    }

    // Each address reads its serial number. One socket asks them all; a request's id is the address's place
    // in the list, plus one. The camera kept there is the claim whose serial the read confirms.
    constexpr size_t NONE = static_cast<size_t>(-1);
    std::vector<size_t> confirmed(answered.size(), NONE);
    const int fd = answered.empty() ? -1 : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        sockets.push_back(fd);
    }
    for (int attempt = 0; fd >= 0 && attempt < GVCP_PROBE_TRIES; ++attempt) {
        for (size_t i = 0; i < answered.size(); ++i) {
            if (confirmed[i] != NONE) {
                continue;
            }
            const auto request = SerialReadCommand(static_cast<uint16_t>(i + 1));
            sockaddr_in camera{};
            camera.sin_family = AF_INET;
            camera.sin_port = htons(GVCP_PORT);
            inet_pton(AF_INET, answered[i].m_strAddress.c_str(), &camera.sin_addr);
            sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&camera),
                   sizeof camera);
        }
        const auto answerBy =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(GVCP_PROBE_TIMEOUT_MS);
        while (std::find(confirmed.begin(), confirmed.end(), NONE) != confirmed.end()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(answerBy - std::chrono::steady_clock::now());
            pollfd one{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&one, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            uint8_t answer[64];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size =
                recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            constexpr ssize_t DATA = 12;  // header, then the address read
            if (size < DATA + BOOTSTRAP_SERIAL_SIZE || !IsGvcpAnswer(answer, size, GVCP_READMEM_ACK) ||
                Read16(answer) != 0) {
                continue;
            }
            const size_t i = static_cast<size_t>(Read16(answer + 6)) - 1;
            in_addr expected{};
            if (i >= answered.size() ||
                inet_pton(AF_INET, answered[i].m_strAddress.c_str(), &expected) != 1 ||
                expected.s_addr != from.sin_addr.s_addr) {
                continue;
            }
            std::string serial;
            if (!BootstrapString(answer + DATA, BOOTSTRAP_SERIAL_SIZE, serial)) {
                continue;
            }
            // A camera listed by its MAC address has no serial number to read.
            const std::vector<ListedCamera>& claimed = answered[i].m_cameras;
            const auto own = std::find_if(claimed.begin(), claimed.end(), [&](const ListedCamera& camera) {
                return serial.empty() ? camera.m_strSerial.find(':') != std::string::npos
                                      : camera.m_strSerial == serial;
            });
            if (own != claimed.end()) {
                confirmed[i] = static_cast<size_t>(own - claimed.begin());
            }
        }
    }
    std::vector<ListedCamera> cameras;
    for (size_t i = 0; i < answered.size(); ++i) {
        if (confirmed[i] != NONE) {
            cameras.push_back(std::move(answered[i].m_cameras[confirmed[i]]));
        }
    }
    return cameras;
}

}  // namespace GenICamDetail

namespace {

std::string ReadAttribute(const std::string& path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    return value;
}

}  // namespace

std::vector<GenICamUsbDevice> ListUsb3VisionDevices(const std::string& sysfsRoot,
                                                    const std::string& devRoot) {
    std::vector<GenICamUsbDevice> devices;
    std::error_code failed;
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, failed)) {
        // Interfaces are named <device>:<configuration>.<interface>.
        const std::string name = entry.path().filename().string();
        const size_t colon = name.find(':');
        if (colon == std::string::npos || ReadAttribute(entry.path() / "bInterfaceClass") != "ef" ||
            ReadAttribute(entry.path() / "bInterfaceSubClass") != "05") {
            continue;
        }
        const std::string device = name.substr(0, colon);
        if (!seen.insert(device).second) {
            continue;
        }
        const std::filesystem::path attributes = std::filesystem::path(sysfsRoot) / device;
        const int bus = std::atoi(ReadAttribute(attributes / "busnum").c_str());
        const int number = std::atoi(ReadAttribute(attributes / "devnum").c_str());
        char node[32];
        std::snprintf(node, sizeof node, "/%03d/%03d", bus, number);
        GenICamUsbDevice found;
        found.m_strSerial = ReadAttribute(attributes / "serial");
        found.m_strNode = devRoot + node;
        found.m_bAccessible = access(found.m_strNode.c_str(), R_OK | W_OK) == 0;
        devices.push_back(std::move(found));
    }
    return devices;
}
