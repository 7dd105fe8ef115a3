// SPDX-License-Identifier: Apache-2.0
#include "impairment_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace genicam_bench {

namespace {

constexpr uint16_t GVCP_PORT = 3956;
constexpr uint16_t GVCP_DISCOVERY_CMD = 0x0002;
constexpr uint16_t GVCP_DISCOVERY_ACK = 0x0003;
constexpr uint16_t GVCP_WRITEREG_CMD = 0x0082;
constexpr uint8_t GVCP_KEY = 0x42;                // first byte of every GVCP command
constexpr uint32_t SCP_REGISTER = 0x0D00;         // stream channel 0: host port in the low 16 bits
constexpr uint32_t SCDA_REGISTER = 0x0D18;        // stream channel 0: destination address
constexpr uint32_t ACQUISITION_REGISTER = 0x124;  // the fake camera's: AcquisitionStart writes 1
constexpr uint32_t BLOCK_ID_COUNT = 65535;        // 16-bit block ids run 1 to 65535
constexpr size_t DISCOVERY_DATA = 0xF8;           // bootstrap bytes a discovery answer carries
constexpr size_t CURRENT_IP = 8 + 0x24;           // in a discovery answer: the camera's address
constexpr uint8_t GVSP_LEADER = 0x01;             // GVSP content types, low nibble of byte 4
constexpr uint8_t GVSP_TRAILER = 0x02;
constexpr uint8_t GVSP_PAYLOAD = 0x03;
constexpr uint8_t GVSP_EXTENDED_IDS = 0x80;  // byte 4: 64-bit block ids, 32-bit packet ids
constexpr auto REORDER_HOLD = std::chrono::milliseconds(50);
constexpr size_t REPLAY_BYTES = 64u << 20;  // frames kept for replays take at most this
constexpr int RECEIVE_BURST = 256;          // datagrams taken from one socket per round
constexpr uint32_t MONO8 = 0x01080001;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(address);
    endpoint.sin_port = htons(port);
    return endpoint;
}

// A UDP socket bound to the endpoint (non-blocking); -1 when that fails.
int BoundSocket(const sockaddr_in& endpoint, bool reuse) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int one = 1;
    if (reuse) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Room for a burst of a few frames: the relay thread may be busy with a delay queue.
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    return ntohs(bound.sin_port);
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Wake(int fd) {
    const uint64_t one = 1;
    const ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

}  // namespace

uint32_t Ipv4(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
}

// ---------------------------------------------------------------------------------------------------
// CameraNetwork

CameraNetwork::CameraNetwork() {
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) {
        return;
    }
    if (unshare(CLONE_NEWNET) == 0) {
        m_nNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // Loopback up, as `ip link set lo up` does.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        CloseAll({fd});
        if (setns(home, CLONE_NEWNET) != 0 || !up) {
            CloseAll({m_nNamespace});
            m_nNamespace = -1;
        }
    }
    close(home);
}

CameraNetwork::~CameraNetwork() { CloseAll({m_nNamespace}); }

CameraNetwork::Inside::Inside(const CameraNetwork& network)
    : m_nHome(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (m_nHome >= 0 && setns(network.descriptor(), CLONE_NEWNET) != 0) {
        CloseAll({m_nHome});
        m_nHome = -1;
    }
}

CameraNetwork::Inside::~Inside() {
    if (m_nHome >= 0) {
        setns(m_nHome, CLONE_NEWNET);
        close(m_nHome);
    }
}

// ---------------------------------------------------------------------------------------------------
// ImpairmentProxy

