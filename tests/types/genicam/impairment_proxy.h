// SPDX-License-Identifier: Apache-2.0
#pragma once
// A hostile network for the GenICam suites, made in user space (this kernel has neither NFQUEUE nor netem):
// a camera network of its own that only the proxy reaches, an impairment proxy that relays GVCP and GVSP
// between the host and a fake camera there and, by seeded rule, delays, reorders, duplicates, corrupts,
// drops and replays packets of either channel, and a hostile peer that answers discoveries with malformed
// or flooding answers and sends stream packets from a foreign source.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace genicam_bench {

// A network namespace beside the test's own, with loopback up: a camera made inside it (see Inside) is
// reached only through an ImpairmentProxy. Released on destruction.
class CameraNetwork {
  public:
    CameraNetwork();
    ~CameraNetwork();
    CameraNetwork(const CameraNetwork&) = delete;
    CameraNetwork& operator=(const CameraNetwork&) = delete;
    bool ok() const { return m_nNamespace >= 0; }
    int descriptor() const { return m_nNamespace; }

    // While it lives, the calling thread is in the camera network: sockets made meanwhile belong to it.
    class Inside {
      public:
        explicit Inside(const CameraNetwork& network);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

      private:
        int m_nHome;
    };

  private:
    int m_nNamespace = -1;
};

// The two ways a relayed packet goes: GVCP commands and GVSP travel one way each, GVCP answers the other.
enum class E_ImpairedChannel { CONTROL_TO_CAMERA = 0, CONTROL_TO_HOST = 1, STREAM = 2 };

// What the proxy does to the packets of one channel. Rates are per packet (per mille) but for the bit
// flips, which hit each bit of the UDP payload with the given probability. Each packet is first dropped or
// kept, then corrupted, then delayed (the delay plus up to the jitter), reordered (held until the next
// packet of the channel has gone, at most 50 ms) and duplicated.
struct ImpairmentRule {
    int m_nDropPerMille = 0;
    int m_nDuplicatePerMille = 0;
    int m_nReorderPerMille = 0;
    double m_dBitFlipRate = 0.0;
    int m_nDelayMs = 0;
    int m_nJitterMs = 0;
    // Stream only: after a frame's trailer, the packets of the frame that many frames older are sent again
    // (the same block id, so an older frame arrives anew), with the given rate.
    int m_nReplayPerMille = 0;
    int m_nReplayAge = 1;
    // Stream only: leaders announce this pixel format, width or height instead of the frame's own (0: as
    // sent), the frame's data unchanged.
    uint32_t m_nLeaderFormat = 0;
    uint32_t m_nLeaderWidth = 0;
    uint32_t m_nLeaderHeight = 0;
    // Stream only: block ids start again at 1 with each acquisition the host starts, as many cameras count
    // them (the fake camera's go on).
    bool m_bRestartBlockIds = false;
};

// Counts of what the proxy did, per channel.
struct ImpairmentCounts {
    uint64_t m_nRelayed = 0;
    uint64_t m_nDropped = 0;
    uint64_t m_nCorrupted = 0;  // packets with at least one bit flipped
    uint64_t m_nBitsFlipped = 0;
    uint64_t m_nDuplicated = 0;
    uint64_t m_nReordered = 0;
    uint64_t m_nReplayed = 0;  // packets sent again as part of a replayed frame
    uint64_t m_nOverflow = 0;  // dropped because the delay queue was full
};

// Relays a camera in a CameraNetwork to the test's namespace at its own address (a loopback address no
// interface lists, so that the host's discovery reaches the camera only through it). Discovery commands
// broadcast by the host go to the camera, whose answers come back with the proxy's address as the camera's;
// GVCP commands go to the camera from one socket per host socket, so that the camera sees its controller
// and its other clients apart. The host's writes of stream channel 0's destination (GevSCDA, GevSCPHostPort)
// are rewritten so that the camera streams to the proxy, which sends the stream on to the host from its own
// address. One thread relays; it stops on destruction.
class ImpairmentProxy {
  public:
    static constexpr size_t QUEUE_LIMIT = 8192;  // packets waiting for their delay at most

    ImpairmentProxy(const std::string& address, const CameraNetwork& network,
                    const std::string& cameraAddress, uint64_t seed);
    ~ImpairmentProxy();
    ImpairmentProxy(const ImpairmentProxy&) = delete;
    ImpairmentProxy& operator=(const ImpairmentProxy&) = delete;

