// What the rooms above register with the store at the host's start: the virtual keys and the
// dictionary calls the store lends from them. The store asks these tables and knows nothing of
// items, bundles or the front window.
#include <optional>
#include <string>
#include <vector>

#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {
namespace {

std::vector<KnownKey>& VirtualKeys() { return TheStore().virtual_keys; }

// Until the host starts nothing is lent: the calls answer as for an unknown object.
void* NoCallback(QVCommandProc, void*) { return nullptr; }
int32_t NoCommit(QVDictInt*) { return kQVErrGeneral; }
int32_t NoSource(QVDictInt*, QVDictInt**, int32_t) { return kQVErrGeneral; }
int32_t NoMessage(QVDictInt*, int32_t, int32_t, QVDictInt*, int32_t, int32_t, int32_t) {
  return kQVErrGeneral;
}
std::optional<std::string> NoBundleString(const void*, int32_t, bool* known) {
  *known = false;
  return std::nullopt;
}
bool NoFileRecord(const void*, std::string*, std::string*) { return false; }

constexpr StoreLends kNothingLent = {
    .create_callback = NoCallback,
    .commit_copy = NoCommit,
    .get_item_source = NoSource,
    .send_message = NoMessage,
    .bundle_string = NoBundleString,
    .file_record = NoFileRecord,
};

const StoreLends& Lends() {
  const std::optional<StoreLends>& lent = TheStore().lends;
  return lent ? *lent : kNothingLent;
}

}  // namespace

void RegisterVirtualKey(const VirtualKey& row) {
  const int32_t id = InternKey(row.key);
  for (KnownKey& k : VirtualKeys()) {
    if (k.id == id) {
      k.row = row;
      return;
    }
  }
  VirtualKeys().push_back({id, row});
}

const VirtualKey* FindVirtualKey(QVDictInt* node, int32_t key) {
  if (key == 0) return nullptr;
  for (const KnownKey& k : VirtualKeys()) {
    if (k.id == key) return k.row.applies(node) ? &k.row : nullptr;
  }
  return nullptr;
}

void LendToStore(const StoreLends& lends) { TheStore().lends = lends; }

const StoreLends& Lent() { return Lends(); }

void* LentCreateCallback(QVCommandProc handler, void* context) {
  return Lends().create_callback(handler, context);
}
int32_t LentCommitCopy(QVDictInt* copy) { return Lends().commit_copy(copy); }
int32_t LentGetItemSource(QVDictInt* item, QVDictInt** source, int32_t flags) {
  return Lends().get_item_source(item, source, flags);
}
int32_t LentSendMessage(QVDictInt* item, int32_t message_class, int32_t request, QVDictInt* params,
                        int32_t reserved1, int32_t reserved2, int32_t reserved3) {
  return Lends().send_message(item, message_class, request, params, reserved1, reserved2,
                              reserved3);
}

}  // namespace kvh
