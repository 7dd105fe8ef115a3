// SPDX-License-Identifier: Apache-2.0
#include "serve.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include <opencv2/core/utility.hpp>

#include "camera_features.h"
#include "commands.h"
#include "console.h"
#include "embedded_files.h"
#include "live_camera.h"
#include "results.h"
#include "stop_signals.h"
#include "web_server.h"

namespace {

using httplib::Request;
using httplib::Response;
using Clock = std::chrono::steady_clock;

constexpr int32_t SLOT_COUNT = 9;   // the controller's slots 0 to 8
constexpr size_t MAX_STREAMS = 32;  // MJPEG streams at once; each holds a worker
constexpr int MAX_PICTURE_WIDTH = 16384;
constexpr auto STREAM_POLL = std::chrono::milliseconds(200);  // a stream notices a stopping server this soon
constexpr auto UNSENT_POLL = std::chrono::milliseconds(5);    // while a stream\'s last picture is on its way
constexpr auto LISTEN_POLL = std::chrono::milliseconds(5);    // a stop waits for the listening loop to begin
constexpr auto STOP_POLL = std::chrono::milliseconds(100);    // the listening loop's end, between stop checks
constexpr size_t TOKEN_BYTES = 16;
constexpr int MAX_PORT = 65535;
constexpr size_t MAX_HOST_NAME = 253;  // characters of a DNS name
// The heap's bounds (glibc): every worker encodes pictures, and with an arena per thread each arena kept
// what its thread had freed; picture-sized blocks are mapped and go back to the system when freed, rather
// than the threshold growing to them as glibc's does by default.
constexpr int HEAP_ARENAS = 2;
constexpr int MAPPED_BLOCK_BYTES = 256 * 1024;
const char* const STREAM_BOUNDARY = "orvaneframe";
const char* const TOKEN_HEADER = "X-Orvane-Token";
const char* const BEARER = "Bearer ";
const char* const JSON_TYPE = "application/json";

// HTTP statuses the API answers.
constexpr int HTTP_OK = 200;
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_UNAUTHORIZED = 401;
constexpr int HTTP_FORBIDDEN = 403;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_CONFLICT = 409;
constexpr int HTTP_LENGTH_REQUIRED = 411;
constexpr int HTTP_PAYLOAD_TOO_LARGE = 413;
constexpr int HTTP_UNSUPPORTED_MEDIA_TYPE = 415;
constexpr int HTTP_INTERNAL_ERROR = 500;
constexpr int HTTP_NOT_IMPLEMENTED = 501;
constexpr int HTTP_BAD_GATEWAY = 502;  // the camera or its SDK failed
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr int HTTP_GATEWAY_TIMEOUT = 504;

// Ties a URL path to the name of an embedded file and the content type it is answered with;
// declareRoutes() joins the two by m_szFile.
struct StaticFile {
    const char* m_szPath;
    const char* m_szFile;
    const char* m_szType;
};
const StaticFile STATIC_FILES[] = {{"/", "index.html", "text/html; charset=utf-8"},
                                   {"/app.js", "app.js", "text/javascript; charset=utf-8"},
                                   {"/app.css", "app.css", "text/css; charset=utf-8"}};

// Headers every answer carries: nothing is cached or framed, types are as declared, the page loads only
// its own files.
const httplib::Headers SECURITY_HEADERS{{"Cache-Control", "no-store"},
                                        {"X-Content-Type-Options", "nosniff"},
                                        {"X-Frame-Options", "DENY"},
                                        {"Referrer-Policy", "no-referrer"},
                                        {"Content-Security-Policy",
                                         "default-src 'none'; script-src 'self'; style-src 'self'; img-src "
                                         "'self' blob: data:; connect-src 'self'; "
                                         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}};

std::string LowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A whole number of digits only from the text, within [least, most]; false for anything else.
bool ParseWhole(const std::string& text, int least, int most, int* value) {
    int parsed = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, parsed);
    if (!AllDigits(text) || result.ec != std::errc() || result.ptr != end || parsed < least ||
        parsed > most) {
        return false;
    }
    *value = parsed;
    return true;
}

// An IP address as IPv6, an IPv4 one mapped into it, so that both families' texts compare alike.
bool ParseAddress(const std::string& text, in6_addr* address) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        *address = in6_addr{};
        address->s6_addr[10] = 0xFF;
        address->s6_addr[11] = 0xFF;
        std::memcpy(address->s6_addr + 12, &v4, sizeof v4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool IsLoopbackHost(const std::string& host) {
    in6_addr address{};
    if (!ParseAddress(host, &address)) {
        return LowerCase(host) == "localhost";
    }
    return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
}

// 0.0.0.0 or ::, every address of the machine.
bool IsWildcard(const std::string& host) {
    in6_addr address{};
    if (!ParseAddress(host, &address)) {
        return false;
    }
    const in6_addr v4Any = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}};
    return IN6_IS_ADDR_UNSPECIFIED(&address) || std::memcmp(&address, &v4Any, sizeof address) == 0;
}

