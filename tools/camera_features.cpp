// SPDX-License-Identifier: Apache-2.0
#include "camera_features.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "results.h"

namespace {

// Splitting happens at the first separator only, so a value may itself contain the character.
const char SETTING_SEPARATOR = '=';

bool IsNumberKind(E_OrvaneFeatureKind kind) {
    return kind == E_OrvaneFeatureKind::INTEGER || kind == E_OrvaneFeatureKind::FLOAT;
}

bool ParseInteger(const std::string& text, int64_t* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseFloat(const std::string& text, double* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Produces compact JSON on one line with non-ASCII text left unescaped. The replace handler
// substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
std::string JsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const char* FeatureKindName(E_OrvaneFeatureKind kind) {
    switch (kind) {
        case E_OrvaneFeatureKind::INTEGER:
            return "integer";
        case E_OrvaneFeatureKind::FLOAT:
            return "float";
        case E_OrvaneFeatureKind::ENUMERATION:
            return "enumeration";
        case E_OrvaneFeatureKind::BOOLEAN:
            return "boolean";
        case E_OrvaneFeatureKind::COMMAND:
            return "command";
    }
    return "unknown";
}

std::string NumberText(double value) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool ParseFeatureSetting(const std::string& text, FeatureSetting* setting, std::string* error) {
    const size_t separator = text.find(SETTING_SEPARATOR);
    setting->m_strName = text.substr(0, separator);
    setting->m_bHasValue = separator != std::string::npos;
    setting->m_strValue = setting->m_bHasValue ? text.substr(separator + 1) : "";
    if (setting->m_strName.empty()) {
        *error = Quoted(text) + ": no feature name before '='; give NAME=VALUE, or NAME for a command";
        return false;
    }
    return true;
}

const OrvaneFeatureInfo* FindFeature(const std::vector<OrvaneFeatureInfo>& features,
                                     const std::string& name) {
    for (const OrvaneFeatureInfo& feature : features) {
        if (feature.m_strName == name) {
            return &feature;
        }
    }
    return nullptr;
}

bool ParseFeatureValue(const OrvaneFeatureInfo& feature, const std::string& text, FeatureValue* value,
                       std::string* error) {
    value->m_eKind = feature.m_eKind;
    const std::string prefix = feature.m_strName + " is " +
                               (feature.m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
                               FeatureKindName(feature.m_eKind) + " feature: ";
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            if (ParseInteger(text, &value->m_nInteger)) {
                return true;
            }
            *error = prefix + Quoted(text) + " is not a whole number";
            return false;
        case E_OrvaneFeatureKind::FLOAT:
            if (ParseFloat(text, &value->m_dFloat)) {
                return true;
            }
            *error = prefix + Quoted(text) + " is not a number";
            return false;
        case E_OrvaneFeatureKind::ENUMERATION:
            if (!text.empty()) {
                value->m_strEntry = text;
                return true;
            }
            *error = prefix + "give one of its entries";
            return false;
        case E_OrvaneFeatureKind::BOOLEAN:
            if (text == "true" || text == "1") {
                value->m_bBoolean = true;
                return true;
            }
            if (text == "false" || text == "0") {
                value->m_bBoolean = false;
                return true;
            }
            *error = prefix + Quoted(text) + " is neither true nor false";
            return false;
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    *error = prefix + "it takes no value; give its name alone to execute it";
    return false;
}

bool JsonFeatureValue(const OrvaneFeatureInfo& feature, const Json& value, FeatureValue* out,
                      std::string* error) {
    out->m_eKind = feature.m_eKind;
    const std::string prefix = feature.m_strName + " is " +
                               (feature.m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
                               FeatureKindName(feature.m_eKind) + " feature: ";
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            if (value.is_number_integer()) {
                if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) {
                    *error = prefix + "the value is out of the 64-bit range";
                    return false;
                }
                out->m_nInteger = value.get<int64_t>();
                return true;
            }
            *error = prefix + "the value must be a whole number";
            return false;
        case E_OrvaneFeatureKind::FLOAT:
            if (value.is_number()) {
                out->m_dFloat = value.get<double>();
                return true;
            }
            *error = prefix + "the value must be a number";
            return false;
        case E_OrvaneFeatureKind::ENUMERATION:
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
                out->m_strEntry = value.get<std::string>();
                return true;
            }
            *error = prefix + "the value must be one of its entries, as a string";
            return false;
        case E_OrvaneFeatureKind::BOOLEAN:
            if (value.is_boolean()) {
                out->m_bBoolean = value.get<bool>();
                return true;
            }
            *error = prefix + "the value must be true or false";
            return false;
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    *error = prefix + "it takes no value; POST to its trigger, or PUT null to execute it";
    return false;
}

int32_t ReadFeature(CtrlFrameGrabber& grabber, int32_t slot, const OrvaneFeatureInfo& feature,
                    FeatureValue* out) {
    FeatureValue value;
    value.m_eKind = feature.m_eKind;
    int32_t code = OrvaneResult::FEATURE_KIND_MISMATCH;
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            code = grabber.getIntFeature(slot, feature.m_strName, value.m_nInteger);
            break;
        case E_OrvaneFeatureKind::FLOAT:
            code = grabber.getFloatFeature(slot, feature.m_strName, value.m_dFloat);
            break;
        case E_OrvaneFeatureKind::ENUMERATION:
            code = grabber.getEnumFeature(slot, feature.m_strName, value.m_strEntry);
            break;
        case E_OrvaneFeatureKind::BOOLEAN:
            code = grabber.getBoolFeature(slot, feature.m_strName, value.m_bBoolean);
            break;
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    if (code == OrvaneResult::OK) {
        *out = value;
    }
    return code;
}

int32_t WriteFeature(CtrlFrameGrabber& grabber, int32_t slot, const OrvaneFeatureInfo& feature,
                     const FeatureValue& value) {
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            return grabber.setIntFeature(slot, feature.m_strName, value.m_nInteger);
        case E_OrvaneFeatureKind::FLOAT:
            return grabber.setFloatFeature(slot, feature.m_strName, value.m_dFloat);
        case E_OrvaneFeatureKind::ENUMERATION:
            return grabber.setEnumFeature(slot, feature.m_strName, value.m_strEntry);
        case E_OrvaneFeatureKind::BOOLEAN:
            return grabber.setBoolFeature(slot, feature.m_strName, value.m_bBoolean);
        case E_OrvaneFeatureKind::COMMAND:
            return grabber.executeCommand(slot, feature.m_strName);
    }
    return OrvaneResult::FEATURE_KIND_MISMATCH;
}

// Formats only the member that the kind selects; a command gives empty text.
std::string ValueText(const FeatureValue& value) {
    switch (value.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            return std::to_string(value.m_nInteger);
        case E_OrvaneFeatureKind::FLOAT:
            return NumberText(value.m_dFloat);
        case E_OrvaneFeatureKind::ENUMERATION:
            return value.m_strEntry;
        case E_OrvaneFeatureKind::BOOLEAN:
            return value.m_bBoolean ? "true" : "false";
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    return "";
}

// Keeps the native JSON type, so an integer stays a number and a boolean stays true or false. A
// command gives null.
Json ValueJson(const FeatureValue& value) {
    switch (value.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            return value.m_nInteger;
        case E_OrvaneFeatureKind::FLOAT:
            return value.m_dFloat;
        case E_OrvaneFeatureKind::ENUMERATION:
            return value.m_strEntry;
        case E_OrvaneFeatureKind::BOOLEAN:
            return value.m_bBoolean;
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    return nullptr;
}

std::string RangeText(const OrvaneFeatureInfo& feature) {
    if (IsNumberKind(feature.m_eKind)) {
        std::string text = NumberText(feature.m_dMinimum) + " .. " + NumberText(feature.m_dMaximum);
        const bool step = feature.m_dIncrement > 0.0 &&
                          !(feature.m_eKind == E_OrvaneFeatureKind::INTEGER && feature.m_dIncrement == 1.0);
        return step ? text + " step " + NumberText(feature.m_dIncrement) : text;
    }
    std::string entries;
    for (const std::string& entry : feature.m_vecEntries) {
        entries += (entries.empty() ? "" : ", ") + entry;
    }
    return entries;
}

// Gives "rw", "r", "w", or "-" when neither access is allowed.
std::string AccessText(const OrvaneFeatureInfo& feature) {
    std::string text = std::string(feature.m_bReadable ? "r" : "") + (feature.m_bWritable ? "w" : "");
    return text.empty() ? "-" : text;
}

// The four common keys are present for each feature; limits appear only for number kinds and
// entries only for enumerations, so readers must check the kind first.
Json FeatureJson(const OrvaneFeatureInfo& feature) {
    Json object{{"name", feature.m_strName},
                {"kind", FeatureKindName(feature.m_eKind)},
                {"readable", feature.m_bReadable},
                {"writable", feature.m_bWritable}};
    if (IsNumberKind(feature.m_eKind)) {
        object["min"] = feature.m_dMinimum;
        object["max"] = feature.m_dMaximum;
        object["increment"] = feature.m_dIncrement;
    } else if (feature.m_eKind == E_OrvaneFeatureKind::ENUMERATION) {
        object["entries"] = feature.m_vecEntries;
    }
    return object;
}

std::string ApplySetting(CtrlFrameGrabber& grabber, int32_t slot,
                         const std::vector<OrvaneFeatureInfo>& features, const FeatureSetting& setting,
                         std::string* readBackText) {
    readBackText->clear();
    const OrvaneFeatureInfo* feature = FindFeature(features, setting.m_strName);
    if (feature == nullptr) {
        return setting.m_strName + ": " + DescribeResult(OrvaneResult::FEATURE_UNKNOWN) +
               "; the camera lists no feature of that name";
    }
    const bool command = feature->m_eKind == E_OrvaneFeatureKind::COMMAND;
    if (!command && !setting.m_bHasValue) {
        return setting.m_strName + " is " +
               (feature->m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
               FeatureKindName(feature->m_eKind) + " feature: give " + setting.m_strName + "=VALUE";
    }
    FeatureValue value;
    value.m_eKind = feature->m_eKind;
    std::string error;
    if (setting.m_bHasValue && !ParseFeatureValue(*feature, setting.m_strValue, &value, &error)) {
        return error;
    }
    const int32_t written = WriteFeature(grabber, slot, *feature, value);
    if (written != OrvaneResult::OK) {
        return (command ? "executing " : "setting ") + setting.m_strName +
               " failed: " + DescribeResult(written);
    }
    if (command || !feature->m_bReadable) {
        return "";
    }
    FeatureValue readBack;
    const int32_t read = ReadFeature(grabber, slot, *feature, &readBack);
    if (read != OrvaneResult::OK) {
        return "reading " + setting.m_strName + " back failed: " + DescribeResult(read);
    }
    *readBackText = ValueText(readBack);
    return "";
}
