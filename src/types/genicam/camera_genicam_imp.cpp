// SPDX-License-Identifier: Apache-2.0
#include "camera_genicam_imp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

#include <arv.h>

#include "orvane_frame_delivery.h"
#include "orvane_log.h"

using namespace OrvaneCore;

namespace {

constexpr guint64 FRAME_TIMEOUT_US = 1000000;  // wait for one frame: 1000 ms
constexpr uint64_t BLOCK_ID_COUNT = 65535;     // 16-bit GigE Vision block ids run 1 to 65535, then wrap
constexpr uint64_t BLOCK_ID_AHEAD = 32768;     // a wrapped id fewer steps ahead than this is newer
constexpr uint64_t NS_PER_SECOND = 1000000000;
constexpr uint64_t CLOCK_MIN_SPAN_NS = 20000000;  // samples 20 ms apart at least tell the clock's rate
constexpr uint64_t CLOCK_JITTER_NS = 5000000;     // arrival jitter allowed when the rate is checked
constexpr uint64_t CLOCK_MARGIN_NS = 20000000;    // the estimated camera clock is early by 20 ms ...
constexpr uint64_t CLOCK_DRIFT_DIVISOR = 5000;    // ... plus 200 ppm of the time since the oldest sample
constexpr const char* PROTOCOL_USB3_VISION = "USB3Vision";

constexpr uint16_t GVCP_PORT = 3956;
constexpr const char* USB_SYSFS_ROOT = "/sys/bus/usb/devices";
constexpr double LINK_SHARE = 0.9;          // cameras on one link use at most 90 % of it together
constexpr uint32_t ETHERNET_OVERHEAD = 38;  // bytes on the wire around each IP packet: header, check, gap
constexpr uint32_t SCPD_REGISTER = 0x0D08;  // GigE Vision bootstrap: stream channel 0's packet delay
constexpr const char* USB_DEVICE_ROOT = "/dev/bus/usb";
constexpr int GVCP_PROBE_TIMEOUT_MS = 100;  // a camera on the line answers a register read in microseconds
constexpr int GVCP_PROBE_TRIES = 2;
constexpr uint8_t BOOTSTRAP_SERIAL_ADDRESS = 0xD8;  // GigE Vision bootstrap: serial number, 16 bytes
constexpr uint8_t BOOTSTRAP_SERIAL_SIZE = 16;
constexpr auto STREAM_SETTLE =
    std::chrono::milliseconds(20);  // a new stream's socket has handed over packets
constexpr int STREAM_ATTEMPTS = 4;
constexpr double STREAM_BUFFERED_SECONDS = 0.25;    // stream buffers hold a quarter of a second of frames ...
constexpr size_t STREAM_MEMORY_LIMIT = 256u << 20;  // ... in at most 256 MiB
constexpr int WATCH_PERIOD_MS = 250;                // the watch asks the camera four times a second
constexpr auto WATCH_SILENCE =
    std::chrono::milliseconds(2000);  // ... and reports it lost after 2 s of silence
constexpr auto RELEASE_WAIT_AT_EXIT = std::chrono::seconds(10);  // releases still running at exit

// Aravis's USB3 Vision device list is process-wide: each update replaces the entries the last one listed, and
// opening by id reads them. Only the listing and opens through the list take this lock; opens by address do
// not, and GigE Vision discovery runs on sockets of its own.
std::mutex g_mtxAravisDeviceList;

using ListedCamera = GenICamListedCamera;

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

// Owns the error an Aravis call may report.
class ArvError {
  public:
    ArvError() = default;
    ~ArvError() { g_clear_error(&m_pError); }
    ArvError(const ArvError&) = delete;
    ArvError& operator=(const ArvError&) = delete;

    GError** out() {
        g_clear_error(&m_pError);
        return &m_pError;
    }
    bool failed() const { return m_pError != nullptr; }
    const GError* get() const { return m_pError; }
    bool is(GQuark domain, int code) const { return g_error_matches(m_pError, domain, code); }
    const char* message() const { return m_pError != nullptr ? m_pError->message : "no error"; }

  private:
    GError* m_pError = nullptr;
};

// Hands a popped buffer back to its stream on every way out of a capture, unless it was lent on.
class PoppedBuffer {
  public:
    PoppedBuffer(ArvStream* stream, ArvBuffer* buffer) : m_pStream(stream), m_pBuffer(buffer) {}
    ~PoppedBuffer() {
        if (m_pBuffer != nullptr) {
            arv_stream_push_buffer(m_pStream, m_pBuffer);
        }
    }
    PoppedBuffer(const PoppedBuffer&) = delete;
    PoppedBuffer& operator=(const PoppedBuffer&) = delete;
    void lentOn() { m_pBuffer = nullptr; }

  private:
    ArvStream* m_pStream;
    ArvBuffer* m_pBuffer;
};

// A buffer lent to the host, with the popper's reference to it. Handed back, it goes to its stream if that
// still exists (so that the stream can fill it again), else it is just let go: a stream frees only the
// buffers it holds, so the lent one lives on alone until then.
class GenICamLentBuffer final : public LentBuffer {
  public:
    GenICamLentBuffer(ArvStream* stream, ArvBuffer* buffer) : m_pBuffer(buffer) {
        g_weak_ref_init(&m_stream, stream);
    }
    ~GenICamLentBuffer() override {
        auto* stream = static_cast<ArvStream*>(g_weak_ref_get(&m_stream));
        g_weak_ref_clear(&m_stream);
        if (stream != nullptr) {
            arv_stream_push_buffer(stream, m_pBuffer);
            g_object_unref(stream);
        } else {
            g_object_unref(m_pBuffer);
        }
    }
    GenICamLentBuffer(const GenICamLentBuffer&) = delete;
    GenICamLentBuffer& operator=(const GenICamLentBuffer&) = delete;

