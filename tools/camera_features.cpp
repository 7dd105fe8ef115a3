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

// The two kinds for which RangeText and FeatureJson use the minimum, maximum and increment fields.
bool IsNumberKind(E_OrvaneFeatureKind eKind) {
    return eKind == E_OrvaneFeatureKind::INTEGER || eKind == E_OrvaneFeatureKind::FLOAT;
}

// Accepts decimal text that fits 64 bits and writes *pValue only on success. Base 10 is fixed, so
// "010" gives 10 and "0x10" is refused, because conversion stops at the x. Leading white space is
// skipped by strtoll, while trailing white space is refused.
bool ParseInteger(const std::string& strText, int64_t* pValue) {
    // Without this test empty text would pass as 0: strtoll converts nothing and leaves end on the
    // terminator, which the check below takes as fully consumed.
    if (strText.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long nValue = std::strtoll(strText.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE) {
        return false;
    }
    *pValue = nValue;
    return true;
}

// Same scheme as ParseInteger, with *pValue left alone on failure. Exponents are accepted, so
// "2.5e3" gives 2500.
bool ParseFloat(const std::string& strText, double* pValue) {
    if (strText.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double dValue = std::strtod(strText.c_str(), &end);
    // strtod reads "inf" and "nan" as valid text without a range error, so the finite test is what
    // keeps them out. "1e999" is already caught by ERANGE.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(dValue)) {
        return false;
    }
    *pValue = dValue;
    return true;
}

std::string Quoted(const std::string& strText) { return "\"" + strText + "\""; }

}  // namespace

// Produces compact JSON on one line with non-ASCII text left unescaped. The replace handler
// substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
std::string JsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The returned strings are literals, so callers need not free or copy them. They appear in both
// error messages and the "kind" field of FeatureJson.
const char* FeatureKindName(E_OrvaneFeatureKind eKind) {
    switch (eKind) {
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
    // Reached only for a value outside the listed kinds. With no default case, a compiler can warn
    // when a new kind is left out of the switch.
    return "unknown";
}

// Gives the shortest text that reads back as the same double, so 0.1 stays "0.1". Plain or
// exponent form is picked by length: 100000 becomes "1e+05". The longest such text for a double
// has 24 characters, which fits the buffer.
std::string NumberText(double dValue) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, dValue);
    // to_chars writes no terminator, so the end pointer has to set the length.
    return std::string(text, result.ptr);
}

// Splits NAME=VALUE or a bare NAME; whether a value is needed is decided later, in ApplySetting.
// "A=b=c" gives name "A" and value "b=c". The fields of *pSetting are overwritten even when the
// call fails.
bool ParseFeatureSetting(const std::string& strText, FeatureSetting* pSetting, std::string* pError) {
    const size_t nSeparator = strText.find(SETTING_SEPARATOR);
    pSetting->m_strName = strText.substr(0, nSeparator);
    // Keeps "NAME=" apart from "NAME": both have an empty value text, but only the first counts as
    // having a value.
    pSetting->m_bHasValue = nSeparator != std::string::npos;
    pSetting->m_strValue = pSetting->m_bHasValue ? strText.substr(nSeparator + 1) : "";
    if (pSetting->m_strName.empty()) {
        *pError = Quoted(strText) + ": no feature name before '='; give NAME=VALUE, or NAME for a command";
        return false;
    }
    return true;
}

// Exact, case-sensitive search that returns the first match, or null if there is none. The pointer
// refers into the caller's vector, so it must not be used after that vector is changed or
// destroyed.
const OrvaneFeatureInfo* FindFeature(const std::vector<OrvaneFeatureInfo>& features,
                                     const std::string& strName) {
    for (const OrvaneFeatureInfo& feature : features) {
        if (feature.m_strName == strName) {
            return &feature;
        }
    }
    return nullptr;
}

