// SPDX-License-Identifier: Apache-2.0
// A recording made by orvane-grab record, played back by the replay camera, gives a host the frames it
// would have grabbed: the same bytes in matrices and HALCON images, in the same channel order and at the
// same depth, and the same frame ids and formats (the camera's clock runs on real time, so its stamps differ
// between two processes). The tool records each default emulated camera in a process of its own, at one
// byte per sample and at the camera's own depth; this process grabs the same camera of its own default
// bench, whose frames are the same for the same frame numbers, and compares. The tool's grab --out of the
// replay then writes the recorded files again, byte for byte. A disk that refuses a frame stops the
// recording with the system's reason and leaves only whole frames.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "HalconCpp.h"
#include "emu_bench.h"
#include "halcon_image.h"
#include "orvane_ctrl_frame_grabber.h"
#include "stdout_capture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 3;
constexpr int32_t CAMERA_SLOT = 0;
constexpr int32_t REPLAY_SLOT = 1;
constexpr int32_t WAIT_MS = 1000;

// Runs the program with its output discarded; answers its exit status.
int RunProgram(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& word : args) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunTool(const std::vector<std::string>& args) { return RunProgram(ORVANE_GRAB, args); }

struct RecordedCamera {
    const char* m_pName;
    const char* m_pType;
    int32_t m_nType;
    const char* m_pSerial;
};

const RecordedCamera CAMERAS[] = {
    {"MvsMono8", "mvs", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "MVS-EMU-GIGE-001"},
    {"MvsRgb8", "mvs", CtrlFrameGrabber::CAMERA_TYPE_HAIKANG, "MVS-EMU-USB-0002"},
    {"GalaxyMono12", "galaxy", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "GX-EMU-MONO-0001"},
    {"GalaxyBayer", "galaxy", CtrlFrameGrabber::CAMERA_TYPE_DAHENG, "GX-EMU-COLOR-0002"},
};

void PrintTo(const RecordedCamera& camera, std::ostream* out) { *out << camera.m_pName; }

// A camera, and whether it is recorded and replayed at its own depth.
using RecordCase = std::tuple<RecordedCamera, bool>;

class RecordReplayTest : public ::testing::TestWithParam<RecordCase> {
  protected:
    void SetUp() override {
        OrvaneEmu::UseDefaultBench();
        m_pathFolder = fs::temp_directory_path() / ("orvane-record-" + std::to_string(getpid()) + "-" +
                                                    camera().m_pName + (native() ? "-native" : ""));
        fs::remove_all(m_pathFolder);
        m_pGrabber = CtrlFrameGrabber::getInstance();
    }
    void TearDown() override {
        CtrlFrameGrabber::releaseInstance();
        fs::remove_all(m_pathFolder);
    }

    const RecordedCamera& camera() const { return std::get<0>(GetParam()); }
    bool native() const { return std::get<1>(GetParam()); }
    // The tool's own words for the depth.
    void addDepth(std::vector<std::string>& args) const {
        if (native()) {
            args.push_back("--native-depth");
        }
    }

    // The tool records the case's camera into the folder, at the case's depth.
    void recordWithTool() {
        std::vector<std::string> record = {"record",
                                           "--sn",
                                           std::string(camera().m_pType) + ":" + camera().m_pSerial,
                                           "--count",
                                           std::to_string(FRAMES),
                                           "--out",
                                           m_pathFolder.string()};
        addDepth(record);
        ASSERT_EQ(RunTool(record), 0);
    }

