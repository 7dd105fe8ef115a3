// SPDX-License-Identifier: Apache-2.0
#include "genicam_shared_link.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "genicam_detail.h"

using namespace GenICamDetail;

namespace {

constexpr double LINK_SHARE = 0.9;          // cameras on one link use at most 90 % of it together
constexpr uint32_t ETHERNET_OVERHEAD = 38;  // bytes on the wire around each IP packet: header, check, gap
constexpr uint32_t SCPD_REGISTER = 0x0D08;  // GigE Vision bootstrap: stream channel 0's packet delay

// The GigE Vision cameras open on each host interface, by interface name, for their packet delays. Each
// entry holds a reference to the camera's device, so that a delay can be written while its adapter works
// on its own thread: register writes go through Aravis's control channel lock, not the node map.
struct LinkCamera {
    const void* m_pOwner;
    ArvDevice* m_pDevice;
    const std::atomic<bool>* m_pLost;
    uint32_t m_nPacketSize;
    uint64_t m_nTickFrequency;
};
std::mutex g_mtxLinks;
std::map<std::string, std::vector<LinkCamera>>& Links() {
    static std::map<std::string, std::vector<LinkCamera>> s_links;
    return s_links;
}

// The name of the host interface holding the IPv4 address, empty when none does.
std::string InterfaceOf(const std::string& address) {
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) {
        return "";
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return "";
    }
    std::string name;
    for (const ifaddrs* each = interfaces; each != nullptr && name.empty(); each = each->ifa_next) {
        if (each->ifa_addr != nullptr && each->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
            name = each->ifa_name;
        }
    }
    freeifaddrs(interfaces);
    return name;
}

// The interface's speed in bits per second as its driver reports it (asked in this process's network
// namespace), 0 where it reports none (loopback, a link that is down).
uint64_t LinkSpeed(const std::string& name) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&command);
    const bool answered = ioctl(fd, SIOCETHTOOL, &request) == 0;
    close(fd);
    const uint32_t megabits = ethtool_cmd_speed(&command);
    if (!answered || megabits == 0 || megabits == static_cast<uint32_t>(SPEED_UNKNOWN)) {
        return 0;
    }
    return static_cast<uint64_t>(megabits) * 1000000u;
}

// Writes each camera's packet delay for the cameras now on the link; lost cameras are passed over.
void ShareLink(const std::string& link, const std::vector<LinkCamera>& cameras) {
    const uint64_t speed = LinkSpeed(link);
    for (const LinkCamera& camera : cameras) {
        if (*camera.m_pLost) {
            continue;
        }
        const uint32_t delay = SharedLinkPacketDelay(speed, static_cast<int>(cameras.size()),
                                                     camera.m_nPacketSize, camera.m_nTickFrequency);
        ArvError error;
        arv_device_write_register(camera.m_pDevice, SCPD_REGISTER, delay, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::openCamera", "Set GevSCPD fail! %s\r\n", error.message());
        }
    }
}

}  // namespace

uint32_t SharedLinkPacketDelay(uint64_t linkBitsPerSecond, int cameras, uint32_t packetSize,
                               uint64_t tickFrequency) {
    if (linkBitsPerSecond == 0 || cameras < 2 || packetSize == 0 || tickFrequency == 0) {
        return 0;
    }
    // A packet takes wire / line rate seconds to send; at its share of the link it may start every
    // wire / share seconds; the delay is the difference, in the camera's ticks.
    const double wire = static_cast<double>(packetSize) + ETHERNET_OVERHEAD;
    const double lineBytes = static_cast<double>(linkBitsPerSecond) / 8.0;
    const double shareBytes = lineBytes * LINK_SHARE / cameras;
    const double delaySeconds = wire / shareBytes - wire / lineBytes;
    const double ticks = std::ceil(delaySeconds * static_cast<double>(tickFrequency));
    return ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
}

void GenICamSharedLink::join(ArvCamera* camera, const std::atomic<bool>* lost) {
    ArvDevice* device = arv_camera_get_device(camera);
    ArvGvDevice* gv = ARV_GV_DEVICE(device);
    GInetSocketAddress* local = G_INET_SOCKET_ADDRESS(arv_gv_device_get_interface_address(gv));
    if (local == nullptr) {
        return;
    }
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(local));
    m_strLink = InterfaceOf(text != nullptr ? text : "");
    g_free(text);
    if (m_strLink.empty()) {
        return;
    }
    ArvError error;
    const guint packetSize = arv_gv_device_get_packet_size(gv, error.out());
    const guint64 frequency = arv_gv_device_get_timestamp_tick_frequency(gv, error.out());
    std::lock_guard<std::mutex> links(g_mtxLinks);
    std::vector<LinkCamera>& cameras = Links()[m_strLink];
    cameras.push_back(LinkCamera{this, ARV_DEVICE(g_object_ref(device)), lost, packetSize, frequency});
    ShareLink(m_strLink, cameras);
}

void GenICamSharedLink::leave() {
    if (m_strLink.empty()) {
        return;
    }
    std::lock_guard<std::mutex> links(g_mtxLinks);
    std::vector<LinkCamera>& cameras = Links()[m_strLink];
    for (auto camera = cameras.begin(); camera != cameras.end();) {
        if (camera->m_pOwner == this) {
            g_object_unref(camera->m_pDevice);
            camera = cameras.erase(camera);
        } else {
            ++camera;
        }
    }
    ShareLink(m_strLink, cameras);
    m_strLink.clear();
}
