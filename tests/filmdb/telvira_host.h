// The Telvira bundle loaded in-process by a started host, with a scripted user
// and the simulated Telvira: what the flows of the database commands send,
// show and call.
#ifndef KAVANTA_TESTS_FILMDB_TELVIRA_HOST_H
#define KAVANTA_TESTS_FILMDB_TELVIRA_HOST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/kvhost.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"

namespace telvira_test {

namespace ev = kv::events;
using ev::FourCC;

inline constexpr const char* kTelviraID = "com.tamrik.Kavanta.Telvira";
inline constexpr const char* kPrefsDomain = "com.tamrik.Telvira.Kavanta.Common";
// What an entry answers when the user cancelled it: the platform's userCanceledErr.
inline constexpr int32_t kUserCancelledAnswer = -128;

class TelviraHost : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::host::Settings s;
    s.root = dir.path() + "/root";
    s.fixed_time = 1000.0;
    ASSERT_EQ(kv::host::Start(s), 0);
    const kv::host::BundleReport r = kv::host::LoadBundle(KV_BUNDLE_DIR "/Telvira.bundle");
    ASSERT_EQ(r.failed_stage, "") << r.code;
    root = kv::host::RootPath();
    output = kv::host::OutputFolder();
  }
  void TearDown() override {
    if (kv::host::Running()) kv::host::Quit();
    kv::host::ClearUserScript();
    kv::host::ClearUiLog();
    kv::core::ClearDebugLog();
  }

  void Script(const std::string& json) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(json, &error), 0) << error;
  }

  // An export of the bundle by linker name.
  template <typename Proc>
  Proc Export(const char* linker_name) {
    return reinterpret_cast<Proc>(kv::host::BundleExport(kTelviraID, linker_name));
  }

  // The events of that identifier the simulated Telvira received, in order.
  static std::vector<ev::Event> Got(const char (&id)[5]) {
    std::vector<ev::Event> out;
    for (const ev::Event& e : kv::peers::TelviraEvents()) {
      if (e.event_id == FourCC(id)) out.push_back(e);
    }
    return out;
  }

  static std::vector<std::string> Keywords(const ev::Event& e) {
    std::vector<std::string> out;
    for (const auto& p : e.params) out.push_back(ev::FourCCText(p.first));
    return out;
  }

  static std::string Text(const ev::Event& e, const char (&keyword)[5]) {
    const ev::Descriptor* d = e.Get(FourCC(keyword));
    return d == nullptr ? "(none)" : std::string(d->data.begin(), d->data.end());
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Alert informative texts shown so far, in order.
  static std::vector<std::string> AlertTexts() {
    std::vector<std::string> out;
    for (const kv::host::AlertRecord& a : kv::host::Alerts()) out.push_back(a.text);
    return out;
  }

  // An event from Telvira to the host.
  static ev::Event FromTelvira(const char (&id)[5]) {
    return ev::MakeEvent(FourCC("Tvlk"), FourCC(id), ev::ProcessDescriptor(ev::CurrentProcess()));
  }
  static ev::Descriptor Bytes(const char (&type)[5], const std::string& text) {
    ev::Descriptor d;
    d.type = FourCC(type);
    d.data.assign(text.begin(), text.end());
    return d;
  }
  static ev::Descriptor Long(int32_t value) {
    ev::Descriptor d;
    d.type = FourCC("long");
    d.data.resize(4);
    std::copy_n(reinterpret_cast<const uint8_t*>(&value), 4, d.data.begin());
    return d;
  }

  kv_test::ScratchFolder dir;
  std::string root;
  std::string output;
};

}  // namespace telvira_test

#endif  // KAVANTA_TESTS_FILMDB_TELVIRA_HOST_H
