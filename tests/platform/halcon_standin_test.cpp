// SPDX-License-Identifier: Apache-2.0
// Tests of the image-library stand-in: tuple kinds, image object sharing, the image-building operators,
// the errors they raise for arguments our adapters never pass, and the reuse of freed image memory.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HalconCpp.h"

namespace {

using namespace HalconCpp;

Hlong AddressOf(const std::vector<uint8_t>& bytes) {
    return static_cast<Hlong>(reinterpret_cast<intptr_t>(bytes.data()));
}

const uint8_t* PlaneAt(const HTuple& pointer) {
    return reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(pointer.L()));
}

// Distinct value for every byte, so a swapped, shifted or stale byte shows.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

HObject MakeGray(const std::vector<uint8_t>& bytes, int width, int height) {
    HObject image;
    GenImage1(&image, "byte", width, height, AddressOf(bytes));
    return image;
}

void GenInterleaved(HObject* image, const std::vector<uint8_t>& bytes, const char* format, int width,
                    int height) {
    GenImageInterleaved(image, AddressOf(bytes), format, width, height, -1, "byte", 0, 0, 0, 0, -1, 0);
}

const uint8_t* FirstPlane(const HObject& image) {
    HTuple pointer, type, width, height;
    GetImagePointer1(image, &pointer, &type, &width, &height);
    return PlaneAt(pointer);
}

// --- HTuple ---

struct TupleCase {
    const char* name;
    HTuple tuple;
    Hlong length;
    std::optional<int> i;  // empty where the accessor must throw
    std::optional<Hlong> l;
    std::optional<double> d;
    std::optional<std::string> s;
};

TEST(HTupleTest, AccessorsAnswerOnlyForTheirKind) {
    const Hlong big = Hlong{1} << 40;
    const TupleCase cases[] = {
        {"empty", HTuple(), 0, {}, {}, {}, {}},
        {"int", HTuple(-7), 1, -7, -7, -7.0, {}},
        {"hlong at int min", HTuple(Hlong{INT_MIN}), 1, INT_MIN, INT_MIN, double{INT_MIN}, {}},
        {"hlong beyond int", HTuple(big), 1, {}, big, static_cast<double>(big), {}},
        {"double", HTuple(2.5), 1, {}, {}, 2.5, {}},
        {"string", HTuple("byte"), 1, {}, {}, {}, "byte"},
        {"empty string", HTuple(""), 1, {}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tuple.Length(), c.length);
        if (c.i) {
            EXPECT_EQ(c.tuple.I(), *c.i);
        } else {
            EXPECT_THROW(c.tuple.I(), HException);
        }
        if (c.l) {
            EXPECT_EQ(c.tuple.L(), *c.l);
        } else {
            EXPECT_THROW(c.tuple.L(), HException);
        }
        if (c.d) {
            EXPECT_DOUBLE_EQ(c.tuple.D(), *c.d);
        } else {
            EXPECT_THROW(c.tuple.D(), HException);
        }
        if (c.s) {
            EXPECT_EQ(c.tuple.S(), *c.s);
        } else {
            EXPECT_THROW(c.tuple.S(), HException);
        }
    }
}

TEST(HTupleTest, CopyOwnsItsString) {
    HTuple copy;
    {
        std::string text = "bgr";
        HTuple original(text.c_str());
        copy = original;
        text[0] = 'x';
    }
    EXPECT_STREQ(copy.S(), "bgr");
    EXPECT_THROW(HTuple(static_cast<const char*>(nullptr)), HException);
}

TEST(HExceptionTest, CarriesItsMessage) {
    try {
        HTuple().L();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        ASSERT_NE(dynamic_cast<const HException*>(&e), nullptr);
        EXPECT_GT(std::strlen(e.what()), 0u);
        EXPECT_STREQ(static_cast<const HException&>(e).ErrorMessage(), e.what());
    }
}

// --- HObject ---

