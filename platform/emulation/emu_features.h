#pragma once
// The feature table of the bench: one row per feature a camera or its stream may implement, with its kind,
// the values it accepts and how it is read and written. The values live in FeatureValues, in the bench's
// own terms; a camera applies a row to them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emu_bench.h"

namespace OrvaneEmu {

struct EnumEntry {
    std::string m_strSymbol;
    int64_t m_nValue;
};
using EnumEntries = std::vector<EnumEntry>;

// What a camera's features hold.
struct FeatureValues {
    int64_t m_nTriggerMode = TRIGGER_MODE_ON;
    int64_t m_nTriggerSource = TRIGGER_SOURCE_LINE0;
    int64_t m_nAcquisitionMode = ACQUISITION_MODE_CONTINUOUS;
    int64_t m_nPixelFormat = PIXEL_MONO8;
    int64_t m_nPacketSize = 0;
    int64_t m_nHandling = BUFFER_HANDLING_OLDEST_FIRST;
    double m_dExposure = 0.0;
};

// The values of a camera as it powers up with that configuration.
FeatureValues PowerUpValues(const DeviceConfig& config);

enum class E_FeatureKind { ENUMERATION, INTEGER, FLOAT, COMMAND };

// What a command feature does; the camera carries it out.
enum class E_Command { NONE, ACQUISITION_START, ACQUISITION_STOP, TRIGGER_SOFTWARE };

struct FeatureRow {
    std::string_view m_name;  // a view: comparing it with a std::string checks the length first
    E_FeatureKind m_eKind;
    bool m_bStream;                               // a feature of the stream, not of the device
    bool (*m_pImplemented)(const DeviceConfig&);  // null: every device implements it
    EnumEntries (*m_pEntries)(
        const DeviceConfig&);  // enumerations: the values accepted, or shown if read-only
    double m_dMin;             // integers and floats: the range accepted
    double m_dMax;
    int64_t (*m_pRead)(const FeatureValues&, const DeviceConfig&);  // enumerations and integers
    void (*m_pWrite)(FeatureValues&, int64_t);                      // null: read-only
    double (*m_pReadFloat)(const FeatureValues&);
    void (*m_pWriteFloat)(FeatureValues&, double);
    bool m_bLockedWhileAcquiring;  // the payload size depends on it
    E_Command m_eCommand;
};

// The row of the feature that device implements under that name, or nullptr.
const FeatureRow* FindFeature(const DeviceConfig& device, const std::string& name, bool stream);

const EnumEntry* FindValue(const EnumEntries& entries, int64_t value);
const EnumEntry* FindSymbol(const EnumEntries& entries, const std::string& symbol);

// Whether a row accepts the value as written.
bool Accepts(const FeatureRow& row, const DeviceConfig& device, int64_t value);
bool Accepts(const FeatureRow& row, double value);

// The feature's value as FeatureValue shows it: an enumeration's symbol, a number as text; empty for
// commands.
std::string FeatureText(const FeatureRow& row, const FeatureValues& values, const DeviceConfig& device);

// The lines a hardware trigger can arrive on, by symbol.
const EnumEntry* FindFiredLine(const std::string& line);

}  // namespace OrvaneEmu