// Converts command-line style text by the feature's kind, filling only the member that belongs to
// that kind. Limits and entry names are not compared with the feature's own lists here. On failure
// *pError is set, and the kind in *pValue has already changed.
bool ParseFeatureValue(const OrvaneFeatureInfo& feature, const std::string& strText, FeatureValue* pValue,
                       std::string* pError) {
    pValue->m_eKind = feature.m_eKind;
    const std::string prefix = feature.m_strName + " is " +
                               (feature.m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
                               FeatureKindName(feature.m_eKind) + " feature: ";
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            if (ParseInteger(strText, &pValue->m_nInteger)) {
                return true;
            }
            *pError = prefix + Quoted(strText) + " is not a whole number";
            return false;
        case E_OrvaneFeatureKind::FLOAT:
            if (ParseFloat(strText, &pValue->m_dFloat)) {
                return true;
            }
            *pError = prefix + Quoted(strText) + " is not a number";
            return false;
        case E_OrvaneFeatureKind::ENUMERATION:
            if (!strText.empty()) {
                pValue->m_strEntry = strText;
                return true;
            }
            *pError = prefix + "give one of its entries";
            return false;
        case E_OrvaneFeatureKind::BOOLEAN:
            // Only these exact lower-case words and digits count, so "True" is refused.
            if (strText == "true" || strText == "1") {
                pValue->m_bBoolean = true;
                return true;
            }
            if (strText == "false" || strText == "0") {
                pValue->m_bBoolean = false;
                return true;
            }
            *pError = prefix + Quoted(strText) + " is neither true nor false";
            return false;
        // A command refuses any text, even empty, so callers with no value must skip this
        // function, as ApplySetting does.
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    *pError = prefix + "it takes no value; give its name alone to execute it";
    return false;
}

// JSON counterpart of ParseFeatureValue. It goes by the JSON type and converts no strings, so "5"
// in quotes is refused for a number and 1 is refused for a boolean.
bool JsonFeatureValue(const OrvaneFeatureInfo& feature, const Json& value, FeatureValue* pValue,
                      std::string* pError) {
    pValue->m_eKind = feature.m_eKind;
    const std::string prefix = feature.m_strName + " is " +
                               (feature.m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
                               FeatureKindName(feature.m_eKind) + " feature: ";
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            // A number stored as floating point fails this test, so 3.0 is refused although it is
            // whole.
            if (value.is_number_integer()) {
                // The integer test also accepts unsigned values, and those above INT64_MAX would
                // turn negative in the conversion below. For example, 9223372036854775808 is
                // refused here.
                if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) {
                    *pError = prefix + "the value is out of the 64-bit range";
                    return false;
                }
                pValue->m_nInteger = value.get<int64_t>();
                return true;
            }
            *pError = prefix + "the value must be a whole number";
            return false;
        case E_OrvaneFeatureKind::FLOAT:
            // Integers are welcome too, so 5 becomes 5.0.
            if (value.is_number()) {
                pValue->m_dFloat = value.get<double>();
                return true;
            }
            *pError = prefix + "the value must be a number";
            return false;
        case E_OrvaneFeatureKind::ENUMERATION:
            // The type test must come first, since get_ref throws when the value is not a string.
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
                pValue->m_strEntry = value.get<std::string>();
                return true;
            }
            *pError = prefix + "the value must be one of its entries, as a string";
            return false;
        case E_OrvaneFeatureKind::BOOLEAN:
            if (value.is_boolean()) {
                pValue->m_bBoolean = value.get<bool>();
                return true;
            }
            *pError = prefix + "the value must be true or false";
            return false;
        // The kind is tested before the value, so even null is refused here for a command.
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    *pError = prefix + "it takes no value; POST to its trigger, or PUT null to execute it";
    return false;
}

// Calls the getter that matches the feature's kind and returns its result code. A command has
// nothing to read and yields FEATURE_KIND_MISMATCH without touching the grabber.
int32_t ReadFeature(CtrlFrameGrabber& grabber, int32_t nSlot, const OrvaneFeatureInfo& feature,
                    FeatureValue* pValue) {
    // Reading into a local keeps *pValue unchanged unless the getter reports OK.
    FeatureValue value;
    value.m_eKind = feature.m_eKind;
    int32_t nCode = OrvaneResult::FEATURE_KIND_MISMATCH;
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            nCode = grabber.getIntFeature(nSlot, feature.m_strName, value.m_nInteger);
            break;
        case E_OrvaneFeatureKind::FLOAT:
            nCode = grabber.getFloatFeature(nSlot, feature.m_strName, value.m_dFloat);
            break;
        case E_OrvaneFeatureKind::ENUMERATION:
            nCode = grabber.getEnumFeature(nSlot, feature.m_strName, value.m_strEntry);
            break;
        case E_OrvaneFeatureKind::BOOLEAN:
            nCode = grabber.getBoolFeature(nSlot, feature.m_strName, value.m_bBoolean);
            break;
        case E_OrvaneFeatureKind::COMMAND:
            break;
    }
    if (nCode == OrvaneResult::OK) {
        *pValue = value;
    }
    return nCode;
}