TEST(HObjectTest, CopiesShareAndAssignmentReplaces) {
    const auto first_bytes = Pattern(6), second_bytes = Pattern(12);
    HObject empty;
    EXPECT_FALSE(empty.IsInitialized());

    HObject a = MakeGray(first_bytes, 3, 2);
    ASSERT_TRUE(a.IsInitialized());
    HObject copy(a);
    EXPECT_EQ(FirstPlane(copy), FirstPlane(a));

    // The copy keeps the shared image alive once the original lets go of it.
    const uint8_t* shared = FirstPlane(a);
    a = MakeGray(second_bytes, 4, 3);
    EXPECT_NE(FirstPlane(a), shared);
    EXPECT_EQ(FirstPlane(copy), shared);
    EXPECT_EQ(std::memcmp(shared, first_bytes.data(), 6), 0);

    a = copy;
    EXPECT_EQ(FirstPlane(a), shared);
    a = empty;
    EXPECT_FALSE(a.IsInitialized());

    HObject moved(std::move(copy));
    EXPECT_EQ(FirstPlane(moved), shared);
    EXPECT_FALSE(copy.IsInitialized());  // NOLINT(bugprone-use-after-move)
    HObject target = MakeGray(second_bytes, 4, 3);
    target = std::move(moved);
    EXPECT_EQ(FirstPlane(target), shared);

    target.Clear();
    EXPECT_FALSE(target.IsInitialized());
}

// --- GenImage1 ---

class GenImage1Test : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(GenImage1Test, CopiesExactBytesIntoItsOwnStorage) {
    const auto [w, h] = GetParam();
    auto source = Pattern(static_cast<size_t>(w) * h);
    const auto expected = source;
    HObject image = MakeGray(source, w, h);

    HTuple pointer, type, width, height, channels;
    GetImagePointer1(image, &pointer, &type, &width, &height);
    CountChannels(image, &channels);
    EXPECT_EQ(channels.I(), 1);
    EXPECT_STREQ(type.S(), "byte");
    EXPECT_EQ(width.I(), w);
    EXPECT_EQ(height.I(), h);
    const uint8_t* plane = PlaneAt(pointer);
    EXPECT_NE(plane, source.data());

    for (auto& byte : source) byte = static_cast<uint8_t>(~byte);
    EXPECT_EQ(std::vector<uint8_t>(plane, plane + expected.size()), expected);

    HTuple r, g, b;
    EXPECT_THROW(GetImagePointer3(image, &r, &g, &b, &type, &width, &height), HException);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GenImage1Test,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(7, 3), std::make_pair(1, 9),
                                           std::make_pair(641, 37)));

// --- GenImageInterleaved ---

struct InterleavedCase {
    const char* format;
    int red_offset;  // position of red and blue within each source pixel
    int blue_offset;
    int width;
    int height;
};

void PrintTo(const InterleavedCase& c, std::ostream* os) {
    *os << c.format << " " << c.width << "x" << c.height;
}

class GenImageInterleavedTest : public ::testing::TestWithParam<InterleavedCase> {};

TEST_P(GenImageInterleavedTest, SplitsPixelsIntoRedGreenBluePlanes) {
    const auto& c = GetParam();
    const size_t count = static_cast<size_t>(c.width) * c.height;
    auto source = Pattern(count * 3);
    const auto original = source;
    HObject image;
    GenInterleaved(&image, source, c.format, c.width, c.height);
    for (auto& byte : source) byte = static_cast<uint8_t>(~byte);

    HTuple channels, r, g, b, type, width, height;
    CountChannels(image, &channels);
    GetImagePointer3(image, &r, &g, &b, &type, &width, &height);
    EXPECT_EQ(channels.I(), 3);
    EXPECT_STREQ(type.S(), "byte");
    EXPECT_EQ(width.I(), c.width);
    EXPECT_EQ(height.I(), c.height);

    std::vector<uint8_t> want_r(count), want_g(count), want_b(count);
    for (size_t i = 0; i < count; ++i) {
        want_r[i] = original[3 * i + c.red_offset];
        want_g[i] = original[3 * i + 1];
        want_b[i] = original[3 * i + c.blue_offset];
    }
    EXPECT_EQ(std::vector<uint8_t>(PlaneAt(r), PlaneAt(r) + count), want_r);
    EXPECT_EQ(std::vector<uint8_t>(PlaneAt(g), PlaneAt(g) + count), want_g);
    EXPECT_EQ(std::vector<uint8_t>(PlaneAt(b), PlaneAt(b) + count), want_b);

    // The first plane of a colour image is red.
    EXPECT_EQ(FirstPlane(image), PlaneAt(r));
}

