// SPDX-License-Identifier: Apache-2.0
// A .NET host on the binding alone, run under Mono on the emulated bench's default cameras: it lists them,
// opens MVS and Galaxy cameras, triggers each by software and checks the frames it takes (size, channels,
// colour order, a last row it can read, also after the camera is disposed), sets and reads features of
// every kind, sees a wait end in TIMEOUT by name, and checks that the binding's structs, codes and
// constants are the C interface's. Prints one line per failed check.
using System;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using Orvane;

static class Host
{
    static int s_failures;
    static int s_logLines;

    static void Check(bool condition, string what, [CallerLineNumber] int line = 0)
    {
        if (!condition)
        {
            Console.WriteLine("host.cs:" + line + ": check failed: " + what);
            ++s_failures;
        }
    }

    // The call must throw the library's code of that name.
    static void Refused(string name, Action call, [CallerLineNumber] int line = 0)
    {
        try
        {
            call();
            Check(false, "answered OK where " + name + " was expected", line);
        }
        catch (OrvaneException e)
        {
            Check(e.Name == name && e.Code == (int)Enum.Parse(typeof(ResultCode), name),
                  "answered " + e.Code + " (" + e.Name + ") where " + name + " was expected", line);
        }
    }

    static void Disposed(Action call, string what, [CallerLineNumber] int line = 0)
    {
        try
        {
            call();
            Check(false, what + " worked after Dispose", line);
        }
        catch (ObjectDisposedException)
        {
        }
    }

    class Model
    {
        public CameraType Type;
        public string Serial;
        public int Width, Height, Channels;
    }

    // The colour scene is bars, red first, over its top three quarters: the red bar's red sample, read in
    // the order the frame says, stands above its blue one.
    static void CheckColourOrder(Frame frame)
    {
        ReadOnlySpan<byte> row = frame.Row(frame.Height / 2);
        int x = frame.Width / 16 * 3;
        bool redFirst = frame.ChannelOrder == ChannelOrder.RedFirst;
        int red = redFirst ? row[x] : row[x + 2];
        int blue = redFirst ? row[x + 2] : row[x];
        Check(frame.ChannelOrder == ChannelOrder.BlueFirst || redFirst, "a colour frame's channel order");
        Check(red > blue + 64, "the red bar reads red " + red + ", blue " + blue + " in " + frame.ChannelOrder);
    }

    // Sums the frame's last row, which only a frame whose height, stride and data agree lets one read.
    static long LastRowSum(Frame frame)
    {
        long sum = 0;
        foreach (byte value in frame.Row(frame.Height - 1))
        {
            sum += value;
        }
        return sum;
    }

    static void CheckFrame(Model model, Frame frame)
    {
        Check(frame.Data != IntPtr.Zero, "the frame has memory");
        Check(frame.Width == model.Width && frame.Height == model.Height,
              "size " + frame.Width + " x " + frame.Height + " of " + model.Serial);
        Check(frame.Channels == model.Channels, frame.Channels + " channels from " + model.Serial);
        Check(frame.BytesPerSample == 1 && frame.SignificantBits == 8, "one 8-bit byte a sample");
        Check(frame.RowBytes == frame.Width * frame.Channels && frame.Stride >= frame.RowBytes, "stride");
        Check(frame.FrameId > 0 && frame.HostTimestampNs > 0, "frame id and time stamp");
        if (model.Channels == 1)
        {
            Check(frame.ChannelOrder == ChannelOrder.Mono, "a monochrome frame's channel order");
        }
        else
        {
            CheckColourOrder(frame);
        }
        Check(LastRowSum(frame) > 0, "the last row holds the scene");
        // The copy packs the rows: its last row is the frame's.
        byte[] pixels = frame.ToArray();
        Check(pixels.Length == frame.RowBytes * frame.Height, "the copy's length");
        Check(pixels.Skip((frame.Height - 1) * frame.RowBytes).Sum(b => (long)b) == LastRowSum(frame),
              "the copy's last row");
    }

