// SPDX-License-Identifier: Apache-2.0
// The extension orvane._orvane: the controller's operations by slot, frames as NumPy arrays over the
// buffers the library filled, and the log sink. The package orvane builds its classes on these; every
// call into the library runs without the interpreter's lock. A wait for a frame on the main thread runs on
// a helper thread while the main thread looks for signals, so that Ctrl-C ends it at once.

#include "orvane_module.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <opencv2/core.hpp>

#include "camera_adapter.h"
#include "orvane_camera_control.h"
#include "orvane_ctrl_frame_grabber.h"
#include "orvane_result_codes.h"

namespace py = pybind11;
using OrvanePython::CheckResult;
using OrvanePython::IntegerArgument;
using OrvanePython::IntegerInRange;
using OrvanePython::Unblocked;

namespace {

// The library's result codes with their names and meanings, from the library's one list of them.
struct ResultEntry {
    // The number that the library's calls answer with.
    int32_t m_nCode;
    // Both pointers refer to static storage, as a constexpr table demands, so nobody owns or frees
    // them.
    const char* m_pName;
    const char* m_pMeaning;
};

// Turns one row of the library's list into one initialiser: a row with name A, value 3 and meaning
// "m" becomes {3, "A", "m"}, with the trailing comma that separates it from the next. The macro is
// undefined again right after its single use.
#define ORVANE_RESULT_ROW(name, value, meaning) {value, #name, meaning},
constexpr ResultEntry RESULTS[] = {ORVANE_RESULT_CODES(ORVANE_RESULT_ROW)};
#undef ORVANE_RESULT_ROW

// Asks for the instance on each call instead of keeping a reference, because release destroys the
// controller and a kept reference would then dangle.
CtrlFrameGrabber& Grabber() { return *CtrlFrameGrabber::getInstance(); }

// How often a wait on the main thread looks for a signal: what Ctrl-C may take to end it, at most.
constexpr auto SIGNAL_POLL = std::chrono::milliseconds(25);

// The thread that imported the extension: Python runs signal handlers there alone.
unsigned long g_nMainThread = 0;

// The thread that runs the main thread's image requests, started on the first and kept for the process:
// handing a request over costs two wake-ups, where a thread of its own per request would cost a start.
class WaitHelper {
  public:
    static WaitHelper& instance() {
        // Never destroyed: the thread may still be waiting for work when the process exits.
        static WaitHelper* helper = new WaitHelper();
        return *helper;
    }

    // Starts the request; waitDone tells when it has returned.
    void start(std::function<void()> request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = std::move(request);
        m_bDone = false;
        m_bDoneSeen = false;
        m_bPending = true;
        m_cvChange.notify_all();
    }
    // Waits up to the time for the request to return; true once it has. A request that returns within
    // SPIN_TIME is seen without sleeping, as most frames of a running camera are.
    bool waitDone(std::chrono::milliseconds time) {
        if (SpinUntil([this] { return m_bDoneSeen.load(std::memory_order_acquire); })) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_bDone;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cvChange.wait_for(lock, time, [this] { return m_bDone; });
    }

  private:
    // How long either side looks for the other before it sleeps: a host taking frames in a loop hands the
    // next request over within it.
    static constexpr auto SPIN_TIME = std::chrono::microseconds(200);

