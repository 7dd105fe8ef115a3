// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the host set on a camera, so that a camera opened again after it was lost is set up as the host had
// it: the trigger mode and source it chose, and every feature it set, in the order it first set them.

#include <cstdint>
#include <string>
#include <vector>

#include "orvane_camera_control.h"

class CameraGenICamImp;

class GenICamHostSettings {
  public:
    // The camera was closed: nothing is restored any more.
    void forget();
    // The trigger mode and source the host chose, as their enumerators.
    void chooseTriggerMode(int mode) { m_nTriggerMode = mode; }
    void chooseTriggerSource(int source) { m_nTriggerSource = source; }
    // Remembers a feature value the host set (bool, int64_t, double, or an enumeration's entry).
    template <typename Value>
    void remember(const std::string& name, Value value);
    // Sets the camera up again as the host had it: the first configuration, trigger mode and source, and
    // every feature the host set, in the order it first set them.
    void restore(CameraGenICamImp& camera);

  private:
    int m_nTriggerMode = -1;
    int m_nTriggerSource = -1;
    struct SetFeature {
        std::string m_strName;
        E_OrvaneFeatureKind m_eKind;
        int64_t m_nInteger;
        double m_dFloat;
        std::string m_strEntry;
    };
    std::vector<SetFeature> m_setFeatures;
};