ImpairmentProxy::ImpairmentProxy(const std::string& address, const CameraNetwork& network,
                                 const std::string& cameraAddress, uint64_t seed)
    : m_network(network),
      m_strAddress(address),
      m_nCameraAddress(htonl(Ipv4(cameraAddress))),
      m_random(seed) {
    const uint32_t own = Ipv4(address);
    m_nControl = BoundSocket(Endpoint(own, GVCP_PORT), false);
    m_nDiscovery = BoundSocket(Endpoint(INADDR_BROADCAST, GVCP_PORT), true);
    m_nStreamOut = BoundSocket(Endpoint(own, 0), false);
    m_nWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (network.ok()) {
        CameraNetwork::Inside inside(network);
        m_nStreamIn = BoundSocket(Endpoint(INADDR_LOOPBACK, 0), false);
    }
    m_bOk = own != 0 && m_nControl >= 0 && m_nDiscovery >= 0 && m_nStreamOut >= 0 && m_nStreamIn >= 0 &&
            m_nWake >= 0;
    if (m_bOk) {
        m_nStreamInPort = PortOf(m_nStreamIn);
        m_thread = std::thread([this] { relay(); });
    }
}

ImpairmentProxy::~ImpairmentProxy() {
    if (m_thread.joinable()) {
        Wake(m_nWake);
        m_thread.join();
    }
    for (const Session& session : m_sessions) {
        close(session.m_nFd);
    }
    CloseAll({m_nControl, m_nDiscovery, m_nStreamOut, m_nStreamIn, m_nWake});
}

void ImpairmentProxy::setRule(E_ImpairedChannel channel, const ImpairmentRule& rule) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_rules[static_cast<int>(channel)] = rule;
}

ImpairmentCounts ImpairmentProxy::counts(E_ImpairedChannel channel) const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_counts[static_cast<int>(channel)];
}

void ImpairmentProxy::relay() {
    // Sessions to the camera are made on this thread, so it lives in the camera network; the host's sockets
    // were made before, in the test's own.
    CameraNetwork::Inside inside(m_network);
    for (;;) {
        std::vector<pollfd> fds = {{m_nWake, POLLIN, 0},
                                   {m_nControl, POLLIN, 0},
                                   {m_nDiscovery, POLLIN, 0},
                                   {m_nStreamIn, POLLIN, 0}};
        for (const Session& session : m_sessions) {
            fds.push_back({session.m_nFd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), waitMs());
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) != 0) {
                receive(fds[i].fd);
            }
        }
        flushDue();
    }
}

int ImpairmentProxy::waitMs() const {
    auto next = Clock::now() + std::chrono::milliseconds(100);
    if (!m_pending.empty()) {
        next = std::min(next, m_pending.begin()->first);
    }
    for (const auto& held : m_held) {
        for (const Held& each : held) {
            next = std::min(next, each.m_due);
        }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<int64_t>(left, 0));
}

void ImpairmentProxy::receive(int fd) {
    uint8_t buffer[65536];
    for (int i = 0; i < RECEIVE_BURST; ++i) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size =
            recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0) {
            return;
        }
        if (fd == m_nControl || fd == m_nDiscovery) {
            fromHost(buffer, static_cast<size_t>(size), from);
        } else if (fd == m_nStreamIn) {
            const uint32_t host = m_nHostStreamAddress.load();
            const uint16_t port = m_nHostStreamPort.load();
            if (host != 0 && port != 0) {
                std::vector<uint8_t> data(buffer, buffer + size);
                rewrite(data);
                keepForReplay(data);
                impair(E_ImpairedChannel::STREAM,
                       Packet{m_nStreamOut, Endpoint(host, port), std::move(data)});
            }
        } else {
            for (const Session& session : m_sessions) {
                if (session.m_nFd == fd) {
                    fromCamera(session, std::vector<uint8_t>(buffer, buffer + size));
                    break;
                }
            }
        }
    }
}