  private:
    GWeakRef m_stream;
    ArvBuffer* m_pBuffer;
};

bool IsText(const char* text) { return text != nullptr && text[0] != '\0'; }

// GigE Vision discovery, run here rather than by Aravis: Aravis waits until no answer came for a second, so
// a peer that keeps answering holds its listing as long as it likes, and it lists whatever answers. Here
// one round broadcasts a discovery command from every IPv4 interface, takes answers for one second (at
// most DISCOVERY_ANSWER_LIMIT of them) and keeps only those a camera would give: whole (status 0, the
// command's answer, the full bootstrap data), to this round's request id, with printable strings. Each
// address an answer names then answers a read of its serial number (all at once, GVCP_PROBE_TIMEOUT_MS
// twice at most), and of the serials claimed for it the one it reads back is its camera: an answer that is
// not the camera's is dropped, whatever it came before or after, before a repeated serial could hide the
// real one. One camera per address.
constexpr uint16_t GVCP_DISCOVERY_CMD = 0x0002;
constexpr uint16_t GVCP_DISCOVERY_ACK = 0x0003;
constexpr uint16_t GVCP_READREG_CMD = 0x0080;
constexpr uint16_t GVCP_READREG_ACK = 0x0081;
constexpr uint16_t GVCP_READMEM_CMD = 0x0084;
constexpr uint16_t GVCP_READMEM_ACK = 0x0085;
constexpr size_t GVCP_HEADER_SIZE = 8;
constexpr size_t DISCOVERY_DATA_SIZE = 0xF8;  // the bootstrap registers 0x0000 to 0x00F7
constexpr size_t DISCOVERY_CURRENT_IP = 0x24;
constexpr size_t DISCOVERY_MAC_HIGH = 0x08;
constexpr size_t DISCOVERY_MANUFACTURER = 0x48;                     // 32 bytes
constexpr size_t DISCOVERY_MODEL = 0x68;                            // 32 bytes
constexpr auto DISCOVERY_WINDOW = std::chrono::milliseconds(1000);  // answers are taken this long
constexpr int DISCOVERY_ANSWER_LIMIT = 4096;                        // datagrams looked at per round
constexpr size_t DISCOVERY_CAMERA_LIMIT = 256;                      // cameras one round lists at most

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// A GVCP command as it goes on the wire: key 0x42, flags "acknowledge", the command, the payload's length and
// the request id, then the payload's 32-bit words, all big-endian.
template <size_t WORDS>
std::array<uint8_t, GVCP_HEADER_SIZE + 4 * WORDS> GvcpCommand(uint16_t command, uint16_t requestId,
                                                              const std::array<uint32_t, WORDS>& payload) {
    std::array<uint8_t, GVCP_HEADER_SIZE + 4 * WORDS> bytes{0x42,
                                                            0x01,
                                                            static_cast<uint8_t>(command >> 8),
                                                            static_cast<uint8_t>(command),
                                                            static_cast<uint8_t>(4 * WORDS >> 8),
                                                            static_cast<uint8_t>(4 * WORDS),
                                                            static_cast<uint8_t>(requestId >> 8),
                                                            static_cast<uint8_t>(requestId)};
    for (size_t i = 0; i < WORDS; ++i) {
        for (size_t b = 0; b < 4; ++b) {
            bytes[GVCP_HEADER_SIZE + 4 * i + b] = static_cast<uint8_t>(payload[i] >> (24 - 8 * b));
        }
    }
    return bytes;
}

// The memory read of the bootstrap's serial number field, which any client may send.
std::array<uint8_t, GVCP_HEADER_SIZE + 8> SerialReadCommand(uint16_t requestId) {
    return GvcpCommand<2>(GVCP_READMEM_CMD, requestId, {BOOTSTRAP_SERIAL_ADDRESS, BOOTSTRAP_SERIAL_SIZE});
}

// Whether a datagram is a whole GVCP answer of that kind (its status not looked at).
bool IsGvcpAnswer(const uint8_t* answer, ssize_t size, uint16_t kind) {
    return size >= static_cast<ssize_t>(GVCP_HEADER_SIZE) && Read16(answer + 2) == kind;
}

// A bootstrap string field: the bytes up to its end or its first NUL; false when one is not printable.
bool BootstrapString(const uint8_t* field, size_t size, std::string& text) {
    const size_t length = strnlen(reinterpret_cast<const char*>(field), size);
    for (size_t i = 0; i < length; ++i) {
        if (field[i] < 0x20 || field[i] > 0x7E) {
            return false;
        }
    }
    text.assign(reinterpret_cast<const char*>(field), length);
    return true;
}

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

// Lists the vision cameras that answer now and remembers them: GigE Vision cameras by the discovery above,
// USB3 Vision cameras through Aravis. Entries without a serial or id, and repeats of a serial already
// listed (a camera seen on two interfaces, or an answer that is not the camera's), are dropped.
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

// A UDP socket connected to a GigE Vision camera's control port; -1 when the address is not one.
int ConnectGvcp(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_port = htons(GVCP_PORT);
    if (inet_pton(AF_INET, address.c_str(), &camera.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&camera), sizeof camera) != 0) {
        close(fd);
        return -1;
    }
    return fd;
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

// The camera the listing showed, opened without the device list where the protocol allows: a GigE Vision
// camera by its address, a USB3 Vision camera by its strings. Null with the error otherwise.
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

// ---------------------------------------------------------------------------------------------------
// Frames and their conversions

// The adapter's answer for a frame the shared conversion did not deliver, with its WARN line for a format
// it does not convert.
int64_t GenICamConversionResult(E_FrameConversion converted, uint32_t pixelFormat) {
    switch (converted) {
        case E_FrameConversion::OK:
            return OrvaneResult::OK;
        case E_FrameConversion::UNSUPPORTED_FORMAT:
            ORVANE_LOG(WARN, "CameraGenICamImp::getOneImage", "unsupported pixel format %#x\n",
                       static_cast<unsigned int>(pixelFormat));
            return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
        case E_FrameConversion::INCOMPLETE:
            break;
    }
    return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
}

// No exception leaves the adapter: a host that loaded us must not see Aravis's, OpenCV's or HALCON's.
template <typename Operation>
int64_t Guarded(const char* function, Operation operation) {
    try {
        return operation();
    } catch (const std::exception& error) {
        ORVANE_LOG(ERROR, function, "%s\r\n", error.what());
    } catch (...) {
        ORVANE_LOG(ERROR, function, "unknown exception\r\n");
    }
    return OrvaneResult::GENICAM_FAILED;
}

// ---------------------------------------------------------------------------------------------------
// Features: Aravis's node map and what its answers mean to a host

// The interface a feature node offers, or none for registers, strings, categories and ports. An enumeration
// also reads as an integer in Aravis, so it is asked first.
std::optional<E_OrvaneFeatureKind> KindOf(ArvGcNode* node) {
    if (ARV_IS_GC_ENUMERATION(node)) {
        return E_OrvaneFeatureKind::ENUMERATION;
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        return E_OrvaneFeatureKind::BOOLEAN;
    }
    if (ARV_IS_GC_COMMAND(node)) {
        return E_OrvaneFeatureKind::COMMAND;
    }
    if (ARV_IS_GC_INTEGER(node)) {
        return E_OrvaneFeatureKind::INTEGER;
    }
    if (ARV_IS_GC_FLOAT(node)) {
        return E_OrvaneFeatureKind::FLOAT;
    }
    return std::nullopt;
}

// What an Aravis failure on a feature means; the adapter's own code for what the common codes do not name.
int64_t FeatureFailure(const ArvError& error, bool lost) {
    if (lost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    if (error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_FEATURE_NOT_FOUND) ||
        error.is(ARV_GC_ERROR, ARV_GC_ERROR_NODE_NOT_FOUND)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    if (error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_WRONG_FEATURE)) {
        return OrvaneResult::FEATURE_KIND_MISMATCH;
    }
    if (error.is(ARV_GC_ERROR, ARV_GC_ERROR_OUT_OF_RANGE) ||
        error.is(ARV_GC_ERROR, ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND)) {
        return OrvaneResult::FEATURE_OUT_OF_RANGE;
    }
    if (error.is(ARV_GC_ERROR, ARV_GC_ERROR_READ_ONLY) ||
        error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT) ||
        error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED)) {
        return OrvaneResult::FEATURE_NOT_WRITABLE;
    }
    return OrvaneResult::GENICAM_FAILED;
}

// The feature of that name and kind: OK, FEATURE_UNKNOWN (no such feature, or one the camera does not
// implement) or FEATURE_KIND_MISMATCH.
int64_t FindFeature(ArvDevice* device, const std::string& name, E_OrvaneFeatureKind kind, ArvGcNode*& node) {
    node = arv_device_get_feature(device, name.c_str());
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    ArvError error;
    if (!arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), error.out()) || error.failed()) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    const std::optional<E_OrvaneFeatureKind> found = KindOf(node);
    return found == kind ? OrvaneResult::OK : OrvaneResult::FEATURE_KIND_MISMATCH;
}

bool IsReadable(ArvGcNode* node) {
    return arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node)) != ARV_GC_ACCESS_MODE_WO;
}

// Aravis writes read-only and locked features when asked (its access check is off by default), so the
// adapter asks the node map first: read-only, locked (TLParamsLocked while grabbing) or not available now.
bool IsWritableNow(ArvGcNode* node) {
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    if (arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RO) {
        return false;
    }
    ArvError error;
    const bool available = arv_gc_feature_node_is_available(feature, error.out()) && !error.failed();
    const bool locked = arv_gc_feature_node_is_locked(feature, error.out()) || error.failed();
    return available && !locked;
}

// Aravis reports a float without an increment as the smallest double.
double FloatIncrement(ArvGcFloat* node) {
    ArvError error;
    const double increment = arv_gc_float_get_inc(node, error.out());
    return error.failed() || !(increment > G_MINDOUBLE) ? 0.0 : increment;
}

// Aravis's range check is off by default and writes any value, so the adapter checks range and increment.
bool IntegerFits(ArvGcInteger* node, int64_t value) {
    ArvError error;
    const gint64 minimum = arv_gc_integer_get_min(node, error.out());
    if (error.failed()) {
        return true;
    }
    const gint64 maximum = arv_gc_integer_get_max(node, error.out());
    if (error.failed()) {
        return true;
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    const gint64 increment = arv_gc_integer_get_inc(node, error.out());
    if (error.failed() || increment <= 1) {
        return true;
    }
    const uint64_t steps = static_cast<uint64_t>(value) - static_cast<uint64_t>(minimum);
    return steps % static_cast<uint64_t>(increment) == 0;
}

bool FloatFits(ArvGcFloat* node, double value) {
    if (!std::isfinite(value)) {
        return false;
    }
    ArvError error;
    const double minimum = arv_gc_float_get_min(node, error.out());
    if (error.failed()) {
        return true;
    }
    const double maximum = arv_gc_float_get_max(node, error.out());
    if (error.failed()) {
        return true;
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    const double increment = FloatIncrement(node);
    if (increment == 0.0) {
        return true;
    }
    const double steps = (value - minimum) / increment;
    return std::fabs(steps - std::round(steps)) <= 1e-6 * std::max(1.0, std::fabs(steps));
}

// The symbols an enumeration accepts now.
std::vector<std::string> AvailableEntries(ArvGcNode* node) {
    std::vector<std::string> entries;
    ArvError error;
    guint count = 0;
    const char** symbols =
        arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, error.out());
    if (symbols != nullptr) {
        for (guint i = 0; i < count; ++i) {
            if (symbols[i] != nullptr) {
                entries.emplace_back(symbols[i]);
            }
        }
        g_free(symbols);
    }
    return entries;
}

// One feature as listFeatures describes it; bounds and entries the camera does not answer stay empty.
OrvaneFeatureInfo DescribeFeature(ArvGcNode* node, E_OrvaneFeatureKind kind) {
    OrvaneFeatureInfo info;
    info.m_strName = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
    info.m_eKind = kind;
    info.m_bReadable = kind != E_OrvaneFeatureKind::COMMAND && IsReadable(node);
    info.m_bWritable = IsWritableNow(node);
    ArvError error;
    if (kind == E_OrvaneFeatureKind::INTEGER) {
        ArvGcInteger* integer = ARV_GC_INTEGER(node);
        const gint64 minimum = arv_gc_integer_get_min(integer, error.out());
        const gint64 maximum = error.failed() ? 0 : arv_gc_integer_get_max(integer, error.out());
        const gint64 increment = error.failed() ? 0 : arv_gc_integer_get_inc(integer, error.out());
        if (!error.failed()) {
            info.m_dMinimum = static_cast<double>(minimum);
            info.m_dMaximum = static_cast<double>(maximum);
            info.m_dIncrement = static_cast<double>(std::max<gint64>(increment, 1));
        }
    } else if (kind == E_OrvaneFeatureKind::FLOAT) {
        ArvGcFloat* real = ARV_GC_FLOAT(node);
        const double minimum = arv_gc_float_get_min(real, error.out());
        const double maximum = error.failed() ? 0.0 : arv_gc_float_get_max(real, error.out());
        if (!error.failed()) {
            info.m_dMinimum = minimum;
            info.m_dMaximum = maximum;
            info.m_dIncrement = FloatIncrement(real);
        }
    } else if (kind == E_OrvaneFeatureKind::ENUMERATION) {
        info.m_vecEntries = AvailableEntries(node);
    }
    return info;
}

// Collects the features under a category, depth first; seen guards against categories that list each other.
void CollectFeatures(ArvGc* genicam, const char* name, std::set<std::string>& seen,
                     std::vector<OrvaneFeatureInfo>& features) {
    if (name == nullptr || !seen.insert(name).second) {
        return;
    }
    ArvGcNode* node = arv_gc_get_node(genicam, name);
    if (node == nullptr) {
        return;
    }
    if (ARV_IS_GC_CATEGORY(node)) {
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr;
             item = item->next) {
            CollectFeatures(genicam, static_cast<const char*>(item->data), seen, features);
        }
        return;
    }
    const std::optional<E_OrvaneFeatureKind> kind = KindOf(node);
    if (!kind || !ARV_IS_GC_FEATURE_NODE(node)) {
        return;
    }
    ArvError error;
    if (!arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), error.out()) || error.failed()) {
        return;
    }
    features.push_back(DescribeFeature(node, *kind));
}

