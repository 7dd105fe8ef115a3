#include "emu_features.h"

#include <charconv>

#include "emu_pattern.h"

namespace OrvaneEmu {

namespace {

constexpr double K_MIN_PACKET_SIZE = 576;    // smallest packet GigE Vision allows
constexpr double K_MAX_PACKET_SIZE = 16384;  // beyond any jumbo frame
constexpr double K_MIN_EXPOSURE = 1.0;       // microseconds
constexpr double K_MAX_EXPOSURE = 10'000'000.0;
constexpr int64_t K_POWER_UP_PACKET_SIZE = 1500;  // a GigE camera's packet size before the host tunes it
constexpr size_t K_DOUBLE_TEXT_SIZE = 32;         // holds the shortest exact text of any double

const EnumEntries K_TRIGGER_MODES = {{"Off", TRIGGER_MODE_OFF}, {"On", TRIGGER_MODE_ON}};
const EnumEntries K_TRIGGER_SOURCES = {{"Line0", TRIGGER_SOURCE_LINE0},
                                       {"Line1", TRIGGER_SOURCE_LINE1},
                                       {"Line2", TRIGGER_SOURCE_LINE2},
                                       {"Line3", TRIGGER_SOURCE_LINE3},
                                       {"Software", TRIGGER_SOURCE_SOFTWARE}};
// Line1 is the camera's output line: it can be chosen as a source but no pulse ever arrives on it.
const EnumEntries K_FIRED_LINES = {
    {"Line0", TRIGGER_SOURCE_LINE0}, {"Line2", TRIGGER_SOURCE_LINE2}, {"Line3", TRIGGER_SOURCE_LINE3}};
const EnumEntries K_ACQUISITION_MODES = {{"SingleFrame", ACQUISITION_MODE_SINGLE_FRAME},
                                         {"MultiFrame", ACQUISITION_MODE_MULTI_FRAME},
                                         {"Continuous", ACQUISITION_MODE_CONTINUOUS}};
const EnumEntries K_COLOR_FILTERS = {{"None", COLOR_FILTER_NONE},
                                     {"BayerRG", COLOR_FILTER_RG},
                                     {"BayerGB", COLOR_FILTER_GB},
                                     {"BayerGR", COLOR_FILTER_GR},
                                     {"BayerBG", COLOR_FILTER_BG}};
const EnumEntries K_HANDLING_MODES = {{"OldestFirst", BUFFER_HANDLING_OLDEST_FIRST},
                                      {"OldestFirstOverwrite", BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE},
                                      {"NewestOnly", BUFFER_HANDLING_NEWEST_ONLY}};

E_Mosaic MosaicOf(uint32_t code) {
    const FormatInfo* pInfo = FindFormat(code);
    return pInfo != nullptr ? pInfo->m_eMosaic : E_Mosaic::NONE;
}

// The filter of the current format, or, for a format without one, of the first Bayer format offered: the
// sensor keeps its filter when a colour camera delivers mono.
int64_t ColorFilterOf(const FeatureValues& values, const DeviceConfig& device) {
    E_Mosaic eMosaic = MosaicOf(static_cast<uint32_t>(values.m_nPixelFormat));
    for (size_t i = 0; eMosaic == E_Mosaic::NONE && i < device.m_vecPixelFormats.size(); ++i) {
        eMosaic = MosaicOf(device.m_vecPixelFormats[i]);
    }
    switch (eMosaic) {
        case E_Mosaic::RG:
            return COLOR_FILTER_RG;
        case E_Mosaic::GB:
            return COLOR_FILTER_GB;
        case E_Mosaic::GR:
            return COLOR_FILTER_GR;
        case E_Mosaic::BG:
            return COLOR_FILTER_BG;
        case E_Mosaic::NONE:
            break;
    }
    return COLOR_FILTER_NONE;
}

EnumEntries PixelFormatsOf(const DeviceConfig& device) {
    EnumEntries entries;
    for (uint32_t nCode : device.m_vecPixelFormats) entries.push_back({FormatName(nCode), nCode});
    return entries;
}

EnumEntries HandlingModesOf(const DeviceConfig& device) {
    EnumEntries entries = K_HANDLING_MODES;
    if (!device.m_bAcceptsOldestFirst) entries.erase(entries.begin());
    return entries;
}

std::string FormatDouble(double value) {
    char text[K_DOUBLE_TEXT_SIZE];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// A row of each kind, so that the table below lists only what differs.
FeatureRow Enumeration(std::string_view name, EnumEntries (*entries)(const DeviceConfig&),
                       int64_t (*read)(const FeatureValues&, const DeviceConfig&),
                       void (*write)(FeatureValues&, int64_t)) {
    return FeatureRow{name,
                      E_FeatureKind::ENUMERATION,
                      false,
                      nullptr,
                      entries,
                      0,
                      0,
                      read,
                      write,
                      nullptr,
                      nullptr,
                      false,
                      E_Command::NONE};
}

FeatureRow Command(std::string_view name, E_Command eCommand) {
    return FeatureRow{name,    E_FeatureKind::COMMAND,
                      false,   nullptr,
                      nullptr, 0,
                      0,       nullptr,
                      nullptr, nullptr,
                      nullptr, false,
                      eCommand};
}

std::vector<FeatureRow> MakeFeatureTable() {
    std::vector<FeatureRow> rows;
    rows.push_back(Enumeration(
        "TriggerMode", [](const DeviceConfig&) { return K_TRIGGER_MODES; },
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nTriggerMode; },
        [](FeatureValues& v, int64_t n) { v.m_nTriggerMode = n; }));
    rows.push_back(Enumeration(
        "TriggerSource", [](const DeviceConfig&) { return K_TRIGGER_SOURCES; },
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nTriggerSource; },
        [](FeatureValues& v, int64_t n) { v.m_nTriggerSource = n; }));
    rows.push_back(Enumeration(
        "AcquisitionMode", [](const DeviceConfig&) { return K_ACQUISITION_MODES; },
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nAcquisitionMode; },
        [](FeatureValues& v, int64_t n) { v.m_nAcquisitionMode = n; }));

