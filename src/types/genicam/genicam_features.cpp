// SPDX-License-Identifier: Apache-2.0
#include "genicam_features.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace GenICamDetail {

namespace {

// The interface a feature node offers, or none for registers, strings, categories and ports. An enumeration
// also reads as an integer in Aravis, so it is asked first.
std::optional<E_OrvaneFeatureKind> KindOf(ArvGcNode* node) {
    if (ARV_IS_GC_ENUMERATION(node)) {
        return E_OrvaneFeatureKind::ENUMERATION;
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        return E_OrvaneFeatureKind::BOOLEAN;
    }
    if (ARV_IS_GC_COMMAND(node)) {
        return E_OrvaneFeatureKind::COMMAND;
    }
    if (ARV_IS_GC_INTEGER(node)) {
        return E_OrvaneFeatureKind::INTEGER;
    }
    if (ARV_IS_GC_FLOAT(node)) {
        return E_OrvaneFeatureKind::FLOAT;
    }
    return std::nullopt;
}

bool IsReadable(ArvGcNode* node) {
    return arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node)) != ARV_GC_ACCESS_MODE_WO;
}

// Aravis reports a float without an increment as the smallest double.
double FloatIncrement(ArvGcFloat* node) {
    ArvError error;
    const double increment = arv_gc_float_get_inc(node, error.out());
    return error.failed() || !(increment > G_MINDOUBLE) ? 0.0 : increment;
}

// One feature as listFeatures describes it; bounds and entries the camera does not answer stay empty.
OrvaneFeatureInfo DescribeFeature(ArvGcNode* node, E_OrvaneFeatureKind kind) {
    OrvaneFeatureInfo info;
    info.m_strName = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
    info.m_eKind = kind;
    info.m_bReadable = kind != E_OrvaneFeatureKind::COMMAND && IsReadable(node);
    info.m_bWritable = IsWritableNow(node);
    ArvError error;
    if (kind == E_OrvaneFeatureKind::INTEGER) {
        ArvGcInteger* integer = ARV_GC_INTEGER(node);
        const gint64 minimum = arv_gc_integer_get_min(integer, error.out());
        const gint64 maximum = error.failed() ? 0 : arv_gc_integer_get_max(integer, error.out());
        const gint64 increment = error.failed() ? 0 : arv_gc_integer_get_inc(integer, error.out());
        if (!error.failed()) {
            info.m_dMinimum = static_cast<double>(minimum);
            info.m_dMaximum = static_cast<double>(maximum);
            info.m_dIncrement = static_cast<double>(std::max<gint64>(increment, 1));
        }
    } else if (kind == E_OrvaneFeatureKind::FLOAT) {
        ArvGcFloat* real = ARV_GC_FLOAT(node);
        const double minimum = arv_gc_float_get_min(real, error.out());
        const double maximum = error.failed() ? 0.0 : arv_gc_float_get_max(real, error.out());
        if (!error.failed()) {
            info.m_dMinimum = minimum;
            info.m_dMaximum = maximum;
            info.m_dIncrement = FloatIncrement(real);
        }
    } else if (kind == E_OrvaneFeatureKind::ENUMERATION) {
        info.m_vecEntries = AvailableEntries(node);
    }
    return info;
}

}  // namespace

int64_t FeatureFailure(const ArvError& error, bool lost) {
    if (lost) {
        return OrvaneResult::GENICAM_CAMERA_LOST;
    }
    if (error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_FEATURE_NOT_FOUND) ||
        error.is(ARV_GC_ERROR, ARV_GC_ERROR_NODE_NOT_FOUND)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    if (error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_WRONG_FEATURE)) {
        return OrvaneResult::FEATURE_KIND_MISMATCH;
    }
    if (error.is(ARV_GC_ERROR, ARV_GC_ERROR_OUT_OF_RANGE) ||
        error.is(ARV_GC_ERROR, ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND)) {
        return OrvaneResult::FEATURE_OUT_OF_RANGE;
    }
    if (error.is(ARV_GC_ERROR, ARV_GC_ERROR_READ_ONLY) ||
        error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT) ||
        error.is(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED)) {
        return OrvaneResult::FEATURE_NOT_WRITABLE;
    }
    return OrvaneResult::GENICAM_FAILED;
}

int64_t FindFeature(ArvDevice* device, const std::string& name, E_OrvaneFeatureKind kind, ArvGcNode*& node) {
    node = arv_device_get_feature(device, name.c_str());
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    ArvError error;
    if (!arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), error.out()) || error.failed()) {
        return OrvaneResult::FEATURE_UNKNOWN;
    }
    const std::optional<E_OrvaneFeatureKind> found = KindOf(node);
    return found == kind ? OrvaneResult::OK : OrvaneResult::FEATURE_KIND_MISMATCH;
}