bool SameAddress(const std::string& a, const std::string& b) {
    in6_addr first{};
    in6_addr second{};
    return ParseAddress(a, &first) && ParseAddress(b, &second) &&
           std::memcmp(&first, &second, sizeof first) == 0;
}

// The name a Host header gives, in lower case and without its port; false for anything but NAME, NAME:PORT,
// [IPV6] or [IPV6]:PORT with a port of digits only.
bool HostHeaderName(const std::string& host, std::string* hostName) {
    std::string name;
    size_t portAt = std::string::npos;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        in6_addr address{};
        if (close == std::string::npos ||
            inet_pton(AF_INET6, host.substr(1, close - 1).c_str(), &address) != 1) {
            return false;
        }
        name = host.substr(1, close - 1);
        portAt = close + 1 < host.size() ? close + 1 : std::string::npos;
    } else {
        portAt = host.find(':');
        name = host.substr(0, portAt);
    }
    if (portAt != std::string::npos) {
        int port = 0;
        if (host[portAt] != ':' || !ParseWhole(host.substr(portAt + 1), 0, MAX_PORT, &port)) {
            return false;
        }
    }
    if (name.empty()) {
        return false;
    }
    *hostName = LowerCase(name);
    return true;
}

// Builds 32 hexadecimal digits from 16 random bytes. Each draw gives only its lowest byte, and
// %02x keeps the leading zero, so 10 becomes "0a" and the length is constant.
std::string NewToken() {
    std::random_device random;
    std::string token;
    char hex[3];
    for (size_t i = 0; i < TOKEN_BYTES; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned int>(random() & 0xFFu));
        token += hex;
    }
    return token;
}

// Compares in time independent of where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i % std::max<size_t>(b.size(), 1)]);
    }
    return differ == 0;
}

void SendJson(Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(JsonText(body) + "\n", JSON_TYPE);
}

// An error as {"code", "name", "message"}: code and name are the library's result where there is one, else
// code is null and name the server's own ("BAD_JSON", "TOKEN_REQUIRED", ...).
void SendError(Response& res, int status, const std::string& name, const std::string& message,
               const Json& code = nullptr) {
    SendJson(res, status, Json{{"code", code}, {"name", name}, {"message", message}});
}

void SendResult(Response& res, int status, int32_t code, const std::string& message) {
    const char* name = ResultName(code);
    SendError(res, status, name != nullptr ? name : "SDK_CODE", message + ": " + DescribeResult(code), code);
}

// The HTTP status of a library result; FEATURE_NOT_WRITABLE is a conflict while acquisition locks the
// feature, a refusal otherwise.
int StatusOf(int32_t code, bool locked) {
    switch (code) {
        case OrvaneResult::OK:
            return HTTP_OK;
        case OrvaneResult::SLOT_UNAVAILABLE:
        case OrvaneResult::FEATURE_UNKNOWN:
            return HTTP_NOT_FOUND;
        case OrvaneResult::FEATURE_KIND_MISMATCH:
        case OrvaneResult::FEATURE_OUT_OF_RANGE:
        case OrvaneResult::INVALID_ARGUMENT:
            return HTTP_BAD_REQUEST;
        case OrvaneResult::FEATURE_NOT_WRITABLE:
            return locked ? HTTP_CONFLICT : HTTP_FORBIDDEN;
        case OrvaneResult::NOT_SUPPORTED:
            return HTTP_NOT_IMPLEMENTED;
        case OrvaneResult::TIMEOUT:
            return HTTP_GATEWAY_TIMEOUT;
        default:
            return HTTP_BAD_GATEWAY;
    }
}

class LiveServer {
  public:
    LiveServer(const ServeOptions& options, std::string token)
        : m_options(options),
          m_bLoopback(IsLoopbackHost(options.m_strHost)),
          m_strToken(std::move(token)),
          m_server(ServerLimits{}) {
        declareRoutes();
    }

    // Takes ownership. To be called before run(), because request handlers walk the vector
    // unlocked.
    void addCamera(std::unique_ptr<LiveCamera> camera) { m_cameras.push_back(std::move(camera)); }
    bool hasCameras() const { return !m_cameras.empty(); }

