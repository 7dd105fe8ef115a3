// SPDX-License-Identifier: Apache-2.0
// The submodule orvane._orvane.emulation: the emulated camera bench's control header for Python, so that
// hosts script cameras, faults and the call journal in their own tests without hardware. Built only where
// the SDK stand-ins (and so the bench) are.

#include "orvane_module.h"

#if ORVANE_PY_EMULATION

#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "emu_bench.h"

namespace py = pybind11;
using OrvanePython::IntegerArgument;

namespace {

// Matches the exact lower-case name, so "MVS" raises ValueError just as an unknown name does. The
// accepted words are the ones SettingsOf writes, which lets a settings dictionary go out and come
// back unchanged.
OrvaneEmu::E_Sdk ParseSdk(const std::string& name) {
    if (name == "mvs") {
        return OrvaneEmu::E_Sdk::MVS;
    }
    if (name == "galaxy") {
        return OrvaneEmu::E_Sdk::GALAXY;
    }
    throw py::value_error("sdk must be \"mvs\" or \"galaxy\", not \"" + name + "\"");
}

// The counterpart of ParseSdk for the transport: exact lower-case words, the same two that
// SettingsOf writes. Anything else raises ValueError and quotes the word that was given.
OrvaneEmu::E_Transport ParseTransport(const std::string& name) {
    if (name == "gige") {
        return OrvaneEmu::E_Transport::GIGE;
    }
    if (name == "usb") {
        return OrvaneEmu::E_Transport::USB;
    }
    throw py::value_error("transport must be \"gige\" or \"usb\", not \"" + name + "\"");
}

// The device's settings in Python's terms, from a configuration (the bench's defaults for a fresh one).
py::dict SettingsOf(const OrvaneEmu::DeviceConfig& config) {
    // These keys serve twice: as the answer of default_settings and as the list of names ConfigOf
    // accepts. A key added here without a branch in ConfigOf would pass the check there and then
    // be dropped silently, so the two must change together.
    py::dict settings;
    // Every value other than MVS reads as "galaxy", so a third SDK needs its own case here as well
    // as in ParseSdk.
    settings["sdk"] = config.m_eSdk == OrvaneEmu::E_Sdk::MVS ? "mvs" : "galaxy";
    settings["serial"] = config.m_strSerial;
    settings["transport"] = config.m_eTransport == OrvaneEmu::E_Transport::GIGE ? "gige" : "usb";
    settings["width"] = config.m_nWidth;
    settings["height"] = config.m_nHeight;
    // The list caster of pybind11/stl.h copies the vector into a new Python list, so a caller who
    // edits that list does not touch the configuration.
    settings["pixel_formats"] = config.m_vecPixelFormats;
    settings["pixel_format"] = config.m_nPixelFormat;
    settings["optimal_packet_size"] = config.m_nOptimalPacketSize;
    settings["exposure_time"] = config.m_dExposureTime;
    settings["frame_rate"] = config.m_dFrameRate;
    settings["stream_count"] = config.m_nStreamCount;
    settings["color_filter"] = config.m_bColorFilter;
    settings["packet_size_feature"] = config.m_bPacketSizeFeature;
    settings["accepts_oldest_first"] = config.m_bAcceptsOldestFirst;
    settings["queue_capacity"] = config.m_nQueueCapacity;
    settings["buffer_pool"] = config.m_nBufferPool;
    return settings;
}

// A configuration from settings; every key must be one SettingsOf names.
OrvaneEmu::DeviceConfig ConfigOf(const py::dict& settings) {
    OrvaneEmu::DeviceConfig config;
    const py::dict known = SettingsOf(config);
    for (const auto& item : settings) {
        const std::string key = py::str(item.first);
        if (!known.contains(item.first)) {
            throw py::type_error("unknown device setting \"" + key + "\"");
        }
        const py::handle value = item.second;
        if (key == "sdk") {
            config.m_eSdk = ParseSdk(value.cast<std::string>());
        } else if (key == "serial") {
            config.m_strSerial = value.cast<std::string>();
        } else if (key == "transport") {
            config.m_eTransport = ParseTransport(value.cast<std::string>());
        } else if (key == "width") {
            config.m_nWidth = IntegerArgument<uint32_t>(value, "width");
        } else if (key == "height") {
            config.m_nHeight = IntegerArgument<uint32_t>(value, "height");
        } else if (key == "pixel_formats") {
            config.m_vecPixelFormats.clear();
            for (const py::handle code : py::iter(value)) {
                config.m_vecPixelFormats.push_back(IntegerArgument<uint32_t>(code, "pixel_formats"));
            }
        } else if (key == "pixel_format") {
            config.m_nPixelFormat = IntegerArgument<uint32_t>(value, "pixel_format");
        } else if (key == "optimal_packet_size") {
            config.m_nOptimalPacketSize = IntegerArgument<int64_t>(value, "optimal_packet_size");
        } else if (key == "exposure_time") {
            config.m_dExposureTime = value.cast<double>();
        } else if (key == "frame_rate") {
            config.m_dFrameRate = value.cast<double>();
        } else if (key == "stream_count") {
            config.m_nStreamCount = IntegerArgument<uint32_t>(value, "stream_count");
        } else if (key == "color_filter") {
            config.m_bColorFilter = value.cast<bool>();
        } else if (key == "packet_size_feature") {
            config.m_bPacketSizeFeature = value.cast<bool>();
        } else if (key == "accepts_oldest_first") {
            config.m_bAcceptsOldestFirst = value.cast<bool>();
        } else if (key == "queue_capacity") {
            config.m_nQueueCapacity = IntegerArgument<size_t>(value, "queue_capacity");
        } else if (key == "buffer_pool") {
            config.m_nBufferPool = IntegerArgument<size_t>(value, "buffer_pool");
        }
    }
    return config;
}

// The bench's calls take each camera's lock, which a grab thread may hold while it waits for a frame.
template <typename Call>
auto Released(Call call) -> decltype(call()) {
    OrvanePython::ReleasedGil release;
    return call();
}

}  // namespace

