// SPDX-License-Identifier: Apache-2.0
// Every SDK call that connecting, starting, triggering, capturing, stopping and disconnecting a camera makes,
// failed one at a time through the controller. The calls come from a clean run's journal, so a call that an
// adapter starts to make is failed as well; a call that no rule below accounts for fails the test. Each
// failure must give the host the result or exception that its adapter promises, leave the slot as the
// controller promises, release camera and frame buffers on disconnection and leave the camera fit to be
// connected again.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "GalaxyIncludes.h"
#include "HalconCpp.h"
#include "MvCameraControl.h"
#include "bench_fixture.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

namespace {

using OrvaneEmu::E_Sdk;
using OrvaneEmu::E_Transport;

constexpr int32_t SLOT = 4;                                                 // any slot will do
constexpr int64_t INJECTED_MVS = static_cast<int32_t>(MV_E_ACCESS_DENIED);  // what a failed MVS call answers
constexpr int64_t INJECTED_GALAXY = GX_STATUS_OFFLINE;              // what a failed Galaxy call raises
constexpr int64_t MVS_NO_DATA = static_cast<int32_t>(MV_E_NODATA);  // no frame within the time-out
// A frame buffer whose hand-back the MVS SDK refused is the SDK's to keep: the adapter does not offer it
// again.
const std::string MVS_HAND_BACK = "MV_CC_FreeImageBuffer";

enum class E_Step {
    CONNECT,
    SOURCE,
    START,
    TRIGGER,
    GET_MAT,
    GET_OBJECT,
    TAKE_MAT,
    TAKE_OBJECT,
    STOP,
    DISCONNECT
};

const char* StepName(E_Step step) {
    switch (step) {
        case E_Step::CONNECT:
            return "connectCam";
        case E_Step::SOURCE:
            return "setTriggerSource";
        case E_Step::START:
            return "startGrabbing";
        case E_Step::TRIGGER:
            return "softTriggerOnce";
        case E_Step::GET_MAT:
            return "getOneImage(cv::Mat)";
        case E_Step::GET_OBJECT:
            return "getOneImage(HObject)";
        case E_Step::TAKE_MAT:
            return "takeSingleImage(cv::Mat)";
        case E_Step::TAKE_OBJECT:
            return "takeSingleImage(HObject)";
        case E_Step::STOP:
            return "stopGrabbing";
        case E_Step::DISCONNECT:
            break;
    }
    return "disconnectCam";
}

bool IsCapture(E_Step step) {
    return step == E_Step::GET_MAT || step == E_Step::GET_OBJECT || step == E_Step::TAKE_MAT ||
           step == E_Step::TAKE_OBJECT;
}

// What a host does with a camera. MVS captures take the next frame, so each is triggered first; the Galaxy
// adapter's takeSingleImage fires the trigger itself.
const std::vector<E_Step> MVS_SCENARIO = {
    E_Step::CONNECT,     E_Step::SOURCE,     E_Step::START,     E_Step::TRIGGER,  E_Step::GET_MAT,
    E_Step::TRIGGER,     E_Step::GET_OBJECT, E_Step::TRIGGER,   E_Step::TAKE_MAT, E_Step::TRIGGER,
    E_Step::TAKE_OBJECT, E_Step::STOP,       E_Step::DISCONNECT};
const std::vector<E_Step> GALAXY_SCENARIO = {E_Step::CONNECT,    E_Step::SOURCE,    E_Step::START,
                                             E_Step::TRIGGER,    E_Step::GET_MAT,   E_Step::TRIGGER,
                                             E_Step::GET_OBJECT, E_Step::TAKE_MAT,  E_Step::TAKE_OBJECT,
                                             E_Step::STOP,       E_Step::DISCONNECT};

enum class E_Effect {
    ABSORBED,         // the host sees what a clean run shows
    AT_CALL,          // the step that made the call gives the outcome
    AT_NEXT_CAPTURE,  // the steps up to the next capture succeed, and that capture gives the outcome
};

struct Rule {
    const char* function;  // the SDK function, a prefix ending in "::" for all of one class, or "" for any
    const char* argMatch;  // part of the call's journal arguments; "" for any
    E_Effect effect;
    Outcome outcome;
    bool slotEmpty;  // the failed step leaves the slot empty rather than holding the adapter
};

// The first rule that matches a call says what its failure gives.
const std::vector<Rule> MVS_RULES = {
    {"MV_CC_EnumDevices", "", E_Effect::AT_CALL, Outcome::result(NO_DEVICE), false},
    {"MV_CC_CreateHandle", "", E_Effect::AT_CALL, Outcome::result(MVS_OPEN_FAILED), false},
    {"MV_CC_OpenDevice", "", E_Effect::AT_CALL, Outcome::result(MVS_OPEN_FAILED), false},
    // A packet size or first setting that fails only warns; the camera comes up in trigger mode on line 0.
    {"MV_CC_GetOptimalPacketSize", "", E_Effect::ABSORBED, {}, false},
    {"MV_CC_SetIntValueEx", "GevSCPSPacketSize", E_Effect::ABSORBED, {}, false},
    // The software source is set without a result: the trigger is lost and the capture finds no frame.
    {"MV_CC_SetEnumValue", "TriggerSource=7", E_Effect::AT_NEXT_CAPTURE, Outcome::result(MVS_NO_DATA), false},
    {"MV_CC_SetEnumValue", "", E_Effect::ABSORBED, {}, false},
    {"MV_CC_StartGrabbing", "", E_Effect::AT_CALL, Outcome::result(INJECTED_MVS), false},
    {"MV_CC_SetCommandValue", "TriggerSoftware", E_Effect::AT_CALL, Outcome::result(INJECTED_MVS), false},
    {"MV_CC_GetImageBuffer", "", E_Effect::AT_CALL, Outcome::result(INJECTED_MVS), false},
    {"MV_CC_FreeImageBuffer", "", E_Effect::ABSORBED, {}, false},
    {"MV_CC_StopGrabbing", "", E_Effect::AT_CALL, Outcome::result(INJECTED_MVS), false},
    {"MV_CC_CloseDevice", "", E_Effect::ABSORBED, {}, false},
    {"MV_CC_DestroyHandle", "", E_Effect::ABSORBED, {}, false},
};

const std::vector<Rule> GALAXY_RULES = {
    // The adapter's constructor initialises the SDK: nothing is stored in the slot.
    {"IGXFactory::Init", "", E_Effect::AT_CALL, Outcome::thrown(INJECTED_GALAXY), true},
    // Not every stream offers the buffer handling mode: its failure is dropped.
    {"IGXFeatureControl::GetEnumFeature", "StreamBufferHandlingMode", E_Effect::ABSORBED, {}, false},
    {"IEnumFeature::SetValue", "StreamBufferHandlingMode", E_Effect::ABSORBED, {}, false},
    // Captures turn every SDK error into -97987.
    {"IGXStream::GetImage", "", E_Effect::AT_CALL, Outcome::result(CAPTURE_FAILED), false},
    {"IImageData::", "", E_Effect::AT_CALL, Outcome::result(CAPTURE_FAILED), false},
    // Closing is best effort.
    {"IGXStream::Close", "", E_Effect::ABSORBED, {}, false},
    {"IGXDevice::Close", "", E_Effect::ABSORBED, {}, false},
    // Everything else lets the SDK's exception through to the host.
    {"", "", E_Effect::AT_CALL, Outcome::thrown(INJECTED_GALAXY), false},
};

struct Camera {
    const char* name;
    int32_t type;
    OrvaneEmu::DeviceConfig config;
};

// One SDK call of the clean run: its function, arguments, which call of that function it was, and the
// scenario step that made it.
struct Call {
    std::string function;
    std::string args;
    int nth;
    size_t step;
};

const Rule* FindRule(const std::vector<Rule>& rules, const Call& call) {
    for (const Rule& rule : rules) {
        const std::string function = rule.function;
        const bool prefix = function.empty() || function.back() == ':';
        const bool named = prefix ? call.function.rfind(function, 0) == 0 : call.function == function;
        if (named && call.args.find(rule.argMatch) != std::string::npos) {
            return &rule;
        }
    }
    return nullptr;
}

class SdkFailureTest : public GrabberTest {
  protected:
    // Fails each call of a clean run of the scenario in turn; answers how many calls were failed.
    size_t failEachCallInTurn(const Camera& camera, const std::vector<E_Step>& scenario,
                              const std::vector<Rule>& rules, int64_t injected) {
        OrvaneEmu::AddDevice(camera.config);
        const std::string serial = camera.config.m_strSerial;

        OrvaneEmu::ClearJournal();
        std::vector<size_t> stepOfCall;
        size_t cleanEnd = 0;
        {
            StdoutCapture quiet;
            cleanEnd = play(camera, scenario, &stepOfCall);
        }
        EXPECT_EQ(takeImageFaults(), "");
        EXPECT_EQ(cleanEnd, scenario.size()) << camera.name << ": the clean run failed at "
                                             << StepName(scenario[std::min(cleanEnd, scenario.size() - 1)]);
        std::vector<Call> calls;
        std::map<std::string, int> seen;
        const std::vector<OrvaneEmu::JournalEntry> journal = OrvaneEmu::Journal();
        for (size_t i = 0; i < journal.size(); ++i) {
            calls.push_back({journal[i].m_strFunction, journal[i].m_strArgs, ++seen[journal[i].m_strFunction],
                             stepOfCall[i]});
        }

        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(camera.name) + ": " + call.function + " " + call.args + " (call " +
                         std::to_string(call.nth) + ", in " + StepName(scenario[call.step]) + ")");
            const Rule* rule = FindRule(rules, call);
            if (rule == nullptr) {
                ADD_FAILURE() << "no rule says what a failure of this call gives the host";
                continue;
            }
            const bool handBack = call.function == MVS_HAND_BACK;
            OrvaneEmu::ClearJournal();
            OrvaneEmu::FailCall(call.function, injected, call.nth);
            std::vector<Outcome> outcomes;
            size_t failedAt = 0;
            {
                StdoutCapture quiet;
                failedAt = play(camera, scenario, nullptr, &outcomes);
            }
            EXPECT_EQ(takeImageFaults(), "");
            EXPECT_GE(CallCount(call.function), call.nth)
                << "the call was not made again, so its fault never fired";