    // Binds; answers the port, or -1.
    int bind() {
        // Port 0 lets the system choose, and the number it chose is returned; a fixed port is
        // returned as given once it is bound.
        if (m_options.m_nPort == 0) {
            return m_server.bind_to_any_port(m_options.m_strHost);
        }
        return m_server.bind_to_port(m_options.m_strHost, m_options.m_nPort) ? m_options.m_nPort : -1;
    }
    // Blocks until the listening loop ends, by stop() or by itself. The flag is set last, which
    // tells stop() and the waiting main thread that there is no loop left to end.
    void run() {
        m_server.listen_after_bind();
        m_bListenEnded = true;
    }
    // Ends run() from another thread. cpp-httplib forgets a stop asked before its listening loop has begun
    // (and must not be stopped twice), so the loop is waited for and then stopped once.
    void stop() {
        // Set before the server is stopped, so that open streams leave their wait loops and give
        // their workers back; otherwise a stream would go on for as long as its client reads.
        m_bStopping = true;
        // If the loop has already ended by itself, the flag is set and nothing is stopped. If it
        // has not begun, this looks again after each LISTEN_POLL until it runs.
        while (!m_bListenEnded) {
            if (m_server.is_running()) {
                m_server.stop();
                return;
            }
            std::this_thread::sleep_for(LISTEN_POLL);
        }
    }
    bool listenEnded() const { return m_bListenEnded; }
    void closeCameras() {
        for (auto& camera : m_cameras) {
            camera->close();
        }
    }

  private:
    void declareRoutes();
    httplib::Server::HandlerResponse screen(const Request& req, Response& res);
    bool hostAllowed(const Request& req) const;
    bool tokenGiven(const Request& req) const;
    LiveCamera* camera(const Request& req, Response& res);
    Json cameraJson(const LiveCamera& camera) const;
    void features(const Request& req, Response& res);
    void putFeature(const Request& req, Response& res);
    void picture(const Request& req, Response& res, bool png);
    void stream(const Request& req, Response& res);
    void command(const Request& req, Response& res, int32_t (LiveCamera::*operation)(), const char* what);

    const ServeOptions m_options;
    const bool m_bLoopback;        // listening on a loopback address
    const std::string m_strToken;  // empty: requests need none (loopback)
    BoundedServer m_server;
    std::vector<std::unique_ptr<LiveCamera>> m_cameras;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bListenEnded{false};
    std::atomic<size_t> m_nStreams{0};
};

// The Host a browser sends must name this server, so that a page from elsewhere cannot reach the cameras
// through a name of its own that it resolves to this machine (DNS rebinding): on loopback any loopback name,
// beyond it the address the request came to (the connection's own when listening on every address, or
// localhost over loopback); and any name given with --allow-host.
bool LiveServer::hostAllowed(const Request& req) const {
    std::string name;
    if (req.get_header_value_count("Host") != 1 || !HostHeaderName(req.get_header_value("Host"), &name)) {
        return false;
    }
    const std::vector<std::string>& allowed = m_options.m_vecAllowedHosts;
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) {
        return true;
    }
    if (m_bLoopback) {
        return IsLoopbackHost(name);
    }
    const std::string& address = IsWildcard(m_options.m_strHost) ? req.local_addr : m_options.m_strHost;
    return SameAddress(name, address) || (name == "localhost" && IsLoopbackHost(req.local_addr));
}

bool LiveServer::tokenGiven(const Request& req) const {
    if (m_strToken.empty()) {
        return true;
    }
    std::string token = req.get_header_value(TOKEN_HEADER);
    const std::string authorization = req.get_header_value("Authorization");
    if (token.empty() && authorization.rfind(BEARER, 0) == 0) {
        token = authorization.substr(std::char_traits<char>::length(BEARER));
    }
    return SameSecret(token, m_strToken);
}

