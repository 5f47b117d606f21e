#include "src/card/stage.h"

namespace tw {

shell::SchemeResponse serve_stage_scheme(const shell::SchemeRequest& /*request*/) {
  return {404, "text/plain", {}, "Not Found"};
}

}  // namespace tw