INSTANTIATE_TEST_SUITE_P(Formats, GenImageInterleavedTest,
                         ::testing::Values(InterleavedCase{"rgb", 0, 2, 4, 2},
                                           InterleavedCase{"bgr", 2, 0, 4, 2},
                                           InterleavedCase{"rgb", 0, 2, 1, 1},
                                           InterleavedCase{"bgr", 2, 0, 37, 5}),
                         [](const auto& info) {
                             return std::string(info.param.format) + "_" + std::to_string(info.param.width) +
                                    "x" + std::to_string(info.param.height);
                         });

// --- Unsupported arguments ---

struct Interleaved {
    Hlong pointer;
    HTuple format = "rgb";
    HTuple width = 4;
    HTuple height = 2;
    HTuple alignment = -1;
    HTuple type = "byte";
    HTuple image_width = 0;
    HTuple image_height = 0;
    HTuple start_row = 0;
    HTuple start_column = 0;
    HTuple bits = -1;
    HTuple shift = 0;

    void Run(HObject* target) const {
        GenImageInterleaved(target, pointer, format, width, height, alignment, type, image_width,
                            image_height, start_row, start_column, bits, shift);
    }
};

struct RejectCase {
    const char* name;
    const char* named_in_message;
    std::function<void(HObject*, Hlong)> call;  // gets the target and the address of a valid buffer
};

std::vector<RejectCase> RejectCases() {
    using Tweak = std::function<void(Interleaved&)>;
    auto interleaved = [](Tweak tweak) {
        return [tweak](HObject* target, Hlong pointer) {
            Interleaved args{pointer};
            tweak(args);
            args.Run(target);
        };
    };
    return {
        {"gray type int2", "Type", [](HObject* t, Hlong p) { GenImage1(t, "int2", 4, 2, p); }},
        {"gray type not a string", "Type", [](HObject* t, Hlong p) { GenImage1(t, 1, 4, 2, p); }},
        {"gray width 0", "Width", [](HObject* t, Hlong p) { GenImage1(t, "byte", 0, 2, p); }},
        {"gray height -1", "Height", [](HObject* t, Hlong p) { GenImage1(t, "byte", 4, -1, p); }},
        {"gray width as double", "Width", [](HObject* t, Hlong p) { GenImage1(t, "byte", 4.0, 2, p); }},
        {"gray width beyond int", "Width",
         [](HObject* t, Hlong p) { GenImage1(t, "byte", Hlong{1} << 40, 1, p); }},
        {"gray absurd size", "too large",
         [](HObject* t, Hlong p) { GenImage1(t, "byte", INT_MAX, INT_MAX, p); }},
        {"gray null pointer", "PixelPointer",
         [](HObject* t, Hlong) { GenImage1(t, "byte", 4, 2, Hlong{0}); }},
        {"gray pointer as string", "PixelPointer",
         [](HObject* t, Hlong) { GenImage1(t, "byte", 4, 2, "0x10"); }},
        {"planes type int2", "Type", [](HObject* t, Hlong p) { GenImage3(t, "int2", 4, 2, p, p, p); }},
        {"planes width 0", "Width", [](HObject* t, Hlong p) { GenImage3(t, "uint2", 0, 2, p, p, p); }},
        {"planes null green", "PixelPointer",
         [](HObject* t, Hlong p) { GenImage3(t, "byte", 4, 2, p, Hlong{0}, p); }},
        {"format rgba", "ColorFormat", interleaved([](Interleaved& a) { a.format = "rgba"; })},
        {"format not a string", "ColorFormat", interleaved([](Interleaved& a) { a.format = 3; })},
        {"null pointer", "PixelPointer", interleaved([](Interleaved& a) { a.pointer = 0; })},
        {"original width 0", "OriginalWidth", interleaved([](Interleaved& a) { a.width = 0; })},
        {"original height -2", "OriginalHeight", interleaved([](Interleaved& a) { a.height = -2; })},
        {"absurd size", "too large", interleaved([](Interleaved& a) { a.width = a.height = INT_MAX; })},
        {"alignment 4", "Alignment", interleaved([](Interleaved& a) { a.alignment = 4; })},
        {"type uint2", "Type", interleaved([](Interleaved& a) { a.type = "uint2"; })},
        {"image width 2", "ImageWidth", interleaved([](Interleaved& a) { a.image_width = 2; })},
        {"image height 1", "ImageHeight", interleaved([](Interleaved& a) { a.image_height = 1; })},
        {"full size spelled out", "ImageWidth", interleaved([](Interleaved& a) {
             a.image_width = 4;
             a.image_height = 2;
         })},
        {"start row 1", "StartRow", interleaved([](Interleaved& a) { a.start_row = 1; })},
        {"start column 1", "StartColumn", interleaved([](Interleaved& a) { a.start_column = 1; })},
        {"bits per channel 8", "BitsPerChannel", interleaved([](Interleaved& a) { a.bits = 8; })},
        {"bit shift 1", "BitShift", interleaved([](Interleaved& a) { a.shift = 1; })},
        {"empty tuple argument", "Alignment", interleaved([](Interleaved& a) { a.alignment = HTuple(); })},
    };
}

