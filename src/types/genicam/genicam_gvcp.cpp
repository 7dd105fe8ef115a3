// SPDX-License-Identifier: Apache-2.0
#include "genicam_gvcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace GenICamDetail {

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

}  // namespace GenICamDetail