void ImpairmentProxy::fromHost(const uint8_t* data, size_t size, const sockaddr_in& from) {
    if (size < 8 || data[0] != GVCP_KEY) {
        return;
    }
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const Session& session) {
        return SameEndpoint(session.m_host, from);
    });
    int fd = -1;
    if (found != m_sessions.end()) {
        fd = found->m_nFd;
        found->m_lastUse = Clock::now();
    } else {
        // Each discovery round comes from new host sockets: the session used longest ago makes room.
        if (m_sessions.size() >= SESSION_LIMIT) {
            const auto oldest = std::min_element(
                m_sessions.begin(), m_sessions.end(),
                [](const Session& a, const Session& b) { return a.m_lastUse < b.m_lastUse; });
            close(oldest->m_nFd);
            m_sessions.erase(oldest);
        }
        fd = BoundSocket(Endpoint(INADDR_LOOPBACK, 0), false);
        if (fd < 0) {
            return;
        }
        m_sessions.push_back(Session{from, fd, Clock::now()});
    }
    std::vector<uint8_t> command(data, data + size);
    if (Read16(&command[2]) == GVCP_DISCOVERY_CMD && !m_bRelayDiscovery) {
        return;
    }
    // The stream destination: the camera streams to the proxy, which knows where the host wants it.
    if (Read16(&command[2]) == GVCP_WRITEREG_CMD) {
        for (size_t at = 8; at + 8 <= command.size(); at += 8) {
            const uint32_t address = Read32(&command[at]);
            const uint32_t value = Read32(&command[at + 4]);
            if (address == ACQUISITION_REGISTER && value == 1) {
                m_bAcquisitionStarted = true;
            } else if (address == SCDA_REGISTER) {
                m_nHostStreamAddress = value;
                Write32(&command[at + 4], INADDR_LOOPBACK);
            } else if (address == SCP_REGISTER) {
                m_nHostStreamPort = static_cast<uint16_t>(value & 0xFFFF);
                Write32(&command[at + 4], (value & 0xFFFF0000u) | m_nStreamInPort);
            }
        }
    }
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_addr.s_addr = m_nCameraAddress;
    camera.sin_port = htons(GVCP_PORT);
    impair(E_ImpairedChannel::CONTROL_TO_CAMERA, Packet{fd, camera, std::move(command)});
}

void ImpairmentProxy::fromCamera(const Session& session, std::vector<uint8_t> data) {
    // A discovery answer names the camera's address: the host must see the proxy's.
    if (data.size() >= CURRENT_IP + 4 && Read16(&data[2]) == GVCP_DISCOVERY_ACK) {
        Write32(&data[CURRENT_IP], Ipv4(m_strAddress));
    }
    impair(E_ImpairedChannel::CONTROL_TO_HOST, Packet{m_nControl, session.m_host, std::move(data)});
}

void ImpairmentProxy::impair(E_ImpairedChannel channel, Packet packet) {
    const int index = static_cast<int>(channel);
    ImpairmentRule rule;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        rule = m_rules[index];
    }
    std::uniform_int_distribution<int> perMille(0, 999);
    ImpairmentCounts done;
    if (perMille(m_random) < rule.m_nDropPerMille) {
        done.m_nDropped = 1;
    } else {
        if (rule.m_dBitFlipRate > 0.0) {
            // Flips drawn bit by bit would cost a random number per bit: the gap to the next flip is
            // geometric.
            std::geometric_distribution<uint64_t> gap(std::min(rule.m_dBitFlipRate, 1.0));
            const uint64_t bits = packet.m_data.size() * 8;
            for (uint64_t bit = gap(m_random); bit < bits; bit += 1 + gap(m_random)) {
                packet.m_data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                ++done.m_nBitsFlipped;
            }
            done.m_nCorrupted = done.m_nBitsFlipped > 0 ? 1 : 0;
        }
        auto due = Clock::now() + std::chrono::milliseconds(rule.m_nDelayMs);
        if (rule.m_nJitterMs > 0) {
            due +=
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, rule.m_nJitterMs)(m_random));
        }
        const bool duplicate = perMille(m_random) < rule.m_nDuplicatePerMille;
        const bool reorder = perMille(m_random) < rule.m_nReorderPerMille;
        // Packets held back before this one go right after it.
        std::vector<Held> held;
        held.swap(m_held[index]);
        if (reorder) {
            done.m_nReordered = 1;
            m_held[index].push_back(Held{due + REORDER_HOLD, packet});
        } else {
            if (duplicate) {
                done.m_nDuplicated = 1;
                queue(due, packet);
            }
            queue(due, std::move(packet));
        }
        for (Held& each : held) {
            queue(due, std::move(each.m_packet));
        }
        done.m_nRelayed = 1;
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    ImpairmentCounts& counts = m_counts[index];
    counts.m_nRelayed += done.m_nRelayed;
    counts.m_nDropped += done.m_nDropped;
    counts.m_nCorrupted += done.m_nCorrupted;
    counts.m_nBitsFlipped += done.m_nBitsFlipped;
    counts.m_nDuplicated += done.m_nDuplicated;
    counts.m_nReordered += done.m_nReordered;
}