TEST(UnsupportedArgumentsTest, RaiseNamingTheArgumentAndLeaveTheTargetAsItWas) {
    const auto valid = Pattern(4 * 2 * 3);
    const auto previous_bytes = Pattern(5);
    for (const auto& c : RejectCases()) {
        SCOPED_TRACE(c.name);
        HObject target = MakeGray(previous_bytes, 5, 1);
        const uint8_t* previous = FirstPlane(target);
        try {
            c.call(&target, AddressOf(valid));
            ADD_FAILURE() << "no exception";
        } catch (const HException& e) {
            EXPECT_NE(std::string(e.what()).find(c.named_in_message), std::string::npos) << e.what();
        }
        ASSERT_TRUE(target.IsInitialized());
        EXPECT_EQ(FirstPlane(target), previous);
        HTuple width, height;
        GetImageSize(target, &width, &height);
        EXPECT_EQ(width.I(), 5);
        EXPECT_EQ(height.I(), 1);
    }
}

TEST(UnsupportedArgumentsTest, NullTargetRaises) {
    const auto valid = Pattern(4 * 2 * 3);
    EXPECT_THROW(GenImage1(nullptr, "byte", 4, 2, AddressOf(valid)), HException);
    EXPECT_THROW(GenInterleaved(nullptr, valid, "rgb", 4, 2), HException);
}

// --- Queries on empty objects ---

TEST(QueryTest, EmptyObjectRaisesInEveryQuery) {
    HTuple t1, t2, t3, t4, t5, t6;
    const std::pair<const char*, std::function<void(const HObject&)>> queries[] = {
        {"CountChannels", [&](const HObject& o) { CountChannels(o, &t1); }},
        {"GetImageSize", [&](const HObject& o) { GetImageSize(o, &t1, &t2); }},
        {"GetImageType", [&](const HObject& o) { GetImageType(o, &t1); }},
        {"GetImagePointer1", [&](const HObject& o) { GetImagePointer1(o, &t1, &t2, &t3, &t4); }},
        {"GetImagePointer3", [&](const HObject& o) { GetImagePointer3(o, &t1, &t2, &t3, &t4, &t5, &t6); }},
    };
    HObject cleared = MakeGray(Pattern(1), 1, 1);
    cleared.Clear();
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        EXPECT_THROW(query(HObject()), HException);
        EXPECT_THROW(query(cleared), HException);
    }
}

