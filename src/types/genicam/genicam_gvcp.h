// SPDX-License-Identifier: Apache-2.0
#pragma once
// GigE Vision's control protocol (GVCP) as the adapter speaks it on sockets of its own, beside Aravis: the
// commands as they go on the wire and the answers they get, for discovery, the check that a camera answers
// at its address, and the watch.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace GenICamDetail {

constexpr uint16_t GVCP_PORT = 3956;
constexpr int GVCP_PROBE_TIMEOUT_MS = 100;  // a camera on the line answers a register read in microseconds
constexpr int GVCP_PROBE_TRIES = 2;
constexpr uint8_t BOOTSTRAP_SERIAL_ADDRESS = 0xD8;  // GigE Vision bootstrap: serial number, 16 bytes
constexpr uint8_t BOOTSTRAP_SERIAL_SIZE = 16;
constexpr uint16_t GVCP_DISCOVERY_CMD = 0x0002;
constexpr uint16_t GVCP_DISCOVERY_ACK = 0x0003;
constexpr uint16_t GVCP_READREG_CMD = 0x0080;
constexpr uint16_t GVCP_READREG_ACK = 0x0081;
constexpr uint16_t GVCP_READMEM_CMD = 0x0084;
constexpr uint16_t GVCP_READMEM_ACK = 0x0085;
constexpr size_t GVCP_HEADER_SIZE = 8;

inline uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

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
inline std::array<uint8_t, GVCP_HEADER_SIZE + 8> SerialReadCommand(uint16_t requestId) {
    return GvcpCommand<2>(GVCP_READMEM_CMD, requestId, {BOOTSTRAP_SERIAL_ADDRESS, BOOTSTRAP_SERIAL_SIZE});
}

// Whether a datagram is a whole GVCP answer of that kind (its status not looked at).
inline bool IsGvcpAnswer(const uint8_t* answer, ssize_t size, uint16_t kind) {
    return size >= static_cast<ssize_t>(GVCP_HEADER_SIZE) && Read16(answer + 2) == kind;
}

// A bootstrap string field: the bytes up to its end or its first NUL; false when one is not printable.
bool BootstrapString(const uint8_t* field, size_t size, std::string& text);

// A UDP socket connected to a GigE Vision camera's control port; -1 when the address is not one.
int ConnectGvcp(const std::string& address);

}  // namespace GenICamDetail