void ImpairmentProxy::queue(Clock::time_point due, Packet packet) {
    if (m_pending.size() >= QUEUE_LIMIT) {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_counts[static_cast<int>(E_ImpairedChannel::STREAM)].m_nOverflow;
        return;
    }
    m_pending.emplace(due, std::move(packet));
}

void ImpairmentProxy::rewrite(std::vector<uint8_t>& data) {
    if (data.size() < 8 || (data[4] & GVSP_EXTENDED_IDS) != 0) {
        return;
    }
    ImpairmentRule rule;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        rule = m_rules[static_cast<int>(E_ImpairedChannel::STREAM)];
    }
    const uint16_t blockId = Read16(&data[2]);
    if (m_bAcquisitionStarted) {
        m_bAcquisitionStarted = false;
        m_nFirstBlockId = blockId;
    }
    if (rule.m_bRestartBlockIds && blockId != 0) {
        Write16(&data[2],
                static_cast<uint16_t>((blockId + BLOCK_ID_COUNT - m_nFirstBlockId) % BLOCK_ID_COUNT + 1));
    }
    // A leader: payload type, time stamp, then pixel format, width and height.
    constexpr size_t FORMAT = 20;
    if ((data[4] & 0x0F) != GVSP_LEADER || data.size() < FORMAT + 12) {
        return;
    }
    const uint32_t fields[] = {rule.m_nLeaderFormat, rule.m_nLeaderWidth, rule.m_nLeaderHeight};
    for (size_t i = 0; i < 3; ++i) {
        if (fields[i] != 0) {
            Write32(&data[FORMAT + 4 * i], fields[i]);
        }
    }
}

void ImpairmentProxy::keepForReplay(const std::vector<uint8_t>& data) {
    if (data.size() < 8 || (data[4] & GVSP_EXTENDED_IDS) != 0) {
        return;
    }
    const uint16_t blockId = Read16(&data[2]);
    const uint8_t content = data[4] & 0x0F;
    if (content == GVSP_LEADER) {
        m_frames.push_back(Frame{blockId, {}});
        size_t bytes = 0;
        for (const Frame& frame : m_frames) {
            for (const auto& packet : frame.m_packets) {
                bytes += packet.size();
            }
        }
        while (m_frames.size() > REPLAY_FRAMES || (bytes > REPLAY_BYTES && m_frames.size() > 1)) {
            m_frames.pop_front();
            bytes = REPLAY_BYTES;  // measured again on the next leader
        }
    }
    if (m_frames.empty() || m_frames.back().m_nBlockId != blockId) {
        return;
    }
    m_frames.back().m_packets.push_back(data);
    if (content != GVSP_TRAILER) {
        return;
    }
    ImpairmentRule rule;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        rule = m_rules[static_cast<int>(E_ImpairedChannel::STREAM)];
    }
    const size_t age = static_cast<size_t>(std::max(rule.m_nReplayAge, 1));
    if (rule.m_nReplayPerMille <= 0 || m_frames.size() <= age ||
        std::uniform_int_distribution<int>(0, 999)(m_random) >= rule.m_nReplayPerMille) {
        return;
    }
    // After the trailer of this frame, which is queued next with the same delay.
    const auto due = Clock::now() + std::chrono::milliseconds(rule.m_nDelayMs + rule.m_nJitterMs + 1);
    const Frame& old = m_frames[m_frames.size() - 1 - age];
    const sockaddr_in host = Endpoint(m_nHostStreamAddress.load(), m_nHostStreamPort.load());
    for (const auto& packet : old.m_packets) {
        queue(due, Packet{m_nStreamOut, host, packet});
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    m_counts[static_cast<int>(E_ImpairedChannel::STREAM)].m_nReplayed += old.m_packets.size();
}