namespace OrvanePython {

void AddEmulation(py::module_& module) {
    py::module_ emu =
        module.def_submodule("emulation", "The emulated camera bench behind the SDK stand-ins.");

    emu.attr("PIXEL_FORMATS") = py::dict(
        py::arg("MONO8") = OrvaneEmu::PIXEL_MONO8, py::arg("MONO10") = OrvaneEmu::PIXEL_MONO10,
        py::arg("MONO12") = OrvaneEmu::PIXEL_MONO12, py::arg("MONO16") = OrvaneEmu::PIXEL_MONO16,
        py::arg("BAYER_GR8") = OrvaneEmu::PIXEL_BAYER_GR8, py::arg("BAYER_RG8") = OrvaneEmu::PIXEL_BAYER_RG8,
        py::arg("BAYER_GB8") = OrvaneEmu::PIXEL_BAYER_GB8, py::arg("BAYER_BG8") = OrvaneEmu::PIXEL_BAYER_BG8,
        py::arg("BAYER_GR10") = OrvaneEmu::PIXEL_BAYER_GR10,
        py::arg("BAYER_RG10") = OrvaneEmu::PIXEL_BAYER_RG10,
        py::arg("BAYER_GB10") = OrvaneEmu::PIXEL_BAYER_GB10,
        py::arg("BAYER_BG10") = OrvaneEmu::PIXEL_BAYER_BG10,
        py::arg("BAYER_GR12") = OrvaneEmu::PIXEL_BAYER_GR12,
        py::arg("BAYER_RG12") = OrvaneEmu::PIXEL_BAYER_RG12,
        py::arg("BAYER_GB12") = OrvaneEmu::PIXEL_BAYER_GB12,
        py::arg("BAYER_BG12") = OrvaneEmu::PIXEL_BAYER_BG12, py::arg("RGB8") = OrvaneEmu::PIXEL_RGB8,
        py::arg("BGR8") = OrvaneEmu::PIXEL_BGR8);

    emu.def(
        "reset_bench", [] { Released([] { OrvaneEmu::ResetBench(); }); },
        "No devices, no faults, an empty journal, time scale 1.");
    emu.def(
        "use_default_bench", [] { Released([] { OrvaneEmu::UseDefaultBench(); }); },
        "reset_bench, then the default devices of both SDKs.");
    emu.def(
        "default_settings", [] { return SettingsOf(OrvaneEmu::DeviceConfig{}); },
        "The settings of a device added with none given.");
    emu.def(
        "add_device",
        [](const py::dict& settings) {
            const OrvaneEmu::DeviceConfig config = ConfigOf(settings);
            Released([&] { OrvaneEmu::AddDevice(config); });
        },
        py::arg("settings"), "Adds a device with these settings (the others keep their defaults).");
    emu.def(
        "remove_device",
        [](const std::string& serial) { return Released([&] { return OrvaneEmu::RemoveDevice(serial); }); },
        py::arg("serial"), "Removes the device; False when there is none.");
    emu.def(
        "unplug",
        [](const std::string& serial) { return Released([&] { return OrvaneEmu::Unplug(serial); }); },
        py::arg("serial"), "The device vanishes, also while acquiring; False when there is none.");
    emu.def(
        "plug", [](const std::string& serial) { return Released([&] { return OrvaneEmu::Plug(serial); }); },
        py::arg("serial"), "The device comes back, closed, with its configuration.");
    emu.def(
        "fire_line",
        [](const std::string& serial, const std::string& line) {
            return Released([&] { return OrvaneEmu::FireLine(serial, line); });
        },
        py::arg("serial"), py::arg("line"), "A hardware trigger on \"Line0\", \"Line2\" or \"Line3\".");
    emu.def(
        "queue_frame_bytes",
        [](const std::string& serial, const py::handle& pixelFormatArg, const py::handle& widthArg,
           const py::handle& heightArg, const py::buffer& data) {
            const auto pixelFormat = IntegerArgument<uint32_t>(pixelFormatArg, "pixel_format");
            const auto width = IntegerArgument<uint32_t>(widthArg, "width");
            const auto height = IntegerArgument<uint32_t>(heightArg, "height");
            const py::buffer_info buffer = data.request();
            if (buffer.ndim != 1 && !(buffer.ndim > 1 && buffer.strides.back() == buffer.itemsize)) {
                throw py::value_error("frame bytes must be contiguous");
            }
            const auto* first = static_cast<const uint8_t*>(buffer.ptr);
            const std::vector<uint8_t> bytes(first, first + buffer.size * buffer.itemsize);
            return Released(
                [&] { return OrvaneEmu::QueueFrameBytes(serial, pixelFormat, width, height, bytes); });
        },
        py::arg("serial"), py::arg("pixel_format"), py::arg("width"), py::arg("height"), py::arg("data"),
        "The exact bytes of the device's next frame, rows back to back.");
    emu.def(
        "set_time_scale", [](double factor) { Released([&] { OrvaneEmu::SetTimeScale(factor); }); },
        py::arg("factor"), "Every wait of the bench lasts its time-out times factor (1 is real time).");
    emu.def(
        "fail_call",
        [](const std::string& function, const py::handle& codeArg, const py::handle& nthArg,
           const std::string& argMatch) {
            const auto code = IntegerArgument<int64_t>(codeArg, "code");
            const auto nth = IntegerArgument<int>(nthArg, "nth");
            Released([&] { OrvaneEmu::FailCall(function, code, nth, argMatch); });
        },
        py::arg("function"), py::arg("code"), py::arg("nth") = 1, py::arg("arg_match") = "",
        "The nth next call of the named SDK function (with arg_match in its arguments) fails with code.");
    emu.def(
        "clear_faults", [] { Released([] { OrvaneEmu::ClearFaults(); }); }, "Drops every pending fault.");
    emu.def(
        "journal",
        [] {
            std::vector<std::pair<std::string, std::string>> entries;
            for (const OrvaneEmu::JournalEntry& entry : Released([] { return OrvaneEmu::Journal(); })) {
                entries.emplace_back(entry.m_strFunction, entry.m_strArgs);
            }
            return entries;
        },
        "The SDK calls since the journal was cleared, as (function, arguments).");
    emu.def(
        "journal_lines", [] { return Released([] { return OrvaneEmu::JournalLines(); }); },
        "The SDK calls as \"function arguments\" lines.");
    emu.def(
        "clear_journal", [] { Released([] { OrvaneEmu::ClearJournal(); }); }, "Empties the journal.");
    emu.def(
        "lent_buffers", [] { return Released([] { return OrvaneEmu::LentBuffers(); }); },
        "Frame buffers lent out by the bench and not yet handed back.");
    emu.def(
        "open_devices", [] { return Released([] { return OrvaneEmu::OpenDevices(); }); },
        "Devices held open by some handle.");
    emu.def(
        "is_acquiring",
        [](const std::string& serial) { return Released([&] { return OrvaneEmu::IsAcquiring(serial); }); },
        py::arg("serial"), "True while the device acquires.");
    emu.def(
        "feature_value",
        [](const std::string& serial, const std::string& feature) {
            return Released([&] { return OrvaneEmu::FeatureValue(serial, feature); });
        },
        py::arg("serial"), py::arg("feature"), "A feature's current value as the bench shows it.");
    emu.def(
        "read_frame_number",
        [](const py::array_t<uint8_t, py::array::c_style>& image) {
            if (image.ndim() < 2 || image.shape(1) < 4) {
                throw py::value_error("an image of at least four columns is needed");
            }
            const int channels = image.ndim() == 3 ? static_cast<int>(image.shape(2)) : 1;
            return OrvaneEmu::ReadFrameNumber(image.data(), channels);
        },
        py::arg("image"), "The frame number the test pattern stamped into an 8-bit image's first pixels.");
}

}  // namespace OrvanePython

#else

namespace OrvanePython {

// Builds without the bench still define the function, so the module's initialisation can call it
// without a condition of its own. The namespace is spelled out because the alias py exists only in
// the other branch.
void AddEmulation(pybind11::module_&) {}

}  // namespace OrvanePython

#endif
