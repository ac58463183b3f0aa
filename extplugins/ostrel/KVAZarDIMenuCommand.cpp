// A data-interchange plug-in's command in the host's menus: its id, its menu
// entry, its enabled state by data scope, and the run that calls the plug-in.
#include <array>
#include <cstddef>

#include "extplugins/interface/ZARResults.h"
#include "extplugins/ostrel/KVAZarDataInterchange.h"
#include "host/QVPlugin.h"

namespace {

using kv::objects::Object;
using kv::objects::Ref;

// Where a registration's location puts the command.
struct MenuPlace {
  int32_t location;
  int32_t menu;  // host menu number
  const char* group;
};
constexpr std::size_t kMenuPlaceCount = 6;
constexpr std::array<MenuPlace, kMenuPlaceCount> kMenuPlaces = {{
    {.location = kZARMenuImport, .menu = 5, .group = "import"},
    {.location = kZARMenuExport, .menu = 1, .group = "export"},
    {.location = kZARMenuFile, .menu = 6, .group = "file"},
    {.location = kZARMenuFileOther, .menu = 0, .group = "file"},
    {.location = kZARMenuOutput, .menu = 10, .group = "output"},
    {.location = kZARMenuMedia, .menu = 4, .group = "media"},
}};
// Every other location (0, 3, 8 and above, negative).
constexpr MenuPlace kToolsPlace = {.location = 0, .menu = 14, .group = "tools"};

const MenuPlace& PlaceOf(int32_t location) {
  for (const MenuPlace& place : kMenuPlaces) {
    if (place.location == location) return place;
  }
  return kToolsPlace;
}

// The lowest free id of the sorted array and the position that keeps it
// sorted; false when every id is taken.
bool FreeCommandID(const KVAZarDICommandArray& commands, int32_t* id, std::size_t* position) {
  int32_t candidate = kFirstDataInterchangeCommandID;
  std::size_t at = 0;
  while (at < commands.size() && commands[at]->commandID() <= candidate) {
    ++candidate;
    ++at;
    if (at >= kMaxDataInterchangeCommands && at < commands.size()) return false;
  }
  if (candidate > kLastDataInterchangeCommandID) return false;
  *id = candidate;
  *position = at;
  return true;
}

// True when the front window's owner request answers one ("returns"/"dict"
// present, whatever its type).
bool FrontWindowHasOwner(QVDictInt* params) {
  if (QVFrontWindowSendMessage(49, kQVFrontRequestOwner, params) != kQVNoErr) return false;
  const int32_t probe = QVDictGetValueAtPath(params, nullptr, kQVTypeFlag, "returns", "dict", 0);
  return probe == kQVNoErr || probe == kQVErrWrongType;
}

bool FrontShowsViewerOrTimeline() {
  void* window = QVWindowGetFront();
  QVView* view = window == nullptr ? nullptr : QVWindowGetContent(window);
  if (view == nullptr) return false;
  const int32_t kind = QVViewGetKind(view);
  return kind == kQVViewKindClipViewer || kind == kQVViewKindSequenceViewer ||
         kind == kQVViewKindTimeline;
}

bool FrontWindowHasSelection(QVDictInt* params) {
  if (QVFrontWindowSendMessage(49, kQVFrontRequestTotal, params) != kQVNoErr) return false;
  int32_t total = 0;
  return QVDictGetValueAtPath(params, &total, kQVTypeInt32, "returns", "total", 0) == kQVNoErr &&
         total >= 1;
}

}  // namespace