    // Features of every kind, on a camera that is not grabbing.
    static void CheckFeatures(Camera camera)
    {
        long width = camera.GetInt("Width");
        camera.SetInt("Width", width);
        Check(camera.GetInt("Width") == width, "Width set to itself");
        camera.SetEnum("TriggerMode", "Off");
        Check(camera.GetEnum("TriggerMode") == "Off", "TriggerMode set by entry");
        camera.SetTriggerMode(TriggerMode.On);
        Check(camera.GetEnum("TriggerMode") == "On", "TriggerMode set by the trigger call");
        camera.Execute("TimestampLatch");
        Refused("FEATURE_UNKNOWN", () => camera.GetFloat("NoSuchFeature"));
        Refused("FEATURE_KIND_MISMATCH", () => camera.GetInt("ExposureTime"));
        Refused("FEATURE_OUT_OF_RANGE", () => camera.SetEnum("TriggerMode", "Sometimes"));
        Refused("INVALID_ARGUMENT", () => camera.GetEnum(""));

        var features = camera.Features();
        Feature exposure = features.FirstOrDefault(f => f.Name == "ExposureTime");
        Check(exposure != null && exposure.Kind == FeatureKind.Float && exposure.Readable && exposure.Writable &&
                  exposure.Minimum < exposure.Maximum,
              "ExposureTime listed as a writable float with its range");
        // A boolean where the camera has one (AcquisitionFrameRateEnable only where it runs freely).
        Feature boolean = features.FirstOrDefault(f => f.Kind == FeatureKind.Boolean && f.Writable);
        if (boolean != null)
        {
            bool value = camera.GetBool(boolean.Name);
            camera.SetBool(boolean.Name, !value);
            Check(camera.GetBool(boolean.Name) == !value, boolean.Name + " set");
            camera.SetBool(boolean.Name, value);
        }
        Refused("FEATURE_KIND_MISMATCH", () => camera.GetBool("ExposureTime"));
        Feature mode = features.FirstOrDefault(f => f.Name == "TriggerMode");
        Check(mode != null && mode.Kind == FeatureKind.Enumeration && mode.Entries.Contains("On") &&
                  mode.Entries.Contains("Off"),
              "TriggerMode listed as an enumeration with its entries");
    }

    static void Drive(Model model, bool features)
    {
        Console.WriteLine("camera " + model.Serial);
        Frame kept;
        long lastRow;
        var camera = new Camera(model.Type, model.Serial);
        using (camera)
        {
            if (features)
            {
                CheckFeatures(camera);
            }
            camera.SetTriggerMode(TriggerMode.On);
            camera.SetTriggerSource(TriggerSource.Software);
            camera.SetFloat("ExposureTime", 12500.0);
            Check(camera.GetFloat("ExposureTime") == 12500.0, "ExposureTime set");
            camera.Start();

            // Nothing triggered: the wait ends without a frame.
            Refused("TIMEOUT", () => camera.GetFrame(100));
            Frame none;
            Check(!camera.TryGetFrame(0, out none) && none == null, "no frame waiting");

            camera.Trigger();
            Frame frame = camera.GetFrame(2000);
            CheckFrame(model, frame);
            kept = camera.GrabOne(2000);
            CheckFrame(model, kept);
            Check(kept.FrameId > frame.FrameId, "the grabbed frame is a later one");
            lastRow = LastRowSum(kept);
            frame.Dispose();
            frame.Dispose();
            Disposed(() => frame.Row(0), "a disposed frame's row");
            Check(frame.Width == model.Width, "a disposed frame keeps its description");
            camera.Stop();
            // A stopped camera refuses frame requests with its type's code.
            try
            {
                camera.GetFrame(0).Dispose();
                Check(false, "a stopped camera gave a frame");
            }
            catch (OrvaneException)
            {
            }
        }
        Disposed(() => camera.Start(), "a disposed camera's start");
        camera.Dispose();
        // The emulated cameras open exclusively: a second open of the serial works only once the first
        // is closed.
        new Camera(model.Type, model.Serial).Dispose();
        // A frame taken before the camera was disposed is the host's until it is disposed itself.
        Check(LastRowSum(kept) == lastRow, "the kept frame's last row after the camera is disposed");
        kept.Dispose();
    }

    // Runs call on a thread of its own while poke repeats on this one, until the call ends (or 30 s pass,
    // far below the call's own wait): what the call threw, or null.
    static Exception WhileWaiting(Func<Frame> call, Action poke)
    {
        Exception thrown = null;
        var waiter = new Thread(() =>
        {
            try
            {
                call().Dispose();
            }
            catch (Exception e)
            {
                thrown = e;
            }
        });
        waiter.Start();
        for (int i = 0; i < 600 && !waiter.Join(50); ++i)
        {
            poke();
        }
        Check(waiter.Join(0), "the wait ended");
        waiter.Join();
        return thrown;
    }

