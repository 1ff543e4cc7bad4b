// The sync-root support answer, fixed at the first question.
#include "platform/sync_root_support.h"

#include <atomic>
#include <mutex>

#include "platform/cloud_layer.h"

namespace vostal {

namespace {

// 0 while nobody asked yet; then 1 (not supported) or 2 (supported), never changed again.
std::atomic<int> g_support_answer{0};
std::mutex g_support_mu;

}  // namespace

bool sync_roots_supported() {
  int answer = g_support_answer.load(std::memory_order_acquire);
  if (answer != 0) return answer == 2;
  std::lock_guard lock(g_support_mu);
  answer = g_support_answer.load(std::memory_order_relaxed);
  if (answer == 0) {
    // Our placeholder layer is the only provider there is; it is on only where a test
    // switched it on after finding that placeholders can be stored.
    answer = cloud::layer_enabled() ? 2 : 1;
    g_support_answer.store(answer, std::memory_order_release);
  }
  return answer == 2;
}

bool enable_sync_roots_for_tests() {
  std::lock_guard lock(g_support_mu);
  int answer = g_support_answer.load(std::memory_order_relaxed);
  if (answer != 0) return answer == 2;
  cloud::enable_layer();
  return true;
}

}  // namespace vostal