            size_t expectedAt = scenario.size();
            if (rule->effect == E_Effect::AT_CALL) {
                expectedAt = call.step;
            } else if (rule->effect == E_Effect::AT_NEXT_CAPTURE) {
                expectedAt = call.step + 1;
                while (expectedAt < scenario.size() && !IsCapture(scenario[expectedAt])) {
                    ++expectedAt;
                }
            }
            if (expectedAt == scenario.size()) {
                EXPECT_EQ(failedAt, scenario.size())
                    << "the host saw " << outcomes[failedAt] << " from " << StepName(scenario[failedAt]);
            } else {
                EXPECT_LT(failedAt, scenario.size()) << "the failure never reached the host";
            }
            if (expectedAt < scenario.size() && failedAt < scenario.size()) {
                EXPECT_EQ(failedAt, expectedAt)
                    << "the host saw the failure from " << StepName(scenario[failedAt]) << " instead of from "
                    << StepName(scenario[expectedAt]);
                EXPECT_EQ(outcomes[failedAt], rule->outcome);
            }
            if (failedAt < scenario.size()) {
                EXPECT_EQ(slotOccupied(SLOT), !rule->slotEmpty);
                EXPECT_EQ(Attempt([&] { return m_pGrabber->disconnectCam(SLOT); }), Outcome::result(0));
            }
            EXPECT_EQ(OrvaneEmu::OpenDevices(), 0u) << "the camera stayed open";
            if (handBack) {
                // The refused buffer is not offered again: it stays the SDK's until the handle goes with the
                // camera, which frees every buffer still lent.
                EXPECT_EQ(CallCount(MVS_HAND_BACK), static_cast<size_t>(seen[MVS_HAND_BACK]))
                    << "the refused buffer was offered again";
            }
            EXPECT_EQ(OrvaneEmu::LentBuffers(), 0u) << "a frame buffer stayed lent";
            // Only a device close the SDK refused leaves the device to its destructor; a refused stream close
            // is made good by the device's close.
            const bool closeRefused = call.function == "IGXDevice::Close";
            EXPECT_EQ(Calls({"IGXDevice::~IGXDevice", "IGXStream::~IGXStream"}).empty(), !closeRefused)
                << "a Galaxy object was destroyed while open";
            OrvaneEmu::ClearJournal();
            OrvaneEmu::ClearFaults();
            expectDeliversAFrame(SLOT, serial, camera.type);
        }
        OrvaneEmu::RemoveDevice(serial);
        return calls.size();
    }

    // Runs the scenario up to the first step that does not answer 0; answers that step's index, or the
    // scenario's size when every step succeeded. stepOfCall receives the step of every journal entry.
    size_t play(const Camera& camera, const std::vector<E_Step>& scenario, std::vector<size_t>* stepOfCall,
                std::vector<Outcome>* outcomes = nullptr) {
        for (size_t i = 0; i < scenario.size(); ++i) {
            const Outcome outcome = runStep(scenario[i], camera);
            if (outcomes != nullptr) {
                outcomes->push_back(outcome);
            }
            if (stepOfCall != nullptr) {
                stepOfCall->resize(OrvaneEmu::Journal().size(), i);
            }
            if (outcome != Outcome::result(0)) {
                return i;
            }
        }
        return scenario.size();
    }

    Outcome runStep(E_Step step, const Camera& camera) {
        cv::Mat mat = SentinelImage();
        HalconCpp::HObject object;
        std::string serial = camera.config.m_strSerial;
        const Outcome outcome = Attempt([&]() -> int64_t {
            switch (step) {
                case E_Step::CONNECT:
                    return m_pGrabber->connectCam(SLOT, serial, camera.type);
                case E_Step::SOURCE:
                    m_pGrabber->setTriggerSource(SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
                    return 0;
                case E_Step::START:
                    return m_pGrabber->startGrabbing(SLOT);
                case E_Step::TRIGGER:
                    return m_pGrabber->softTriggerOnce(SLOT);
                case E_Step::GET_MAT:
                    return m_pGrabber->getOneImage(SLOT, mat);
                case E_Step::GET_OBJECT:
                    return m_pGrabber->getOneImage(SLOT, object);
                case E_Step::TAKE_MAT:
                    return m_pGrabber->takeSingleImage(SLOT, mat);
                case E_Step::TAKE_OBJECT:
                    return m_pGrabber->takeSingleImage(SLOT, object);
                case E_Step::STOP:
                    return m_pGrabber->stopGrabbing(SLOT);
                case E_Step::DISCONNECT:
                    break;
            }
            return m_pGrabber->disconnectCam(SLOT);
        });
        // Checked once the library's output is no longer captured, so that a failure shows.
        const cv::Size size(SMALL_WIDTH, SMALL_HEIGHT);
        const bool delivered = outcome == Outcome::result(0);
        bool imageAsItShouldBe = true;
        if (step == E_Step::GET_MAT || step == E_Step::TAKE_MAT) {
            imageAsItShouldBe = delivered ? mat.size() == size : IsSentinel(mat);
        } else if (step == E_Step::GET_OBJECT || step == E_Step::TAKE_OBJECT) {
            imageAsItShouldBe =
                delivered ? object.IsInitialized() && SizeOf(object) == size : !object.IsInitialized();
        }
        if (!imageAsItShouldBe) {
            const char* fault = delivered ? " delivered no proper image" : " touched the image it failed";
            m_vecImageFaults.push_back(StepName(step) + std::string(fault));
        }
        return outcome;
    }

    // Each failure of a capture to fill the image, or to leave it alone when it failed, since last asked.
    std::string takeImageFaults() {
        std::string faults;
        for (const std::string& fault : m_vecImageFaults) {
            faults += fault + "; ";
        }
        m_vecImageFaults.clear();
        return faults;
    }

    void report(const char* adapter, const std::vector<std::pair<const char*, size_t>>& counts) {
        size_t total = 0;
        std::string detail;
        for (const auto& [name, count] : counts) {
            total += count;
            detail += (detail.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(count);
        }
        RecordProperty("calls_failed_in_turn", static_cast<int>(total));
        std::printf("%s: %zu calls failed in turn (%s)\n", adapter, total, detail.c_str());
    }

    std::vector<std::string> m_vecImageFaults;
};

TEST_F(SdkFailureTest, EveryMvsCallFailedInTurnReachesTheHostAsDocumentedAndReleasesTheCamera) {
    const Camera cameras[] = {
        {"MVS GigE Mono8", TYPE_MVS,
         BenchCamera(E_Sdk::MVS, "REL-MVS-GIGE", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                     E_Transport::GIGE)},
        {"MVS USB RGB8", TYPE_MVS, BenchCamera(E_Sdk::MVS, "REL-MVS-USB", OrvaneEmu::PIXEL_RGB8)},
    };
    std::vector<std::pair<const char*, size_t>> counts;
    for (const Camera& camera : cameras) {
        counts.emplace_back(camera.name, failEachCallInTurn(camera, MVS_SCENARIO, MVS_RULES, INJECTED_MVS));
    }
    report("MVS", counts);
}

TEST_F(SdkFailureTest, EveryGalaxyCallFailedInTurnReachesTheHostAsDocumentedAndReleasesTheCamera) {
    OrvaneEmu::DeviceConfig wide = BenchCamera(E_Sdk::GALAXY, "REL-GX-MONO12", OrvaneEmu::PIXEL_MONO12,
                                               {SMALL_WIDTH, SMALL_HEIGHT}, E_Transport::GIGE);
    wide.m_bPacketSizeFeature = false;
    const Camera cameras[] = {
        {"Galaxy GigE Mono8", TYPE_GALAXY,
         BenchCamera(E_Sdk::GALAXY, "REL-GX-MONO8", OrvaneEmu::PIXEL_MONO8, {SMALL_WIDTH, SMALL_HEIGHT},
                     E_Transport::GIGE)},
        {"Galaxy GigE Mono12 without packet size", TYPE_GALAXY, wide},
        {"Galaxy USB BayerRG12 colour", TYPE_GALAXY,
         BenchCamera(E_Sdk::GALAXY, "REL-GX-COLOUR", OrvaneEmu::PIXEL_BAYER_RG12)},
    };
    std::vector<std::pair<const char*, size_t>> counts;
    for (const Camera& camera : cameras) {
        counts.emplace_back(camera.name,
                            failEachCallInTurn(camera, GALAXY_SCENARIO, GALAXY_RULES, INJECTED_GALAXY));
    }
    report("Galaxy", counts);
}

// Listing serial numbers: a failing MVS enumeration is answered with 0 and the host's list left as it was;
// the Galaxy adapter catches nothing, so the SDK's exception reaches the host, with the list untouched too.
TEST_F(SdkFailureTest, EachDiscoveryCallFailedInTurnLeavesTheHostsListAsItWas) {
    struct Case {
        const char* function;
        CtrlFrameGrabber::E_CameraType type;
        int64_t injected;
        Outcome outcome;
    } const cases[] = {
        {"MV_CC_EnumDevices", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, INJECTED_MVS, Outcome::result(0)},
        {"IGXFactory::Init", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, INJECTED_GALAXY,
         Outcome::thrown(INJECTED_GALAXY)},
        {"IGXFactory::UpdateDeviceList", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, INJECTED_GALAXY,
         Outcome::thrown(INJECTED_GALAXY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        OrvaneEmu::ClearJournal();
        OrvaneEmu::FailCall(c.function, c.injected);
        std::vector<std::string> serials{"KEEP"};
        Outcome outcome;
        {
            StdoutCapture quiet;
            outcome = Attempt([&] { return CtrlFrameGrabber::enumDevicesSN(serials, c.type); });
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(serials, std::vector<std::string>{"KEEP"});
        EXPECT_EQ(CallCount(c.function), 1);
        OrvaneEmu::ClearFaults();
        {
            StdoutCapture quiet;
            EXPECT_EQ(CtrlFrameGrabber::enumDevicesSN(serials, c.type), 0);
        }
        EXPECT_GT(serials.size(), 1u) << "the next listing finds the cameras";
    }
}

}  // namespace
