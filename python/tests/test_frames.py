# SPDX-License-Identifier: Apache-2.0
# Frames as arrays: views of the buffer the library filled (no second copy), equal to what the C++ API
# delivers for the same frame, in each type's documented channel order, valid after the camera and the
# controller are gone; and the free-run iterator.
import numpy
import pytest

import orvane
from conftest import software_triggered
from orvane import _orvane, emulation
from orvane.emulation import PixelFormat


def address(array):
    return array.__array_interface__["data"][0]


def test_image_is_a_view_of_the_library_buffer():
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-GIGE-001")) as camera:
        frame = camera.grab_one()
        image = frame.image
        assert not image.flags.owndata and type(image.base).__name__ == "PyCapsule"
        assert image.flags.c_contiguous and image.flags.writeable
        assert numpy.asarray(frame) is image or address(numpy.asarray(frame)) == address(image)
        first = address(image)
        # A fresh matrix per frame takes a recycled buffer from the library's pool: once a frame is gone the
        # next one lands in its memory, while a buffer any view still holds is never handed out again.
        del frame, image
        second = camera.grab_one().image
        assert address(second) == first
        view = second[10:20, 10:20]
        del second
        third = camera.grab_one().image
        assert address(third) != first and address(view) == first + 10 * 2448 + 10


# Bytes the bench sends as the camera's next two frames; each case names the camera and its format.
SAME_FRAME = [
    ("mvs", "MVS-EMU-GIGE-001", PixelFormat.MONO8, 1),
    ("mvs", "MVS-EMU-USB-0002", PixelFormat.RGB8, 3),
    ("galaxy", "GX-EMU-MONO-0001", PixelFormat.MONO12, 2),
    ("galaxy", "GX-EMU-COLOR-0002", PixelFormat.BAYER_RG8, 1),
]


@pytest.mark.parametrize("camera_type, serial, pixel_format, bytes_per_pixel", SAME_FRAME, ids=[c[1] for c in SAME_FRAME])
def test_array_equals_the_cxx_image_of_the_same_frame(camera_type, serial, pixel_format, bytes_per_pixel):
    width, height = 96, 64
    raw = (numpy.arange(width * height * bytes_per_pixel, dtype=numpy.uint32) * 13 % 256).astype(numpy.uint8)
    if pixel_format == PixelFormat.MONO12:
        raw = raw.view(numpy.uint16) & 0x0FFF  # twelve significant bits, little endian
    emulation.remove_device(serial)
    emulation.add_device(camera_type, serial, width=width, height=height, pixel_format=pixel_format,
                         color_filter=pixel_format == PixelFormat.BAYER_RG8)
    with software_triggered(orvane.Camera(camera_type, serial)) as camera:
        for _ in range(2):
            assert emulation.queue_frame_bytes(serial, pixel_format, width, height, raw.tobytes())
        camera.trigger()
        frame = camera.get_image()
        camera.trigger()
        result, data, rows, columns, channels = _orvane._cxx_get_one_image(camera.slot)
        assert result == 0
        expected = numpy.frombuffer(data, numpy.uint8).reshape((rows, columns, channels)[: 2 if channels == 1 else 3])
        assert frame.image.shape == expected.shape
        numpy.testing.assert_array_equal(frame.image, expected)


def test_channel_order_as_documented():
    # MVS RGB8 arrives blue, green, red; Galaxy colour red, green, blue (grey frames replicate alike).
    width, height = 8, 4
    emulation.remove_device("MVS-EMU-USB-0002")
    emulation.add_device("mvs", "MVS-EMU-USB-0002", transport="usb", width=width, height=height,
                         pixel_format=PixelFormat.RGB8)
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-USB-0002")) as camera:
        rgb = numpy.zeros((height, width, 3), numpy.uint8)
        rgb[..., 0], rgb[..., 1], rgb[..., 2] = 200, 100, 50
        emulation.queue_frame_bytes("MVS-EMU-USB-0002", PixelFormat.RGB8, width, height, rgb)
        camera.trigger()
        image = camera.get_image().image
        assert image.shape == (height, width, 3)
        assert tuple(image[2, 5]) == (50, 100, 200)


@pytest.mark.parametrize("dtype, shape", [(numpy.uint8, (9, 13)), (numpy.uint8, (9, 13, 3)),
                                          (numpy.uint16, (9, 13)), (numpy.uint16, (9, 13, 3))],
                         ids=["mono8", "colour8", "mono16", "colour16"])
def test_rows_further_apart_than_the_width_come_out_right(dtype, shape):
    # A frame whose rows are padded (a region of a larger buffer, an odd width aligned) is read by the
    # matrix's own step: rows 2 to 6, columns 3 to 9 of the whole.
    whole = (numpy.arange(numpy.prod(shape), dtype=numpy.uint32) * 7919 % 65521).astype(dtype).reshape(shape)
    image = _orvane._array_over_region(whole, 2, 3, 5, 7)
    assert image.dtype == dtype and image.shape == (5, 7) + shape[2:]
    numpy.testing.assert_array_equal(image, whole[2:7, 3:10])
    assert image.strides == whole.strides and not image.flags.c_contiguous  # a view, not a packed copy


def test_array_survives_camera_and_controller():
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-USB-0002")) as camera:
        frame = camera.grab_one()
    image = frame.image
    kept = image.copy()
    del frame
    orvane.release()
    # The controller is gone; later frames from a new one do not touch the buffer the array holds.
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-USB-0002")) as camera:
        for _ in range(3):
            camera.grab_one()
    numpy.testing.assert_array_equal(image, kept)
    assert emulation.lent_buffers() == 0


