/* SPDX-License-Identifier: Apache-2.0 */
/* A host written in C against the C interface alone, on the emulated bench's default cameras: it lists
 * them, opens MVS and Galaxy cameras, triggers each by software and checks the frames it takes (size,
 * channels, colour order, a last row it can read, also after the camera is closed), sets and reads a float
 * feature, sees a wait end in TIMEOUT by name, and closes. Prints one line per failed check. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvane_camera.h"

static int g_failures = 0;
static int g_logLines = 0;

#define CHECK(condition)                                                         \
    do {                                                                         \
        if (!(condition)) {                                                      \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_failures;                                                        \
        }                                                                        \
    } while (0)

#define CHECK_RESULT(call, expected)                                                        \
    do {                                                                                    \
        const int32_t result_ = (call);                                                     \
        if (result_ != (expected)) {                                                        \
            const char* name_ = orvane_result_name(result_);                                \
            printf("%s:%d: %s answered %d (%s)\n", __FILE__, __LINE__, #call, (int)result_, \
                   name_ != NULL ? name_ : "a camera SDK's code");                          \
            ++g_failures;                                                                   \
        }                                                                                   \
    } while (0)

static void CountLine(int32_t level, const char* line, void* user) {
    (void)level;
    (void)line;
    *(int*)user += 1;
}

/* A camera of the default bench and what its frames look like. */
typedef struct Camera {
    int32_t type;
    const char* serial;
    int32_t width, height, channels;
} Camera;

/* The colour scene is bars, red first, over its top three quarters: the red bar's red sample, read in
 * the order the frame says, stands above its blue one. */
static void CheckColourOrder(const OrvaneFrame* frame) {
    const unsigned char* row =
        (const unsigned char*)frame->data + (size_t)(frame->height / 2) * frame->stride;
    const unsigned char* pixel = row + (size_t)(frame->width / 16) * 3;
    const int red = frame->channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST ? pixel[0] : pixel[2];
    const int blue = frame->channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST ? pixel[2] : pixel[0];
    CHECK(frame->channel_order == ORVANE_CHANNEL_ORDER_BLUE_FIRST ||
          frame->channel_order == ORVANE_CHANNEL_ORDER_RED_FIRST);
    if (red <= blue + 64) {
        printf("the red bar reads red %d, blue %d in channel order %u\n", red, blue,
               (unsigned)frame->channel_order);
        ++g_failures;
    }
}

/* Sums the frame's last row, which only a frame whose height, stride and data agree lets one read. */
static unsigned long LastRowSum(const OrvaneFrame* frame) {
    const unsigned char* row =
        (const unsigned char*)frame->data + (size_t)(frame->height - 1) * frame->stride;
    const size_t bytes = (size_t)frame->width * (size_t)frame->channels * (size_t)frame->bytes_per_sample;
    unsigned long sum = 0;
    size_t i;
    for (i = 0; i < bytes; ++i) {
        sum += row[i];
    }
    return sum;
}

static void CheckFrame(const Camera* camera, const OrvaneFrame* frame) {
    CHECK(frame->data != NULL);
    CHECK(frame->width == camera->width);
    CHECK(frame->height == camera->height);
    CHECK(frame->channels == camera->channels);
    CHECK(frame->bytes_per_sample == 1);
    CHECK(frame->significant_bits == 8);
    CHECK(frame->stride >= (size_t)frame->width * (size_t)frame->channels);
    CHECK(frame->frame_id > 0);
    CHECK(frame->host_timestamp_ns > 0);
    if (camera->channels == 1) {
        CHECK(frame->channel_order == ORVANE_CHANNEL_ORDER_MONO);
    } else {
        CheckColourOrder(frame);
    }
    CHECK(frame->data == NULL || LastRowSum(frame) > 0);
}