void ImpairmentProxy::flushDue() {
    const auto now = Clock::now();
    for (auto& held : m_held) {
        for (auto it = held.begin(); it != held.end();) {
            if (it->m_due <= now) {
                queue(it->m_due, std::move(it->m_packet));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        const Packet& packet = m_pending.begin()->second;
        sendto(packet.m_nFd, packet.m_data.data(), packet.m_data.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&packet.m_to), sizeof packet.m_to);
        m_pending.erase(m_pending.begin());
    }
}

// ---------------------------------------------------------------------------------------------------
// HostilePeer

HostilePeer::HostilePeer(const std::string& address) {
    const uint32_t own = Ipv4(address);
    m_nSocket = BoundSocket(Endpoint(own, 0), false);
    m_nDiscovery = BoundSocket(Endpoint(INADDR_BROADCAST, GVCP_PORT), true);
    m_nWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_bOk = own != 0 && m_nSocket >= 0 && m_nDiscovery >= 0 && m_nWake >= 0;
    if (m_bOk) {
        m_thread = std::thread([this] { serve(); });
    }
}

HostilePeer::~HostilePeer() {
    if (m_thread.joinable()) {
        Wake(m_nWake);
        m_thread.join();
    }
    CloseAll({m_nSocket, m_nDiscovery, m_nWake});
}

void HostilePeer::answerDiscovery(std::vector<std::vector<uint8_t>> answers, int idShift) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_answers = std::move(answers);
    m_nIdShift = idShift;
}

void HostilePeer::floodDiscovery(int count, int intervalMs) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_nFloodCount = count;
    m_nFloodIntervalMs = intervalMs;
}

void HostilePeer::sendTo(uint32_t address, uint16_t port, const std::vector<uint8_t>& datagram) const {
    const sockaddr_in to = Endpoint(address, port);
    sendto(m_nSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void HostilePeer::serve() {
    using Clock = std::chrono::steady_clock;
    // A flood in progress towards one host socket.
    struct Flood {
        sockaddr_in m_host;
        uint16_t m_nRequestId;
        int m_nNext;
        Clock::time_point m_due;
    };
    std::vector<Flood> floods;
    for (;;) {
        int waitMs = 100;
        for (const Flood& flood : floods) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(flood.m_due - Clock::now()).count();
            waitMs = std::min<int>(waitMs, static_cast<int>(std::max<int64_t>(left, 0)));
        }
        pollfd fds[2] = {{m_nWake, POLLIN, 0}, {m_nDiscovery, POLLIN, 0}};
        poll(fds, 2, waitMs);
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        uint8_t command[1500];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        ssize_t size = 0;
        while ((size = recvfrom(m_nDiscovery, command, sizeof command, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &fromSize)) >= 0) {
            fromSize = sizeof from;
            if (size < 8 || command[0] != GVCP_KEY || Read16(&command[2]) != GVCP_DISCOVERY_CMD) {
                continue;
            }
            ++m_nCommands;
            const uint16_t requestId = Read16(&command[6]);
            std::lock_guard<std::mutex> lock(m_mtx);
            for (std::vector<uint8_t> answer : m_answers) {
                if (answer.size() >= 8) {
                    Write16(&answer[6], static_cast<uint16_t>(requestId + m_nIdShift));
                }
                sendto(m_nSocket, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                       sizeof from);
            }
            if (m_nFloodCount > 0 && floods.size() < 64) {
                floods.push_back(Flood{from, requestId, 0, Clock::now()});
            }
        }
        int count = 0;
        int intervalMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            count = m_nFloodCount;
            intervalMs = m_nFloodIntervalMs;
        }
        const auto now = Clock::now();
        for (Flood& flood : floods) {
            while (flood.m_nNext < count && flood.m_due <= now) {
                // Made-up cameras at addresses of their own, all answering from the peer's one address.
                const int n = flood.m_nNext++;
                std::vector<uint8_t> answer =
                    DiscoveryAnswer("FLOOD-" + std::to_string(n),
                                    "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
                Write16(&answer[6], flood.m_nRequestId);
                sendto(m_nSocket, answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&flood.m_host), sizeof flood.m_host);
                flood.m_due += std::chrono::milliseconds(intervalMs);
            }
        }
        floods.erase(std::remove_if(floods.begin(), floods.end(),
                                    [count](const Flood& flood) { return flood.m_nNext >= count; }),
                     floods.end());
    }
}