def test_a_lent_frame_view_outlives_the_camera_and_goes_back_with_its_last_view():
    with software_triggered(orvane.Camera("mvs", "MVS-EMU-GIGE-001")) as camera:
        camera.frame_delivery = orvane.Delivery.LENT
        frame = camera.grab_one()
        assert frame.lent
        number = emulation.read_frame_number(frame.image)
    # Closed: the SDK's buffer stays the array's until its last view goes.
    view = frame.image[1:, :]
    kept = frame.image.copy()
    del frame
    orvane.release()
    assert emulation.lent_buffers() == 1
    numpy.testing.assert_array_equal(view, kept[1:, :])
    assert emulation.read_frame_number(kept) == number
    del view
    assert emulation.lent_buffers() == 0


def test_free_run_iterator():
    emulation.remove_device("MVS-EMU-GIGE-001")
    emulation.add_device("mvs", "MVS-EMU-GIGE-001", width=320, height=240, frame_rate=200.0)
    with orvane.Camera("mvs", "MVS-EMU-GIGE-001") as camera:
        camera.trigger_mode = orvane.TriggerMode.OFF
        camera.start()
        numbers = [emulation.read_frame_number(frame) for frame in camera.frames(count=5)]
        assert len(numbers) == 5 and numbers == sorted(set(numbers))
        endless = camera.frames()
        assert [next(endless).image.shape for _ in range(3)] == [(240, 320)] * 3
        camera.stop()
        with pytest.raises(orvane.CameraError):
            next(camera.frames(timeout_ms=50))


# Each frame says its order and depth; at the native depth a 12-bit camera's samples arrive as recorded.
DEPTH_CASES = [
    ("mvs", "MVS-EMU-USB-0002", PixelFormat.RGB8, False, orvane.ChannelOrder.BLUE_FIRST),
    ("galaxy", "GX-EMU-MONO-0001", PixelFormat.MONO12, False, orvane.ChannelOrder.MONO),
    ("galaxy", "GX-EMU-MONO-0001", PixelFormat.MONO12, True, orvane.ChannelOrder.MONO),
    ("galaxy", "GX-EMU-COLOR-0002", PixelFormat.BAYER_RG12, True, orvane.ChannelOrder.RED_FIRST),
]


@pytest.mark.parametrize("camera_type, serial, pixel_format, native, order", DEPTH_CASES,
                         ids=["%s-%s" % (c[1], "native" if c[3] else "8bit") for c in DEPTH_CASES])
def test_frame_says_its_channel_order_and_depth(camera_type, serial, pixel_format, native, order):
    width, height = 8, 4
    bits = 12 if pixel_format in (PixelFormat.MONO12, PixelFormat.BAYER_RG12) else 8
    colour = order != orvane.ChannelOrder.MONO
    # Mono: a ramp over the whole range; colour: red, green, blue sites of one scene colour.
    if not colour:
        raw = (numpy.arange(width * height, dtype=numpy.uint32) * 0x9E3 % (1 << bits)).astype(numpy.uint16)
        raw = raw.reshape((height, width))
    elif pixel_format == PixelFormat.BAYER_RG12:
        raw = numpy.empty((height, width), numpy.uint16)
        raw[0::2, 0::2], raw[0::2, 1::2], raw[1::2, 0::2], raw[1::2, 1::2] = 0xFA5, 0x7C3, 0x7C3, 0x3E1
    else:
        raw = numpy.zeros((height, width, 3), numpy.uint8)
        raw[..., 0], raw[..., 1], raw[..., 2] = 200, 100, 50
    emulation.remove_device(serial)
    emulation.add_device(camera_type, serial, width=width, height=height, pixel_format=pixel_format,
                         color_filter=pixel_format == PixelFormat.BAYER_RG12)
    with software_triggered(orvane.Camera(camera_type, serial)) as camera:
        assert camera.frame_delivery == orvane.Delivery(0)
        camera.frame_delivery = orvane.NATIVE_DEPTH if native else 0
        assert camera.frame_delivery == (orvane.NATIVE_DEPTH if native else orvane.Delivery(0))
        assert emulation.queue_frame_bytes(serial, pixel_format, width, height, raw.tobytes())
        frame = camera.grab_one()
        assert frame.channel_order is order and not frame.lent
        assert frame.significant_bits == (bits if native else 8)
        image = frame.image
        if native:
            assert image.dtype == numpy.uint16
            if colour:
                assert tuple(image[1, 2]) == (0xFA5, 0x7C3, 0x3E1)
            else:
                numpy.testing.assert_array_equal(image, raw)
        else:
            assert image.dtype == numpy.uint8
            if pixel_format == PixelFormat.MONO12:
                numpy.testing.assert_array_equal(image, raw >> 4)
            elif order == orvane.ChannelOrder.BLUE_FIRST:
                assert tuple(image[2, 5]) == (50, 100, 200)
        with pytest.raises(orvane.CameraError) as refused:
            camera.frame_delivery = 4
        assert refused.value.name == "INVALID_ARGUMENT"
    # A camera connected again starts from one byte per sample.
    with orvane.Camera(camera_type, serial) as camera:
        assert camera.frame_delivery == orvane.Delivery(0)