uint64_t SteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Aravis stamps a buffer with the wall clock when its last packet came; the host's steady clock then.
uint64_t SteadyNsOf(ArvBuffer* buffer) {
    const uint64_t steadyNs = SteadyNs();
    const auto wallNow = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t wallNs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow).count());
    const uint64_t completed = arv_buffer_get_system_timestamp(buffer);
    if (completed == 0 || completed > wallNs || wallNs - completed > steadyNs) {
        return steadyNs;
    }
    return steadyNs - (wallNs - completed);
}

// One step of the first configuration: the enumeration set to the entry where the camera has the feature.
// A camera without the feature skips the step; one that does not offer the entry, or refuses it, gets a WARN
// line naming both, and the configuration goes on.
void ConfigureEntry(ArvDevice* device, const char* feature, const char* entry) {
    ArvGcNode* node = nullptr;
    const int64_t found = FindFeature(device, feature, E_OrvaneFeatureKind::ENUMERATION, node);
    if (found == OrvaneResult::FEATURE_UNKNOWN) {
        return;
    }
    const char* why = nullptr;
    ArvError error;
    if (found != OrvaneResult::OK) {
        why = "not an enumeration";
    } else if (!IsWritableNow(node)) {
        why = "not writable";
    } else {
        const std::vector<std::string> entries = AvailableEntries(node);
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
            why = "the camera does not offer it";
        } else {
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry, error.out());
            why = error.failed() ? error.message() : nullptr;
        }
    }
    if (why != nullptr) {
        ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set %s %s fail! %s\r\n", feature, entry,
                   why);
    }
}

uint64_t PacketsReceived(ArvStream* stream) {
    return arv_stream_get_info_uint64_by_name(stream, "n_received_packets") +
           arv_stream_get_info_uint64_by_name(stream, "n_ignored_packets") +
           arv_stream_get_info_uint64_by_name(stream, "n_error_packets");
}

// Aravis 0.8 binds a GigE Vision stream's packet socket to the network interface before it attaches the
// filter that keeps other cameras' packets out. Packets of a camera streaming to the same interface in that
// gap land in the new stream: they set its frame count ahead, so that its own camera's first frames are
// dropped as late, and a whole foreign frame would pass as this camera's. The camera sends nothing before
// acquisition starts, so a stream that received anything by then is made afresh.
ArvStream* CreateCleanStream(ArvCamera* camera, GError** error) {
    for (int attempt = 1;; ++attempt) {
        ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, error);
        if (stream == nullptr || !ARV_IS_GV_STREAM(stream)) {
            return stream;
        }
        // The socket hands its packets over in blocks that retire after 5 ms.
        std::this_thread::sleep_for(STREAM_SETTLE);
        if (PacketsReceived(stream) == 0) {
            return stream;
        }
        if (attempt == STREAM_ATTEMPTS) {
            ORVANE_LOG(
                WARN, "CameraGenICamImp::startGrabbing",
                "Create stream: packets of another stream came in, the first frames may be dropped\r\n");
            return stream;
        }
        g_object_unref(stream);
    }
}

// Releases of cameras that stopped answering run on threads of their own: Aravis waits out its retries there
// (2.5 s to stop the stream channel, 2.5 s to leave control, up to 5 s for its heartbeat thread), and a
// host closing a line of dead cameras must not wait for each in turn. The process waits for them at exit.
struct PendingReleases {
    std::mutex m_mtx;
    std::condition_variable m_cvDone;
    int m_nCount = 0;
    ~PendingReleases() {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_cvDone.wait_for(lock, RELEASE_WAIT_AT_EXIT, [this] { return m_nCount == 0; });
    }
};
// Made with the first release, so that it outlives every release thread it counts.
PendingReleases& Pending() {
    static PendingReleases s_pending;
    return s_pending;
}

void ReleaseInBackground(void* first, void* second) {
    PendingReleases& pending = Pending();
    {
        std::lock_guard<std::mutex> lock(pending.m_mtx);
        ++pending.m_nCount;
    }
    std::thread([first, second, &pending] {
        for (void* object : {first, second}) {
            if (object != nullptr) {
                g_object_unref(object);
            }
        }
        std::lock_guard<std::mutex> lock(pending.m_mtx);
        --pending.m_nCount;
        pending.m_cvDone.notify_all();
    }).detach();
}

// Buffers for a quarter of a second of frames at the camera's frame rate, at least STREAM_BUFFER_COUNT, and
// no more than 256 MiB of them: a host that is late by a few frames at 400 fps loses none.
int StreamBufferCount(ArvDevice* device, guint payload) {
    double rate = 0.0;
    ArvGcNode* node = nullptr;
    if (FindFeature(device, "AcquisitionFrameRate", E_OrvaneFeatureKind::FLOAT, node) == OrvaneResult::OK) {
        ArvError error;
        rate = arv_gc_float_get_value(ARV_GC_FLOAT(node), error.out());
        if (error.failed() || !std::isfinite(rate) || rate < 0.0) {
            rate = 0.0;
        }
    }
    const double wanted = std::ceil(std::min(rate, 1.0e6) * STREAM_BUFFERED_SECONDS);
    const int limit = std::max<int>(CameraGenICamImp::STREAM_BUFFER_COUNT,
                                    static_cast<int>(STREAM_MEMORY_LIMIT / std::max<guint>(payload, 1)));
    return std::min(std::max(CameraGenICamImp::STREAM_BUFFER_COUNT, static_cast<int>(wanted)), limit);
}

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

// GenICam asks the host to lock the transport layer's parameters while it acquires (TLParamsLocked), so that
// the camera refuses what would change the payload under the stream's buffers (Width, Height, PixelFormat
// on most cameras). Aravis leaves it to its user; cameras without the feature lock what they lock themselves.
void LockTransportParameters(ArvDevice* device, bool locked) {
    ArvGcNode* node = arv_device_get_feature(device, "TLParamsLocked");
    if (node == nullptr || KindOf(node) != E_OrvaneFeatureKind::INTEGER) {
        return;
    }
    ArvError error;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), locked ? 1 : 0, error.out());
}

}  // namespace

void ArvObjectUnref::operator()(void* object) const { g_object_unref(object); }

// ---------------------------------------------------------------------------------------------------
// GenICamWatch