// Runs before any route and before a body is read: what a request may ask at all.
httplib::Server::HandlerResponse LiveServer::screen(const Request& req, Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!hostAllowed(req)) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_FORBIDDEN, "HOST_NOT_ALLOWED",
                  m_bLoopback ? "this server answers requests for its loopback address only"
                              : "this server answers requests for its own address only (or --allow-host)");
        return R::Handled;
    }
    // A body's framing named twice (alike or not) could be read one way here and another way by a proxy.
    if (req.get_header_value_count("Content-Length") > 1 ||
        req.get_header_value_count("Transfer-Encoding") > 1) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_BAD_REQUEST, "BAD_REQUEST", "a request names its body's length once");
        return R::Handled;
    }
    if (req.has_header("Transfer-Encoding")) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_LENGTH_REQUIRED, "LENGTH_REQUIRED", "request bodies need a Content-Length");
        return R::Handled;
    }
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity") {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_UNSUPPORTED_MEDIA_TYPE, "UNSUPPORTED_ENCODING",
                  "request bodies are not compressed");
        return R::Handled;
    }
    const std::string length = req.get_header_value("Content-Length");
    uint64_t contentLength = 0;
    const std::from_chars_result parsed =
        std::from_chars(length.data(), length.data() + length.size(), contentLength);
    if (!length.empty() && (parsed.ec != std::errc() || parsed.ptr != length.data() + length.size())) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_BAD_REQUEST, "BAD_REQUEST", "Content-Length is not a number");
        return R::Handled;
    }
    if (contentLength > ServerLimits{}.m_nBodyBytes) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_PAYLOAD_TOO_LARGE, "PAYLOAD_TOO_LARGE",
                  "request bodies are at most " + std::to_string(ServerLimits{}.m_nBodyBytes) + " bytes");
        return R::Handled;
    }
    // Beyond loopback everything but the page's own files needs the token: the pictures too.
    const bool pageFile = (req.method == "GET" || req.method == "HEAD") &&
                          std::any_of(std::begin(STATIC_FILES), std::end(STATIC_FILES),
                                      [&req](const StaticFile& file) { return req.path == file.m_szPath; });
    if (!pageFile && !tokenGiven(req)) {
        BoundedServer::closeAfterResponse();
        res.set_header("WWW-Authenticate", "Bearer");
        SendError(res, HTTP_UNAUTHORIZED, "TOKEN_REQUIRED",
                  std::string("this server's API needs the access token the server printed, in ") +
                      TOKEN_HEADER + " or Authorization: Bearer");
        return R::Handled;
    }
    const bool change = req.method == "PUT" || req.method == "POST";
    static const std::regex featuresPath("/api/cameras/[^/]+/features(/.*)?");
    if (m_options.m_bReadOnly && (change || std::regex_match(req.path, featuresPath))) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_FORBIDDEN, "READ_ONLY", "this server serves pictures only (--read-only)");
        return R::Handled;
    }
    if (!change) {
        return R::Unhandled;
    }
    if (length.empty()) {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_LENGTH_REQUIRED, "LENGTH_REQUIRED",
                  "PUT and POST need a Content-Length (0 for none)");
        return R::Handled;
    }
    // A browser names the page a change comes from: only this server's own page may make one.
    const std::string origin = req.get_header_value("Origin");
    if ((!origin.empty() && origin != "http://" + req.get_header_value("Host")) ||
        req.get_header_value("Sec-Fetch-Site") == "cross-site") {
        BoundedServer::closeAfterResponse();
        SendError(res, HTTP_FORBIDDEN, "CROSS_ORIGIN",
                  "changes are accepted from this server's own page only");
        return R::Handled;
    }
    return R::Unhandled;
}

LiveCamera* LiveServer::camera(const Request& req, Response& res) {
    int slot = -1;
    if (ParseWhole(req.matches[1], 0, SLOT_COUNT - 1, &slot)) {
        for (auto& camera : m_cameras) {
            if (camera->slot() == slot) {
                return camera.get();
            }
        }
    }
    SendError(res, HTTP_NOT_FOUND, "SLOT_UNAVAILABLE", "no camera in slot " + std::string(req.matches[1]),
              OrvaneResult::SLOT_UNAVAILABLE);
    return nullptr;
}

// status() is called once and every changing field comes from that one result. The rate is rounded
// to two decimals: 24.987 becomes 2498.7, then 2499, then 24.99.
Json LiveServer::cameraJson(const LiveCamera& camera) const {
    const LiveStatus status = camera.status();
    const char* name = ResultName(status.m_nLastResult);
    return Json{{"slot", camera.slot()},
                {"type", TypeName(camera.type())},
                {"serial", camera.serial()},
                {"grabbing", status.m_bGrabbing},
                {"width", status.m_nWidth},
                {"height", status.m_nHeight},
                {"fps", std::round(status.m_dFps * 100.0) / 100.0},
                {"frame_id", status.m_nFrameId},
                {"lost_frames", status.m_nLostFrames},
                {"frames", status.m_nFrames},
                {"result", status.m_nLastResult},
                {"result_name", name != nullptr ? Json(name) : Json(nullptr)}};
}

