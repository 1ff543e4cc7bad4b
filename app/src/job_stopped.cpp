// The answer to a background job that throws.
#include "job_stopped.h"

namespace vostal {

std::string job_stopped_text(std::string_view what) {
  std::string text = "the background job stopped unexpectedly: ";
  text.append(what);
  return text;
}

}  // namespace vostal
