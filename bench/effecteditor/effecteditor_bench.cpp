// The effect-script editor on scripts of 1,000 to 100,000 public parameters: parsing a script
// through the host's script parser and building one control per parameter, as the run command
// does before its first frame. The time must grow with the script, no faster: 16,000
// parameters take under a second in a Release build. Saving the effect as a file writes its
// dictionary as a stream: 64,000 parameters within 4 times what 16,000 take.
//
// Run by hand: effecteditor_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

struct Session {
  kv_bench::BundleHost host{KV_TEXTS_BUNDLE, "effecteditor_bench"};
  QVView* editor = nullptr;
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    gFile = kv::host::PluginFileOf("org.kavanta.test.wendletexts");
    editor = OpenEditorWindow();
    ok = editor != nullptr && GetTextView(editor) != nullptr;
  }
  ~Session() { gFile = nullptr; }
};

std::string Script(int64_t parameters) {
  std::string text = "effect \"Many\"\n";
  text.reserve(static_cast<std::size_t>(parameters) * 24);
  for (int64_t i = 0; i < parameters; ++i) {
    text += "param p" + std::to_string(i) + " 0.5 0 1\n";
  }
  return text;
}

// Replaces the whole script text of the window, as opening a text file does.
void PutScript(QVView* editor, const std::string& text) {
  QVView* textView = GetTextView(editor);
  QVTextViewSetSelection(textView, 0, QVTextViewGetLength(textView));
  SetScriptText(text.c_str(), editor);
}

void BM_ParseAndBuildControls(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  PutScript(s.editor, Script(state.range(0)));
  for (auto _ : state) {
    if (ParseScript(s.editor, 1, 1) != 0) {
      state.SkipWithError("the script did not parse");
      return;
    }
  }
  state.counters["parameters"] = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndBuildControls)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

constexpr int64_t kFewToSave = 16000;
constexpr int64_t kManyToSave = 64000;
kv_bench::SecondsByLength gSaveSeconds;

// Saving the parsed effect as an effect file, its dictionary written as the stream in the
// file's second fork: the time must grow with the parameters, no faster (64,000 within 4 times
// what 16,000 take).
void BM_SaveEffectFile(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  PutScript(s.editor, Script(state.range(0)));
  if (ParseScript(s.editor, 0, 1) != 0) {
    state.SkipWithError("the script did not parse");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    const double begin = kv_bench::ProcessSeconds();
    if (SaveEffect(s.editor, kSaveEffect) != 0) {
      state.SkipWithError("the effect was not saved");
      return;
    }
    seconds += kv_bench::ProcessSeconds() - begin;
  }
  gSaveSeconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
  state.counters["parameters"] = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveEffectFile)->Arg(kFewToSave)->Arg(kManyToSave)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, [] {
    const auto both = kv_bench::ShortAndLong(gSaveSeconds, kFewToSave, kManyToSave);
    if (!both) return;
    std::printf(
        "saving an effect of %lld parameters %.3f s, of %lld parameters %.3f s: %.1f "
        "times as long\n",
        static_cast<long long>(kFewToSave), both->first, static_cast<long long>(kManyToSave),
        both->second, both->second / both->first);
  });
}