    template <typename Ready>
    static bool SpinUntil(Ready ready) {
        const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    WaitHelper() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            SpinUntil([this] { return m_bPending.load(std::memory_order_acquire); });
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvChange.wait(lock, [this] { return static_cast<bool>(m_request); });
            std::function<void()> request = std::move(m_request);
            m_request = nullptr;
            m_bPending = false;
            m_bDoneSeen = false;
            lock.unlock();
            request();
            lock.lock();
            m_bDone = true;
            m_bDoneSeen = true;
            m_cvChange.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cvChange;
    std::function<void()> m_request;  // the request to run next, empty while none waits
    bool m_bDone = true;
    // Read without the lock by the side that spins.
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bDoneSeen{true};
};

// Runs an image request of the slot without the interpreter's lock. On the main thread the request runs on
// the helper thread while this one handles signals every SIGNAL_POLL: a handler that raises
// (KeyboardInterrupt) ends the request with cancelWait, and its exception is raised once the request has
// returned. Only the main thread makes requests there, one at a time. Elsewhere the request runs here, as
// every other call does.
template <typename Request>
int32_t InterruptibleWait(int32_t slot, Request request) {
    if (PyThread_get_thread_ident() != g_nMainThread) {
        return Unblocked(request);
    }
    WaitHelper& helper = WaitHelper::instance();
    int32_t result = OrvaneResult::OK;
    std::string failure;
    {
        OrvanePython::ReleasedGil release;
        helper.start([&] {
            try {
                result = request();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "an exception of unknown type";
            }
        });
    }
    for (;;) {
        bool finished = false;
        {
            OrvanePython::ReleasedGil release;
            finished = helper.waitDone(SIGNAL_POLL);
        }
        if (finished) {
            break;
        }
        if (PyErr_CheckSignals() != 0) {
            OrvanePython::ReleasedGil release;
            // Again while it waits: a cancellation that came before the request began to wait misses it.
            do {
                Grabber().cancelWait(slot);
            } while (!helper.waitDone(SIGNAL_POLL));
            // The request's own result and frame are dropped for the signal's exception.
            break;
        }
    }
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    if (!failure.empty()) {
        OrvanePython::RaiseResult(OrvaneResult::SDK_ERROR, "the camera SDK raised: " + failure);
    }
    return result;
}

// One frame as the package hands it out: the image array (a view of the matrix the library filled, which
// the array's base keeps alive) and the frame's information.
struct Frame {
    // A Python reference inside a C++ struct: a Frame must be created, copied and destroyed with
    // the interpreter's lock held.
    py::array m_image;
    OrvaneFrameInfo m_info;
};

// The array over the matrix's pixels: rows by columns (by channels), strides as the matrix lays them out,
// uint8, or uint16 for a frame delivered at the camera's own depth. The capsule that owns the matrix is the
// array's base, so the buffer lives as long as any view of it.
py::array ArrayOver(std::unique_ptr<cv::Mat> image) {
    if (image->empty()) {
        return py::array_t<uint8_t>(std::vector<py::ssize_t>{0, 0});
    }
    if ((image->depth() != CV_8U && image->depth() != CV_16U) || image->dims != 2) {
        throw py::type_error(
            "the library delivered an image that is not 8 or 16 bits per sample in two dimensions");
    }
    std::vector<py::ssize_t> shape{image->rows, image->cols};
    std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(image->step[0]),
                                     static_cast<py::ssize_t>(image->elemSize())};
    if (image->channels() > 1) {
        shape.push_back(image->channels());
        strides.push_back(static_cast<py::ssize_t>(image->elemSize1()));
    }
    const py::dtype type = image->depth() == CV_16U ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>();
    void* pixels = image->data;
    py::capsule owner(image.release(), [](void* matrix) { delete static_cast<cv::Mat*>(matrix); });
    return py::array(type, std::move(shape), std::move(strides), pixels, owner);
}

// Chooses between the controller's two ways to fetch a frame, so that get_image and grab_one can
// share TakeFrame.
enum class E_Request { NEXT_FRAME, GRAB_ONE };

Frame TakeFrame(int32_t slot, int32_t timeoutMs, E_Request request) {
    auto image = std::make_unique<cv::Mat>();
    OrvaneFrameInfo info;
    if (request == E_Request::NEXT_FRAME && timeoutMs > 0 && PyThread_get_thread_ident() == g_nMainThread) {
        // A frame already waiting is taken here: only a wait is worth handing to the helper thread.
        int32_t waiting = OrvaneResult::OK;
        {
            OrvanePython::ReleasedGil release;
            waiting = Grabber().getOneImage(slot, *image, info, 0);
        }
        if (waiting != OrvaneResult::TIMEOUT) {
            CheckResult(waiting);
            return Frame{ArrayOver(std::move(image)), info};
        }
    }
    const int32_t result = InterruptibleWait(slot, [&] {
        return request == E_Request::GRAB_ONE ? Grabber().grabOne(slot, *image, info, timeoutMs)
                                              : Grabber().getOneImage(slot, *image, info, timeoutMs);
    });
    CheckResult(result);
    return Frame{ArrayOver(std::move(image)), info};
}

// Connects the camera; a slot this call filled but could not open is emptied again (the controller keeps
// the adapter of a failed connect), an occupied slot is left to its owner. Answers the result.
int32_t Connect(int32_t slot, std::string serial, int32_t type) {
    int32_t result = OrvaneResult::OK;
    std::string failure;
    {
        OrvanePython::ReleasedGil release;
        try {
            result = Grabber().connectCam(slot, serial, type);
        } catch (const std::exception& e) {
            result = OrvaneResult::SDK_ERROR;
            failure = e.what();
        }
        if (result != OrvaneResult::OK && result != OrvaneResult::SLOT_UNAVAILABLE) {
            try {
                Grabber().disconnectCam(slot);
            } catch (const std::exception&) {
                // The camera never opened: nothing of it is left to close.
            }
        }
    }
    if (!failure.empty()) {
        OrvanePython::RaiseResult(result, "the camera SDK raised: " + failure);
    }
    return result;
}

// Feature reads: the value, or the result raised.
template <typename Value, typename Getter>
Value ReadFeature(int32_t slot, const std::string& name, Getter getter) {
    // Value appears only in the return type, so callers name it explicitly. It must be exactly the
    // type of the getter's output parameter, because the library writes through a reference to
    // this local.
    Value value{};
    CheckResult(Unblocked([&] { return (Grabber().*getter)(slot, name, value); }));
    return value;
}

// Value is normally deduced from the argument. The string setter names a const reference instead,
// which passes the entry through without a copy.
template <typename Value, typename Setter>
void WriteFeature(int32_t slot, const std::string& name, Value value, Setter setter) {
    CheckResult(Unblocked([&] { return (Grabber().*setter)(slot, name, value); }));
}

bool PythonFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Holds the host's callable for the library's log sink. The library may destroy its copy of the sink on any
// thread, with or without the interpreter's lock, so the callable is let go under the lock.
class PythonLogSink {
  public:
    // Moving the object in leaves its reference count alone; the one reference now belongs to this
    // holder.
    explicit PythonLogSink(py::object callable) : m_callable(std::move(callable)) {}
    ~PythonLogSink() {
        if (Py_IsInitialized() == 0) {
            // Drops the pointer without lowering the reference count. Otherwise the member's own
            // destructor would do that in an interpreter that no longer exists.
            m_callable.release();  // the interpreter is gone: nothing left to release into
            return;
        }
        py::gil_scoped_acquire acquire;
        // Must happen here and not be left to the member's destructor: that one runs after this
        // body, when the guard has already given the lock back. Afterwards the member is null and
        // its destructor does nothing.
        m_callable = py::object();
    }
    // No copies: the single reference is given up once, by the destructor above. Whoever needs to
    // share the sink shares a pointer to it.
    PythonLogSink(const PythonLogSink&) = delete;
    PythonLogSink& operator=(const PythonLogSink&) = delete;

