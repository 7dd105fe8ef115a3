// SPDX-License-Identifier: Apache-2.0
#pragma once
// Features through Aravis's node map, and what its answers mean to a host: finding a feature of a kind, the
// checks Aravis leaves to its user (access, range, increment, available entries), the listing, and the
// first configuration's steps.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <arv.h>

#include "genicam_detail.h"
#include "orvane_camera_control.h"

namespace GenICamDetail {

// What an Aravis failure on a feature means; the adapter's own code for what the common codes do not name.
int64_t FeatureFailure(const ArvError& error, bool lost);

// The feature of that name and kind: OK, FEATURE_UNKNOWN (no such feature, or one the camera does not
// implement) or FEATURE_KIND_MISMATCH.
int64_t FindFeature(ArvDevice* device, const std::string& name, E_OrvaneFeatureKind kind, ArvGcNode*& node);

// Aravis writes read-only and locked features when asked (its access check is off by default), so the
// adapter asks the node map first: read-only, locked (TLParamsLocked while grabbing) or not available now.
bool IsWritableNow(ArvGcNode* node);

// Aravis's range check is off by default and writes any value, so the adapter checks range and increment.
bool IntegerFits(ArvGcInteger* node, int64_t value);

// Whether the value is finite and within the float's range and increment (see IntegerFits).
bool FloatFits(ArvGcFloat* node, double value);

// The symbols an enumeration accepts now.
std::vector<std::string> AvailableEntries(ArvGcNode* node);

// Collects the features under a category, depth first; seen guards against categories that list each other.
void CollectFeatures(ArvGc* genicam, const char* name, std::set<std::string>& seen,
                     std::vector<OrvaneFeatureInfo>& features);

// One step of the first configuration: the enumeration set to the entry where the camera has the feature.
// A camera without the feature skips the step; one that does not offer the entry, or refuses it, gets a WARN
// line naming both, and the configuration goes on.
void ConfigureEntry(ArvDevice* device, const char* feature, const char* entry);

// GenICam asks the host to lock the transport layer's parameters while it acquires (TLParamsLocked), so that
// the camera refuses what would change the payload under the stream's buffers (Width, Height, PixelFormat
// on most cameras). Aravis leaves it to its user; cameras without the feature lock what they lock themselves.
void LockTransportParameters(ArvDevice* device, bool locked);

}  // namespace GenICamDetail