// Aravis notices a vanished GigE Vision camera only after its heartbeat's retries (6 to 12.5 s), and each
// command meanwhile waits out 2.5 s of its own. The watch reads a bootstrap register four times a second
// on a socket of its own (any client may; it is not the heartbeat, so it keeps no camera's control alive)
// and reports the camera lost once 2 s passed without any answer, late answers included, so that a slow
// control channel is not taken for a lost camera.
class GenICamWatch {
  public:
    GenICamWatch(const std::string& address, std::atomic<bool>& lost)
        : m_nSocket(ConnectGvcp(address)), m_nWake(eventfd(0, EFD_CLOEXEC)), m_lost(lost) {
        if (m_nSocket >= 0 && m_nWake >= 0) {
            m_thread = std::thread([this] { watch(); });
        }
    }
    ~GenICamWatch() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            ssize_t written = write(m_nWake, &one, sizeof one);
            (void)written;
            m_thread.join();
        }
        for (int fd : {m_nSocket, m_nWake}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    GenICamWatch(const GenICamWatch&) = delete;
    GenICamWatch& operator=(const GenICamWatch&) = delete;

  private:
    void watch() {
        auto lastAnswer = std::chrono::steady_clock::now();
        auto nextAsk = lastAnswer;
        uint16_t requestId = 0;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastAnswer > WATCH_SILENCE) {
                m_lost = true;
                return;
            }
            if (now >= nextAsk) {
                // A read of the bootstrap's version register (address 0).
                requestId = static_cast<uint16_t>(requestId % 0xFFFF + 1);
                const auto request = GvcpCommand<1>(GVCP_READREG_CMD, requestId, {0});
                ssize_t sent = send(m_nSocket, request.data(), request.size(), MSG_DONTWAIT);
                (void)sent;
                nextAsk = now + std::chrono::milliseconds(WATCH_PERIOD_MS);
            }
            pollfd waiting[2] = {{m_nSocket, POLLIN, 0}, {m_nWake, POLLIN, 0}};
            const int waitMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(nextAsk - std::chrono::steady_clock::now())
                    .count());
            if (poll(waiting, 2, std::max(waitMs, 0)) < 0 && errno != EINTR) {
                return;
            }
            if ((waiting[1].revents & POLLIN) != 0) {
                return;
            }
            // A camera gone from a host that is still there answers with ICMP port unreachable: the error
            // stays on the socket, and every poll returns at once, until a receive takes it.
            if ((waiting[0].revents & (POLLIN | POLLERR)) != 0) {
                uint8_t answer[64];
                const ssize_t size = recv(m_nSocket, answer, sizeof answer, MSG_DONTWAIT);
                // Any READREG_ACK counts: a late answer is an answer.
                if (IsGvcpAnswer(answer, size, GVCP_READREG_ACK)) {
                    lastAnswer = std::chrono::steady_clock::now();
                }
            }
        }
    }

    const int m_nSocket;
    const int m_nWake;
    std::atomic<bool>& m_lost;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------------------------------
// GenICamCameraClock

void GenICamCameraClock::sample(uint64_t deviceNs, uint64_t wallNs) {
    if (deviceNs == 0 || wallNs == 0) {
        return;
    }
    m_samples[m_nNext] = Sample{deviceNs, wallNs};
    m_nNext = (m_nNext + 1) % SAMPLE_COUNT;
    m_nCount = std::min(m_nCount + 1, SAMPLE_COUNT);
}

uint64_t GenICamCameraClock::before(uint64_t wallNs) const {
    if (m_nCount < 2) {
        return 0;
    }
    const Sample& oldest = m_samples[(m_nNext + SAMPLE_COUNT - m_nCount) % SAMPLE_COUNT];
    const Sample& newest = m_samples[(m_nNext + SAMPLE_COUNT - 1) % SAMPLE_COUNT];
    if (newest.m_nWallNs < oldest.m_nWallNs + CLOCK_MIN_SPAN_NS || newest.m_nDeviceNs < oldest.m_nDeviceNs ||
        wallNs < newest.m_nWallNs) {
        return 0;
    }
    const uint64_t wallSpan = newest.m_nWallNs - oldest.m_nWallNs;
    const uint64_t deviceSpan = newest.m_nDeviceNs - oldest.m_nDeviceNs;
    const uint64_t rateError = deviceSpan > wallSpan ? deviceSpan - wallSpan : wallSpan - deviceSpan;
    if (rateError > wallSpan / 100 + CLOCK_JITTER_NS) {
        return 0;
    }
    // The device clock read at wallNs through the sample that arrived soonest after its exposure.
    uint64_t latest = 0;
    for (size_t i = 0; i < m_nCount; ++i) {
        const Sample& each = m_samples[i];
        if (each.m_nWallNs > wallNs) {
            return 0;
        }
        latest = std::max(latest, each.m_nDeviceNs + (wallNs - each.m_nWallNs));
    }
    const uint64_t margin = CLOCK_MARGIN_NS + (wallNs - oldest.m_nWallNs) / CLOCK_DRIFT_DIVISOR;
    return latest > margin ? latest - margin : 0;
}

// ---------------------------------------------------------------------------------------------------
// USB3 Vision devices the kernel shows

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

// ---------------------------------------------------------------------------------------------------
// Cameras sharing a link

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

void CameraGenICamImp::joinLink() {
    ArvDevice* device = arv_camera_get_device(m_pCamera.get());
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
    cameras.push_back(
        LinkCamera{this, ARV_DEVICE(g_object_ref(device)), &m_bCameraLost, packetSize, frequency});
    ShareLink(m_strLink, cameras);
}