void LiveServer::features(const Request& req, Response& res) {
    LiveCamera* cam = camera(req, res);
    if (cam == nullptr) {
        return;
    }
    Json list = Json::array();
    const int32_t code = cam->control([&](CtrlFrameGrabber& grabber, int32_t slot) {
        std::vector<OrvaneFeatureInfo> features;
        const int32_t listed = grabber.listFeatures(slot, features);
        for (const OrvaneFeatureInfo& feature : features) {
            Json object = FeatureJson(feature);
            FeatureValue value;
            const bool read = feature.m_bReadable && feature.m_eKind != E_OrvaneFeatureKind::COMMAND &&
                              ReadFeature(grabber, slot, feature, &value) == OrvaneResult::OK;
            object["value"] = read ? ValueJson(value) : Json(nullptr);
            list.push_back(std::move(object));
        }
        return listed;
    });
    if (code != OrvaneResult::OK) {
        SendResult(res, StatusOf(code, cam->status().m_bGrabbing), code, "listing the features failed");
        return;
    }
    SendJson(res, HTTP_OK, list);
}

// PUT {"value": ...}: the kind from the camera's list, the value written and read back; a command is
// executed with {"value": null}.
void LiveServer::putFeature(const Request& req, Response& res) {
    LiveCamera* cam = camera(req, res);
    if (cam == nullptr) {
        return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("value")) {
        SendError(res, HTTP_BAD_REQUEST, "BAD_JSON", "the body must be a JSON object {\"value\": ...}");
        return;
    }
    const std::string name = req.matches[2];
    const bool grabbing = cam->status().m_bGrabbing;
    cam->control([&](CtrlFrameGrabber& grabber, int32_t slot) {
        std::vector<OrvaneFeatureInfo> features;
        const int32_t listed = grabber.listFeatures(slot, features);
        if (listed != OrvaneResult::OK) {
            SendResult(res, StatusOf(listed, grabbing), listed, "listing the features failed");
            return;
        }
        const OrvaneFeatureInfo* feature = FindFeature(features, name);
        if (feature == nullptr) {
            SendError(res, HTTP_NOT_FOUND, "FEATURE_UNKNOWN", "the camera lists no feature " + name,
                      OrvaneResult::FEATURE_UNKNOWN);
            return;
        }
        FeatureValue value;
        value.m_eKind = feature->m_eKind;
        std::string error;
        if (feature->m_eKind == E_OrvaneFeatureKind::COMMAND) {
            if (!body["value"].is_null()) {
                SendError(res, HTTP_BAD_REQUEST, "FEATURE_KIND_MISMATCH",
                          name + " is a command: execute it with {\"value\": null}",
                          OrvaneResult::FEATURE_KIND_MISMATCH);
                return;
            }
        } else if (!JsonFeatureValue(*feature, body["value"], &value, &error)) {
            SendError(res, HTTP_BAD_REQUEST, "FEATURE_KIND_MISMATCH", error,
                      OrvaneResult::FEATURE_KIND_MISMATCH);
            return;
        }
        const int32_t written = WriteFeature(grabber, slot, *feature, value);
        if (written != OrvaneResult::OK) {
            // Stopping helps only a feature that acquisition locks; a read-only one stays refused.
            SendResult(res, StatusOf(written, grabbing && !cam->readOnlyFeature(name)), written,
                       "setting " + name + " failed");
            return;
        }
        Json answer = FeatureJson(*feature);
        FeatureValue readBack;
        const bool read = feature->m_bReadable && feature->m_eKind != E_OrvaneFeatureKind::COMMAND &&
                          ReadFeature(grabber, slot, *feature, &readBack) == OrvaneResult::OK;
        answer["value"] = read ? ValueJson(readBack) : Json(nullptr);
        SendJson(res, HTTP_OK, answer);
    });
}

void LiveServer::picture(const Request& req, Response& res, bool png) {
    LiveCamera* cam = camera(req, res);
    if (cam == nullptr) {
        return;
    }
    int width = 0;
    if (!png && req.has_param("width") &&
        !ParseWhole(req.get_param_value("width"), 1, MAX_PICTURE_WIDTH, &width)) {
        SendError(res, HTTP_BAD_REQUEST, "BAD_WIDTH",
                  "width must be a whole number from 1 to " + std::to_string(MAX_PICTURE_WIDTH));
        return;
    }
    const std::shared_ptr<const EncodedPicture> picture = png ? cam->png() : cam->jpeg(width);
    if (!picture) {
        res.set_header("Retry-After", "1");
        SendError(res, HTTP_SERVICE_UNAVAILABLE, "NO_FRAME_YET", "the camera has delivered no frame yet");
        return;
    }
    if (png && req.has_param("download")) {
        res.set_header("Content-Disposition", "attachment; filename=\"slot" + std::to_string(cam->slot()) +
                                                  "_" + TypeName(cam->type()) + "_" +
                                                  std::to_string(picture->m_nSequence) + ".png\"");
    }
    res.status = HTTP_OK;
    res.set_header("X-Frame-Id", std::to_string(picture->m_nFrameId));
    res.set_header("X-Frame-Sequence", std::to_string(picture->m_nSequence));
    res.set_content(reinterpret_cast<const char*>(picture->m_vecBytes.data()), picture->m_vecBytes.size(),
                    png ? "image/png" : "image/jpeg");
}

