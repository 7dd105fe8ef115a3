// SPDX-License-Identifier: Apache-2.0
// What belongs to the library rather than to one camera: its version, the code table, and where its
// diagnostic lines go.
using System;
using System.Threading;

namespace Orvane
{
    public static class Library
    {
        // The library's version, "major.minor.patch".
        public static string Version
        {
            get { return Native.Text(Native.orvane_version()); }
        }

        // The code's name ("TIMEOUT") and meaning; null for a code not in the library's table.
        public static string ResultName(int code)
        {
            return Native.Text(Native.orvane_result_name(code));
        }

        public static string ResultMeaning(int code)
        {
            return Native.Text(Native.orvane_result_meaning(code));
        }

        // The native library holds the delegate's function pointer only: the delegate must stay reachable
        // for as long as the library may call it.
        private static readonly object s_logLock = new object();
#pragma warning disable 414  // held, never read: it keeps the delegate alive
        private static NativeLogCallback s_logCallback;
#pragma warning restore 414

        // The library's diagnostic lines, each as it would be printed, go to handler (on whichever thread
        // logs them) instead of standard output; null restores standard output. An exception the handler
        // throws loses that line only: it must not unwind through the library's frames.
        public static void SetLogHandler(Action<LogLevel, string> handler)
        {
            lock (s_logLock)
            {
                NativeLogCallback callback = null;
                if (handler != null)
                {
                    callback = (level, line, user) =>
                    {
                        try
                        {
                            handler((LogLevel)level, Native.Text(line));
                        }
                        catch (Exception)
                        {
                        }
                    };
                }
                OrvaneException.Check(Native.orvane_set_log_callback(callback, IntPtr.Zero));
                // Once the call returns the library no longer runs the previous callback: it may go.
                s_logCallback = callback;
            }
        }
    }
}
