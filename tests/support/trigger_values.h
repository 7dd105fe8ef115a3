#pragma once
// Every trigger source and mode a host can name, then values outside the enumerations, in this order:
// sources Software, Line0, Line2, Line3, 4, -1; modes Off, On, 2, INT_MIN.

#include <climits>

#include "camera_adapter.h"

inline void SetEveryTriggerValue(CameraAdapter& camera) {
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_LINE0);
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_LINE2);
    camera.setTriggerSource(CameraAdapter::TRIGGER_SOURCE_LINE3);
    camera.setTriggerSource(static_cast<CameraAdapter::E_TRIGGER_SOURCE>(4));
    camera.setTriggerSource(static_cast<CameraAdapter::E_TRIGGER_SOURCE>(-1));
    camera.setTriggerMode(CameraAdapter::TRIGGER_MODE_OFF);
    camera.setTriggerMode(CameraAdapter::TRIGGER_MODE_ON);
    camera.setTriggerMode(static_cast<CameraAdapter::E_TRIGGER_MODE>(2));
    camera.setTriggerMode(static_cast<CameraAdapter::E_TRIGGER_MODE>(INT_MIN));
}