bool IsWritableNow(ArvGcNode* node) {
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    if (arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RO) {
        return false;
    }
    ArvError error;
    const bool available = arv_gc_feature_node_is_available(feature, error.out()) && !error.failed();
    const bool locked = arv_gc_feature_node_is_locked(feature, error.out()) || error.failed();
    return available && !locked;
}

bool IntegerFits(ArvGcInteger* node, int64_t value) {
    ArvError error;
    const gint64 minimum = arv_gc_integer_get_min(node, error.out());
    if (error.failed()) {
        return true;
    }
    const gint64 maximum = arv_gc_integer_get_max(node, error.out());
    if (error.failed()) {
        return true;
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    const gint64 increment = arv_gc_integer_get_inc(node, error.out());
    if (error.failed() || increment <= 1) {
        return true;
    }
    const uint64_t steps = static_cast<uint64_t>(value) - static_cast<uint64_t>(minimum);
    return steps % static_cast<uint64_t>(increment) == 0;
}

bool FloatFits(ArvGcFloat* node, double value) {
    if (!std::isfinite(value)) {
        return false;
    }
    ArvError error;
    const double minimum = arv_gc_float_get_min(node, error.out());
    if (error.failed()) {
        return true;
    }
    const double maximum = arv_gc_float_get_max(node, error.out());
    if (error.failed()) {
        return true;
    }
    if (value < minimum || value > maximum) {
        return false;
    }
    const double increment = FloatIncrement(node);
    if (increment == 0.0) {
        return true;
    }
    const double steps = (value - minimum) / increment;
    return std::fabs(steps - std::round(steps)) <= 1e-6 * std::max(1.0, std::fabs(steps));
}

std::vector<std::string> AvailableEntries(ArvGcNode* node) {
    std::vector<std::string> entries;
    ArvError error;
    guint count = 0;
    const char** symbols =
        arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, error.out());
    if (symbols != nullptr) {
        for (guint i = 0; i < count; ++i) {
            if (symbols[i] != nullptr) {
                entries.emplace_back(symbols[i]);
            }
        }
        g_free(symbols);
    }
    return entries;
}

void CollectFeatures(ArvGc* genicam, const char* name, std::set<std::string>& seen,
                     std::vector<OrvaneFeatureInfo>& features) {
    if (name == nullptr || !seen.insert(name).second) {
        return;
    }
    ArvGcNode* node = arv_gc_get_node(genicam, name);
    if (node == nullptr) {
        return;
    }
    if (ARV_IS_GC_CATEGORY(node)) {
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr;
             item = item->next) {
            CollectFeatures(genicam, static_cast<const char*>(item->data), seen, features);
        }
        return;
    }
    const std::optional<E_OrvaneFeatureKind> kind = KindOf(node);
    if (!kind || !ARV_IS_GC_FEATURE_NODE(node)) {
        return;
    }
    ArvError error;
    if (!arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), error.out()) || error.failed()) {
        return;
    }
    features.push_back(DescribeFeature(node, *kind));
}

void ConfigureEntry(ArvDevice* device, const char* feature, const char* entry) {
    ArvGcNode* node = nullptr;
    const int64_t found = FindFeature(device, feature, E_OrvaneFeatureKind::ENUMERATION, node);
    if (found == OrvaneResult::FEATURE_UNKNOWN) {
        return;
    }
    const char* why = nullptr;
    ArvError error;
    if (found != OrvaneResult::OK) {
        why = "not an enumeration";
    } else if (!IsWritableNow(node)) {
        why = "not writable";
    } else {
        const std::vector<std::string> entries = AvailableEntries(node);
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
            why = "the camera does not offer it";
        } else {
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry, error.out());
            why = error.failed() ? error.message() : nullptr;
        }
    }
    if (why != nullptr) {
        ORVANE_LOG(WARN, "CameraGenICamImp::setInitParameters", "Set %s %s fail! %s\r\n", feature, entry,
                   why);
    }
}

void LockTransportParameters(ArvDevice* device, bool locked) {
    ArvGcNode* node = arv_device_get_feature(device, "TLParamsLocked");
    if (node == nullptr || KindOf(node) != E_OrvaneFeatureKind::INTEGER) {
        return;
    }
    ArvError error;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), locked ? 1 : 0, error.out());
}

}  // namespace GenICamDetail