    // CancelWait and Dispose on one thread end a frame request waiting on another.
    static void EndWaits()
    {
        var camera = new Camera(CameraType.Mvs, "MVS-EMU-GIGE-001");
        camera.SetTriggerMode(TriggerMode.On);
        camera.SetTriggerSource(TriggerSource.Software);
        camera.Start();
        var cancelled = WhileWaiting(() => camera.GetFrame(60000), camera.CancelWait) as OrvaneException;
        Check(cancelled != null && cancelled.Name == "CANCELLED", "CancelWait ends the wait with CANCELLED");
        // The request may start before the Dispose, between its check and the close, or after it.
        Exception closed = WhileWaiting(() => camera.GetFrame(60000), camera.Dispose);
        Check(closed is OrvaneException || closed is ObjectDisposedException,
              "Dispose ends the wait: " + (closed == null ? "a frame" : closed.GetType().Name));
    }

    // The binding's frame and feature structs are laid out as orvane_camera.h says, and its codes and
    // constants are the library's.
    static void CheckBinding()
    {
        Type frame = typeof(Frame).Assembly.GetType("Orvane.NativeFrame");
        Type feature = typeof(Frame).Assembly.GetType("Orvane.NativeFeature");
        bool wide = IntPtr.Size == 8;
        Check(Marshal.SizeOf(frame) == (wide ? 112 : 88), "the frame struct's size");
        var frameFields = new[] {
            Tuple.Create("Stride", 24, 24), Tuple.Create("Data", 32, 28), Tuple.Create("FrameId", 40, 32),
            Tuple.Create("LostFrames", 64, 56), Tuple.Create("ChannelOrder", 72, 64),
            Tuple.Create("SignificantBits", 76, 68), Tuple.Create("Reserved0", 80, 72),
        };
        foreach (var field in frameFields)
        {
            Check((int)Marshal.OffsetOf(frame, field.Item1) == (wide ? field.Item2 : field.Item3),
                  "the frame's " + field.Item1 + " offset");
        }
        Check(Marshal.SizeOf(feature) == (wide ? 104 : 72), "the feature struct's size");
        Check((int)Marshal.OffsetOf(feature, "Name") == 40 &&
                  (int)Marshal.OffsetOf(feature, "EntryCount") == (wide ? 56 : 48),
              "the feature's name and entry count offsets");

        foreach (ResultCode code in Enum.GetValues(typeof(ResultCode)))
        {
            Check(Library.ResultName((int)code) == code.ToString(), "the library's name of " + code);
        }
        Check(Library.ResultName(unchecked((int)0x80000001)) == null, "an SDK's code has no name");
        Check(new OrvaneException((int)ResultCode.TIMEOUT).Meaning == Library.ResultMeaning((int)ResultCode.TIMEOUT),
              "the exception's meaning");
        Check(Library.Version != null && Library.Version.Contains("."), "the version");
    }

    static int Main()
    {
        CheckBinding();
        // A handler that throws loses its line, never the call that logged it.
        Library.SetLogHandler((level, line) =>
        {
            ++s_logLines;
            throw new InvalidOperationException(line);
        });

        Check(Camera.List(CameraType.Mvs).SequenceEqual(new[] { "MVS-EMU-GIGE-001", "MVS-EMU-USB-0002" }),
              "the MVS serials");
        Check(Camera.List(CameraType.Galaxy).SequenceEqual(new[] { "GX-EMU-MONO-0001", "GX-EMU-COLOR-0002" }),
              "the Galaxy serials");
        Refused("UNKNOWN_CAMERA_TYPE", () => Camera.List((CameraType)2));
        // An open that fails throws and leaves its slot free for the opens below.
        Refused("FAILED", () => new Camera(CameraType.Mvs, "MVS-NO-SUCH-CAMERA"));

        var models = new[] {
            new Model { Type = CameraType.Mvs, Serial = "MVS-EMU-GIGE-001", Width = 2448, Height = 2048, Channels = 1 },
            new Model { Type = CameraType.Mvs, Serial = "MVS-EMU-USB-0002", Width = 1920, Height = 1200, Channels = 3 },
            new Model { Type = CameraType.Galaxy, Serial = "GX-EMU-COLOR-0002", Width = 1920, Height = 1200, Channels = 3 },
        };
        foreach (Model model in models)
        {
            try
            {
                Drive(model, model.Type == CameraType.Mvs);
            }
            catch (Exception e)
            {
                Check(false, model.Serial + ": " + e);
            }
        }
        EndWaits();
        // The connections and requests logged their lines to the handler rather than standard output.
        Check(s_logLines > 0, "log lines reached the handler");
        Library.SetLogHandler(null);

        if (s_failures != 0)
        {
            Console.WriteLine(s_failures + " checks failed");
            return 1;
        }
        Console.WriteLine("all checks passed");
        return 0;
    }
}