void CameraGenICamImp::leaveLink() {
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

// ---------------------------------------------------------------------------------------------------
// GenICamFrameOrder

void GenICamFrameOrder::reset(bool wrapping) {
    *this = GenICamFrameOrder();
    m_bWrapping = wrapping;
}

uint64_t GenICamFrameOrder::stepsAhead(uint64_t received) const {
    const bool blockIds = m_bWrapping && received >= 1 && received <= BLOCK_ID_COUNT &&
                          m_nLastReceived >= 1 && m_nLastReceived <= BLOCK_ID_COUNT;
    if (!blockIds) {
        return received > m_nLastReceived ? received - m_nLastReceived : 0;
    }
    const uint64_t steps = (received + BLOCK_ID_COUNT - m_nLastReceived) % BLOCK_ID_COUNT;
    return steps < BLOCK_ID_AHEAD ? steps : 0;
}

bool GenICamFrameOrder::newer(uint64_t received) const {
    return !m_bAny || m_bRestarted || stepsAhead(received) != 0;
}

bool GenICamFrameOrder::place(uint64_t received, uint64_t& frameId, uint64_t& skipped) {
    skipped = 0;
    if (!m_bAny) {
        // 0 stands for "no frame yet" on the count (a USB3 Vision camera's first block is 0).
        m_nNewest = std::max<uint64_t>(received, 1);
    } else {
        const uint64_t steps = stepsAhead(received);
        if (steps == 0 && !m_bRestarted) {
            return false;
        }
        if (steps == 0) {
            // The camera restarted its count with the acquisition: the count goes on from the newest.
            m_nNewest += 1;
        } else {
            m_nNewest += steps;
            skipped = m_bRestarted ? 0 : steps - 1;
        }
    }
    m_bAny = true;
    m_bRestarted = false;
    m_nLastReceived = received;
    frameId = m_nNewest;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: discovery, opening, first configuration, closing

CameraGenICamImp::CameraGenICamImp() = default;

CameraGenICamImp::~CameraGenICamImp() { CameraGenICamImp::closeCamera(); }

int64_t CameraGenICamImp::enumDevicesSN(std::vector<std::string>& serials) {
    return Guarded("CameraGenICamImp::enumDevicesSN", [&]() -> int64_t {
        const std::vector<ListedCamera> listed = ListCameras();
        for (const GenICamUsbDevice& usb : ListUsb3VisionDevices(USB_SYSFS_ROOT, USB_DEVICE_ROOT)) {
            if (!usb.m_bAccessible) {
                ORVANE_LOG(WARN, "CameraGenICamImp::enumDevicesSN",
                           "USB3 Vision camera %s not listed: no permission for %s\r\n",
                           usb.m_strSerial.c_str(), usb.m_strNode.c_str());
            }
        }
        if (listed.empty()) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find no device!\r\n");
            return OrvaneResult::NO_DEVICE;
        }
        ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "Find %d devices!\r\n",
                   static_cast<int>(listed.size()));
        for (size_t i = 0; i < listed.size(); ++i) {
            ORVANE_LOG(DEBUG, "CameraGenICamImp::enumDevicesSN", "<device %d> : %s\n", static_cast<int>(i),
                       listed[i].m_strSerial.c_str());
        }
        for (const ListedCamera& camera : listed) {
            serials.push_back(camera.m_strSerial);
        }
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::openCamera(const char* sn) {
    return Guarded("CameraGenICamImp::openCamera", [&] { return openLocked(sn); });
}

int64_t CameraGenICamImp::openLocked(const char* sn, const GenICamListedCamera* last) {
    if (m_pCamera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: a camera is already open\r\n");
        return OrvaneResult::GENICAM_FAILED;
    }
    // A camera the last listing showed opens by its address in milliseconds; one that does not answer there
    // any more (moved, renumbered, replaced) is looked for again. A camera opened before is tried where it
    // was first: a listing made meanwhile may not have shown it.
    ListedCamera listed;
    ArvError error;
    ArvCameraPtr camera;
    if (sn != nullptr && last != nullptr && last->m_strSerial == sn) {
        listed = *last;
        camera.reset(OpenListed(listed, error.out()));
    } else if (sn != nullptr && RememberedCamera(sn, listed)) {
        camera.reset(OpenListed(listed, error.out()));
    }
    // Refused by the camera itself: asking the network again would not change its answer.
    if (!camera && !IsRefusal(error.get())) {
        const std::vector<ListedCamera> cameras = ListCameras();
        if (cameras.empty() || sn == nullptr || !FindListed(cameras, sn, listed)) {
            // Aravis lists no USB3 Vision camera it may not open: one the kernel shows is a permission
            // matter.
            for (const GenICamUsbDevice& usb : ListUsb3VisionDevices(USB_SYSFS_ROOT, USB_DEVICE_ROOT)) {
                if (sn != nullptr && usb.m_strSerial == sn && !usb.m_bAccessible) {
                    ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera",
                               "Cam open failed: no permission for %s\r\n", usb.m_strNode.c_str());
                    return OrvaneResult::GENICAM_NO_PERMISSION;
                }
            }
            return cameras.empty() ? OrvaneResult::NO_DEVICE : OrvaneResult::GENICAM_NO_SUCH_SERIAL;
        }
        camera.reset(OpenListed(listed, error.out()));
    }
    const bool gige = listed.m_bGigE;
    if (!camera) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: %s\r\n", error.message());
        // Aravis says only in its message why a USB3 Vision device did not open: claimed by another process,
        // or not this user's.
        if (!gige && std::strstr(error.message(), "LIBUSB_ERROR_BUSY") != nullptr) {
            return OrvaneResult::GENICAM_CONTROL_HELD;
        }
        if (!gige && std::strstr(error.message(), "LIBUSB_ERROR_ACCESS") != nullptr) {
            return OrvaneResult::GENICAM_NO_PERMISSION;
        }
        return IsRefusal(error.get()) ? OrvaneResult::GENICAM_CONTROL_HELD : OrvaneResult::GENICAM_FAILED;
    }
    ArvDevice* device = arv_camera_get_device(camera.get());
    // Aravis opens a GigE Vision camera that another client controls read-only; we need control, so such an
    // open counts as refused and the camera is let go at once.
    if (gige && !arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
        ORVANE_LOG(DEBUG, "CameraGenICamImp::openCamera", "Cam open failed: another client controls it\r\n");
        return OrvaneResult::GENICAM_CONTROL_HELD;
    }
    if (gige) {
        const guint size = arv_camera_gv_auto_packet_size(camera.get(), error.out());
        if (error.failed() || size == 0) {
            ORVANE_LOG(WARN, "CameraGenICamImp::openCamera", "Set Packet Size fail! %s\r\n", error.message());
        }
    }
    m_bCameraLost = false;
    m_bGigE = gige;
    m_frameOrder.reset(gige);
    m_cameraClock.reset();
    m_nControlLostHandler =
        g_signal_connect(device, "control-lost", G_CALLBACK(&CameraGenICamImp::onControlLost), this);
    m_pCamera = std::move(camera);
    m_opened = listed;
    if (gige) {
        m_pWatch = std::make_unique<GenICamWatch>(listed.m_strAddress, m_bCameraLost);
        joinLink();
    }
    return OrvaneResult::OK;
}

void CameraGenICamImp::onControlLost(void* /*device*/, void* self) {
    static_cast<CameraGenICamImp*>(self)->m_bCameraLost = true;
}

int64_t CameraGenICamImp::setInitParameters() {
    return Guarded("CameraGenICamImp::setInitParameters", [&]() -> int64_t {
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        ArvCamera* camera = m_pCamera.get();
        ArvDevice* device = arv_camera_get_device(camera);
        // Trigger mode, source and activation belong to the trigger the selector names: the frame's.
        ConfigureEntry(device, "TriggerSelector", "FrameStart");
        ArvError error;
        arv_camera_set_string(camera, "TriggerMode", "On", error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set Trigger mode fail! %s\r\n",
                       error.message());
        }
        arv_camera_set_string(camera, "TriggerSource", "Line0", error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set Trigger source fail! %s\r\n",
                       error.message());
        }
        ConfigureEntry(device, "TriggerActivation", "RisingEdge");
        ConfigureEntry(device, "AcquisitionMode", "Continuous");
        // A frame-rate limit left on by an earlier user would pace triggers and free run alike.
        ArvGcNode* rateLimit = nullptr;
        if (FindFeature(device, "AcquisitionFrameRateEnable", E_OrvaneFeatureKind::BOOLEAN, rateLimit) ==
            OrvaneResult::OK) {
            const bool writable = IsWritableNow(rateLimit);
            ArvError refused;
            if (writable) {
                arv_gc_boolean_set_value(ARV_GC_BOOLEAN(rateLimit), FALSE, refused.out());
            }
            if (!writable || refused.failed()) {
                ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters",
                           "Set AcquisitionFrameRateEnable false fail! %s\r\n",
                           writable ? refused.message() : "not writable");
            }
        }
        // The camera's own format stays when the adapter converts it (colour stays colour); Mono8 only for
        // one it cannot convert.
        const ArvPixelFormat current = arv_camera_get_pixel_format(camera, error.out());
        if (!error.failed() && ConvertedChannels(current) != 0) {
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::OK;
        }
        ArvGcNode* format = nullptr;
        bool mono8 = FindFeature(device, "PixelFormat", E_OrvaneFeatureKind::ENUMERATION, format) ==
                         OrvaneResult::OK &&
                     IsWritableNow(format);
        if (mono8) {
            const std::vector<std::string> entries = AvailableEntries(format);
            mono8 = std::find(entries.begin(), entries.end(), "Mono8") != entries.end() &&
                    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(format), "Mono8", error.out()) &&
                    !error.failed();
        }
        if (!mono8) {
            const char* kept = arv_camera_get_pixel_format_as_string(camera, nullptr);
            ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters",
                       "error: Set PixelFormat fail, keeping %s\n", kept != nullptr ? kept : "?");
        }
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        // Every frame of a format the adapter does not convert would be refused: the camera is not usable.
        return mono8 ? OrvaneResult::OK : OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
    });
}

int64_t CameraGenICamImp::closeCamera() {
    return Guarded("CameraGenICamImp::closeCamera", [&]() -> int64_t {
        const int64_t result = releaseCamera();
        m_opened = GenICamListedCamera();
        m_nTriggerMode = -1;
        m_nTriggerSource = -1;
        m_setFeatures.clear();
        return result;
    });
}

