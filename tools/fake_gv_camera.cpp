// SPDX-License-Identifier: Apache-2.0
#include "fake_gv_camera.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const LOOPBACK_INTERFACE = "lo";
const char* const LOOPBACK_ADDRESS = "127.0.0.1";
// The GigE Vision control port, 3956, bound on 127.0.0.1, as /proc/net/udp writes it.
const char* const LISTENING_ENTRY = "0100007F:0F74";
constexpr std::chrono::milliseconds LISTEN_TIMEOUT{3000};
constexpr std::chrono::milliseconds STOP_TIMEOUT{2000};
constexpr std::chrono::milliseconds POLL_INTERVAL{20};
constexpr int EXEC_FAILED = 127;  // the child's status when the program could not be run

// Names of the interfaces that are up, loopback aside.
std::vector<std::string> OtherInterfacesUp() {
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {"(interfaces unreadable)"};
    }
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        const bool other = (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_LOOPBACK) == 0;
        if (other && std::find(names.begin(), names.end(), p->ifa_name) == names.end()) {
            names.push_back(p->ifa_name);
        }
    }
    freeifaddrs(list);
    return names;
}

bool BringLoopbackUp(std::string* why) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        *why = std::string("no socket to bring loopback up: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, LOOPBACK_INTERFACE, IFNAMSIZ - 1);
    bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    if (up && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) {
        *why = std::string("loopback cannot be brought up: ") + std::strerror(errno);
    }
    close(sock);
    return up;
}

// The program's path on PATH, looked up before forking: the child only calls exec.
std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    // An empty PATH entry means the current directory: "/usr/bin::/bin" gives "/usr/bin", "." and
    // "/bin" in that order. With PATH unset the loop does not run and the result is empty.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

bool IsListening() {
    std::ifstream table("/proc/net/udp");
    for (std::string line; std::getline(table, line);) {
        if (line.find(LISTENING_ENTRY) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string ExitText(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == EXEC_FAILED
                   ? "could not be run"
                   : "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

bool KeepNetworkOnLoopback(bool* entered, std::string* why) {
    *entered = false;
    std::vector<std::string> others = OtherInterfacesUp();
    if (!others.empty()) {
        if (unshare(CLONE_NEWNET) != 0) {
            *why = "interface " + others.front() +
                   " is up and Aravis discovery would broadcast on it; a network namespace of the demo's "
                   "own needs root (" +
                   std::strerror(errno) + ")";
            return false;
        }
        *entered = true;
        others = OtherInterfacesUp();
        if (!others.empty()) {
            *why = "interface " + others.front() + " is up even in a network namespace of the demo's own";
            return false;
        }
    }
    return BringLoopbackUp(why);
}

bool FakeGvCamera::isInstalled() { return !FindOnPath(PROGRAM).empty(); }

bool FakeGvCamera::start(const std::string& serial, std::string* why) {
    const std::string program = FindOnPath(PROGRAM);
    if (program.empty()) {
        *why = std::string(PROGRAM) + " is not on PATH (Debian package aravis-tools)";
        return false;
    }
    std::vector<std::string> words{program, "-i", LOOPBACK_ADDRESS, "-s", serial};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent may have threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The tool's threads have the stop signals blocked (StopSignals); the fake camera takes its own.
        StopSignals::unblockInChild();
        if (getppid() != parent) {
            _exit(EXEC_FAILED);
        }
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(EXEC_FAILED);
    }
    if (null >= 0) {
        close(null);
    }
    if (pid < 0) {
        *why = std::string("cannot start ") + PROGRAM + ": " + std::strerror(errno);
        return false;
    }
    m_nPid = pid;
    return waitUntilListening(why);
}

bool FakeGvCamera::waitUntilListening(std::string* why) {
    const Clock::time_point deadline = Clock::now() + LISTEN_TIMEOUT;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_nPid, &status, WNOHANG) == m_nPid) {
            m_nPid = -1;
            *why = std::string(PROGRAM) + " " + ExitText(status);
            return false;
        }
        if (IsListening()) {
            return true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    *why = std::string(PROGRAM) + " did not listen on " + LOOPBACK_ADDRESS + " within " +
           std::to_string(LISTEN_TIMEOUT.count()) + " ms";
    stop();
    return false;
}

void FakeGvCamera::stop() {
    if (m_nPid < 0) {
        return;
    }
    kill(m_nPid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + STOP_TIMEOUT;
    int status = 0;
    while (waitpid(m_nPid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    m_nPid = -1;
}
