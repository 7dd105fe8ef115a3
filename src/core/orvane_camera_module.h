// SPDX-License-Identifier: Apache-2.0
#pragma once
// A camera type's row in the controller's type registry, and how a camera-type module hands its row over.
// The simulated type's row is built into the core; every type that needs a third-party library is a module
// of its own (libOrvaneCamera<Name>.so), loaded on the type's first use, whose one exported C function
// answers its row. Modules are built from the same sources as the core and installed with it: the row and
// the classes behind it are the same build's, checked through ORVANE_MODULE_INTERFACE.

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "camera_adapter.h"
#include "camera_control.h"

// Adapters have no virtual destructor, so each row also destroys through its concrete class; discovery
// runs on a temporary object of that class.
struct CameraTypeEntry {
    int32_t m_nType;
    const char* m_pName;            // the type's short name for hosts and tools
    CameraAdapter* (*m_pCreate)();  // null when no object could be obtained
    void (*m_pDestroy)(CameraAdapter*);
    int64_t (*m_pEnumerate)(std::vector<std::string>&);  // null: the type lists no cameras
    CameraControl* (*m_pControl)(CameraAdapter*);        // null: the type offers no camera control
    uint32_t m_nTraits;                                  // TYPE_TRAIT_* bits: how the type's images come
};

// What a host must know of a type's images beyond the interface, as the row says it (OrvaneCameraTypeInfo).
constexpr uint32_t TYPE_TRAIT_NO_PIXELS = 1u << 0;  // image requests succeed and leave the image untouched
constexpr uint32_t TYPE_TRAIT_RED_FIRST = 1u << 1;  // colour matrices are red, green, blue (else blue first)

// Raised whenever the row, CameraAdapter, CameraControl or what the core exports to modules changes: a
// module of another build answers no row rather than one the core would misread.
constexpr int32_t ORVANE_MODULE_INTERFACE = 4;
// The modules' folder beside the core, orvane-camera/<this>/: the library's major version, as its SONAME.
constexpr int32_t ORVANE_MODULE_FOLDER_VERSION = 1;

// The C function every module exports: its row when coreInterface is the module's own
// ORVANE_MODULE_INTERFACE, else null.
#define ORVANE_MODULE_ENTRY_NAME "OrvaneCameraModuleRow"
using CameraModuleEntry = const CameraTypeEntry* (*)(int32_t coreInterface);

// Value-initialised: a class with a defaulted constructor (the MVS adapter) is zero-filled first.
template <typename Adapter>
CameraAdapter* CreateAdapter() {
    return new (std::nothrow) Adapter();
}

template <typename Adapter>
void DestroyAdapter(CameraAdapter* adapter) {
    delete static_cast<Adapter*>(adapter);
}

template <typename Adapter>
int64_t EnumerateDevices(std::vector<std::string>& serials) {
    Adapter camera{};
    return camera.enumDevicesSN(serials);
}

template <typename Adapter>
CameraControl* ControlOf(CameraAdapter* adapter) {
    return static_cast<Adapter*>(adapter);
}

// An adapter that also implements CameraControl offers it; the others answer NOT_SUPPORTED for features.
template <typename Adapter>
constexpr CameraControl* (*ControlFor())(CameraAdapter*) {
    if constexpr (std::is_base_of_v<CameraControl, Adapter>) {
        return ControlOf<Adapter>;
    } else {
        return nullptr;
    }
}

template <typename Adapter>
constexpr CameraTypeEntry HardwareType(int32_t type, const char* name, uint32_t traits) {
    return {type,
            name,
            CreateAdapter<Adapter>,
            DestroyAdapter<Adapter>,
            EnumerateDevices<Adapter>,
            ControlFor<Adapter>(),
            traits};
}

// Adds one camera type of the caller's own beside the built-in ones, or with null removes it again; false
// for a row whose type is built in. For tests of the controller, linked with its units (nothing exports
// it from the shared library): a type that behaves as no real one does, such as failing its first
// configuration. No camera of the type may be connected while it is replaced.
bool RegisterCameraType(const CameraTypeEntry* row);

#if defined(_WIN32)
#define ORVANE_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define ORVANE_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Defines a module's entry for one hardware type; used once, in the module's own unit.
#define ORVANE_CAMERA_MODULE(Adapter, type, name, traits)                                      \
    ORVANE_MODULE_EXPORT const CameraTypeEntry* OrvaneCameraModuleRow(int32_t coreInterface) { \
        static constexpr CameraTypeEntry ROW = HardwareType<Adapter>(type, name, traits);      \
        return coreInterface == ORVANE_MODULE_INTERFACE ? &ROW : nullptr;                      \
    }
