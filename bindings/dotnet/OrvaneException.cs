// SPDX-License-Identifier: Apache-2.0
// A call the library refused: its result code, and the code's name and meaning from the library's code
// table (both null for a camera SDK's own code, which passes through as it is).
using System;

namespace Orvane
{
    public class OrvaneException : Exception
    {
        public int Code { get; }
        public string Name { get; }
        public string Meaning { get; }

        public OrvaneException(int code)
            : this(code, Library.ResultName(code), Library.ResultMeaning(code))
        {
        }

        private OrvaneException(int code, string name, string meaning)
            : base(name != null ? name + ": " + meaning : "a camera SDK's code " + code)
        {
            Code = code;
            Name = name;
            Meaning = meaning;
        }

        internal static void Check(int result)
        {
            if (result != (int)ResultCode.OK)
            {
                throw new OrvaneException(result);
            }
        }
    }
}
