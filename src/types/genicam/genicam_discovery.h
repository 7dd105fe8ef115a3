// SPDX-License-Identifier: Apache-2.0
#pragma once
// Finding cameras: GigE Vision cameras by a discovery round of the adapter's own, and the USB3 Vision devices
// the kernel shows, whether or not this process may open them.

#include <string>
#include <vector>

#include "genicam_types.h"

// A USB3 Vision device as the kernel shows it (an interface of class 0xEF, subclass 0x05), and whether this
// process may open its device node. Aravis lists only the devices it could open, so a camera the user has no
// permission for would otherwise look absent.
struct GenICamUsbDevice {
    std::string m_strSerial;
    std::string m_strNode;  // the device node, as devRoot/BBB/DDD
    bool m_bAccessible;
};
// The USB3 Vision devices under sysfsRoot (normally /sys/bus/usb/devices) with nodes under devRoot
// (/dev/bus/usb).
std::vector<GenICamUsbDevice> ListUsb3VisionDevices(const std::string& sysfsRoot, const std::string& devRoot);

namespace GenICamDetail {

// The GigE Vision cameras that answer now, in the order their first answers came (see the unit for how a
// round tells a camera's answer from others).
std::vector<GenICamListedCamera> DiscoverGigEVision();

}  // namespace GenICamDetail