// The feature's kind selects the setter, not the kind stored in value, so value must have been
// built for this same feature. For a command, value is ignored.
int32_t WriteFeature(CtrlFrameGrabber& grabber, int32_t nSlot, const OrvaneFeatureInfo& feature,
                     const FeatureValue& value) {
    switch (feature.m_eKind) {
        case E_OrvaneFeatureKind::INTEGER:
            return grabber.setIntFeature(nSlot, feature.m_strName, value.m_nInteger);
        case E_OrvaneFeatureKind::FLOAT:
            return grabber.setFloatFeature(nSlot, feature.m_strName, value.m_dFloat);
        case E_OrvaneFeatureKind::ENUMERATION:
            return grabber.setEnumFeature(nSlot, feature.m_strName, value.m_strEntry);
        case E_OrvaneFeatureKind::BOOLEAN:
            return grabber.setBoolFeature(nSlot, feature.m_strName, value.m_bBoolean);
        case E_OrvaneFeatureKind::COMMAND:
            return grabber.executeCommand(nSlot, feature.m_strName);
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

// Number kinds give limits, such as "0 .. 100 step 4"; the others give their entries joined by
// commas, or empty text without entries.
std::string RangeText(const OrvaneFeatureInfo& feature) {
    if (IsNumberKind(feature.m_eKind)) {
        std::string text = NumberText(feature.m_dMinimum) + " .. " + NumberText(feature.m_dMaximum);
        // A step of zero or less is left out, as is a step of 1 on an integer, which says nothing
        // new. A float with step 1 still shows it.
        const bool bStep = feature.m_dIncrement > 0.0 &&
                           !(feature.m_eKind == E_OrvaneFeatureKind::INTEGER && feature.m_dIncrement == 1.0);
        return bStep ? text + " step " + NumberText(feature.m_dIncrement) : text;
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

// Looks up, checks, writes and reads back one setting. Returns empty text on success and the error
// message otherwise.
std::string ApplySetting(CtrlFrameGrabber& grabber, int32_t nSlot,
                         const std::vector<OrvaneFeatureInfo>& features, const FeatureSetting& setting,
                         std::string* pReadBack) {
    // Cleared first so that each early return leaves no text from an earlier call.
    pReadBack->clear();
    const OrvaneFeatureInfo* feature = FindFeature(features, setting.m_strName);
    if (feature == nullptr) {
        return setting.m_strName + ": " + DescribeResult(OrvaneResult::FEATURE_UNKNOWN) +
               "; the camera lists no feature of that name";
    }
    const bool bCommand = feature->m_eKind == E_OrvaneFeatureKind::COMMAND;
    if (!bCommand && !setting.m_bHasValue) {
        return setting.m_strName + " is " +
               (feature->m_eKind == E_OrvaneFeatureKind::INTEGER ? "an " : "a ") +
               FeatureKindName(feature->m_eKind) + " feature: give " + setting.m_strName + "=VALUE";
    }
    FeatureValue value;
    value.m_eKind = feature->m_eKind;
    std::string error;
    // A command given a value also goes through the parser, which refuses it, so "NAME=1" never
    // executes a command. A bare command skips parsing.
    if (setting.m_bHasValue && !ParseFeatureValue(*feature, setting.m_strValue, &value, &error)) {
        return error;
    }
    const int32_t nWritten = WriteFeature(grabber, nSlot, *feature, value);
    if (nWritten != OrvaneResult::OK) {
        return (bCommand ? "executing " : "setting ") + setting.m_strName +
               " failed: " + DescribeResult(nWritten);
    }
    // Success without read-back text: a command has no value, and a write-only feature cannot be
    // read.
    if (bCommand || !feature->m_bReadable) {
        return "";
    }
    FeatureValue readBack;
    // The text reported comes from the grabber, not from the request. If this read fails, the
    // write before it has already returned OK, so the error does not mean the setting was left
    // unchanged.
    const int32_t nRead = ReadFeature(grabber, nSlot, *feature, &readBack);
    if (nRead != OrvaneResult::OK) {
        return "reading " + setting.m_strName + " back failed: " + DescribeResult(nRead);
    }
    *pReadBack = ValueText(readBack);
    return "";
}
