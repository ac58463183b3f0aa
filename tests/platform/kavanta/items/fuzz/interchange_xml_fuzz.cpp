// Fuzz target of the host's interchange XML reader: any bytes either make an item, whose export
// reads back into an item that exports the same document again, or answer 1 and add nothing to
// the parent they were meant for. Brought in line with the same bytes (as Telvira's
// synchronisation is), a bin either takes them or answers 1 and stays empty, as it must for bytes
// the import refused; a second merge of the same bytes adds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/QVHost.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fuzz_host.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "interchange_xml_fuzz: %s\n", why);
  __builtin_trap();
}

int32_t ChildCount(QVDictInt* node) {
  int32_t n = -1;
  QVDictCountAtPath(node, 0, &n, "children", 0);
  return n;
}

// The item's export: "" when it failed.
std::string ExportOf(QVDictInt* item) {
  void* xml = nullptr;
  if (QVXMLExportItem(item, "kvaml", 4.0, 0, &xml) != 0) return "";
  std::string text(static_cast<const char*>(xml), QVMemoryPtrGetSize(xml));
  QVMemoryPtrRelease(xml);
  return text;
}

QVDictInt* Import(const std::string& text, QVDictInt* parent, int32_t* answer) {
  QVDictInt* node = nullptr;
  *answer = QVXMLImportData(text.data(), static_cast<int32_t>(text.size()), 0, parent, &node);
  return node;
}

// The merge of the bytes into an empty bin, twice.
void CheckMerge(const std::string& text, int32_t import_answer) {
  QVDictInt* bin = QVBinCreate("Merged");
  if (bin == nullptr) Fail("no bin to merge into");
  kvh::XMLMergeResult first;
  const int32_t answer =
      kvh::XMLMergeData(text.data(), static_cast<int32_t>(text.size()), bin, &first);
  // The merge reads every item of the document, the import its first: what the import refused,
  // the merge refuses too.
  if (import_answer != 0 && answer == 0) Fail("a merge took bytes the import refused");
  if (answer != 0 && answer != 1) Fail("a merge answered another code than 1");
  if (answer != 0) {
    if (ChildCount(bin) > 0) Fail("a failed merge left an item");
  } else {
    if (first.added < 1 || ChildCount(bin) != first.added) Fail("a merge into nothing added less");
    kvh::XMLMergeResult second;
    if (kvh::XMLMergeData(text.data(), static_cast<int32_t>(text.size()), bin, &second) != 0) {
      Fail("a merge read the bytes once only");
    }
    if (second.added != 0 || ChildCount(bin) != first.added) Fail("a second merge added items");
  }
  QVMemoryPtrRelease(bin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = fuzz_support::StartFuzzHost();
  if (!started) Fail("the host did not start");
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  QVDictInt* bin = QVBinCreate("Parent");
  if (bin == nullptr) Fail("no parent bin");
  int32_t answer = 0;
  QVDictInt* item = Import(text, bin, &answer);
  CheckMerge(text, answer);
  if (answer != 0) {
    if (item != nullptr || ChildCount(bin) != 0) Fail("a failed import left an item");
    if (answer != 1) Fail("a document answered another code than 1");
    QVMemoryPtrRelease(bin);
    return 0;
  }
  if (item == nullptr || ChildCount(bin) != 1) Fail("an import without its item in the parent");
  const std::string once = ExportOf(item);
  if (once.empty()) Fail("an imported item does not export");
  QVDictInt* again = Import(once, nullptr, &answer);
  if (answer != 0 || again == nullptr) Fail("an export does not import back");
  if (ExportOf(again) != once) Fail("an export read back exports another document");
  QVMemoryPtrRelease(again);
  QVMemoryPtrRelease(item);
  QVMemoryPtrRelease(bin);
  return 0;
}
