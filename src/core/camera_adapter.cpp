// SPDX-License-Identifier: Apache-2.0
#include "camera_adapter.h"

// The interface holds no data: constructing sets up dispatch only, assigning copies nothing.
CameraAdapter::CameraAdapter() = default;
CameraAdapter::CameraAdapter(const CameraAdapter&) = default;
CameraAdapter::CameraAdapter(CameraAdapter&&) noexcept = default;
CameraAdapter& CameraAdapter::operator=(const CameraAdapter&) = default;
CameraAdapter& CameraAdapter::operator=(CameraAdapter&&) noexcept = default;
