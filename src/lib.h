// The process entry: switches, the shell with its services and state objects, and the run loop.
#pragma once

namespace tw {

[[noreturn]] void run(int argc, char** argv);

}  // namespace tw