int64_t CameraGenICamImp::releaseCamera() {
    const int64_t result = stopGrabbing();
    m_pWatch.reset();
    leaveLink();
    if (m_pCamera) {
        ArvDevice* device = arv_camera_get_device(m_pCamera.get());
        if (m_nControlLostHandler != 0) {
            g_signal_handler_disconnect(device, m_nControlLostHandler);
            m_nControlLostHandler = 0;
        }
        // Releasing the camera leaves its control; Aravis also stops its heartbeat thread here. A camera
        // that stopped answering would make both wait out their retries.
        if (m_bCameraLost) {
            ReleaseInBackground(m_pCamera.release(), nullptr);
        } else {
            m_pCamera.reset();
        }
    }
    m_bCameraLost = false;
    return result;
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: acquisition and trigger control

// A camera that stopped answering is opened again by its serial (at its remembered address first) and set up
// as the host had it, grabbing again if it was; one that answers is left alone.
int64_t CameraGenICamImp::reConnectCam() {
    return Guarded("CameraGenICamImp::reConnectCam", [&]() -> int64_t {
        if (m_opened.m_strSerial.empty() || (m_pCamera && !m_bCameraLost)) {
            return OrvaneResult::OK;
        }
        const bool grabbing = m_pStream != nullptr || (!m_pCamera && m_bWasGrabbing);
        releaseCamera();
        const GenICamListedCamera last = m_opened;
        const int64_t opened = openLocked(last.m_strSerial.c_str(), &last);
        if (opened != OrvaneResult::OK) {
            // Still gone: requests go on answering lost, and the next reConnectCam tries again, where the
            // camera was first.
            m_opened = last;
            m_bWasGrabbing = grabbing;
            m_bCameraLost = true;
            return opened;
        }
        m_bWasGrabbing = false;
        restoreConfiguration();
        return grabbing ? startGrabbing() : OrvaneResult::OK;
    });
}

void CameraGenICamImp::restoreConfiguration() {
    setInitParameters();
    if (m_nTriggerMode >= 0) {
        setTriggerMode(static_cast<E_TRIGGER_MODE>(m_nTriggerMode));
    }
    if (m_nTriggerSource >= 0) {
        setTriggerSource(static_cast<E_TRIGGER_SOURCE>(m_nTriggerSource));
    }
    const std::vector<SetFeature> features = m_setFeatures;
    for (const SetFeature& feature : features) {
        int64_t result = OrvaneResult::OK;
        switch (feature.m_eKind) {
            case E_OrvaneFeatureKind::INTEGER:
                result = setIntFeature(feature.m_strName, feature.m_nInteger);
                break;
            case E_OrvaneFeatureKind::FLOAT:
                result = setFloatFeature(feature.m_strName, feature.m_dFloat);
                break;
            case E_OrvaneFeatureKind::ENUMERATION:
                result = setEnumFeature(feature.m_strName, feature.m_strEntry);
                break;
            case E_OrvaneFeatureKind::BOOLEAN:
                result = setBoolFeature(feature.m_strName, feature.m_nInteger != 0);
                break;
            case E_OrvaneFeatureKind::COMMAND:
                break;
        }
        if (result != OrvaneResult::OK) {
            ORVANE_LOG(WARN, "CameraGenICamImp::reConnectCam", "Restore %s fail! %lld\r\n",
                       feature.m_strName.c_str(), static_cast<long long>(result));
        }
    }
}

template <typename Value>
void CameraGenICamImp::remember(const std::string& name, Value value) {
    auto found = std::find_if(m_setFeatures.begin(), m_setFeatures.end(),
                              [&](const SetFeature& feature) { return feature.m_strName == name; });
    if (found == m_setFeatures.end()) {
        found = m_setFeatures.insert(m_setFeatures.end(),
                                     SetFeature{name, E_OrvaneFeatureKind::INTEGER, 0, 0.0, ""});
    }
    if constexpr (std::is_same_v<Value, bool>) {
        found->m_eKind = E_OrvaneFeatureKind::BOOLEAN;
        found->m_nInteger = value ? 1 : 0;
    } else if constexpr (std::is_same_v<Value, int64_t>) {
        found->m_eKind = E_OrvaneFeatureKind::INTEGER;
        found->m_nInteger = value;
    } else if constexpr (std::is_same_v<Value, double>) {
        found->m_eKind = E_OrvaneFeatureKind::FLOAT;
        found->m_dFloat = value;
    } else {
        found->m_eKind = E_OrvaneFeatureKind::ENUMERATION;
        found->m_strEntry = value;
    }
}

// What waits on the host now was made before this call: it goes back to the stream, not counted lost. A frame
// still on its way (held up beyond a request's wait) arrives after it, and would pass for the next trigger's:
// where the camera latches its clock, frames stamped before this call are passed over as well.
void CameraGenICamImp::clearCameraBuf() {
    Guarded("CameraGenICamImp::clearCameraBuf", [&]() -> int64_t {
        if (streamState() == OrvaneResult::OK) {
            m_nClearedClock = latchedClock();
        }
        uint64_t newest = 0;
        return discardFrames(newest);
    });
}

int64_t CameraGenICamImp::startGrabbing() {
    return Guarded("CameraGenICamImp::startGrabbing", [&]() -> int64_t {
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        if (m_pStream) {
            return OrvaneResult::OK;
        }
        ArvCamera* camera = m_pCamera.get();
        ArvError error;
        ArvStreamPtr stream(CreateCleanStream(camera, error.out()));
        if (!stream) {
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Create stream fail! %s\r\n",
                       error.message());
            return OrvaneResult::GENICAM_FAILED;
        }
        const guint payload = arv_camera_get_payload(camera, error.out());
        if (error.failed() || payload == 0) {
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Read payload fail! %s\r\n", error.message());
            return OrvaneResult::GENICAM_FAILED;
        }
        if (ARV_IS_GV_STREAM(stream.get())) {
            // Without CAP_NET_RAW Aravis receives through a UDP socket whose buffer is the kernel's default
            // (208 KiB) unless asked: a larger frame overflows it at every burst. Auto sizes it to one frame
            // (up to net.core.rmem_max). Packets the camera can send again are asked for.
            g_object_set(stream.get(), "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO,
                         "socket-buffer-size", 0, "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS,
                         nullptr);
        }
        ArvDevice* device = arv_camera_get_device(camera);
        const int buffers = StreamBufferCount(device, payload);
        for (int i = 0; i < buffers; ++i) {
            arv_stream_push_buffer(stream.get(), arv_buffer_new_allocate(payload));
        }
        LockTransportParameters(device, true);
        arv_camera_start_acquisition(camera, error.out());
        if (error.failed()) {
            LockTransportParameters(device, false);
            ORVANE_LOG(WARN, "CameraGenICamImp::startGrabbing", "Start grabbing fail! %s\r\n",
                       error.message());
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
        }
        // No wait can be inside a stream that is not there yet: the turn comes at once.
        const WaitGate::Exclusion waits(m_objWaitGate, false);
        m_nLostFrames = 0;
        m_nClearedClock = 0;
        m_bShapeKnown = false;
        m_frameOrder.startAcquisition();
        m_pStream = std::move(stream);
        return OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::stopGrabbing() {
    return Guarded("CameraGenICamImp::stopGrabbing", [&]() -> int64_t {
        if (!m_pStream) {
            return OrvaneResult::OK;
        }
        int64_t result = OrvaneResult::OK;
        // A vanished camera answers no command: asking it only waits out Aravis's retries.
        if (m_bCameraLost) {
            result = OrvaneResult::GENICAM_CAMERA_LOST;
        } else {
            ArvError error;
            arv_camera_stop_acquisition(m_pCamera.get(), error.out());
            if (error.failed()) {
                ORVANE_LOG(WARN, "CameraGenICamImp::stopGrabbing", "Stop grabbing fail! %s\r\n",
                           error.message());
                result = m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
            }
        }
        // The stream goes whatever the camera answered: it ends Aravis's receive thread and frees the pool.
        // It also closes the camera's stream channel, which a vanished camera would make wait. A stream may
        // not be destroyed while a wait pops from it: the waits end first, within a slice.
        const WaitGate::Exclusion waits(m_objWaitGate, true);
        if (m_bCameraLost) {
            ReleaseInBackground(m_pStream.release(), nullptr);
        } else {
            m_pStream.reset();
        }
        LockTransportParameters(arv_camera_get_device(m_pCamera.get()), false);
        return result;
    });
}

int64_t CameraGenICamImp::softTriggerOnce() {
    return Guarded("CameraGenICamImp::softTriggerOnce", [&]() -> int64_t {
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        if (!m_pCamera) {
            return OrvaneResult::GENICAM_NOT_OPEN;
        }
        ArvError error;
        arv_camera_execute_command(m_pCamera.get(), "TriggerSoftware", error.out());
        if (error.failed()) {
            return m_bCameraLost ? OrvaneResult::GENICAM_CAMERA_LOST : OrvaneResult::GENICAM_FAILED;
        }
        return OrvaneResult::OK;
    });
}

double CameraGenICamImp::getExposureTime() {
    try {
        if (!m_pCamera || m_bCameraLost) {
            return 0.0;
        }
        ArvError error;
        const double exposure = arv_camera_get_exposure_time(m_pCamera.get(), error.out());
        return error.failed() ? 0.0 : exposure;
    } catch (...) {
        return 0.0;
    }
}

void CameraGenICamImp::setTriggerMode(E_TRIGGER_MODE mode) {
    const char* value = mode == TRIGGER_MODE_ON ? "On" : mode == TRIGGER_MODE_OFF ? "Off" : nullptr;
    if (value != nullptr) {
        m_nTriggerMode = mode;
    }
    Guarded("CameraGenICamImp::setTriggerMode", [&]() -> int64_t {
        if (value == nullptr || !m_pCamera || m_bCameraLost) {
            return OrvaneResult::OK;
        }
        ArvError error;
        arv_camera_set_string(m_pCamera.get(), "TriggerMode", value, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setTriggerMode", "Set Trigger mode fail! %s\r\n",
                       error.message());
        }
        return OrvaneResult::OK;
    });
}

void CameraGenICamImp::setTriggerSource(E_TRIGGER_SOURCE source) {
    const char* value = nullptr;
    switch (source) {
        case TRIGGER_SOURCE_SOFTWARE:
            value = "Software";
            break;
        case TRIGGER_SOURCE_LINE0:
            value = "Line0";
            break;
        case TRIGGER_SOURCE_LINE2:
            value = "Line2";
            break;
        case TRIGGER_SOURCE_LINE3:
            value = "Line3";
            break;
    }
    if (value != nullptr) {
        m_nTriggerSource = source;
    }
    Guarded("CameraGenICamImp::setTriggerSource", [&]() -> int64_t {
        if (value == nullptr || !m_pCamera || m_bCameraLost) {
            return OrvaneResult::OK;
        }
        ArvError error;
        arv_camera_set_string(m_pCamera.get(), "TriggerSource", value, error.out());
        if (error.failed()) {
            ORVANE_LOG(WARN, "CameraGenICamImp::setTriggerSource", "Set Trigger source fail! %s\r\n",
                       error.message());
        }
        return OrvaneResult::OK;
    });
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: frame capture

int64_t CameraGenICamImp::streamState() const {
    if (m_bCameraLost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    if (!m_pStream) {
        return m_pCamera ? OrvaneResult::GENICAM_NOT_GRABBING : OrvaneResult::GENICAM_NOT_OPEN;
    }
    return OrvaneResult::OK;
}

bool CameraGenICamImp::lendFrame(ArvBuffer* buffer, const FrameImage& received, cv::Mat& image,
                                 uint32_t delivery) {
    if ((delivery & OrvaneDelivery::LENT) == 0) {
        return false;
    }
    const int type = LentMatType(received.m_nPixelFormat, SampleDepthOf(delivery), E_ColourOrder::BLUE_FIRST);
    if (type < 0 || received.m_nWidth <= 0 || received.m_nHeight <= 0 || received.m_nRowPadding < 0) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(received.m_nWidth) * CV_ELEM_SIZE(type);
    const size_t step = rowBytes + static_cast<size_t>(received.m_nRowPadding);
    // The last row needs no padding behind it; a shorter buffer is the conversion's to refuse.
    if (received.m_nSize < step * static_cast<size_t>(received.m_nHeight - 1) + rowBytes ||
        !m_pLendingLimit->take()) {
        return false;
    }
    try {
        image = LendMat(received.m_nHeight, received.m_nWidth, type, const_cast<void*>(received.m_pData),
                        step, std::make_unique<GenICamLentBuffer>(m_pStream.get(), buffer), m_pLendingLimit);
    } catch (...) {
        m_pLendingLimit->giveBack();
        throw;
    }
    return true;
}

bool CameraGenICamImp::lendFrame(ArvBuffer* buffer, const FrameImage& received, HalconCpp::HObject& image,
                                 uint32_t delivery) {
    // HALCON takes one continuous byte plane over external memory.
    cv::Mat lent;
    if (received.m_nPixelFormat != PFNC_MONO8 || received.m_nRowPadding != 0 ||
        !lendFrame(buffer, received, lent, delivery)) {
        return false;
    }
    LendHObject(image, "byte", lent);
    return true;
}

template <typename Image, typename Convert>
int64_t CameraGenICamImp::captureInto(Image& image, OrvaneFrameInfo* info, uint64_t timeoutUs,
                                      int64_t timedOut, uint32_t delivery, Convert convert) {
    // The turn keeps the stream from being destroyed under the wait, and other threads free to trigger,
    // set or stop the camera meanwhile: the pop waits in slices and the wait ends between them once ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
    const WaitGate::Turn turn(m_objWaitGate, static_cast<uint32_t>(timeoutUs / 1000));
    if (!turn.held()) {
        return turn.missed() == E_WaitEnd::CANCELLED ? OrvaneResult::CANCELLED : timedOut;
    }
    const int64_t state = streamState();
    if (state != OrvaneResult::OK) {
        return state;
    }
    ArvStream* stream = m_pStream.get();
    constexpr std::chrono::microseconds SLICE = std::chrono::milliseconds(WAIT_SLICE_MS);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        ArvBuffer* buffer = left.count() > 0
                                ? arv_stream_timeout_pop_buffer(stream, std::min(left, SLICE).count())
                                : arv_stream_try_pop_buffer(stream);
        if (buffer == nullptr) {
            if (m_bCameraLost) {
                return OrvaneResult::GENICAM_CAMERA_LOST;
            }
            if (left > SLICE) {
                if (turn.ended()) {
                    return OrvaneResult::CANCELLED;
                }
                continue;
            }
            return timedOut;
        }
        PoppedBuffer popped(stream, buffer);
        // A frame not newer than one already taken is no new exposure: it is handed back, not delivered.
        if (!m_frameOrder.newer(arv_buffer_get_frame_id(buffer))) {
            continue;
        }
        // Only a whole frame of the configured shape moves the frame order: the id of a broken or foreign
        // one may be anything (a flipped bit, a spoofed packet), and taking it would hold back every real
        // frame behind it. Its id counts as lost once the next frame is placed.
        // Missing packets, a size mismatch or an aborted fill: the pixels are not the camera's frame.
        if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
            return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
        }
        if (arv_buffer_get_payload_type(buffer) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
            return OrvaneResult::GENICAM_UNSUPPORTED_PIXEL_FORMAT;
        }
        FrameImage received{};
        received.m_nPixelFormat = arv_buffer_get_image_pixel_format(buffer);
        received.m_nWidth = arv_buffer_get_image_width(buffer);
        received.m_nHeight = arv_buffer_get_image_height(buffer);
        int yPadding = 0;
        arv_buffer_get_image_padding(buffer, &received.m_nRowPadding, &yPadding);
        received.m_pData = arv_buffer_get_image_data(buffer, &received.m_nSize);
        if (!matchesConfiguration(received)) {
            return OrvaneResult::GENICAM_INCOMPLETE_FRAME;
        }
        uint64_t frameId = 0;
        if (!placeFrame(buffer, frameId)) {
            continue;
        }
        uint64_t cleared = m_nClearedClock;
        if (cleared != 0) {
            if (arv_buffer_get_timestamp(buffer) < cleared) {
                continue;
            }
            m_nClearedClock.compare_exchange_strong(cleared, 0);
        }
        const E_SampleDepth depth = SampleDepthOf(delivery);
        const bool lent = lendFrame(buffer, received, image, delivery);
        if (lent) {
            popped.lentOn();
        } else {
            const int64_t converted = convert(received, image, depth);
            if (converted != OrvaneResult::OK) {
                ++m_nLostFrames;
                return converted;
            }
        }
        if (info != nullptr) {
            info->m_nFrameId = frameId;
            info->m_nDeviceTimestamp = arv_buffer_get_timestamp(buffer);
            info->m_nHostTimestampNs = SteadyNsOf(buffer);
            info->m_nLostFrames = m_nLostFrames;
            info->m_nWidth = received.m_nWidth;
            info->m_nHeight = received.m_nHeight;
            info->m_nPixelFormat = received.m_nPixelFormat;
            if constexpr (std::is_same_v<Image, cv::Mat>) {
                DescribeDelivered(image, E_ColourOrder::BLUE_FIRST, received, depth, *info);
            } else {
                DescribeDelivered(image, received, depth, *info);
            }
            info->m_bLent = lent;
        }
        return OrvaneResult::OK;
    }
}

int64_t CameraGenICamImp::getOneImage(HalconCpp::HObject& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(
            image, nullptr, FRAME_TIMEOUT_US, OrvaneResult::GENICAM_TIMEOUT, 0,
            [this](const FrameImage& received, HalconCpp::HObject& target, E_SampleDepth depth) {
                return ConvertGenICamImage(received, target, m_halconScratch, depth);
            });
    });
}