std::vector<uint8_t> HostilePeer::DiscoveryAnswer(const std::string& serial, const std::string& address) {
    std::vector<uint8_t> answer(8 + DISCOVERY_DATA, 0);
    Write16(&answer[2], GVCP_DISCOVERY_ACK);
    Write16(&answer[4], static_cast<uint16_t>(DISCOVERY_DATA));
    uint8_t* data = &answer[8];
    Write32(data + 0x00, 0x00010002);  // GigE Vision 1.2
    Write32(data + 0x0C, 0x02000000 | (Ipv4(address) & 0xFFFFFF));
    Write32(data + 0x24, Ipv4(address));
    Write32(data + 0x34, 0xFF000000);
    std::memcpy(data + 0x48, "Orvane", 6);
    std::memcpy(data + 0x68, "Hostile", 7);
    std::memcpy(data + 0xD8, serial.data(), std::min<size_t>(serial.size(), 16));
    return answer;
}

std::vector<std::vector<uint8_t>> HostilePeer::StreamFrame(uint16_t blockId, int width, int height,
                                                           const std::vector<uint8_t>& pixels,
                                                           size_t packetData) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> leader(8 + 36, 0);
    Write16(&leader[2], blockId);
    leader[4] = GVSP_LEADER;
    Write16(&leader[10], 0x0001);  // payload type: image
    Write32(&leader[20], MONO8);
    Write32(&leader[24], static_cast<uint32_t>(width));
    Write32(&leader[28], static_cast<uint32_t>(height));
    packets.push_back(leader);
    uint32_t packetId = 1;
    for (size_t at = 0; at < pixels.size(); at += packetData, ++packetId) {
        const size_t size = std::min(packetData, pixels.size() - at);
        std::vector<uint8_t> payload(8 + size);
        Write16(&payload[2], blockId);
        Write32(&payload[4], packetId);
        payload[4] = GVSP_PAYLOAD;
        std::memcpy(&payload[8], pixels.data() + at, size);
        packets.push_back(payload);
    }
    std::vector<uint8_t> trailer(8 + 8, 0);
    Write16(&trailer[2], blockId);
    Write32(&trailer[4], packetId);
    trailer[4] = GVSP_TRAILER;
    Write32(&trailer[8], 0x0001);
    Write32(&trailer[12], static_cast<uint32_t>(height));
    packets.push_back(trailer);
    return packets;
}

std::vector<uint8_t> HostilePeer::ExtendedTrailer(uint64_t blockId, uint32_t packetId) {
    std::vector<uint8_t> trailer(20 + 8, 0);
    trailer[4] = GVSP_EXTENDED_IDS | GVSP_TRAILER;
    Write32(&trailer[8], static_cast<uint32_t>(blockId >> 32));
    Write32(&trailer[12], static_cast<uint32_t>(blockId));
    Write32(&trailer[16], packetId);
    Write32(&trailer[20], 0x0001);
    return trailer;
}

}  // namespace genicam_bench