Ref<KVAZarDIMenuCommand> KVAZarDIMenuCommand::initWithCommandData(
    Object* plugin, KVAZarDataInterchange* services, KVAZarDICommandArray* commandArray,
    const char* name, void* refCon, int32_t location, int32_t dataScope, uint32_t flags) {
  if (plugin == nullptr || services == nullptr || commandArray == nullptr || name == nullptr) {
    return nullptr;
  }
  int32_t id = 0;
  std::size_t position = 0;
  if (!FreeCommandID(*commandArray, &id, &position)) return nullptr;
  QVRef<char> title(QVStringCreate(0, name));
  if (!title) return nullptr;

  Ref<KVAZarDIMenuCommand> command = Ref<KVAZarDIMenuCommand>::Adopt(new KVAZarDIMenuCommand());
  command->kva_commandID_ = id;
  const MenuPlace& place = PlaceOf(location);
  // A definition the host refused is not ours: another entry may hold the id,
  // and placing or removing it would act on that entry.
  if (QVMenuAddCommandNamed(id, title.get(), 0, gFile, 1, place.group, MenuCommandHostCallback,
                            command.get()) != kQVNoErr) {
    return nullptr;
  }
  command->inMenus_ = true;
  if (QVMenuInsertCommand(place.menu, id) != kQVNoErr) {
    // The host keeps the definition, pointing at this command, until removed.
    command->removeFromMenus();
    return nullptr;
  }
  command->hostServices_ = services;
  command->commandTarget_ = Ref<Object>::Share(plugin);
  command->commandName_ = name;
  command->commandRefCon_ = refCon;
  command->kva_menuLocation_ = location;
  command->kva_enableScope_ = dataScope;
  command->kva_flags_ = flags;
  commandArray->insert(commandArray->begin() + static_cast<std::ptrdiff_t>(position), command);
  return command;
}

KVAZarDIMenuCommand::~KVAZarDIMenuCommand() { removeFromMenus(); }

void KVAZarDIMenuCommand::disconnectFromTarget() { commandTarget_ = nullptr; }

void KVAZarDIMenuCommand::removeFromMenus() {
  if (!inMenus_) return;
  inMenus_ = false;
  QVMenuRemoveCommand(kva_commandID_);
}

int32_t KVAZarDIMenuCommand::getCommandEnableState(QVDictInt*) {
  if (kva_enableScope_ == kZARScopeAlways) return kQVNoErr;
  QVRef<QVDictInt> params(QVDictCreate(4));
  if (!params) return kQVErrMemory;
  bool enabled = false;
  switch (kva_enableScope_) {
    case kZARScopeFrontOwner:
      enabled = FrontWindowHasOwner(params.get());
      break;
    case kZARScopeSelection:
    case kZARScopeSelectionAlt:
      enabled = FrontShowsViewerOrTimeline() || FrontWindowHasSelection(params.get());
      break;
    default:
      break;
  }
  return enabled ? kQVNoErr : kQVNotHandled;
}

int32_t KVAZarDIMenuCommand::executeCommand(QVDictInt*) {
  // A disconnected command belongs to a shut-down host side: the registrar
  // and its manager may be gone, so nothing of theirs is asked.
  int32_t result = kZARWrongType;
  const Ref<Object> target = commandTarget_;
  ZARDataInterchange* plugin = kv::objects::As<ZARDataInterchange>(target.get());
  const Ref<KVAZarDataInterchange> services = Ref<KVAZarDataInterchange>::Share(hostServices_);
  if (plugin != nullptr && services) {
    KVAZARPluginManager* manager = KVAPluginTypeRegistrar::pluginManager();
    result = plugin->executeCommand(manager, services.get(), nullptr, commandRefCon_) == 0
                 ? kZARSuccess
                 : kZARWrongType;
  }
  if (services) services->closeHostProgressDisplay();
  QVCoreDebugText(0, "executed command");
  return result;
}

int32_t MenuCommandHostCallback(int32_t message, int32_t kind, QVDictInt* parameters,
                                void* reference) {
  return QVEntryGuard("MenuCommandHostCallback", [&]() -> int32_t {
    kv::objects::AutoreleaseScope scope;
    // The command stays alive for the whole call, even when the plug-in
    // shuts the host side down while it runs.
    const Ref<KVAZarDIMenuCommand> command =
        Ref<KVAZarDIMenuCommand>::Share(static_cast<KVAZarDIMenuCommand*>(reference));
    if (!command) return kQVNotHandled;
    if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable) {
      return command->getCommandEnableState(parameters);
    }
    if (message == kQVMsgRunClass && kind == kQVMsgRun) return command->executeCommand(parameters);
    return kQVNotHandled;
  });
}