    // Connects the slot's camera on the software trigger, at the case's depth, and starts it.
    void connect(int32_t slot, std::string sn, int32_t type) {
        StdoutCapture quiet;  // a camera that refuses Mono8 warns
        ASSERT_EQ(m_pGrabber->connectCam(slot, sn, type), 0) << sn;
        ASSERT_EQ(m_pGrabber->setFrameDelivery(slot, native() ? OrvaneDelivery::NATIVE_DEPTH : 0), 0);
        m_pGrabber->setTriggerSource(slot, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
        ASSERT_EQ(m_pGrabber->startGrabbing(slot), 0);
    }

    // The slot's next FRAMES frames as the image kind, each triggered, with their information.
    template <typename Image>
    void grab(int32_t slot, std::vector<Image>& images, std::vector<OrvaneFrameInfo>& infos) {
        for (int i = 0; i < FRAMES; ++i) {
            Image image;
            OrvaneFrameInfo info;
            ASSERT_EQ(m_pGrabber->softTriggerOnce(slot), 0);
            ASSERT_EQ(m_pGrabber->getOneImage(slot, image, info, WAIT_MS), 0) << "frame " << i;
            images.push_back(image);
            infos.push_back(info);
        }
    }

    fs::path m_pathFolder;
    CtrlFrameGrabber* m_pGrabber = nullptr;
};

std::vector<uint8_t> Bytes(const cv::Mat& image) {
    cv::Mat continuous = image.isContinuous() ? image : image.clone();
    return std::vector<uint8_t>(continuous.datastart, continuous.dataend);
}

std::vector<char> FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder's PNG files in name order (the tool numbers its frames in order).
std::vector<fs::path> PngFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(RecordReplayTest, ARecordingReplaysByteIdenticalWithTheSameFrameIds) {
    ASSERT_NO_FATAL_FAILURE(recordWithTool());
    const RecordedCamera& camera = this->camera();
    ASSERT_TRUE(fs::exists(m_pathFolder / "frames.jsonl"));

    // Matrices: the camera's frames 1 to 3 of one open, and the recording's.
    std::vector<cv::Mat> grabbed;
    std::vector<cv::Mat> replayed;
    std::vector<OrvaneFrameInfo> grabbedInfo;
    std::vector<OrvaneFrameInfo> replayedInfo;
    connect(CAMERA_SLOT, camera.m_pSerial, camera.m_nType);
    grab(CAMERA_SLOT, grabbed, grabbedInfo);
    connect(REPLAY_SLOT, m_pathFolder.string(), CtrlFrameGrabber::CAMERA_TYPE_REPLAY);
    grab(REPLAY_SLOT, replayed, replayedInfo);
    ASSERT_EQ(replayed.size(), grabbed.size());
    for (size_t i = 0; i < grabbed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replayed[i].type(), grabbed[i].type());
        EXPECT_EQ(replayed[i].size(), grabbed[i].size());
        EXPECT_TRUE(Bytes(replayed[i]) == Bytes(grabbed[i]));
        EXPECT_EQ(replayedInfo[i].m_nFrameId, grabbedInfo[i].m_nFrameId);
        EXPECT_EQ(replayedInfo[i].m_nPixelFormat, grabbedInfo[i].m_nPixelFormat);
        EXPECT_EQ(replayedInfo[i].m_nChannelOrder, grabbedInfo[i].m_nChannelOrder);
        EXPECT_EQ(replayedInfo[i].m_nSignificantBits, grabbedInfo[i].m_nSignificantBits);
    }

    // HALCON images of a fresh open of each: the same planes.
    m_pGrabber->disconnectALL();
    std::vector<HalconCpp::HObject> grabbedObjects;
    std::vector<HalconCpp::HObject> replayedObjects;
    grabbedInfo.clear();
    replayedInfo.clear();
    connect(CAMERA_SLOT, camera.m_pSerial, camera.m_nType);
    grab(CAMERA_SLOT, grabbedObjects, grabbedInfo);
    connect(REPLAY_SLOT, m_pathFolder.string(), CtrlFrameGrabber::CAMERA_TYPE_REPLAY);
    grab(REPLAY_SLOT, replayedObjects, replayedInfo);
    ASSERT_EQ(replayedObjects.size(), grabbedObjects.size());
    for (size_t i = 0; i < grabbedObjects.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replayedInfo[i].m_nChannelOrder, grabbedInfo[i].m_nChannelOrder);
        EXPECT_EQ(replayedInfo[i].m_nSignificantBits, grabbedInfo[i].m_nSignificantBits);
        std::string replayedType;
        std::string grabbedType;
        EXPECT_TRUE(WidenedPlanes(replayedObjects[i], replayedType) ==
                    WidenedPlanes(grabbedObjects[i], grabbedType));
        EXPECT_EQ(replayedType, grabbedType);
    }
}

