// SPDX-License-Identifier: Apache-2.0
#pragma once
// The feature table of the bench: one declaration per feature a camera or its stream may implement, with
// its kind, the values it accepts, its power-up value and whether it is stored or computed. A camera keeps
// one value per row in FeatureValues and reaches a feature through its row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emu_bench.h"

namespace OrvaneEmu {

using EnumEntry = FeatureEntry;
using EnumEntries = std::vector<EnumEntry>;

// A feature's value: integers, enumerations and booleans (0 or 1) in m_nInt, floats in m_dFloat.
struct Value {
    int64_t m_nInt = 0;
    double m_dFloat = 0.0;
};
inline Value IntValue(int64_t value) { return Value{value, 0.0}; }
inline Value FloatValue(double value) { return Value{0, value}; }

// One value per row of the feature table, by the row's index.
class FeatureValues {
  public:
    FeatureValues() = default;
    explicit FeatureValues(std::vector<Value> values) : m_vecValues(std::move(values)) {}

    const Value& operator[](size_t index) const { return m_vecValues[index]; }
    Value& operator[](size_t index) { return m_vecValues[index]; }
    int64_t integer(size_t index) const { return m_vecValues[index].m_nInt; }
    double real(size_t index) const { return m_vecValues[index].m_dFloat; }

  private:
    std::vector<Value> m_vecValues;
};

// What a row's functions see of a camera: its values now and its configuration as powered up.
struct FeatureContext {
    const FeatureValues& m_values;
    const DeviceConfig& m_device;
    bool m_bAcquiring;
};

// The numbers a feature accepts: min, min + inc, ... up to max (inc 0: any number between them).
struct Range {
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dInc = 0.0;
};

// What a command feature does; the camera carries it out.
enum class E_Command {
    NONE,
    ACQUISITION_START,
    ACQUISITION_STOP,
    TRIGGER_SOFTWARE,
    USER_SET_LOAD,
    TIMESTAMP_LATCH
};

// A feature's declaration. Rows are built by the kind's helper below and named setters, so that a row
// shows only what differs from its kind's defaults: stored, writable, every device, power-up value 0.
struct FeatureRow {
    std::string_view m_name;  // a view: comparing it with a std::string checks the length first
    E_FeatureType m_eType = E_FeatureType::INTEGER;
    bool m_bStream = false;                                    // a feature of the stream, not of the device
    bool (*m_pImplemented)(const DeviceConfig&) = nullptr;     // null: every device implements it
    EnumEntries (*m_pEntries)(const DeviceConfig&) = nullptr;  // enumerations: the entries offered
    Range m_stRange;                                           // integers and floats
    Range (*m_pRange)(const FeatureContext&) = nullptr;        // in place of m_stRange, where values move it
    Value m_stPowerUp;
    Value (*m_pPowerUp)(const DeviceConfig&) = nullptr;  // in place of m_stPowerUp, where the device sets it
    Value (*m_pRead)(const FeatureContext&) = nullptr;   // a computed feature: not stored, read-only
    bool m_bWritable = true;
    bool m_bLockedWhileAcquiring = false;  // the payload size depends on it
    E_Command m_eCommand = E_Command::NONE;

    FeatureRow& onlyIf(bool (*implemented)(const DeviceConfig&)) {
        m_pImplemented = implemented;
        return *this;
    }
    FeatureRow& ofStream() {
        m_bStream = true;
        return *this;
    }
    FeatureRow& range(double min, double max, double inc = 0.0) {
        m_stRange = Range{min, max, inc};
        return *this;
    }
    FeatureRow& range(Range (*range)(const FeatureContext&)) {
        m_pRange = range;
        return *this;
    }
    FeatureRow& startsAt(int64_t value) {
        m_stPowerUp = IntValue(value);
        return *this;
    }
    FeatureRow& startsAt(double value) {
        m_stPowerUp = FloatValue(value);
        return *this;
    }
    FeatureRow& startsAt(bool value) {
        m_stPowerUp = IntValue(value ? 1 : 0);
        return *this;
    }
    FeatureRow& startsFrom(Value (*powerUp)(const DeviceConfig&)) {
        m_pPowerUp = powerUp;
        return *this;
    }
    FeatureRow& computed(Value (*read)(const FeatureContext&)) {
        m_pRead = read;
        m_bWritable = false;
        return *this;
    }
    FeatureRow& readOnly() {
        m_bWritable = false;
        return *this;
    }
    FeatureRow& locked() {
        m_bLockedWhileAcquiring = true;
        return *this;
    }
};

// Every row, in the order ListFeatures reports them.
const std::vector<FeatureRow>& FeatureTable();

// The index of the row of that name, the device's or the stream's; a name outside the table is a fault of
// the bench itself and ends the program.
size_t FeatureIndex(std::string_view name, bool stream = false);
size_t IndexOf(const FeatureRow& row);

// The values of a camera as it powers up with that configuration.
FeatureValues PowerUpValues(const DeviceConfig& config);

// The row of the feature that device implements under that name, or nullptr.
const FeatureRow* FindFeature(const DeviceConfig& device, const std::string& name, bool stream);

const EnumEntry* FindValue(const EnumEntries& entries, int64_t value);
const EnumEntry* FindSymbol(const EnumEntries& entries, const std::string& symbol);

// A feature's value, range and entries now.
Value ReadValue(const FeatureRow& row, const FeatureContext& context);
Range RangeOf(const FeatureRow& row, const FeatureContext& context);
EnumEntries EntriesOf(const FeatureRow& row, const DeviceConfig& device);

// Whether a row takes the value now: within its range and on its increment, or one of its entries.
bool Accepts(const FeatureRow& row, const FeatureContext& context, const Value& value);

// The feature's value as FeatureValue shows it: an enumeration's symbol, a number as text, "true" or
// "false"; empty for commands.
std::string FeatureText(const FeatureRow& row, const FeatureContext& context);

// The lines a hardware trigger can arrive on, by symbol.
const EnumEntry* FindFiredLine(const std::string& line);

}  // namespace OrvaneEmu
