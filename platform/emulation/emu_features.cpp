// SPDX-License-Identifier: Apache-2.0
#include "emu_features.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "emu_pattern.h"

namespace OrvaneEmu {

namespace {

constexpr double MIN_PACKET_SIZE = 576;         // smallest packet GigE Vision allows
constexpr double MAX_PACKET_SIZE = 16384;       // beyond any jumbo frame
constexpr int64_t POWER_UP_PACKET_SIZE = 1500;  // a GigE camera's packet size before the host tunes it
constexpr double MIN_EXPOSURE = 1.0;            // microseconds
constexpr double MAX_EXPOSURE = 10'000'000.0;
constexpr double MIN_GAIN = 0.0;  // dB
constexpr double MAX_GAIN = 24.0;
constexpr double MIN_FRAME_RATE = 0.1;  // frames per second
constexpr double MAX_FRAME_RATE = 10'000.0;
constexpr double DEVICE_TEMPERATURE = 41.5;  // degrees Celsius: a camera warm from running
constexpr double MIN_TEMPERATURE = -40.0;    // what the sensor on the board can read
constexpr double MAX_TEMPERATURE = 125.0;
constexpr int64_t SIZE_STEPS[] = {8, 4, 2};  // the coarsest that divides the sensor's size is its step
constexpr int64_t BAYER_CELL = 2;            // offsets of a colour sensor keep the mosaic's phase
constexpr size_t DOUBLE_TEXT_SIZE = 32;      // holds the shortest exact text of any double
// The largest double below 2^63: a range's end that converts back to int64_t without overflow.
constexpr double LARGEST_INTEGER = 9223372036854774784.0;
static_assert(static_cast<int64_t>(LARGEST_INTEGER) > 0, "an overflowing conversion is no constant");

const EnumEntries TRIGGER_MODES = {{"Off", TRIGGER_MODE_OFF}, {"On", TRIGGER_MODE_ON}};
const EnumEntries TRIGGER_SOURCES = {{"Line0", TRIGGER_SOURCE_LINE0},
                                     {"Line1", TRIGGER_SOURCE_LINE1},
                                     {"Line2", TRIGGER_SOURCE_LINE2},
                                     {"Line3", TRIGGER_SOURCE_LINE3},
                                     {"Software", TRIGGER_SOURCE_SOFTWARE}};
// Line1 is the camera's output line: it can be chosen as a source but no pulse ever arrives on it.
const EnumEntries FIRED_LINES = {
    {"Line0", TRIGGER_SOURCE_LINE0}, {"Line2", TRIGGER_SOURCE_LINE2}, {"Line3", TRIGGER_SOURCE_LINE3}};
const EnumEntries ACQUISITION_MODES = {{"SingleFrame", ACQUISITION_MODE_SINGLE_FRAME},
                                       {"MultiFrame", ACQUISITION_MODE_MULTI_FRAME},
                                       {"Continuous", ACQUISITION_MODE_CONTINUOUS}};
const EnumEntries COLOR_FILTERS = {{"None", COLOR_FILTER_NONE},
                                   {"BayerRG", COLOR_FILTER_RG},
                                   {"BayerGB", COLOR_FILTER_GB},
                                   {"BayerGR", COLOR_FILTER_GR},
                                   {"BayerBG", COLOR_FILTER_BG}};
const EnumEntries HANDLING_MODES = {{"OldestFirst", BUFFER_HANDLING_OLDEST_FIRST},
                                    {"OldestFirstOverwrite", BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE},
                                    {"NewestOnly", BUFFER_HANDLING_NEWEST_ONLY}};

E_Mosaic MosaicOf(int64_t code) {
    const FormatInfo* info = FindFormat(static_cast<uint32_t>(code));
    return info != nullptr ? info->m_eMosaic : E_Mosaic::NONE;
}

// The filter of the current format, or, for a format without one, of the first Bayer format offered: the
// sensor keeps its filter when a colour camera delivers mono.
Value ColorFilterOf(const FeatureContext& context) {
    static const size_t format = FeatureIndex("PixelFormat");
    E_Mosaic mosaic = MosaicOf(context.m_values.integer(format));
    const std::vector<uint32_t>& formats = context.m_device.m_vecPixelFormats;
    for (size_t i = 0; mosaic == E_Mosaic::NONE && i < formats.size(); ++i) mosaic = MosaicOf(formats[i]);
    switch (mosaic) {
        case E_Mosaic::RG:
            return IntValue(COLOR_FILTER_RG);
        case E_Mosaic::GB:
            return IntValue(COLOR_FILTER_GB);
        case E_Mosaic::GR:
            return IntValue(COLOR_FILTER_GR);
        case E_Mosaic::BG:
            return IntValue(COLOR_FILTER_BG);
        case E_Mosaic::NONE:
            break;
    }
    return IntValue(COLOR_FILTER_NONE);
}

EnumEntries PixelFormatsOf(const DeviceConfig& device) {
    EnumEntries entries;
    for (uint32_t code : device.m_vecPixelFormats) entries.push_back({FormatName(code), code});
    return entries;
}

EnumEntries HandlingModesOf(const DeviceConfig& device) {
    EnumEntries entries = HANDLING_MODES;
    if (!device.m_bAcceptsOldestFirst) entries.erase(entries.begin());
    return entries;
}

// ---- The region of interest ----

// Sizes step by the coarsest of 8, 4, 2 that divides the sensor's size, so that the full sensor is a size
// the camera takes; offsets step alike, and on a colour sensor by whole mosaic cells.
int64_t SizeStep(uint32_t sensor) {
    for (int64_t step : SIZE_STEPS) {
        if (sensor % step == 0) return step;
    }
    return 1;
}

// Looks at every format offered and not at the current one, so switching PixelFormat leaves the
// offset step as it was.
bool OffersBayer(const DeviceConfig& device) {
    return std::any_of(device.m_vecPixelFormats.begin(), device.m_vecPixelFormats.end(),
                       [](uint32_t code) { return MosaicOf(code) != E_Mosaic::NONE; });
}

// The largest of min, min + inc, ... that is at most limit (min itself when none is).
int64_t OnGrid(int64_t limit, int64_t min, int64_t inc) {
    // The division truncates: limit 1930 with min 8 and inc 8 gives 8 + 240 * 8 = 1928. The first
    // test is needed because a limit below min would otherwise produce a result below min. inc
    // must not be 0.
    return limit < min ? min : min + (limit - min) / inc * inc;
}

Range SizeRange(uint32_t sensor, int64_t offset) {
    const int64_t step = SizeStep(sensor);
    return Range{static_cast<double>(step), static_cast<double>(OnGrid(sensor - offset, step, step)),
                 static_cast<double>(step)};
}

Range OffsetRange(const DeviceConfig& device, uint32_t sensor, int64_t size) {
    const int64_t step = std::max(SizeStep(sensor), OffersBayer(device) ? BAYER_CELL : int64_t{1});
    return Range{0.0, static_cast<double>(OnGrid(sensor - size, 0, step)), static_cast<double>(step)};
}

Range WidthRange(const FeatureContext& c) {
    static const size_t offset = FeatureIndex("OffsetX");
    return SizeRange(c.m_device.m_nWidth, c.m_values.integer(offset));
}

Range HeightRange(const FeatureContext& c) {
    static const size_t offset = FeatureIndex("OffsetY");
    return SizeRange(c.m_device.m_nHeight, c.m_values.integer(offset));
}

Range OffsetXRange(const FeatureContext& c) {
    static const size_t size = FeatureIndex("Width");
    return OffsetRange(c.m_device, c.m_device.m_nWidth, c.m_values.integer(size));
}

Range OffsetYRange(const FeatureContext& c) {
    static const size_t size = FeatureIndex("Height");
    return OffsetRange(c.m_device, c.m_device.m_nHeight, c.m_values.integer(size));
}

Range WidthMaxRange(const FeatureContext& c) {
    const auto width = static_cast<double>(c.m_device.m_nWidth);
    return Range{width, width, 1.0};
}

Range HeightMaxRange(const FeatureContext& c) {
    const auto height = static_cast<double>(c.m_device.m_nHeight);
    return Range{height, height, 1.0};
}

std::string FormatDouble(double value) {
    char text[DOUBLE_TEXT_SIZE];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// ---- The kinds of row ----

FeatureRow Row(std::string_view name, E_FeatureType type) {
    FeatureRow row;
    row.m_name = name;
    row.m_eType = type;
    return row;
}

FeatureRow Integer(std::string_view name) {
    return Row(name, E_FeatureType::INTEGER).range(0, LARGEST_INTEGER, 1);
}
FeatureRow Float(std::string_view name) { return Row(name, E_FeatureType::FLOAT); }
FeatureRow Boolean(std::string_view name) { return Row(name, E_FeatureType::BOOLEAN); }

// Takes a function instead of a list because the entries may depend on the device; it is called
// anew for each query.
FeatureRow Enumeration(std::string_view name, EnumEntries (*entries)(const DeviceConfig&)) {
    FeatureRow row = Row(name, E_FeatureType::ENUMERATION);
    row.m_pEntries = entries;
    return row;
}

FeatureRow Command(std::string_view name, E_Command command) {
    FeatureRow row = Row(name, E_FeatureType::COMMAND);
    row.m_eCommand = command;
    return row;
}

// A configured rate of 0 hides both AcquisitionFrameRateEnable and AcquisitionFrameRate from
// FindFeature.
bool FreeRuns(const DeviceConfig& device) { return device.m_dFrameRate > 0.0; }

// ---- The table ----

// In the order of the standard feature categories: image format, acquisition, analog, device, user set,
// transport layer; the stream's last.
std::vector<FeatureRow> MakeFeatureTable() {
    return {
        Integer("WidthMax").range(WidthMaxRange).computed([](const FeatureContext& c) {
            return IntValue(c.m_device.m_nWidth);
        }),
        Integer("HeightMax").range(HeightMaxRange).computed([](const FeatureContext& c) {
            return IntValue(c.m_device.m_nHeight);
        }),
        Integer("Width").range(WidthRange).locked().startsFrom([](const DeviceConfig& d) {
            return IntValue(d.m_nWidth);
        }),
        Integer("Height").range(HeightRange).locked().startsFrom([](const DeviceConfig& d) {
            return IntValue(d.m_nHeight);
        }),
        Integer("OffsetX").range(OffsetXRange).locked(),
        Integer("OffsetY").range(OffsetYRange).locked(),
        Enumeration("PixelFormat", PixelFormatsOf).locked().startsFrom([](const DeviceConfig& d) {
            return IntValue(d.m_nPixelFormat);
        }),
        Enumeration("PixelColorFilter", [](const DeviceConfig&) { return COLOR_FILTERS; })
            .computed(ColorFilterOf)
            .onlyIf([](const DeviceConfig& d) { return d.m_bColorFilter; }),
        Enumeration("AcquisitionMode", [](const DeviceConfig&) { return ACQUISITION_MODES; })
            .startsAt(ACQUISITION_MODE_CONTINUOUS),
        Command("AcquisitionStart", E_Command::ACQUISITION_START),
        Command("AcquisitionStop", E_Command::ACQUISITION_STOP),
        Boolean("AcquisitionFrameRateEnable").startsAt(true).onlyIf(FreeRuns),
        Float("AcquisitionFrameRate")
            .range(MIN_FRAME_RATE, MAX_FRAME_RATE)
            .onlyIf(FreeRuns)
            .startsFrom([](const DeviceConfig& d) { return FloatValue(d.m_dFrameRate); }),
        Enumeration("TriggerMode", [](const DeviceConfig&) { return TRIGGER_MODES; })
            .startsAt(TRIGGER_MODE_ON),
        Enumeration("TriggerSource", [](const DeviceConfig&) { return TRIGGER_SOURCES; })
            .startsAt(TRIGGER_SOURCE_LINE0),
        Command("TriggerSoftware", E_Command::TRIGGER_SOFTWARE),
        Float("ExposureTime").range(MIN_EXPOSURE, MAX_EXPOSURE).startsFrom([](const DeviceConfig& d) {
            return FloatValue(d.m_dExposureTime);
        }),
        Float("Gain").range(MIN_GAIN, MAX_GAIN).startsAt(0.0),
        Float("DeviceTemperature")
            .range(MIN_TEMPERATURE, MAX_TEMPERATURE)
            .readOnly()
            .startsAt(DEVICE_TEMPERATURE),
        Command("UserSetLoad", E_Command::USER_SET_LOAD),
        Command("TimestampLatch", E_Command::TIMESTAMP_LATCH),
        Integer("TimestampLatchValue").readOnly(),
        Integer("GevSCPSPacketSize")
            .range(MIN_PACKET_SIZE, MAX_PACKET_SIZE, 1)
            .startsAt(POWER_UP_PACKET_SIZE)
            .onlyIf([](const DeviceConfig& d) {
                return d.m_eTransport == E_Transport::GIGE && d.m_bPacketSizeFeature;
            }),
        Enumeration("StreamBufferHandlingMode", HandlingModesOf)
            .ofStream()
            .startsFrom([](const DeviceConfig& d) {
                return IntValue(d.m_bAcceptsOldestFirst ? BUFFER_HANDLING_OLDEST_FIRST
                                                        : BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE);
            }),
    };
}

}  // namespace

// Built on the first call, with the initialization guarded by the language against concurrent
// callers. The vector is const afterwards, so references to rows and their indexes hold for the
// rest of the program.
const std::vector<FeatureRow>& FeatureTable() {
    static const std::vector<FeatureRow> rows = MakeFeatureTable();
    return rows;
}

// Unlike FindFeature, this ignores whether a device implements the feature, because every row has
// a value slot on every camera.
size_t FeatureIndex(std::string_view name, bool stream) {
    const std::vector<FeatureRow>& rows = FeatureTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].m_bStream == stream && rows[i].m_name == name) return i;
    }
    // The precision argument bounds the output, as a string_view need not end in a null character.
    std::fprintf(stderr, "emulated bench: no feature %.*s in the feature table\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

// Plain pointer arithmetic: the row must be an element of FeatureTable() itself. A copy of a row
// would give a meaningless index.
size_t IndexOf(const FeatureRow& row) { return static_cast<size_t>(&row - FeatureTable().data()); }

FeatureValues PowerUpValues(const DeviceConfig& config) {
    std::vector<Value> values;
    // One value is pushed for every row, including commands, computed features and those this
    // device lacks. Skipping any would shift all later slots away from their rows.
    for (const FeatureRow& row : FeatureTable()) {
        values.push_back(row.m_pPowerUp != nullptr ? row.m_pPowerUp(config) : row.m_stPowerUp);
    }
    return FeatureValues(std::move(values));
}

const FeatureRow* FindFeature(const DeviceConfig& device, const std::string& name, bool stream) {
    for (const FeatureRow& row : FeatureTable()) {
        if (row.m_bStream == stream && row.m_name == name) {
            // The search ends at the matching name either way, so a feature the device lacks looks
            // the same to the caller as an unknown one.
            return row.m_pImplemented == nullptr || row.m_pImplemented(device) ? &row : nullptr;
        }
    }
    return nullptr;
}

// The result points into the caller's list, so that list must outlive its use. Accepts may pass a
// temporary because it only compares the pointer with null.
const EnumEntry* FindValue(const EnumEntries& entries, int64_t value) {
    for (const EnumEntry& entry : entries) {
        if (entry.m_nValue == value) return &entry;
    }
    return nullptr;
}

const EnumEntry* FindSymbol(const EnumEntries& entries, const std::string& symbol) {
    for (const EnumEntry& entry : entries) {
        if (entry.m_strSymbol == symbol) return &entry;
    }
    return nullptr;
}

// For a computed row the stored slot is ignored, so writing to it would not change what is read. A
// stored row must come from the table, as IndexOf requires.
Value ReadValue(const FeatureRow& row, const FeatureContext& context) {
    return row.m_pRead != nullptr ? row.m_pRead(context) : context.m_values[IndexOf(row)];
}

Range RangeOf(const FeatureRow& row, const FeatureContext& context) {
    return row.m_pRange != nullptr ? row.m_pRange(context) : row.m_stRange;
}

// Rows of other kinds carry no entry function and yield an empty list, in which no value or symbol
// is found.
EnumEntries EntriesOf(const FeatureRow& row, const DeviceConfig& device) {
    return row.m_pEntries != nullptr ? row.m_pEntries(device) : EnumEntries();
}

bool Accepts(const FeatureRow& row, const FeatureContext& context, const Value& value) {
    switch (row.m_eType) {
        case E_FeatureType::ENUMERATION:
            return FindValue(EntriesOf(row, context.m_device), value.m_nInt) != nullptr;
        case E_FeatureType::INTEGER: {
            const Range range = RangeOf(row, context);
            const auto minimum = static_cast<int64_t>(range.m_dMin);
            const auto increment = static_cast<int64_t>(range.m_dInc);
            const auto asDouble = static_cast<double>(value.m_nInt);
            return asDouble >= range.m_dMin && asDouble <= range.m_dMax &&
                   (increment <= 1 || (value.m_nInt - minimum) % increment == 0);
        }
        case E_FeatureType::FLOAT: {
            const Range range = RangeOf(row, context);
            return value.m_dFloat >= range.m_dMin && value.m_dFloat <= range.m_dMax;  // NaN is neither
        }
        case E_FeatureType::BOOLEAN:
            return value.m_nInt == 0 || value.m_nInt == 1;
        case E_FeatureType::COMMAND:
            break;
    }
    return false;
}

std::string FeatureText(const FeatureRow& row, const FeatureContext& context) {
    const Value value = row.m_eType == E_FeatureType::COMMAND ? Value() : ReadValue(row, context);
    switch (row.m_eType) {
        case E_FeatureType::ENUMERATION: {
            const EnumEntries entries = EntriesOf(row, context.m_device);
            const EnumEntry* entry = FindValue(entries, value.m_nInt);
            return entry != nullptr ? entry->m_strSymbol : std::string();
        }
        case E_FeatureType::INTEGER:
            return std::to_string(value.m_nInt);
        case E_FeatureType::FLOAT:
            return FormatDouble(value.m_dFloat);
        case E_FeatureType::BOOLEAN:
            return value.m_nInt != 0 ? "true" : "false";
        case E_FeatureType::COMMAND:
            break;
    }
    return std::string();
}

const EnumEntry* FindFiredLine(const std::string& line) { return FindSymbol(FIRED_LINES, line); }

}  // namespace OrvaneEmu
