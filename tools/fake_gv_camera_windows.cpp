// SPDX-License-Identifier: Apache-2.0
// The demo's GenICam peer where there is none: Windows builds drive no GenICam cameras (no Aravis), and
// Aravis's fake camera and network namespaces are Linux's. The demo says why in its one genicam line.
#include "fake_gv_camera.h"

bool KeepNetworkOnLoopback(bool* entered, std::string* why) {
    *entered = false;
    *why = "network namespaces are Linux's";
    return false;
}

bool FakeGvCamera::isInstalled() { return false; }

bool FakeGvCamera::start(const std::string& /*serial*/, std::string* why) {
    *why = std::string(PROGRAM) + " runs on Linux only";
    return false;
}

void FakeGvCamera::stop() {}

bool FakeGvCamera::waitUntilListening(std::string* why) {
    *why = std::string(PROGRAM) + " runs on Linux only";
    return false;
}