// Multipart MJPEG at the display rate at most. Each part is the newest picture when the client is ready for
// it: a slow client gets fewer frames, a stalled one is dropped after the write time-out.
void LiveServer::stream(const Request& req, Response& res) {
    LiveCamera* cam = camera(req, res);
    if (cam == nullptr) {
        return;
    }
    int width = 0;
    if (req.has_param("width") && !ParseWhole(req.get_param_value("width"), 1, MAX_PICTURE_WIDTH, &width)) {
        SendError(res, HTTP_BAD_REQUEST, "BAD_WIDTH",
                  "width must be a whole number from 1 to " + std::to_string(MAX_PICTURE_WIDTH));
        return;
    }
    if (++m_nStreams > MAX_STREAMS) {
        --m_nStreams;
        res.set_header("Retry-After", "5");
        SendError(res, HTTP_SERVICE_UNAVAILABLE, "TOO_MANY_STREAMS",
                  "at most " + std::to_string(MAX_STREAMS) + " streams are served at once");
        return;
    }
    struct State {
        uint64_t m_nSent = 0;
        Clock::time_point m_tNext = Clock::now();
    };
    auto state = std::make_shared<State>();
    const Clock::duration period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / m_options.m_dDisplayRate));
    res.status = HTTP_OK;
    res.set_content_provider(
        std::string("multipart/x-mixed-replace; boundary=") + STREAM_BOUNDARY,
        [this, cam, width, state, period](size_t, httplib::DataSink& sink) {
            while (!m_bStopping && Clock::now() < state->m_tNext) {
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(STREAM_POLL, state->m_tNext - Clock::now()));
            }
            while (!m_bStopping && !cam->waitNewer(state->m_nSent, Clock::now() + STREAM_POLL)) {
            }
            // The last picture must have left before the next is sent: what a slow client cannot take is
            // dropped here, never queued; one that takes nothing for the I/O time-out is let go.
            const Clock::time_point stalledAt = Clock::now() + ServerLimits{}.m_ioTimeout;
            while (!m_bStopping && BoundedServer::unsentBytes() > 0) {
                if (Clock::now() >= stalledAt) {
                    return false;
                }
                std::this_thread::sleep_for(UNSENT_POLL);
            }
            if (m_bStopping) {
                return false;
            }
            const std::shared_ptr<const EncodedPicture> picture = cam->jpeg(width);
            if (!picture) {
                return !m_bStopping;
            }
            state->m_nSent = picture->m_nSequence;
            state->m_tNext = Clock::now() + period;
            const std::string head =
                std::string("--") + STREAM_BOUNDARY + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                std::to_string(picture->m_vecBytes.size()) +
                "\r\nX-Frame-Id: " + std::to_string(picture->m_nFrameId) +
                "\r\nX-Frame-Sequence: " + std::to_string(picture->m_nSequence) + "\r\n\r\n";
            return sink.write(head.data(), head.size()) &&
                   sink.write(reinterpret_cast<const char*>(picture->m_vecBytes.data()),
                              picture->m_vecBytes.size()) &&
                   sink.write("\r\n", 2);
        },
        [this](bool) { --m_nStreams; });
}

void LiveServer::command(const Request& req, Response& res, int32_t (LiveCamera::*operation)(),
                         const char* what) {
    LiveCamera* cam = camera(req, res);
    if (cam == nullptr) {
        return;
    }
    const int32_t code = (cam->*operation)();
    if (code != OrvaneResult::OK) {
        SendResult(res, StatusOf(code, cam->status().m_bGrabbing), code, std::string(what) + " failed");
        return;
    }
    SendJson(res, HTTP_OK, cameraJson(*cam));
}

