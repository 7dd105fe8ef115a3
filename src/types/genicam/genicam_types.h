// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the GenICam adapter's units share: Aravis's object types with their owners, and a camera as a listing
// showed it. Declared as Aravis's headers declare them, so that including this header does not bring
// Aravis's and GLib's headers into the controller.

#include <memory>
#include <string>

typedef struct _ArvCamera ArvCamera;
typedef struct _ArvDevice ArvDevice;
typedef struct _ArvStream ArvStream;
typedef struct _ArvBuffer ArvBuffer;
typedef struct _GError GError;

// Drops one reference of an Aravis object (every Aravis object is a GObject).
struct ArvObjectUnref {
    void operator()(void* object) const;
};
using ArvCameraPtr = std::unique_ptr<ArvCamera, ArvObjectUnref>;
using ArvStreamPtr = std::unique_ptr<ArvStream, ArvObjectUnref>;

// One camera as a listing showed it: enough to open it again without a discovery.
struct GenICamListedCamera {
    std::string m_strSerial;
    std::string m_strId;
    std::string m_strAddress;  // GigE Vision: the camera's IPv4 address
    std::string m_strVendor;   // USB3 Vision: the device's manufacturer and product strings
    std::string m_strModel;
    bool m_bGigE = false;
};