    bool ok() const { return m_bOk; }
    void setRule(E_ImpairedChannel channel, const ImpairmentRule& rule);
    // Whether the host's discovery commands reach the camera (they do unless told): a camera that answers
    // its address but no broadcast, as one routed from another subnet.
    void relayDiscovery(bool relayed) { m_bRelayDiscovery = relayed; }
    ImpairmentCounts counts(E_ImpairedChannel channel) const;
    // Where the host asked the camera to stream (0 until it did): IPv4 address in host order, UDP port.
    uint32_t hostStreamAddress() const { return m_nHostStreamAddress.load(); }
    uint16_t hostStreamPort() const { return m_nHostStreamPort.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Packet {
        int m_nFd;
        sockaddr_in m_to;
        std::vector<uint8_t> m_data;
    };
    struct Held {
        Clock::time_point m_due;
        Packet m_packet;
    };
    // One host socket's GVCP conversation, through a socket of its own in the camera network.
    struct Session {
        sockaddr_in m_host;
        int m_nFd;
        Clock::time_point m_lastUse;
    };
    struct Frame {
        uint16_t m_nBlockId;
        std::vector<std::vector<uint8_t>> m_packets;
    };
    static constexpr size_t SESSION_LIMIT = 32;
    static constexpr size_t REPLAY_FRAMES = 8;

    void relay();
    void receive(int fd);
    void fromHost(const uint8_t* data, size_t size, const sockaddr_in& from);
    void fromCamera(const Session& session, std::vector<uint8_t> data);
    void impair(E_ImpairedChannel channel, Packet packet);
    void keepForReplay(const std::vector<uint8_t>& data);
    // What the stream rule changes in a packet before anything else happens to it.
    void rewrite(std::vector<uint8_t>& data);
    void queue(Clock::time_point due, Packet packet);
    void flushDue();
    int waitMs() const;

    const CameraNetwork& m_network;
    std::string m_strAddress;
    uint32_t m_nCameraAddress = 0;  // network order
    bool m_bOk = false;
    int m_nControl = -1;    // the proxy's GVCP port (3956) at its address
    int m_nDiscovery = -1;  // host broadcasts to 255.255.255.255:3956
    int m_nStreamOut = -1;  // sends the stream to the host from the proxy's address
    int m_nStreamIn = -1;   // in the camera network: the camera streams here
    uint16_t m_nStreamInPort = 0;
    int m_nWake = -1;
    std::atomic<uint32_t> m_nHostStreamAddress{0};
    std::atomic<uint16_t> m_nHostStreamPort{0};
    std::atomic<bool> m_bRelayDiscovery{true};

    mutable std::mutex m_mtx;  // the rules and counts
    ImpairmentRule m_rules[3];
    ImpairmentCounts m_counts[3];

    // Relay thread only.
    std::mt19937_64 m_random;
    std::vector<Session> m_sessions;
    std::multimap<Clock::time_point, Packet> m_pending;  // by due time; equal times keep their order
    std::vector<Held> m_held[3];                         // reordered packets waiting for the next one
    std::deque<Frame> m_frames;                          // the latest frames' packets, for replays
    bool m_bAcquisitionStarted = false;                  // since the last stream packet
    uint16_t m_nFirstBlockId = 1;                        // the camera's first block id this acquisition
    std::thread m_thread;
};

// A peer on the host's network that is no camera: it answers the host's discovery commands with answers it
// is given (each a whole GVCP datagram; the request id is set to the command's), or floods the host with
// answers of made-up cameras, each claiming an address of its own, and sends any datagram from its address.
class HostilePeer {
  public:
    explicit HostilePeer(const std::string& address);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;
    bool ok() const { return m_bOk; }

    // The answers go with the command's request id plus idShift (0: the command's own).
    void answerDiscovery(std::vector<std::vector<uint8_t>> answers, int idShift = 0);
    // After each discovery command: answers of count distinct cameras ("FLOOD-n"), one every interval,
    // then silence; all with the command's request id, so that only their addresses give them away.
    void floodDiscovery(int count, int intervalMs);
    void sendTo(uint32_t address, uint16_t port, const std::vector<uint8_t>& datagram) const;
    int commandsSeen() const { return m_nCommands.load(); }

    // A discovery answer of a camera with that serial number at that IPv4 address (dotted).
    static std::vector<uint8_t> DiscoveryAnswer(const std::string& serial, const std::string& address);
    // The GVSP packets of one Mono8 frame in the standard (16-bit block id) format.
    static std::vector<std::vector<uint8_t>> StreamFrame(uint16_t blockId, int width, int height,
                                                         const std::vector<uint8_t>& pixels,
                                                         size_t packetData);
    // A GVSP trailer in the extended format (64-bit block id, 32-bit packet id).
    static std::vector<uint8_t> ExtendedTrailer(uint64_t blockId, uint32_t packetId);

  private:
    void serve();

    bool m_bOk = false;
    int m_nSocket = -1;     // its own address, any port: what it sends from
    int m_nDiscovery = -1;  // 255.255.255.255:3956
    int m_nWake = -1;
    std::mutex m_mtx;
    std::vector<std::vector<uint8_t>> m_answers;
    int m_nIdShift = 0;
    int m_nFloodCount = 0;
    int m_nFloodIntervalMs = 0;
    std::atomic<int> m_nCommands{0};
    std::thread m_thread;
};

// IPv4 address in host order from dotted text, 0 when it is not one.
uint32_t Ipv4(const std::string& address);

}  // namespace genicam_bench