    void write(int32_t level, const char* line) {
        // Once the interpreter is going, taking its lock would end this thread inside the library; the exit
        // hook has replaced the sink by then, this is for an interpreter ended without it.
        if (Py_IsInitialized() == 0 || PythonFinalizing()) {
            return;
        }
        py::gil_scoped_acquire acquire;
        try {
            // A line is the library's bytes: undecodable ones must not turn into an exception here.
            py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                line, static_cast<py::ssize_t>(std::char_traits<char>::length(line)), "replace"));
            if (!text) {
                throw py::error_already_set();
            }
            m_callable(level, text);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("orvane log handler");
        }
    }

  private:
    py::object m_callable;
};

// True while the library's lines go to a Python callable: set before one is installed, cleared once another
// sink is, so that the exit hook never leaves one behind.
std::atomic<bool> g_bPythonSink{false};

void InstallLogSink(std::function<void(int32_t, const char*)> sink) {
    // Without the lock: setLogSink waits for a running sink, which may be waiting for the lock.
    OrvanePython::ReleasedGil release;
    CtrlFrameGrabber::setLogSink(std::move(sink));
}

void SetLogHandler(py::object callable) {
    if (callable.is_none()) {
        InstallLogSink(nullptr);
        g_bPythonSink = false;
        return;
    }
    auto holder = std::make_shared<PythonLogSink>(std::move(callable));
    g_bPythonSink = true;
    InstallLogSink([holder](int32_t level, const char* line) { holder->write(level, line); });
}