static void Drive(const Camera* camera) {
    OrvaneCamera* handle = NULL;
    OrvaneFrame frame;
    OrvaneFrame kept;
    double exposure = 0.0;
    unsigned long lastRow = 0;
    int32_t waited;

    printf("camera %s\n", camera->serial);
    CHECK_RESULT(orvane_open(camera->type, camera->serial, &handle), ORVANE_OK);
    if (handle == NULL) {
        return;
    }
    CHECK_RESULT(orvane_set_trigger_mode(handle, ORVANE_TRIGGER_MODE_ON), ORVANE_OK);
    CHECK_RESULT(orvane_set_trigger_source(handle, ORVANE_TRIGGER_SOURCE_SOFTWARE), ORVANE_OK);
    CHECK_RESULT(orvane_set_float(handle, "ExposureTime", 12500.0), ORVANE_OK);
    CHECK_RESULT(orvane_get_float(handle, "ExposureTime", &exposure), ORVANE_OK);
    CHECK(exposure == 12500.0);
    CHECK_RESULT(orvane_start(handle), ORVANE_OK);

    /* Nothing triggered: the wait ends without a frame. */
    memset(&frame, 0, sizeof frame);
    frame.struct_size = sizeof frame;
    waited = orvane_get_frame(handle, 100, &frame);
    CHECK(orvane_result_name(waited) != NULL && strcmp(orvane_result_name(waited), "TIMEOUT") == 0);
    CHECK(frame.data == NULL);
    orvane_frame_release(&frame);

    CHECK_RESULT(orvane_trigger(handle), ORVANE_OK);
    CHECK_RESULT(orvane_get_frame(handle, 2000, &frame), ORVANE_OK);
    CheckFrame(camera, &frame);

    memset(&kept, 0, sizeof kept);
    kept.struct_size = sizeof kept;
    CHECK_RESULT(orvane_grab_one(handle, 2000, &kept), ORVANE_OK);
    CheckFrame(camera, &kept);
    CHECK(kept.frame_id > frame.frame_id);
    lastRow = kept.data != NULL ? LastRowSum(&kept) : 0;
    orvane_frame_release(&frame);
    orvane_frame_release(&frame);
    CHECK(frame.data == NULL);

    CHECK_RESULT(orvane_stop(handle), ORVANE_OK);
    CHECK_RESULT(orvane_close(handle), ORVANE_OK);
    CHECK_RESULT(orvane_close(handle), ORVANE_NOT_OPEN);
    /* A frame taken before the close is the host's until released. */
    CHECK(kept.data != NULL && LastRowSum(&kept) == lastRow);
    orvane_frame_release(&kept);
}

int main(void) {
    static const Camera CAMERAS[] = {
        {ORVANE_CAMERA_TYPE_MVS, "MVS-EMU-GIGE-001", 2448, 2048, 1},
        {ORVANE_CAMERA_TYPE_MVS, "MVS-EMU-USB-0002", 1920, 1200, 3},
        {ORVANE_CAMERA_TYPE_GALAXY, "GX-EMU-COLOR-0002", 1920, 1200, 3},
    };
    char serials[256];
    char small[4];
    size_t needed = 0;
    size_t i;

    CHECK(orvane_version() != NULL && strchr(orvane_version(), '.') != NULL);
    CHECK(strcmp(orvane_result_name(ORVANE_TIMEOUT), "TIMEOUT") == 0);
    CHECK(orvane_result_meaning(ORVANE_TIMEOUT) != NULL);
    CHECK_RESULT(orvane_set_log_callback(CountLine, &g_logLines), ORVANE_OK);

    CHECK_RESULT(orvane_list_cameras(ORVANE_CAMERA_TYPE_MVS, serials, sizeof serials, &needed), ORVANE_OK);
    CHECK(strcmp(serials, "MVS-EMU-GIGE-001\nMVS-EMU-USB-0002") == 0);
    CHECK(needed == strlen(serials) + 1);
    CHECK_RESULT(orvane_list_cameras(ORVANE_CAMERA_TYPE_GALAXY, small, sizeof small, &needed),
                 ORVANE_INVALID_ARGUMENT);
    CHECK(small[0] == '\0');
    CHECK(needed == strlen("GX-EMU-MONO-0001\nGX-EMU-COLOR-0002") + 1);

    for (i = 0; i < sizeof CAMERAS / sizeof CAMERAS[0]; ++i) {
        Drive(&CAMERAS[i]);
    }
    /* The connections and requests logged their lines to the callback rather than standard output. */
    CHECK(g_logLines > 0);
    CHECK_RESULT(orvane_set_log_callback(NULL, NULL), ORVANE_OK);

    if (g_failures != 0) {
        printf("%d checks failed\n", g_failures);
        return EXIT_FAILURE;
    }
    printf("all checks passed\n");
    return EXIT_SUCCESS;
}
