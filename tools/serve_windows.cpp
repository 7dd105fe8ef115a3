// SPDX-License-Identifier: Apache-2.0
// orvane-grab serve where there is no live view: its HTTP server runs on POSIX sockets and signals, so the
// Windows build answers with where it runs.
#include "serve.h"

#include "commands.h"
#include "console.h"

bool ParseListenAddress(const std::string& /*text*/, std::string* /*host*/, int* /*port*/,
                        std::string* /*error*/) {
    return true;  // ServeCommand refuses whatever was asked
}

bool ParseAllowedHost(const std::string& text, std::string* name, std::string* /*error*/) {
    *name = text;
    return true;  // ServeCommand refuses whatever was asked
}

int ServeCommand(Console& console, const ServeOptions& /*options*/) {
    console.error("the live view (serve) is built for Linux only");
    return EXIT_RUNTIME;
}