TEST(QueryTest, ImageTypeIsByteForBothKinds) {
    HObject gray = MakeGray(Pattern(2), 2, 1), colour;
    GenInterleaved(&colour, Pattern(6), "bgr", 2, 1);
    for (const HObject* image : {&gray, &colour}) {
        HTuple type;
        GetImageType(*image, &type);
        EXPECT_STREQ(type.S(), "byte");
    }
}

// 16-bit images from one plane or three: each plane's samples copied as they are, the type "uint2" told
// back; three byte planes make a "byte" image.
TEST(PlanesTest, GenImage1AndGenImage3CopyUint2AndBytePlanes) {
    const std::vector<uint16_t> red = {1, 0x0FFF, 0xABCD, 7, 0, 65535};
    const std::vector<uint16_t> green = {2, 3, 4, 5, 6, 8};
    const std::vector<uint16_t> blue = {9, 10, 11, 12, 13, 14};
    const auto address = [](const std::vector<uint16_t>& plane) {
        return static_cast<Hlong>(reinterpret_cast<intptr_t>(plane.data()));
    };
    const auto samples = [](const HTuple& pointer) {
        const auto* first = reinterpret_cast<const uint16_t*>(static_cast<intptr_t>(pointer.L()));
        return std::vector<uint16_t>(first, first + 6);
    };
    HObject mono;
    GenImage1(&mono, "uint2", 3, 2, address(red));
    HTuple pointer, type, width, height, channels;
    GetImagePointer1(mono, &pointer, &type, &width, &height);
    EXPECT_STREQ(type.S(), "uint2");
    EXPECT_EQ(width.I(), 3);
    EXPECT_EQ(height.I(), 2);
    EXPECT_EQ(samples(pointer), red);

    HObject colour;
    GenImage3(&colour, "uint2", 3, 2, address(red), address(green), address(blue));
    CountChannels(colour, &channels);
    EXPECT_EQ(channels.I(), 3);
    HTuple r, g, b;
    GetImagePointer3(colour, &r, &g, &b, &type, &width, &height);
    EXPECT_STREQ(type.S(), "uint2");
    EXPECT_EQ(samples(r), red);
    EXPECT_EQ(samples(g), green);
    EXPECT_EQ(samples(b), blue);
    GetImageType(colour, &type);
    EXPECT_STREQ(type.S(), "uint2");

    const auto bytes = Pattern(3 * 6);
    HObject bytePlanes;
    GenImage3(&bytePlanes, "byte", 3, 2, AddressOf(bytes), AddressOf(bytes) + 6, AddressOf(bytes) + 12);
    GetImagePointer3(bytePlanes, &r, &g, &b, &type, &width, &height);
    EXPECT_STREQ(type.S(), "byte");
    EXPECT_EQ(std::vector<uint8_t>(PlaneAt(g), PlaneAt(g) + 6),
              std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 12));
    EXPECT_EQ(std::vector<uint8_t>(PlaneAt(b), PlaneAt(b) + 6),
              std::vector<uint8_t>(bytes.begin() + 12, bytes.end()));
}

// --- Image cache ---

// A new image takes the memory of a freed one of the same size, never of one that a copy still holds.
TEST(ImageCacheTest, FreedImageMemoryServesTheNextImageOfItsSize) {
    constexpr int w = 641;
    constexpr int h = 37;
    struct Kind {
        const char* name;
        std::function<HObject(const std::vector<uint8_t>&)> make;
        size_t bytes;
    } const kinds[] = {
        {"gray", [](const std::vector<uint8_t>& bytes) { return MakeGray(bytes, w, h); }, size_t{w} * h},
        {"rgb",
         [](const std::vector<uint8_t>& bytes) {
             HObject image;
             GenInterleaved(&image, bytes, "rgb", w, h);
             return image;
         },
         size_t{w} * h * 3},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const auto first = Pattern(kind.bytes);
        HObject image = kind.make(first);
        const uint8_t* memory = FirstPlane(image);
        image.Clear();
        const HObject again = kind.make(first);
        EXPECT_EQ(FirstPlane(again), memory);

        const std::vector<uint8_t> plane(memory, memory + w * h);
        HObject kept = again;
        HObject released = again;
        released.Clear();
        const HObject other = kind.make(std::vector<uint8_t>(kind.bytes, 9));
        EXPECT_NE(FirstPlane(other), memory);
        EXPECT_EQ(std::vector<uint8_t>(FirstPlane(kept), FirstPlane(kept) + w * h), plane)
            << "the image a copy still holds";
    }
}

