# SPDX-License-Identifier: Apache-2.0
# Writes the library's code table (orvane_result_codes.h) as a C# enumeration, so that the binding's codes
# are the header's and no second list can drift: cmake -DHEADER=... -DOUTPUT=... -P result_codes.cmake
file(READ ${HEADER} text)
string(REGEX MATCHALL "X\\(([A-Z0-9_]+), (-?[0-9]+)," rows "${text}")
set(members "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "X\\(([A-Z0-9_]+), (-?[0-9]+)," "        \\1 = \\2,\n" member "${row}")
    string(APPEND members "${member}")
endforeach()
if(members STREQUAL "")
    message(FATAL_ERROR "no result code found in ${HEADER}")
endif()
set(source "// SPDX-License-Identifier: Apache-2.0\n// Made from orvane_result_codes.h by result_codes.cmake.\n")
string(APPEND source "namespace Orvane\n{\n    // The library's result codes, named as orvane_result_name names them.\n")
string(APPEND source "    public enum ResultCode\n    {\n${members}    }\n}\n")
file(WRITE ${OUTPUT}.new "${source}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
