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
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        // A failed query yields a made-up name rather than an empty list, so KeepNetworkOnLoopback
        // takes the unknown state for an interface that is up and does not go on as if loopback
        // were alone.
        return {"(interfaces unreadable)"};
    }
    // getifaddrs lists an interface once per address, so one with an IPv4 and an IPv6 address
    // comes up repeatedly; the search keeps its name once.
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        const bool bOther = (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_LOOPBACK) == 0;
        if (bOther && std::find(names.begin(), names.end(), p->ifa_name) == names.end()) {
            names.push_back(p->ifa_name);
        }
    }
    freeifaddrs(pList);
    return names;
}

// Loopback that is already up is left untouched, and no privilege is needed then; setting the flag
// needs network administration rights. A new network namespace starts with its loopback down.
bool BringLoopbackUp(std::string* pWhy) {
    const int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (nSocket < 0) {
        *pWhy = std::string("no socket to bring loopback up: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, LOOPBACK_INTERFACE, IFNAMSIZ - 1);
    bool bUp = ioctl(nSocket, SIOCGIFFLAGS, &request) == 0;
    if (bUp && (request.ifr_flags & IFF_UP) == 0) {
        // SIOCSIFFLAGS writes the whole flag word, so IFF_UP is added to the flags just read;
        // writing it alone would clear the others.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        bUp = ioctl(nSocket, SIOCSIFFLAGS, &request) == 0;
    }
    if (!bUp) {
        *pWhy = std::string("loopback cannot be brought up: ") + std::strerror(errno);
    }
    close(nSocket);
    return bUp;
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

std::string ExitText(int nStatus) {
    if (WIFEXITED(nStatus)) {
        return WEXITSTATUS(nStatus) == EXEC_FAILED
                   ? "could not be run"
                   : "exited with status " + std::to_string(WEXITSTATUS(nStatus));
    }
    return "ended by signal " + std::to_string(WTERMSIG(nStatus));
}

}  // namespace

bool KeepNetworkOnLoopback(bool* pEntered, std::string* pWhy) {
    *pEntered = false;
    std::vector<std::string> others = OtherInterfacesUp();
    if (!others.empty()) {
        // unshare moves only the calling thread; threads started later and forked children, the
        // fake camera among them, inherit the new namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            *pWhy = "interface " + others.front() +
                    " is up and Aravis discovery would broadcast on it; a network namespace of the demo's "
                    "own needs root (" +
                    std::strerror(errno) + ")";
            return false;
        }
        *pEntered = true;
        others = OtherInterfacesUp();
        if (!others.empty()) {
            *pWhy = "interface " + others.front() + " is up even in a network namespace of the demo's own";
            return false;
        }
    }
    return BringLoopbackUp(pWhy);
}

bool FakeGvCamera::isInstalled() { return !FindOnPath(PROGRAM).empty(); }

bool FakeGvCamera::start(const std::string& strSerial, std::string* pWhy) {
    const std::string program = FindOnPath(PROGRAM);
    if (program.empty()) {
        *pWhy = std::string(PROGRAM) + " is not on PATH (Debian package aravis-tools)";
        return false;
    }
    std::vector<std::string> words{program, "-i", LOOPBACK_ADDRESS, "-s", strSerial};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not grow or change from here until
    // exec.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The close-on-exec flag drops this descriptor at exec, while the copies dup2 makes do not
    // carry the flag and stay open as the standard streams.
    const int nNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t nParent = getpid();

    const pid_t nPid = fork();
    if (nPid == 0) {
        // Only async-signal-safe calls until exec: the parent may have threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The tool's threads have the stop signals blocked (StopSignals); the fake camera takes its own.
        StopSignals::unblockInChild();
        // The death signal covers only a parent that dies after prctl. One that died between fork
        // and prctl shows as a changed parent id, so the check has to come second.
        if (getppid() != nParent) {
            _exit(EXEC_FAILED);
        }
        if (nNull >= 0) {
            dup2(nNull, STDIN_FILENO);
            dup2(nNull, STDOUT_FILENO);
            dup2(nNull, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips exit handlers and stdio flushing, which would
        // otherwise write out the parent's buffered output a second time.
        _exit(EXEC_FAILED);
    }
    if (nNull >= 0) {
        close(nNull);
    }
    if (nPid < 0) {
        *pWhy = std::string("cannot start ") + PROGRAM + ": " + std::strerror(errno);
        return false;
    }
    // Stored before the wait, since waitUntilListening polls this process and calls stop on it
    // after a time-out.
    m_nPid = nPid;
    return waitUntilListening(pWhy);
}

bool FakeGvCamera::waitUntilListening(std::string* pWhy) {
    const Clock::time_point deadline = Clock::now() + LISTEN_TIMEOUT;
    while (Clock::now() < deadline) {
        int nStatus = 0;
        if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
            // waitpid has reaped the child, so its id may be reused; forgetting it keeps stop from
            // signalling a stranger.
            m_nPid = -1;
            *pWhy = std::string(PROGRAM) + " " + ExitText(nStatus);
            return false;
        }
        if (IsListening()) {
            return true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    *pWhy = std::string(PROGRAM) + " did not listen on " + LOOPBACK_ADDRESS + " within " +
            std::to_string(LISTEN_TIMEOUT.count()) + " ms";
    stop();
    return false;
}

// Asks with SIGTERM, polls for up to STOP_TIMEOUT, then kills and waits without a limit, so no
// zombie stays behind. Without a running child it does nothing, which lets the destructor follow
// an explicit stop.
void FakeGvCamera::stop() {
    if (m_nPid < 0) {
        return;
    }
    kill(m_nPid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + STOP_TIMEOUT;
    int nStatus = 0;
    while (waitpid(m_nPid, &nStatus, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, &nStatus, 0);
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    m_nPid = -1;
}