// Grab threads hand their images to worker threads, which release them: each image keeps its own pixels
// until released, whichever thread releases it.
TEST(ImageCacheTest, ImagesReleasedOnOtherThreadsKeepTheirPixels) {
    constexpr int THREADS = 4;
    constexpr int IMAGES_EACH = 300;
    constexpr int w = 64;
    constexpr int h = 48;
    struct Handed {
        HObject image;
        uint8_t value;
    };
    std::mutex mtxQueue;
    std::deque<Handed> queue;
    std::atomic<int> producing{THREADS};
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < THREADS; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < IMAGES_EACH; ++i) {
                const auto value = static_cast<uint8_t>(p * IMAGES_EACH + i);
                Handed handed{HObject(), value};
                if (i % 2 == 0) {
                    handed.image = MakeGray(std::vector<uint8_t>(w * h, value), w, h);
                } else {
                    GenInterleaved(&handed.image, std::vector<uint8_t>(w * h * 3, value), "rgb", w, h);
                }
                std::lock_guard<std::mutex> lock(mtxQueue);
                queue.push_back(std::move(handed));
            }
            --producing;
        });
        threads.emplace_back([&] {
            for (;;) {
                Handed handed;
                {
                    std::lock_guard<std::mutex> lock(mtxQueue);
                    if (queue.empty()) {
                        if (producing == 0) return;
                        continue;
                    }
                    handed = std::move(queue.front());
                    queue.pop_front();
                }
                const uint8_t* plane = FirstPlane(handed.image);
                if (std::count(plane, plane + w * h, handed.value) != w * h) ++damaged;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(damaged, 0);
}

// --- GenImage1Extern ---

// The clear procedure's calls: the pointers it was given, in order.
std::vector<const void*> g_vecCleared;
void RecordClear(void* pixels) { g_vecCleared.push_back(pixels); }

TEST(GenImage1ExternTest, TheImageIsTheCallersMemoryAndItsClearProcedureRunsOnceWithTheLastObject) {
    g_vecCleared.clear();
    std::vector<uint8_t> pixels = Pattern(4 * 3);
    const Hlong clear = static_cast<Hlong>(reinterpret_cast<intptr_t>(&RecordClear));
    HObject image;
    GenImage1Extern(&image, "byte", 4, 3, AddressOf(pixels), clear);
    EXPECT_EQ(FirstPlane(image), pixels.data()) << "not copied";
    HTuple width, height;
    GetImageSize(image, &width, &height);
    EXPECT_EQ(width.I(), 4);
    EXPECT_EQ(height.I(), 3);

    HObject copy = image;
    image.Clear();
    HObject moved = std::move(copy);
    EXPECT_TRUE(g_vecCleared.empty()) << "an object still refers to the image";
    moved = MakeGray(pixels, 4, 3);  // replaced: the last reference goes
    EXPECT_EQ(g_vecCleared, std::vector<const void*>{pixels.data()});
    moved.Clear();
    EXPECT_EQ(g_vecCleared.size(), 1u);

    // Without a clear procedure the memory simply stays the caller's; bad arguments are refused.
    HObject unmanaged;
    GenImage1Extern(&unmanaged, "byte", 4, 3, AddressOf(pixels), 0);
    unmanaged.Clear();
    EXPECT_EQ(g_vecCleared.size(), 1u);
    EXPECT_THROW(GenImage1Extern(&unmanaged, "byte", 4, 3, 0, clear), HException);
    EXPECT_THROW(GenImage1Extern(&unmanaged, "uint4", 4, 3, AddressOf(pixels), clear), HException);
    EXPECT_THROW(GenImage1Extern(&unmanaged, "byte", 4, 3, AddressOf(pixels), "clear"), HException);
    EXPECT_EQ(g_vecCleared.size(), 1u);
}

}  // namespace