int64_t CameraGenICamImp::getOneImage(cv::Mat& image) {
    return Guarded("CameraGenICamImp::getOneImage", [&] {
        return captureInto(image, nullptr, FRAME_TIMEOUT_US, OrvaneResult::GENICAM_TIMEOUT, 0,
                           [](const FrameImage& received, cv::Mat& target, E_SampleDepth depth) {
                               return ConvertGenICamImage(received, target, depth);
                           });
    });
}

// ---------------------------------------------------------------------------------------------------
// CameraGenICamImp: camera control

int64_t CameraGenICamImp::getFrame(cv::Mat& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    return Guarded("CameraGenICamImp::getFrame", [&] {
        OrvaneFrameInfo taken;
        const int64_t result = captureInto(
            image, &taken, static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000, OrvaneResult::TIMEOUT,
            delivery, [](const FrameImage& received, cv::Mat& target, E_SampleDepth depth) {
                return ConvertGenICamImage(received, target, depth);
            });
        if (result == OrvaneResult::OK) {
            info = taken;
        }
        return result;
    });
}

int64_t CameraGenICamImp::getFrame(HalconCpp::HObject& image, OrvaneFrameInfo& info, int32_t timeoutMs,
                                   uint32_t delivery) {
    return Guarded("CameraGenICamImp::getFrame", [&] {
        OrvaneFrameInfo taken;
        const int64_t result = captureInto(
            image, &taken, static_cast<uint64_t>(std::max(timeoutMs, 0)) * 1000, OrvaneResult::TIMEOUT,
            delivery, [this](const FrameImage& received, HalconCpp::HObject& target, E_SampleDepth depth) {
                return ConvertGenICamImage(received, target, m_halconScratch, depth);
            });
        if (result == OrvaneResult::OK) {
            info = taken;
        }
        return result;
    });
}

int64_t CameraGenICamImp::discardFrames(uint64_t& newestFrameId) {
    return Guarded("CameraGenICamImp::discardFrames", [&]() -> int64_t {
        // Waits that other threads have begun first take what they came for.
        const WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
        if (!turn.held()) {
            return OrvaneResult::CANCELLED;
        }
        const int64_t state = streamState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        ArvStream* stream = m_pStream.get();
        // Whole frames the host discards are not lost; ids skipped between them, broken frames among them,
        // are.
        while (ArvBuffer* buffer = arv_stream_try_pop_buffer(stream)) {
            PoppedBuffer popped(stream, buffer);
            uint64_t frameId = 0;
            if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
                placeFrame(buffer, frameId);
            }
        }
        newestFrameId = m_frameOrder.newest();
        return OrvaneResult::OK;
    });
}

bool CameraGenICamImp::triggeredBySoftware() {
    try {
        if (featureState() != OrvaneResult::OK) {
            return false;
        }
        ArvDevice* device = arv_camera_get_device(m_pCamera.get());
        ArvError error;
        const char* mode = arv_device_get_string_feature_value(device, "TriggerMode", error.out());
        if (error.failed() || mode == nullptr || std::strcmp(mode, "On") != 0) {
            return false;
        }
        const char* source = arv_device_get_string_feature_value(device, "TriggerSource", error.out());
        return !error.failed() && source != nullptr && std::strcmp(source, "Software") == 0;
    } catch (...) {
        return false;
    }
}

bool CameraGenICamImp::placeFrame(ArvBuffer* buffer, uint64_t& frameId) {
    uint64_t skipped = 0;
    if (!m_frameOrder.place(arv_buffer_get_frame_id(buffer), frameId, skipped)) {
        return false;
    }
    m_nLostFrames += skipped;
    m_cameraClock.sample(arv_buffer_get_timestamp(buffer), SteadyNsOf(buffer));
    return true;
}