void LiveServer::declareRoutes() {
    m_server.set_default_headers(SECURITY_HEADERS);
    m_server.set_pre_routing_handler([this](const Request& req, Response& res) { return screen(req, res); });
    for (const StaticFile& file : STATIC_FILES) {
        for (size_t i = 0; i < EMBEDDED_FILE_COUNT; ++i) {
            const EmbeddedFile& embedded = EMBEDDED_FILES[i];
            if (std::string(embedded.m_szName) != file.m_szFile) {
                continue;
            }
            const char* type = file.m_szType;
            m_server.Get(file.m_szPath, [embedded, type](const Request&, Response& res) {
                res.set_content(reinterpret_cast<const char*>(embedded.m_pBytes), embedded.m_nSize, type);
            });
        }
    }
    m_server.Get("/api/server", [this](const Request&, Response& res) {
        SendJson(res, HTTP_OK,
                 Json{{"version", VersionText()},
                      {"read_only", m_options.m_bReadOnly},
                      {"token_required", !m_strToken.empty()},
                      {"display_rate", m_options.m_dDisplayRate}});
    });
    m_server.Get("/api/cameras", [this](const Request&, Response& res) {
        Json list = Json::array();
        for (const auto& camera : m_cameras) {
            list.push_back(cameraJson(*camera));
        }
        SendJson(res, HTTP_OK, list);
    });
    const std::string slot = "/api/cameras/([^/]+)";
    m_server.Get(slot + "/frame\\.jpg",
                 [this](const Request& req, Response& res) { picture(req, res, false); });
    m_server.Get(slot + "/frame\\.png",
                 [this](const Request& req, Response& res) { picture(req, res, true); });
    m_server.Get(slot + "/stream", [this](const Request& req, Response& res) { stream(req, res); });
    m_server.Get(slot + "/features", [this](const Request& req, Response& res) { features(req, res); });
    m_server.Put(slot + "/features/([A-Za-z0-9_]{1,128})",
                 [this](const Request& req, Response& res) { putFeature(req, res); });
    m_server.Post(slot + "/trigger", [this](const Request& req, Response& res) {
        command(req, res, &LiveCamera::trigger, "the trigger");
    });
    m_server.Post(slot + "/start", [this](const Request& req, Response& res) {
        command(req, res, &LiveCamera::start, "starting");
    });
    m_server.Post(slot + "/stop", [this](const Request& req, Response& res) {
        command(req, res, &LiveCamera::stop, "stopping");
    });
    // Every other answer of 400 and above carries the API's error body.
    m_server.set_error_handler([](const Request& req, Response& res) {
        if (!res.body.empty()) {
            return;
        }
        const bool notFound = res.status == HTTP_NOT_FOUND;
        const std::string what = res.status == HTTP_PAYLOAD_TOO_LARGE ? "PAYLOAD_TOO_LARGE"
                                 : notFound                           ? "NOT_FOUND"
                                                                      : "BAD_REQUEST";
        BoundedServer::closeAfterResponse();
        SendError(res, res.status, what,
                  notFound ? "nothing is served at " + req.path : "the request was refused");
    });
    m_server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        SendError(res, HTTP_INTERNAL_ERROR, "SERVER_ERROR", "the server failed to answer");
    });
}

// Whether a socket can be bound to the address (on a free port): false only when the machine has no such
// address, so that a mistyped --listen is told before any camera is connected.
bool IsLocalAddress(const std::string& host) {
    in_addr v4{};
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr = v4;
        length = sizeof *addr;
    } else {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, host.c_str(), &addr->sin6_addr) != 1) {
            return false;
        }
        length = sizeof *addr;
    }
    const int sock = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return errno != EAFNOSUPPORT;
    }
    const bool bound =
        ::bind(sock, reinterpret_cast<sockaddr*>(&storage), length) == 0 || errno != EADDRNOTAVAIL;
    ::close(sock);
    return bound;
}

// The cameras to serve: those named, or every camera the SDKs list, as list finds them.
std::vector<std::pair<int32_t, std::string>> ServedCameras(Console& console, const ServeOptions& options) {
    if (!options.m_cameras.empty()) {
        return options.m_cameras;
    }
    std::vector<std::pair<int32_t, std::string>> cameras;
    for (const int32_t type : DiscoverableTypes()) {
        std::vector<std::string> serials;
        try {
            CtrlFrameGrabber::enumDevicesSN(serials, static_cast<CtrlFrameGrabber::E_CameraType>(type));
        } catch (const std::exception& e) {
            console.error("listing %s cameras failed: %s", TypeName(type), e.what());
        }
        for (const std::string& serial : serials) {
            if (!serial.empty()) {
                cameras.emplace_back(type, serial);
            }
        }
    }
    return cameras;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* listenHost, int* listenPort,
                        std::string* error) {
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    int port = 0;
    if (host.empty() || !ParseWhole(text.substr(colon + 1), 0, MAX_PORT, &port)) {
        *error = "--listen \"" + text + "\" is not ADDR:PORT (a port from 0 to 65535; 0 picks a free one)";
        return false;
    }
    in6_addr address{};
    if (LowerCase(host) == "localhost") {
        host = "localhost";
    } else if (!ParseAddress(host, &address)) {
        *error = "--listen \"" + text + "\": \"" + host + "\" is not an IP address or localhost";
        return false;
    } else if (!IsWildcard(host) && !IsLocalAddress(host)) {
        *error = "--listen \"" + text + "\": " + host + " is no address of this machine";
        return false;
    }
    *listenHost = host;
    *listenPort = port;
    return true;
}

