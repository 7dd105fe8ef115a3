// SPDX-License-Identifier: Apache-2.0
#pragma once
// orvane-grab serve: the live view. Connects cameras, grabs each on a thread of its own and serves a page
// and a small JSON API over HTTP until Ctrl-C.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Console;

struct ServeOptions {
    std::vector<std::pair<int32_t, std::string>> m_cameras;  // type and serial; empty: every camera listed
    std::string m_strHost = "127.0.0.1";
    int m_nPort = 8080;  // 0: a free port, printed
    bool m_bReadOnly = false;
    std::vector<std::string>
        m_vecAllowedHosts;         // names a Host header may give besides the address, lower case
    double m_dDisplayRate = 10.0;  // pictures per second and camera, at most
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080", "localhost:0": an IP address or localhost, and a port;
// false with the reason, also for an address this machine does not have.
bool ParseListenAddress(const std::string& text, std::string* host, int* port, std::string* error);
// A name for --allow-host ("linepc", "linepc.plant.example"): letters, digits, '-' and '.', no port;
// answers it in lower case, or false with the reason.
bool ParseAllowedHost(const std::string& text, std::string* name, std::string* error);

int ServeCommand(Console& console, const ServeOptions& options);
