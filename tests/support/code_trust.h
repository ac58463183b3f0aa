// What the tests of code loading need to see the trust rule hold: another account's code that
// marks the process when it is loaded, an exchange forced between the check of code and its
// load, and a watch that tells whether a file was ever opened.
//
// A test binary that links kv_test_code_trust stands in for the dynamic loader's open call
// (dlopen is interposed): before the next load of the target, named by its path or by a
// descriptor that leads to it, the exchange runs, and the load goes on with whatever the
// loader was asked to open.
#ifndef KAVANTA_TESTS_SUPPORT_CODE_TRUST_H
#define KAVANTA_TESTS_SUPPORT_CODE_TRUST_H

#include <functional>
#include <string>

namespace kv_test {

// A shared object with no entry point: its only effect, once loaded, is the mark.
inline constexpr const char* kForeignCode = KV_TEST_FOREIGN_CODE;
// Whether foreign code ran in this process since the last ForgetForeignCode.
bool ForeignCodeRan();
void ForgetForeignCode();

// Runs `exchange` just before the next load of the file now at `target`, once.
void ExchangeBeforeLoading(const std::string& target, std::function<void()> exchange);
// Whether the armed exchange ran (and so the loader was reached).
bool ExchangeRan();
// Disarms an exchange that has not run (a test ends with none armed).
void ForgetExchange();

// Tells whether a file was opened (by anyone) from now on.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch();
  bool Watching() const { return watch_ >= 0; }
  bool Opened();

 private:
  int fd_ = -1;
  int watch_ = -1;
};

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_CODE_TRUST_H