    FeatureRow format = Enumeration(
        "PixelFormat", PixelFormatsOf,
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nPixelFormat; },
        [](FeatureValues& v, int64_t n) { v.m_nPixelFormat = n; });
    format.m_bLockedWhileAcquiring = true;
    rows.push_back(format);

    FeatureRow filter = Enumeration(
        "PixelColorFilter", [](const DeviceConfig&) { return K_COLOR_FILTERS; }, ColorFilterOf, nullptr);
    filter.m_pImplemented = [](const DeviceConfig& d) { return d.m_bColorFilter; };
    rows.push_back(filter);

    FeatureRow exposure{"ExposureTime",
                        E_FeatureKind::FLOAT,
                        false,
                        nullptr,
                        nullptr,
                        K_MIN_EXPOSURE,
                        K_MAX_EXPOSURE,
                        nullptr,
                        nullptr,
                        [](const FeatureValues& v) { return v.m_dExposure; },
                        [](FeatureValues& v, double d) { v.m_dExposure = d; },
                        false,
                        E_Command::NONE};
    rows.push_back(exposure);

    FeatureRow packet{
        "GevSCPSPacketSize",
        E_FeatureKind::INTEGER,
        false,
        [](const DeviceConfig& d) { return d.m_eTransport == E_Transport::GIGE && d.m_bPacketSizeFeature; },
        nullptr,
        K_MIN_PACKET_SIZE,
        K_MAX_PACKET_SIZE,
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nPacketSize; },
        [](FeatureValues& v, int64_t n) { v.m_nPacketSize = n; },
        nullptr,
        nullptr,
        false,
        E_Command::NONE};
    rows.push_back(packet);

    FeatureRow handling = Enumeration(
        "StreamBufferHandlingMode", HandlingModesOf,
        [](const FeatureValues& v, const DeviceConfig&) { return v.m_nHandling; },
        [](FeatureValues& v, int64_t n) { v.m_nHandling = n; });
    handling.m_bStream = true;
    rows.push_back(handling);

    rows.push_back(Command("AcquisitionStart", E_Command::ACQUISITION_START));
    rows.push_back(Command("AcquisitionStop", E_Command::ACQUISITION_STOP));
    rows.push_back(Command("TriggerSoftware", E_Command::TRIGGER_SOFTWARE));
    return rows;
}

const std::vector<FeatureRow>& FeatureTable() {
    static const std::vector<FeatureRow> rows = MakeFeatureTable();
    return rows;
}

}  // namespace

FeatureValues PowerUpValues(const DeviceConfig& config) {
    FeatureValues values;
    values.m_nPixelFormat = config.m_nPixelFormat;
    values.m_nPacketSize = K_POWER_UP_PACKET_SIZE;
    values.m_nHandling =
        config.m_bAcceptsOldestFirst ? BUFFER_HANDLING_OLDEST_FIRST : BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE;
    values.m_dExposure = config.m_dExposureTime;
    return values;
}

const FeatureRow* FindFeature(const DeviceConfig& device, const std::string& name, bool stream) {
    for (const FeatureRow& row : FeatureTable()) {
        if (row.m_bStream == stream && row.m_name == name) {
            return row.m_pImplemented == nullptr || row.m_pImplemented(device) ? &row : nullptr;
        }
    }
    return nullptr;
}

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

bool Accepts(const FeatureRow& row, const DeviceConfig& device, int64_t value) {
    if (row.m_eKind == E_FeatureKind::ENUMERATION) return FindValue(row.m_pEntries(device), value) != nullptr;
    return static_cast<double>(value) >= row.m_dMin && static_cast<double>(value) <= row.m_dMax;
}

bool Accepts(const FeatureRow& row, double value) { return value >= row.m_dMin && value <= row.m_dMax; }

std::string FeatureText(const FeatureRow& row, const FeatureValues& values, const DeviceConfig& device) {
    switch (row.m_eKind) {
        case E_FeatureKind::ENUMERATION: {
            const EnumEntries entries = row.m_pEntries(device);
            const EnumEntry* pEntry = FindValue(entries, row.m_pRead(values, device));
            return pEntry != nullptr ? pEntry->m_strSymbol : std::string();
        }
        case E_FeatureKind::INTEGER:
            return std::to_string(row.m_pRead(values, device));
        case E_FeatureKind::FLOAT:
            return FormatDouble(row.m_pReadFloat(values));
        case E_FeatureKind::COMMAND:
            break;
    }
    return std::string();
}

const EnumEntry* FindFiredLine(const std::string& line) { return FindSymbol(K_FIRED_LINES, line); }

}  // namespace OrvaneEmu