bool CameraGenICamImp::matchesConfiguration(const FrameImage& received) {
    const auto same = [&] {
        return m_bShapeKnown && received.m_nPixelFormat == m_nShapeFormat &&
               received.m_nWidth == m_nShapeWidth && received.m_nHeight == m_nShapeHeight;
    };
    if (same()) {
        return true;
    }
    ArvError error;
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    arv_camera_get_region(m_pCamera.get(), &x, &y, &width, &height, error.out());
    if (error.failed()) {
        return false;
    }
    const ArvPixelFormat format = arv_camera_get_pixel_format(m_pCamera.get(), error.out());
    if (error.failed()) {
        return false;
    }
    m_bShapeKnown = true;
    m_nShapeFormat = format;
    m_nShapeWidth = width;
    m_nShapeHeight = height;
    return same();
}

uint64_t CameraGenICamImp::latchDeviceClock() {
    try {
        if (featureState() != OrvaneResult::OK) {
            return 0;
        }
        const uint64_t latched = latchedClock();
        if (latched != 0) {
            return latched;
        }
        // The waits sample the clock in their turn.
        const WaitGate::Turn turn(m_objWaitGate, TURN_UNBOUNDED_MS);
        return turn.held() ? m_cameraClock.before(SteadyNs()) : 0;
    } catch (...) {
        return 0;
    }
}

uint64_t CameraGenICamImp::latchedClock() {
    ArvDevice* device = arv_camera_get_device(m_pCamera.get());
    // The standard names first, then GigE Vision's own (the bootstrap's time stamp latch).
    static constexpr const char* LATCHES[][2] = {{"TimestampLatch", "TimestampLatchValue"},
                                                 {"GevTimestampControlLatch", "GevTimestampValue"}};
    for (const auto& latch : LATCHES) {
        ArvGcNode* command = nullptr;
        ArvGcNode* value = nullptr;
        if (FindFeature(device, latch[0], E_OrvaneFeatureKind::COMMAND, command) != OrvaneResult::OK ||
            FindFeature(device, latch[1], E_OrvaneFeatureKind::INTEGER, value) != OrvaneResult::OK) {
            continue;
        }
        ArvError error;
        arv_gc_command_execute(ARV_GC_COMMAND(command), error.out());
        if (error.failed()) {
            return 0;
        }
        const gint64 ticks = arv_gc_integer_get_value(ARV_GC_INTEGER(value), error.out());
        if (error.failed() || ticks <= 0) {
            return 0;
        }
        if (!m_bGigE) {
            return static_cast<uint64_t>(ticks);
        }
        // Aravis gives a GigE Vision frame's time stamp in nanoseconds, converted from the camera's
        // ticks.
        const guint64 frequency =
            arv_gv_device_get_timestamp_tick_frequency(ARV_GV_DEVICE(device), error.out());
        if (error.failed() || frequency == 0) {
            return 0;
        }
        const uint64_t count = static_cast<uint64_t>(ticks);
        return count / frequency * NS_PER_SECOND + count % frequency * NS_PER_SECOND / frequency;
    }
    return 0;
}

int64_t CameraGenICamImp::featureState() const {
    if (m_bCameraLost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    return m_pCamera ? OrvaneResult::OK : OrvaneResult::GENICAM_NOT_OPEN;
}

// Runs one feature access on the named feature of the given kind, once the camera is there and the feature
// exists with that kind.
template <typename Access>
int64_t CameraGenICamImp::withFeature(const char* function, const std::string& name, E_OrvaneFeatureKind kind,
                                      Access access) {
    return Guarded(function, [&]() -> int64_t {
        const int64_t state = featureState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        ArvGcNode* node = nullptr;
        const int64_t found = FindFeature(arv_camera_get_device(m_pCamera.get()), name, kind, node);
        if (found != OrvaneResult::OK) {
            return found;
        }
        ArvError error;
        const int64_t result = access(node, error);
        if (result != OrvaneResult::OK) {
            return result;
        }
        return error.failed() ? FeatureFailure(error, m_bCameraLost) : OrvaneResult::OK;
    });
}

int64_t CameraGenICamImp::getIntFeature(const std::string& name, int64_t& value) {
    return withFeature("CameraGenICamImp::getIntFeature", name, E_OrvaneFeatureKind::INTEGER,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const gint64 read = arv_gc_integer_get_value(ARV_GC_INTEGER(node), error.out());
                           if (!error.failed()) {
                               value = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setIntFeature(const std::string& name, int64_t value) {
    return withFeature("CameraGenICamImp::setIntFeature", name, E_OrvaneFeatureKind::INTEGER,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           if (!IntegerFits(ARV_GC_INTEGER(node), value)) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, error.out());
                           if (!error.failed()) {
                               remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getFloatFeature(const std::string& name, double& value) {
    return withFeature("CameraGenICamImp::getFloatFeature", name, E_OrvaneFeatureKind::FLOAT,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const double read = arv_gc_float_get_value(ARV_GC_FLOAT(node), error.out());
                           if (!error.failed()) {
                               value = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setFloatFeature(const std::string& name, double value) {
    return withFeature("CameraGenICamImp::setFloatFeature", name, E_OrvaneFeatureKind::FLOAT,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           if (!FloatFits(ARV_GC_FLOAT(node), value)) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_float_set_value(ARV_GC_FLOAT(node), value, error.out());
                           if (!error.failed()) {
                               remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getEnumFeature(const std::string& name, std::string& entry) {
    return withFeature("CameraGenICamImp::getEnumFeature", name, E_OrvaneFeatureKind::ENUMERATION,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const char* read =
                               arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), error.out());
                           if (!error.failed()) {
                               if (read == nullptr) {
                                   return OrvaneResult::GENICAM_FAILED;
                               }
                               entry = read;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setEnumFeature(const std::string& name, const std::string& entry) {
    return withFeature("CameraGenICamImp::setEnumFeature", name, E_OrvaneFeatureKind::ENUMERATION,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           const std::vector<std::string> entries = AvailableEntries(node);
                           if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
                               return OrvaneResult::FEATURE_OUT_OF_RANGE;
                           }
                           arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry.c_str(),
                                                               error.out());
                           if (!error.failed()) {
                               remember(name, entry);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::getBoolFeature(const std::string& name, bool& value) {
    return withFeature("CameraGenICamImp::getBoolFeature", name, E_OrvaneFeatureKind::BOOLEAN,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           const gboolean read = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), error.out());
                           if (!error.failed()) {
                               value = read != FALSE;
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::setBoolFeature(const std::string& name, bool value) {
    return withFeature("CameraGenICamImp::setBoolFeature", name, E_OrvaneFeatureKind::BOOLEAN,
                       [&](ArvGcNode* node, ArvError& error) -> int64_t {
                           if (!IsWritableNow(node)) {
                               return OrvaneResult::FEATURE_NOT_WRITABLE;
                           }
                           arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value ? TRUE : FALSE, error.out());
                           if (!error.failed()) {
                               remember(name, value);
                           }
                           return OrvaneResult::OK;
                       });
}

int64_t CameraGenICamImp::executeCommand(const std::string& name) {
    return withFeature(
        "CameraGenICamImp::executeCommand", name, E_OrvaneFeatureKind::COMMAND,
        [&](ArvGcNode* node, ArvError& error) -> int64_t {
            if (!IsWritableNow(node)) {
                return OrvaneResult::FEATURE_NOT_WRITABLE;
            }
            arv_gc_command_execute(ARV_GC_COMMAND(node), error.out());
            // A clock set back would stamp every new frame before the one latched by a clear.
            if (!error.failed() && (name == "TimestampReset" || name == "GevTimestampControlReset")) {
                m_nClearedClock = 0;
            }
            return OrvaneResult::OK;
        });
}

int64_t CameraGenICamImp::listFeatures(std::vector<OrvaneFeatureInfo>& features) {
    return Guarded("CameraGenICamImp::listFeatures", [&]() -> int64_t {
        const int64_t state = featureState();
        if (state != OrvaneResult::OK) {
            return state;
        }
        ArvGc* genicam = arv_device_get_genicam(arv_camera_get_device(m_pCamera.get()));
        if (genicam == nullptr) {
            return OrvaneResult::GENICAM_FAILED;
        }
        std::vector<OrvaneFeatureInfo> found;
        std::set<std::string> seen;
        CollectFeatures(genicam, "Root", seen, found);
        if (m_bCameraLost) {
            return OrvaneResult::GENICAM_CAMERA_LOST;
        }
        features = std::move(found);
        return OrvaneResult::OK;
    });
}

// ---------------------------------------------------------------------------------------------------
// Conversions

int64_t ConvertGenICamImage(const FrameImage& received, cv::Mat& image, E_SampleDepth depth) {
    return GenICamConversionResult(ConvertFrame(received, image, E_ColourOrder::BLUE_FIRST, depth),
                                   received.m_nPixelFormat);
}

int64_t ConvertGenICamImage(const FrameImage& received, HalconCpp::HObject& image,
                            std::vector<uint8_t>& scratch, E_SampleDepth depth) {
    return GenICamConversionResult(ConvertFrame(received, image, scratch, depth), received.m_nPixelFormat);
}