// The tool reads each frame's own order and depth: grab --out of the replay, in both image kinds, writes
// the very files that were recorded, colour cameras' included.
TEST_P(RecordReplayTest, GrabOutOfTheReplayWritesTheRecordedFilesAgain) {
    ASSERT_NO_FATAL_FAILURE(recordWithTool());
    const std::vector<fs::path> recorded = PngFiles(m_pathFolder);
    ASSERT_EQ(recorded.size(), static_cast<size_t>(FRAMES));
    for (const char* kind : {"mat", "halcon"}) {
        SCOPED_TRACE(kind);
        const fs::path out = m_pathFolder / (std::string("grabbed-") + kind);
        std::vector<std::string> grab = {"grab",
                                         "--type",
                                         "replay",
                                         "--sn",
                                         m_pathFolder.string(),
                                         "--count",
                                         std::to_string(FRAMES),
                                         "--image",
                                         kind,
                                         "--out",
                                         out.string()};
        addDepth(grab);
        ASSERT_EQ(RunTool(grab), 0);
        const std::vector<fs::path> written = PngFiles(out);
        ASSERT_EQ(written.size(), recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            SCOPED_TRACE(written[i].filename().string());
            EXPECT_TRUE(FileBytes(written[i]) == FileBytes(recorded[i]))
                << "differs from " << recorded[i].filename().string();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultBench, RecordReplayTest,
                         ::testing::Combine(::testing::ValuesIn(CAMERAS), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             return std::string(std::get<0>(info.param).m_pName) +
                                    (std::get<1>(info.param) ? "NativeDepth" : "");
                         });

// A disk that refuses a recorded frame: the recording stops there with the system's reason, and what it holds
// is whole (every file complete and with its line, the sidecar's lines whole) and replays. As root, on a
// small tmpfs in a mount namespace of the test's own.
struct FailingDisk {
    const char* m_pName;
    const char* m_pMountOptions;
    bool m_bReadOnly;         // the disk is remounted read-only once the recording's folder is made
    const char* m_pFailedAt;  // the file named in the failure
    const char* m_pReason;
};

const FailingDisk FAILING_DISKS[] = {
    {"FullAfterSomeFrames", "size=64k", false, ".png", "No space left on device"},
    {"NoRoomForTheSidecar", "size=1m,nr_inodes=3", false, "frames.jsonl", "No space left on device"},
    {"ReadOnly", "size=1m", true, "000001.png", "Read-only file system"},
};

void PrintTo(const FailingDisk& disk, std::ostream* out) { *out << disk.m_pName; }

class RecordOnAFailingDisk : public ::testing::TestWithParam<FailingDisk> {
  protected:
    void SetUp() override {
        m_pathFolder = fs::temp_directory_path() /
                       ("orvane-record-disk-" + std::to_string(getpid()) + "-" + GetParam().m_pName);
        fs::remove_all(m_pathFolder);
        fs::create_directories(m_pathFolder / "source");
        fs::create_directories(m_pathFolder / "disk");
    }
    void TearDown() override { fs::remove_all(m_pathFolder); }

    fs::path m_pathFolder;
};

std::string TextOf(const fs::path& file) {
    const std::vector<char> bytes = FileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_P(RecordOnAFailingDisk, StopsAtTheFirstFrameItCannotKeepAndLeavesOnlyWholeFrames) {
    const FailingDisk& disk = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own needs root";
    }
    // Frames of noise, so that each PNG file takes a few pages of the small disk.
    cv::RNG rng(7);
    for (int i = 0; i < 4; ++i) {
        cv::Mat noise(64, 64, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        ASSERT_TRUE(cv::imwrite((m_pathFolder / "source" / (std::to_string(i) + ".png")).string(), noise));
    }
    const fs::path mount = m_pathFolder / "disk";
    const fs::path copy = m_pathFolder / "copy";
    const std::string script =
        "mount -t tmpfs -o " + std::string(disk.m_pMountOptions) +
        " tmpfs \"$1\" || exit 77\n"
        "mkdir \"$1/rec\" || exit 78\n" +
        (disk.m_bReadOnly ? "mount -o remount,ro \"$1\" || exit 77\n" : "") +
        "\"$2\" record --sn \"replay:$3\" --count 40 --out \"$1/rec\" >\"$4/out.txt\" 2>\"$4/err.txt\"\n"
        "echo $? >\"$4/status.txt\"\n"
        "cp -a \"$1/rec\" \"$4/copy\"\n";
    const int ran =
        RunProgram("/usr/bin/unshare", {"--mount", "sh", "-c", script, "sh", mount.string(), ORVANE_GRAB,
                                        (m_pathFolder / "source").string(), m_pathFolder.string()});
    if (ran == 77) {
        GTEST_SKIP() << "no tmpfs could be mounted in a mount namespace of the test's own";
    }
    ASSERT_EQ(ran, 0);
    const std::string out = TextOf(m_pathFolder / "out.txt");
    const std::string err = TextOf(m_pathFolder / "err.txt");
    EXPECT_EQ(TextOf(m_pathFolder / "status.txt"), "1\n") << err;

    // The one failed frame is the last: its reason is the system's, and nothing was recorded after it.
    const std::vector<fs::path> files = PngFiles(copy);
    EXPECT_EQ(Count(out, ": failed after "), 1u) << out;
    const std::string failed = "frame " + std::to_string(files.size()) + ": failed after ";
    ASSERT_NE(out.find(failed), std::string::npos) << out;
    const std::string failure = out.substr(out.find(failed));
    EXPECT_NE(failure.find(disk.m_pFailedAt), std::string::npos) << failure;
    EXPECT_NE(failure.find(std::string(" failed: ") + disk.m_pReason + "\n"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("\nframe "), std::string::npos) << "a frame after the failed one: " << failure;
    EXPECT_NE(out.find("recording stopped after " + std::to_string(files.size() + 1) + " of 40 frames"),
              std::string::npos)
        << out;
    // Said on standard error as it happens, the file's path and the system's reason in one line.
    const size_t said = err.find("orvane-grab: error: writing ");
    ASSERT_NE(said, std::string::npos) << err;
    const std::string line = err.substr(said, err.find('\n', said) - said);
    EXPECT_NE(line.find(disk.m_pFailedAt), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(" failed: ") + disk.m_pReason), std::string::npos) << line;

    // What is left is a whole recording: each file a frame, each with its line, every line whole.
    const std::string sidecar = fs::exists(copy / "frames.jsonl") ? TextOf(copy / "frames.jsonl") : "";
    EXPECT_EQ(Count(sidecar, "\n"), files.size()) << sidecar;
    EXPECT_TRUE(sidecar.empty() || sidecar.back() == '\n') << sidecar;
    EXPECT_EQ(Count(sidecar, "{"), Count(sidecar, "}\n")) << sidecar;
    if (files.empty()) {
        return;
    }
    std::string folder = copy.string();
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    {
        StdoutCapture quiet;
        ASSERT_EQ(grabber->connectCam(REPLAY_SLOT, folder, CtrlFrameGrabber::CAMERA_TYPE_REPLAY), 0);
    }
    grabber->setTriggerSource(REPLAY_SLOT, CameraAdapter::TRIGGER_SOURCE_SOFTWARE);
    ASSERT_EQ(grabber->startGrabbing(REPLAY_SLOT), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        cv::Mat image;
        OrvaneFrameInfo info;
        ASSERT_EQ(grabber->softTriggerOnce(REPLAY_SLOT), 0);
        EXPECT_EQ(grabber->getOneImage(REPLAY_SLOT, image, info, WAIT_MS), 0);
        EXPECT_EQ(image.size(), cv::Size(64, 64));
    }
    CtrlFrameGrabber::releaseInstance();
}

INSTANTIATE_TEST_SUITE_P(Disks, RecordOnAFailingDisk, ::testing::ValuesIn(FAILING_DISKS),
                         [](const ::testing::TestParamInfo<FailingDisk>& info) {
                             return std::string(info.param.m_pName);
                         });

}  // namespace