// Set by PrepareExit: the thread that runs the exit, and that every other thread coming back from the library
// is to wait for the process's end.
std::atomic<bool> g_bExiting{false};
std::atomic<unsigned long> g_nExitThread{0};
// Threads between their return from the library and holding the interpreter's lock again.
std::atomic<int> g_nReturning{0};

// At exit, before the interpreter goes (the package's exit hook, with the lock held). Lines meant for Python
// are dropped from now on (a line of a grab thread that outlives the interpreter has nowhere to go), and none
// is running in Python once this returns; lines the host sent to standard output stay there. Every thread
// but this one that comes back from the library from now on waits for the process's end; those already
// taking the lock again have it when this returns.
void PrepareExit() {
    if (g_bPythonSink) {
        InstallLogSink([](int32_t, const char*) {});
        g_bPythonSink = false;
    }
    g_nExitThread = PyThread_get_thread_ident();
    g_bExiting = true;
    OrvanePython::ReleasedGil release;
    while (g_nReturning.load() > 0) {
        std::this_thread::yield();
    }
}

// Benchmark and test support: the C++ host's calls on the same slot, timed or copied in C++.
std::pair<int32_t, int64_t> TimeCxxGrabOne(int32_t slot, int32_t count, int32_t timeoutMs) {
    OrvanePython::ReleasedGil release;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < count; ++i) {
        cv::Mat image;
        OrvaneFrameInfo info;
        const int32_t result = Grabber().grabOne(slot, image, info, timeoutMs);
        if (result != OrvaneResult::OK) {
            return {result, 0};
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return {OrvaneResult::OK, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()};
}

py::tuple CxxGetOneImage(int32_t slot) {
    cv::Mat image;
    const int32_t result = InterruptibleWait(slot, [&] { return Grabber().getOneImage(slot, image); });
    if (result != OrvaneResult::OK || image.empty()) {
        return py::make_tuple(result, py::bytes(), 0, 0, 0);
    }
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    return py::make_tuple(
        result, py::bytes(reinterpret_cast<const char*>(packed.data), packed.total() * packed.elemSize()),
        packed.rows, packed.cols, packed.channels());
}

// Test support: the array made of a matrix whose rows lie further apart than its width says, a region of a
// copy of image (uint8 or uint16, (H, W) or (H, W, C)), as the library delivers a frame with padded rows.
py::array ArrayOverRegion(const py::array& image, int top, int left, int rows, int cols) {
    const bool wide = image.dtype().is(py::dtype::of<uint16_t>());
    if ((!wide && !image.dtype().is(py::dtype::of<uint8_t>())) || image.ndim() < 2 || image.ndim() > 3 ||
        (image.flags() & py::array::c_style) == 0) {
        throw py::type_error("a C-contiguous uint8 or uint16 array of two or three dimensions is needed");
    }
    const int channels = image.ndim() == 3 ? static_cast<int>(image.shape(2)) : 1;
    const cv::Mat whole(static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
                        CV_MAKETYPE(wide ? CV_16U : CV_8U, channels), const_cast<void*>(image.data()));
    const cv::Mat copy = whole.clone();
    return ArrayOver(std::make_unique<cv::Mat>(copy(cv::Rect(left, top, cols, rows))));
}

}  // namespace