bool ParseAllowedHost(const std::string& text, std::string* name, std::string* error) {
    const bool isHostName =
        !text.empty() && text.size() <= MAX_HOST_NAME && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        });
    if (!isHostName) {
        *error = "--allow-host \"" + text +
                 "\" is not a host name (letters, digits, '-' and '.'; no port, no brackets)";
        return false;
    }
    *name = LowerCase(text);
    return true;
}

int ServeCommand(Console& console, const ServeOptions& options) {
    signal(SIGPIPE, SIG_IGN);  // a viewer gone is a failed write on its connection, not the end of the server
    cv::setNumThreads(0);      // encoding stays on the server's own threads, no pool of OpenCV's beside them
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, HEAP_ARENAS);  // before any thread of the server's allocates
    mallopt(M_MMAP_THRESHOLD, MAPPED_BLOCK_BYTES);
#endif
    const std::string token = IsLoopbackHost(options.m_strHost) ? "" : NewToken();

    // The library's lines go to stderr: stdout carries the tool's lines, the address among them.
    CtrlFrameGrabber::setLogSink([&console](int32_t, const char* line) { console.libraryText(line); });
    CtrlFrameGrabber* grabber = CtrlFrameGrabber::getInstance();
    auto server = std::make_unique<LiveServer>(options, token);
    // Bound before any camera is connected: an address or port that cannot be had touches no camera.
    // Connections that come meanwhile wait in the backlog until the server serves.
    const int port = server->bind();
    if (port < 0) {
        console.error("cannot listen on %s:%d", options.m_strHost.c_str(), options.m_nPort);
        server.reset();
        CtrlFrameGrabber::releaseInstance();
        DefaultLibraryLines(console);
        return EXIT_RUNTIME;
    }

    std::vector<std::pair<int32_t, std::string>> cameras = ServedCameras(console, options);
    if (cameras.size() > static_cast<size_t>(SLOT_COUNT)) {
        console.error("%zu cameras, but the controller has %d slots: serving the first %d", cameras.size(),
                      SLOT_COUNT, SLOT_COUNT);
        cameras.resize(SLOT_COUNT);
    }
    int exitCode = EXIT_OK;
    for (size_t i = 0; i < cameras.size(); ++i) {
        auto camera = std::make_unique<LiveCamera>(*grabber, static_cast<int32_t>(i), cameras[i].first,
                                                   cameras[i].second, options.m_dDisplayRate);
        const std::string failure = camera->open();
        if (!failure.empty()) {
            console.error("connecting %s camera \"%s\" into slot %zu failed: %s", TypeName(cameras[i].first),
                          cameras[i].second.c_str(), i, failure.c_str());
            exitCode = EXIT_RUNTIME;
            continue;
        }
        console.line("connected %s camera %s in slot %zu", TypeName(cameras[i].first),
                     cameras[i].second.c_str(), i);
        server->addCamera(std::move(camera));
    }
    if (!server->hasCameras()) {
        console.error("no camera to serve");
        server.reset();
        grabber->disconnectALL();
        CtrlFrameGrabber::releaseInstance();
        DefaultLibraryLines(console);
        return EXIT_RUNTIME;
    }
    const std::string host =
        options.m_strHost.find(':') != std::string::npos ? "[" + options.m_strHost + "]" : options.m_strHost;
    if (!token.empty()) {
        console.line("access token: %s (every API request needs it, in %s or Authorization: Bearer)",
                     token.c_str(), TOKEN_HEADER);
    }
    if (options.m_bReadOnly) {
        console.line("read-only: pictures only, no features, no changes");
    }
    // Last: whoever waits for the address has every line before it.
    console.line("serving http://%s:%d/%s", host.c_str(), port,
                 token.empty() ? "" : ("#token=" + token).c_str());
    // Ctrl-C or SIGTERM (StopSignals) ends the listening loop; the server's own threads see the signals
    // blocked, as every thread of the tool does.
    LiveServer* running = server.get();
    std::thread listener([running] { running->run(); });
    while (!running->listenEnded() && !StopSignals::waitFor(STOP_POLL)) {
    }
    server->stop();
    listener.join();
    console.line("stopping: acquisition ends, every camera is disconnected");
    server->closeCameras();
    server.reset();
    grabber->disconnectALL();
    CtrlFrameGrabber::releaseInstance();
    DefaultLibraryLines(console);
    return exitCode;
}
