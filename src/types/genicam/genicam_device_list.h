// SPDX-License-Identifier: Apache-2.0
#pragma once
// The cameras the last listing showed, and opening one of them: a listing runs a discovery and reads Aravis's
// USB3 Vision device list, and remembers what it found, so that an open finds a camera by its serial number
// without a discovery round of its own.

#include <vector>

#include "genicam_types.h"

namespace GenICamDetail {

// Lists the vision cameras that answer now and remembers them: GigE Vision cameras by the discovery, USB3
// Vision cameras through Aravis. Entries without a serial or id, and repeats of a serial already listed (a
// camera seen on two interfaces, or an answer that is not the camera's), are dropped.
std::vector<GenICamListedCamera> ListCameras();
// The camera with that serial in a listing, into found.
bool FindListed(const std::vector<GenICamListedCamera>& listed, const char* serial,
                GenICamListedCamera& found);
// The camera with that serial in the last listing, into found.
bool RememberedCamera(const char* serial, GenICamListedCamera& found);
// The camera the listing showed, opened without the device list where the protocol allows: a GigE Vision
// camera by its address, a USB3 Vision camera by its strings. Null with the error otherwise.
ArvCamera* OpenListed(const GenICamListedCamera& listed, GError** error);
// Whether the error is the camera's own refusal (another client controls it, or it denies access).
bool IsRefusal(const GError* error);

}  // namespace GenICamDetail