namespace OrvanePython {

ReleasedGil::~ReleasedGil() {
    g_nReturning.fetch_add(1);
    if (g_bExiting.load() && PyThread_get_thread_ident() != g_nExitThread.load()) {
        g_nReturning.fetch_sub(1);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    PyEval_RestoreThread(m_pState);
    g_nReturning.fetch_sub(1);
}

// Needs the interpreter's lock and does not return normally. The package's Python function
// error_for picks the exception, so the mapping from code to class lives there; the module is
// looked up only when an error is raised, not while this one loads.
void RaiseResult(int32_t code, const std::string& detail) {
    py::object error = py::module_::import("orvane._errors").attr("error_for")(code, detail);
    // Sets the finished instance under its own class, so attributes that error_for put on it
    // survive. The call takes its own reference; throwing error_already_set then carries the
    // pending error out to pybind11.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace OrvanePython

PYBIND11_MODULE(_orvane, module) {
    module.doc() = "The compiled core of the package orvane; use the package, not this module.";
    g_nMainThread = PyThread_get_thread_ident();
    g_bExiting = false;  // an interpreter made again after one that ended
    // pybind11 looks NumPy's interface up once, in a function-local static that imports NumPy: a second
    // thread arriving meanwhile would wait for it with the interpreter's lock held. Done here, on import.
    static_cast<void>(py::dtype::of<uint8_t>());

    py::list results;
    for (const ResultEntry& entry : RESULTS) {
        results.append(py::make_tuple(entry.m_nCode, entry.m_pName, entry.m_pMeaning));
    }
    module.attr("RESULTS") = results;
    module.attr("TRIGGER_MODES") =
        py::dict(py::arg("ON") = static_cast<int32_t>(CameraAdapter::TRIGGER_MODE_ON),
                 py::arg("OFF") = static_cast<int32_t>(CameraAdapter::TRIGGER_MODE_OFF));
    module.attr("TRIGGER_SOURCES") =
        py::dict(py::arg("SOFTWARE") = static_cast<int32_t>(CameraAdapter::TRIGGER_SOURCE_SOFTWARE),
                 py::arg("LINE0") = static_cast<int32_t>(CameraAdapter::TRIGGER_SOURCE_LINE0),
                 py::arg("LINE2") = static_cast<int32_t>(CameraAdapter::TRIGGER_SOURCE_LINE2),
                 py::arg("LINE3") = static_cast<int32_t>(CameraAdapter::TRIGGER_SOURCE_LINE3));
    module.attr("FEATURE_KINDS") =
        py::dict(py::arg("INTEGER") = static_cast<int32_t>(E_OrvaneFeatureKind::INTEGER),
                 py::arg("FLOAT") = static_cast<int32_t>(E_OrvaneFeatureKind::FLOAT),
                 py::arg("ENUMERATION") = static_cast<int32_t>(E_OrvaneFeatureKind::ENUMERATION),
                 py::arg("BOOLEAN") = static_cast<int32_t>(E_OrvaneFeatureKind::BOOLEAN),
                 py::arg("COMMAND") = static_cast<int32_t>(E_OrvaneFeatureKind::COMMAND));
    module.attr("LOG_LEVELS") =
        py::dict(py::arg("DEBUG") = OrvaneLogLevel::DEBUG, py::arg("WARN") = OrvaneLogLevel::WARN,
                 py::arg("ERROR") = OrvaneLogLevel::ERROR);
    module.attr("CHANNEL_ORDERS") = py::dict(py::arg("MONO") = OrvaneChannelOrder::MONO,
                                             py::arg("BLUE_FIRST") = OrvaneChannelOrder::BLUE_FIRST,
                                             py::arg("RED_FIRST") = OrvaneChannelOrder::RED_FIRST);
    module.attr("DELIVERY_FLAGS") = py::dict(py::arg("NATIVE_DEPTH") = OrvaneDelivery::NATIVE_DEPTH,
                                             py::arg("LENT") = OrvaneDelivery::LENT);

    py::class_<Frame>(module, "Frame", "One frame: the image and the information that came with it.")
        .def_readonly("image", &Frame::m_image,
                      "The image as a uint8 array (uint16 at the camera's own depth), (H, W) or (H, W, 3); a "
                      "view of the buffer the library filled, in the order channel_order states.")
        .def_property_readonly(
            "frame_id", [](const Frame& frame) { return frame.m_info.m_nFrameId; },
            "The camera's frame counter (0 where the camera type cannot tell).")
        .def_property_readonly(
            "device_timestamp", [](const Frame& frame) { return frame.m_info.m_nDeviceTimestamp; },
            "The camera's clock when it made the frame, in the camera's own ticks (0 without a clock).")
        .def_property_readonly(
            "host_timestamp_ns", [](const Frame& frame) { return frame.m_info.m_nHostTimestampNs; },
            "The host's steady clock (time.monotonic_ns) when the frame was complete on the host.")
        .def_property_readonly(
            "lost_frames", [](const Frame& frame) { return frame.m_info.m_nLostFrames; },
            "Frames the camera made since start() that this camera will never deliver.")
        .def_property_readonly(
            "pixel_format", [](const Frame& frame) { return frame.m_info.m_nPixelFormat; },
            "The camera's pixel format as a GenICam PFNC code (Mono8 is 0x01080001); 0 where unknown.")
        .def_property_readonly(
            "_channel_order", [](const Frame& frame) { return frame.m_info.m_nChannelOrder; },
            "The order of the image's channels as the library's number (CHANNEL_ORDERS).")
        .def_property_readonly(
            "significant_bits", [](const Frame& frame) { return frame.m_info.m_nSignificantBits; },
            "The bits of each sample that carry the picture: 8, or 10 to 16 at the camera's own depth "
            "(unshifted: the bits above them are zero); 0 where the camera type cannot tell.")
        .def_property_readonly(
            "lent", [](const Frame& frame) { return frame.m_info.m_bLent; },
            "True when the image is the camera SDK's own buffer, lent until the last view of it goes.")
        .def(
            "__array__",
            [](const Frame& frame, py::object dtype, py::object /*copy*/) -> py::object {
                if (dtype.is_none()) {
                    return frame.m_image;
                }
                return frame.m_image.attr("astype")(dtype);
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(), "The image: numpy.asarray(frame).")
        .def("__repr__", [](const Frame& frame) {
            return "<orvane.Frame id=" + std::to_string(frame.m_info.m_nFrameId) +
                   " shape=" + py::str(frame.m_image.attr("shape")).cast<std::string>() + ">";
        });

    module.def(
        "version", [] { return std::string(CtrlFrameGrabber::version()); },
        "The library's version, major.minor.patch.");
    module.def(
        "camera_types",
        [] {
            // Loading a type's module takes the registry's lock, which a connecting thread holds meanwhile.
            return Unblocked([] {
                std::vector<std::pair<int32_t, std::string>> types;
                for (const int32_t type : CtrlFrameGrabber::cameraTypes()) {
                    types.emplace_back(type, CtrlFrameGrabber::cameraTypeName(type));
                }
                return types;
            });
        },
        "The camera types this build drives, as (number, name), in ascending order.");
    module.def(
        "enum_devices",
        [](int32_t type) {
            std::vector<std::string> serials;
            Unblocked([&] {
                return CtrlFrameGrabber::enumDevicesSN(serials,
                                                       static_cast<CtrlFrameGrabber::E_CameraType>(type));
            });
            return serials;
        },
        py::arg("type"), "The serial numbers the camera type's SDK sees.");
    module.def(
        "connect",
        [](const py::handle& slot, std::string serial, const py::handle& type) {
            int32_t number = 0;
            if (!IntegerInRange(type, number)) {
                OrvanePython::RaiseResult(
                    OrvaneResult::UNKNOWN_CAMERA_TYPE,
                    "camera type " + OrvanePython::DescribeInteger(type) + " is not in this build");
            }
            return Connect(IntegerArgument<int32_t>(slot, "slot"), std::move(serial), number);
        },
        py::arg("slot"), py::arg("serial"), py::arg("type"),
        "Connects the camera into the slot; answers the library's result (the slot stays empty on "
        "failure).");
    module.def(
        "disconnect", [](int32_t slot) { Unblocked([&] { return Grabber().disconnectCam(slot); }); },
        py::arg("slot"), "Stops, closes and releases the slot's camera.");
    module.def(
        "release", [] { Unblocked([] { CtrlFrameGrabber::releaseInstance(); }); },
        "Disconnects every slot and destroys the controller.");
    module.def(
        "cancel_wait",
        [](int32_t slot) { CheckResult(Unblocked([&] { return Grabber().cancelWait(slot); })); },
        py::arg("slot"),
        "Ends the slot's waits for frames now in progress (they raise CameraError CANCELLED).");
    module.def(
        "start", [](int32_t slot) { CheckResult(Unblocked([&] { return Grabber().startGrabbing(slot); })); },
        py::arg("slot"), "Starts acquisition.");
    module.def(
        "stop", [](int32_t slot) { CheckResult(Unblocked([&] { return Grabber().stopGrabbing(slot); })); },
        py::arg("slot"), "Stops acquisition.");
    module.def(
        "trigger",
        [](int32_t slot) { CheckResult(Unblocked([&] { return Grabber().softTriggerOnce(slot); })); },
        py::arg("slot"), "Fires one software trigger.");
    module.def(
        "set_trigger_mode",
        [](int32_t slot, int32_t mode) {
            Unblocked(
                [&] { Grabber().setTriggerMode(slot, static_cast<CameraAdapter::E_TRIGGER_MODE>(mode)); });
        },
        py::arg("slot"), py::arg("mode"), "Sets the trigger mode (TRIGGER_MODES).");
    module.def(
        "set_trigger_source",
        [](int32_t slot, int32_t source) {
            Unblocked([&] {
                Grabber().setTriggerSource(slot, static_cast<CameraAdapter::E_TRIGGER_SOURCE>(source));
            });
        },
        py::arg("slot"), py::arg("source"), "Sets the trigger source (TRIGGER_SOURCES).");
    module.def(
        "set_frame_delivery",
        [](int32_t slot, const py::handle& flags) {
            const auto bits = IntegerArgument<uint32_t>(flags, "frame_delivery");
            CheckResult(Unblocked([&] { return Grabber().setFrameDelivery(slot, bits); }));
        },
        py::arg("slot"), py::arg("flags"), "Sets how the slot delivers its frames (DELIVERY_FLAGS bits).");
    module.def(
        "get_frame_delivery",
        [](int32_t slot) {
            uint32_t flags = 0;
            CheckResult(Unblocked([&] { return Grabber().getFrameDelivery(slot, flags); }));
            return flags;
        },
        py::arg("slot"), "How the slot delivers its frames (DELIVERY_FLAGS bits).");
    module.def(
        "get_image",
        [](int32_t slot, const py::handle& timeoutMs) {
            return TakeFrame(slot, IntegerArgument<int32_t>(timeoutMs, "timeout_ms"), E_Request::NEXT_FRAME);
        },
        py::arg("slot"), py::arg("timeout_ms"), "The next frame within the wait.");
    module.def(
        "grab_one",
        [](int32_t slot, const py::handle& timeoutMs) {
            return TakeFrame(slot, IntegerArgument<int32_t>(timeoutMs, "timeout_ms"), E_Request::GRAB_ONE);
        },
        py::arg("slot"), py::arg("timeout_ms"), "The first frame made after the call.");

    module.def(
        "get_int_feature",
        [](int32_t slot, const std::string& name) {
            return ReadFeature<int64_t>(slot, name, &CtrlFrameGrabber::getIntFeature);
        },
        py::arg("slot"), py::arg("name"), "An integer feature's value.");
    module.def(
        "get_float_feature",
        [](int32_t slot, const std::string& name) {
            return ReadFeature<double>(slot, name, &CtrlFrameGrabber::getFloatFeature);
        },
        py::arg("slot"), py::arg("name"), "A float feature's value.");
    module.def(
        "get_enum_feature",
        [](int32_t slot, const std::string& name) {
            return ReadFeature<std::string>(slot, name, &CtrlFrameGrabber::getEnumFeature);
        },
        py::arg("slot"), py::arg("name"), "An enumeration feature's entry.");
    module.def(
        "get_bool_feature",
        [](int32_t slot, const std::string& name) {
            return ReadFeature<bool>(slot, name, &CtrlFrameGrabber::getBoolFeature);
        },
        py::arg("slot"), py::arg("name"), "A boolean feature's value.");
    module.def(
        "set_int_feature",
        [](int32_t slot, const std::string& name, const py::handle& value) {
            int64_t number = 0;
            if (!IntegerInRange(value, number)) {
                // Beyond what any integer feature holds: the camera is not asked.
                OrvanePython::RaiseResult(
                    OrvaneResult::FEATURE_OUT_OF_RANGE,
                    "\"" + name + "\" holds 64-bit integers, not " + OrvanePython::DescribeInteger(value));
            }
            WriteFeature(slot, name, number, &CtrlFrameGrabber::setIntFeature);
        },
        py::arg("slot"), py::arg("name"), py::arg("value"), "Sets an integer feature.");
    module.def(
        "set_float_feature",
        [](int32_t slot, const std::string& name, double value) {
            WriteFeature(slot, name, value, &CtrlFrameGrabber::setFloatFeature);
        },
        py::arg("slot"), py::arg("name"), py::arg("value"), "Sets a float feature.");
    module.def(
        "set_enum_feature",
        [](int32_t slot, const std::string& name, const std::string& entry) {
            WriteFeature<const std::string&>(slot, name, entry, &CtrlFrameGrabber::setEnumFeature);
        },
        py::arg("slot"), py::arg("name"), py::arg("entry"), "Sets an enumeration feature by its entry.");
    module.def(
        "set_bool_feature",
        [](int32_t slot, const std::string& name, bool value) {
            WriteFeature(slot, name, value, &CtrlFrameGrabber::setBoolFeature);
        },
        py::arg("slot"), py::arg("name"), py::arg("value"), "Sets a boolean feature.");
    module.def(
        "execute_command",
        [](int32_t slot, const std::string& name) {
            CheckResult(Unblocked([&] { return Grabber().executeCommand(slot, name); }));
        },
        py::arg("slot"), py::arg("name"), "Executes a command feature.");
    module.def(
        "list_features",
        [](int32_t slot) {
            std::vector<OrvaneFeatureInfo> features;
            CheckResult(Unblocked([&] { return Grabber().listFeatures(slot, features); }));
            py::list listed;
            for (const OrvaneFeatureInfo& feature : features) {
                listed.append(py::make_tuple(feature.m_strName, static_cast<int32_t>(feature.m_eKind),
                                             feature.m_bReadable, feature.m_bWritable, feature.m_dMinimum,
                                             feature.m_dMaximum, feature.m_dIncrement, feature.m_vecEntries));
            }
            return listed;
        },
        py::arg("slot"),
        "The camera's features as (name, kind, readable, writable, minimum, maximum, increment, entries).");

    module.def("set_log_handler", &SetLogHandler, py::arg("handler"),
               "Sends the library's lines to handler(level, line); None to standard output.");
    module.def("prepare_exit", &PrepareExit,
               "At exit: lines meant for Python are dropped, threads coming back from the library wait for "
               "the process's end.");

    module.def("_time_cxx_grab_one", &TimeCxxGrabOne, py::arg("slot"), py::arg("count"),
               py::arg("timeout_ms"),
               "Benchmark support: count grabOne calls of the C++ API on the slot, timed in C++; answers "
               "(result, nanoseconds).");
    module.def("_cxx_get_one_image", &CxxGetOneImage, py::arg("slot"),
               "Test support: the specified getOneImage(slot, cv::Mat&) of the C++ API; answers (result, "
               "bytes, rows, columns, channels).");

    module.def(
        "_array_over_region", &ArrayOverRegion, py::arg("image"), py::arg("top"), py::arg("left"),
        py::arg("rows"), py::arg("cols"),
        "Test support: the array of the region rows x cols at (top, left) of a copy of image, its rows "
        "as far apart as the image's.");

    OrvanePython::AddEmulation(module);
}
