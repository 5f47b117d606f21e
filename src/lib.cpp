/*
 * Ends the process with status 0 through std::exit, which never returns.
 */
#include "src/lib.h"

#include <cstdlib>

namespace tw {

void run(int, char**) { std::exit(0); }

}  // namespace tw
