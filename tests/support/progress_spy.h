// Sees a plug-in's progress window through the host's own: while a ProgressSpy lives, the
// plug-in's utility suite is a copy whose progress calls note the total the window opened with
// and every value set, then go on to the host. One spy at a time.
#ifndef KAVANTA_TESTS_SUPPORT_PROGRESS_SPY_H
#define KAVANTA_TESTS_SUPPORT_PROGRESS_SPY_H

#include <cstdint>
#include <vector>

#include "host/QVUtility.h"

namespace kv_test {

class ProgressSpy {
 public:
  ProgressSpy() : host_(gUtilityLib), spy_(*gUtilityLib) {
    Seen() = Bar{};
    Host() = host_;
    spy_.ProgressOpen = Open;
    spy_.ProgressUpdate = Update;
    gUtilityLib = &spy_;
  }
  ~ProgressSpy() { gUtilityLib = host_; }
  ProgressSpy(const ProgressSpy&) = delete;
  ProgressSpy& operator=(const ProgressSpy&) = delete;

  // The total the window opened with (-1: none opened) and the values set, in order.
  int32_t total() const { return Seen().total; }
  const std::vector<int32_t>& values() const { return Seen().values; }

 private:
  struct Bar {
    int32_t total = -1;
    std::vector<int32_t> values;
  };
  static Bar& Seen() {
    static Bar bar;
    return bar;
  }
  static const QVUtilitySuite*& Host() {
    static const QVUtilitySuite* host = nullptr;
    return host;
  }
  static int32_t Open(const char* text, int32_t total, int32_t steps, int32_t mode,
                      int32_t reserved1, int32_t reserved2) {
    Seen().total = total;
    return Host()->ProgressOpen(text, total, steps, mode, reserved1, reserved2);
  }
  static int32_t Update(int32_t progress, int32_t value, const char* text) {
    Seen().values.push_back(value);
    return Host()->ProgressUpdate(progress, value, text);
  }

  const QVUtilitySuite* host_;
  QVUtilitySuite spy_;
};

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_PROGRESS_SPY_H
