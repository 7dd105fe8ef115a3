// SPDX-License-Identifier: Apache-2.0
#include "genicam_host_settings.h"

#include <algorithm>
#include <type_traits>

#include "camera_genicam_imp.h"
#include "orvane_log.h"

void GenICamHostSettings::forget() {
    m_nTriggerMode = -1;
    m_nTriggerSource = -1;
    m_setFeatures.clear();
}

void GenICamHostSettings::restore(CameraGenICamImp& camera) {
    camera.setInitParameters();
    if (m_nTriggerMode >= 0) {
        camera.setTriggerMode(static_cast<CameraAdapter::E_TRIGGER_MODE>(m_nTriggerMode));
    }
    if (m_nTriggerSource >= 0) {
        camera.setTriggerSource(static_cast<CameraAdapter::E_TRIGGER_SOURCE>(m_nTriggerSource));
    }
    const std::vector<SetFeature> features = m_setFeatures;
    for (const SetFeature& feature : features) {
        int64_t result = OrvaneResult::OK;
        switch (feature.m_eKind) {
            case E_OrvaneFeatureKind::INTEGER:
                result = camera.setIntFeature(feature.m_strName, feature.m_nInteger);
                break;
            case E_OrvaneFeatureKind::FLOAT:
                result = camera.setFloatFeature(feature.m_strName, feature.m_dFloat);
                break;
            case E_OrvaneFeatureKind::ENUMERATION:
                result = camera.setEnumFeature(feature.m_strName, feature.m_strEntry);
                break;
            case E_OrvaneFeatureKind::BOOLEAN:
                result = camera.setBoolFeature(feature.m_strName, feature.m_nInteger != 0);
                break;
            case E_OrvaneFeatureKind::COMMAND:
                break;
        }
        if (result != OrvaneResult::OK) {
            ORVANE_LOG(WARN, "CameraGenICamImp::reConnectCam", "Restore %s fail! %lld\r\n",
                       feature.m_strName.c_str(), static_cast<long long>(result));
        }
    }
}

template <typename Value>
void GenICamHostSettings::remember(const std::string& name, Value value) {
    auto found = std::find_if(m_setFeatures.begin(), m_setFeatures.end(),
                              [&](const SetFeature& feature) { return feature.m_strName == name; });
    if (found == m_setFeatures.end()) {
        found = m_setFeatures.insert(m_setFeatures.end(),
                                     SetFeature{name, E_OrvaneFeatureKind::INTEGER, 0, 0.0, ""});
    }
    if constexpr (std::is_same_v<Value, bool>) {
        found->m_eKind = E_OrvaneFeatureKind::BOOLEAN;
        found->m_nInteger = value ? 1 : 0;
    } else if constexpr (std::is_same_v<Value, int64_t>) {
        found->m_eKind = E_OrvaneFeatureKind::INTEGER;
        found->m_nInteger = value;
    } else if constexpr (std::is_same_v<Value, double>) {
        found->m_eKind = E_OrvaneFeatureKind::FLOAT;
        found->m_dFloat = value;
    } else {
        found->m_eKind = E_OrvaneFeatureKind::ENUMERATION;
        found->m_strEntry = value;
    }
}

template void GenICamHostSettings::remember<bool>(const std::string& name, bool value);
template void GenICamHostSettings::remember<int64_t>(const std::string& name, int64_t value);
template void GenICamHostSettings::remember<double>(const std::string& name, double value);
template void GenICamHostSettings::remember<std::string>(const std::string& name, std::string value);
