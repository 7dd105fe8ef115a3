// SPDX-License-Identifier: Apache-2.0
#pragma once
// Camera features as the tool reads and writes them: the kind of each comes from the camera's feature list,
// values are parsed from and printed as text, and described as JSON, through the controller's feature
// operations.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_camera_control.h"
#include "orvane_ctrl_frame_grabber.h"

// JSON objects keep their members in the order written, as people read them.
using Json = nlohmann::ordered_json;

// "NAME=VALUE" as the command line gives it, or "NAME" alone for a command.
struct FeatureSetting {
    std::string m_strName;
    std::string m_strValue;
    bool m_bHasValue = false;
};

// A feature's value of whichever kind; a command has none.
struct FeatureValue {
    E_OrvaneFeatureKind m_eKind = E_OrvaneFeatureKind::INTEGER;
    int64_t m_nInteger = 0;
    double m_dFloat = 0.0;
    bool m_bBoolean = false;
    std::string m_strEntry;
};

// One line of JSON; text that is not UTF-8 (a serial number, say) is replaced, never thrown on.
std::string JsonText(const Json& value);

// "integer", "float", "enumeration", "boolean", "command".
const char* FeatureKindName(E_OrvaneFeatureKind kind);

// The text of a number as it round-trips: 5000, 0.5, 1e-06.
std::string NumberText(double value);

// Splits "NAME=VALUE" (or "NAME"); false with the reason for an empty name.
bool ParseFeatureSetting(const std::string& text, FeatureSetting* setting, std::string* error);

// The listed feature of that name, or null.
const OrvaneFeatureInfo* FindFeature(const std::vector<OrvaneFeatureInfo>& features, const std::string& name);

// The value text parsed for the feature's kind: a whole number, a finite number, an entry as written,
// true/false (or 1/0); false with the reason for text that does not fit the kind, and for commands.
bool ParseFeatureValue(const OrvaneFeatureInfo& feature, const std::string& text, FeatureValue* value,
                       std::string* error);
// The same from a JSON value (a number, a string, a boolean).
bool JsonFeatureValue(const OrvaneFeatureInfo& feature, const Json& value, FeatureValue* out,
                      std::string* error);

// Reads the feature through the getter of its kind; answers the library's result (commands answer
// FEATURE_KIND_MISMATCH: they have no value).
int32_t ReadFeature(CtrlFrameGrabber& grabber, int32_t slot, const OrvaneFeatureInfo& feature,
                    FeatureValue* value);
// Writes the value through the setter of the feature's kind, or executes the command.
int32_t WriteFeature(CtrlFrameGrabber& grabber, int32_t slot, const OrvaneFeatureInfo& feature,
                     const FeatureValue& value);

std::string ValueText(const FeatureValue& value);
Json ValueJson(const FeatureValue& value);
// "15 .. 10000000", "8 .. 2448 step 8", "Mono8, BayerRG8", "" for booleans and commands.
std::string RangeText(const OrvaneFeatureInfo& feature);
// "rw", "r", "w" or "-": readable, writable now.
std::string AccessText(const OrvaneFeatureInfo& feature);
// {"name", "kind", "readable", "writable", "min", "max", "increment" | "entries"}, without a value.
Json FeatureJson(const OrvaneFeatureInfo& feature);

// Applies one setting to the slot's camera: the kind from the list, the value parsed for it, written (or the
// command executed) and read back. Answers the failure, empty on success, with the value read back in
// *readBackText ("" for commands and write-only features).
std::string ApplySetting(CtrlFrameGrabber& grabber, int32_t slot,
                         const std::vector<OrvaneFeatureInfo>& features, const FeatureSetting& setting,
                         std::string* readBackText);
