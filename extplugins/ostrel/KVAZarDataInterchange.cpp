// The data-interchange handler: accepts the plug-ins of its family at
// activation, turns their registrations into menu commands and serves them
// the host's data tree, progress display and sequence presets.
#include "extplugins/ostrel/KVAZarDataInterchange.h"

#include <string>
#include <string_view>
#include <utility>

#include "extplugins/interface/ZARResults.h"
#include "extplugins/ostrel/KVAZarHostElement.h"
#include "host/QVPlugin.h"

namespace {

using kv::objects::Object;
using kv::objects::Ref;

// The one property type the services serve.
constexpr std::string_view kSequencePresetName = "sequencePresetName";

// The handler RegisterDataInterchangeHandler filed; cleared when it goes.
KVAZarDataInterchange* gDataInterchangeHandler = nullptr;

// Creation function of HandlerClass; the registrar adopts the new instance's reference in
// registerHandlerByClass.
Object* MakeHandler(const kv::objects::Class&) { return new KVAZarDataInterchange(); }

// The const char* converts to a string_view, so the test compares text, not pointers; a null type
// is refused first because that conversion needs a string.
bool ServedType(const char* type) { return type != nullptr && type == kSequencePresetName; }

// A host string of `text`, released when it goes; none for no text.
class HostText {
 public:
  // given_ records whether text was passed at all, so made() can tell "no text" (allowed, get() is
  // null) from "host could not make the string" (a failure).
  explicit HostText(const char* text)
      : given_(text != nullptr), text_(text != nullptr ? QVStringCreate(0, text) : nullptr) {}
  ~HostText() { QVMemoryPtrRelease(text_); }
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  // False when a text was given but the host could not make its string.
  bool made() const { return !given_ || text_ != nullptr; }
  const char* get() const { return text_; }

 private:
  bool given_;
  char* text_;
};

bool IsViewerKind(int32_t kind) {
  return kind == kQVViewKindClipViewer || kind == kQVViewKindSequenceViewer ||
         kind == kQVViewKindTimeline;
}

// The first entry of the front browser's selection, or none.
ZARHostElementProtocol* FirstSelectedElement() {
  // The request and its answer share one dictionary: the front window fills in the "returns"
  // entries of the dictionary it was sent.
  QVRef<QVDictInt> params(QVDictCreate(4));
  if (!params || QVFrontWindowSendMessage(49, kQVFrontRequestSelection, params.get()) != 0) {
    return nullptr;
  }
  QVRef<QVDictInt> children;
  if (QVDictGetValueAtPath(params.get(), children.out(), kQVTypeDict, "returns", "selection",
                           "children", 0) != 0 ||
      !children || QVDictGetItemCount(children.get()) < 1) {
    return nullptr;
  }
  QVRef<QVDictInt> first;
  // Entry 1 is taken as the first child; any failure to read it as a dictionary answers none
  // rather than trying a later entry.
  if (QVDictGetValue(children.get(), first.out(), kQVTypeDict, 1) != 0) return nullptr;
  return KVAZarHostElement::elementWithDict(first.get());
}

// The project or bin the front browser shows, or none.
ZARHostElementProtocol* FrontOwnerElement() {
  QVRef<QVDictInt> params(QVDictCreate(4));
  if (!params || QVFrontWindowSendMessage(49, kQVFrontRequestOwner, params.get()) != 0) {
    return nullptr;
  }
  QVRef<QVDictInt> owner;
  if (QVDictGetValueAtPath(params.get(), owner.out(), kQVTypeDict, "returns", "dict", 0) != 0) {
    return nullptr;
  }
  return KVAZarHostElement::elementWithDict(owner.get());
}

}  // namespace

// The class lists the three protocols this object answers to, and its creation function is
// MakeHandler; the trailing null is passed as the class's second argument.
const kv::objects::Class& KVAZarDataInterchange::HandlerClass() {
  static const kv::objects::Class cls({"KVAZarDataInterchange",
                                       {&ZARDataInterchangeServices::ProtocolIdentity(),
                                        &ZARDataInterchangeRegistration::ProtocolIdentity(),
                                        &KVAPluginTypeHandler::ProtocolIdentity()},
                                       MakeHandler},
                                      nullptr);
  return cls;
}

// Only clears the global when it still points here, so a newer handler filed after this one is
// left in place.
KVAZarDataInterchange::~KVAZarDataInterchange() {
  if (gDataInterchangeHandler == this) gDataInterchangeHandler = nullptr;
  // Taken out first, so that nothing freed below sees or changes the list
  // being walked.
  const KVAZarDICommandArray commands = std::move(commands_);
  // Clearing after the move leaves commands_ in a known empty state before any command is
  // released.
  commands_.clear();
  // Each command leaves the menus, drops its plug-in and forgets this handler; any command still
  // referenced elsewhere (a running host callback) then neither calls the plug-in nor reaches this
  // freed handler.
  for (const Ref<KVAZarDIMenuCommand>& command : commands) {
    command->removeFromMenus();
    command->disconnectFromTarget();
    command->forgetServices();
  }
  while (!plugins_.empty()) plugins_.pop_back();
}

// Files this object as the API object for both services protocols and declares the plug-in
// protocol, so CreatePluginsForProtocol can later find plug-ins of this family; a null manager
// leaves everything unregistered.
void KVAZarDataInterchange::registerProtocols(KVAZARPluginManager* manager) {
  if (manager == nullptr) return;
  manager->addApiObject(this, &ZARDataInterchangeServices::ProtocolIdentity());
  manager->addApiObject(this, &ZARDataInterchangeRegistration::ProtocolIdentity());
  manager->addPluginProtocol(&ZARDataInterchange::ProtocolIdentity());
}

void KVAZarDataInterchange::activatePlugins(KVAZARPluginManager* manager) {
  kv::objects::AutoreleaseScope scope;
  CreatePluginsForProtocol(manager, ZARDataInterchange::ProtocolIdentity(), [&](Object* plugin) {
    auto* interchange = kv::objects::As<ZARDataInterchange>(plugin);
    if (interchange == nullptr) return;
    const int32_t answer = interchange->dataInterchangePlugin(manager, this);
    // A display the plug-in left open is closed whether or not the plug-in
    // is kept: one left open would stay on screen and refuse every later
    // plug-in's display.
    closeHostProgressDisplay();
    // A plug-in that refuses is released by the caller; the commands it
    // registered hold their own reference to it.
    if (answer == 0) plugins_.push_back(Ref<Object>::Share(plugin));
  });
}

// Commands stay in the menus after this; executeCommand then finds no target and answers without
// calling anything.
void KVAZarDataInterchange::deactivatePlugins(KVAZARPluginManager*) {
  // A copy: a plug-in freed here may still register a command.
  const KVAZarDICommandArray commands = commands_;
  for (const Ref<KVAZarDIMenuCommand>& command : commands) command->disconnectFromTarget();
  while (!plugins_.empty()) plugins_.pop_back();
}

ZARHostElementProtocol* KVAZarDataInterchange::retrieveRootElement() {
  return KVAZarHostElement::openProjectsElement();
}

// Picks the element in order: none without a front view or for kind none; the shown item for a
// clip viewer, sequence viewer or timeline; otherwise the browser's first selected entry, falling
// back to the project or bin it shows.
ZARHostElementProtocol* KVAZarDataInterchange::retrieveDefaultElement() {
  void* window = QVWindowGetFront();
  QVView* view = window == nullptr ? nullptr : QVWindowGetContent(window);
  if (view == nullptr) return nullptr;
  const int32_t kind = QVViewGetKind(view);
  if (kind == kQVViewKindNone) return nullptr;
  if (IsViewerKind(kind)) {
    QVRef<QVDictInt> item(QVViewGetItem(view));
    return KVAZarHostElement::elementWithDict(item.get());
  }
  if (ZARHostElementProtocol* selected = FirstSelectedElement()) return selected;
  return FrontOwnerElement();
}

// Opens two displays, a one-step caption display and the progress display sized to total; only one
// pair may be open, so a second open fails until closeHostProgressDisplay.
int32_t KVAZarDataInterchange::openHostProgressDisplay(uint32_t total, const char* caption,
                                                       const char* text) {
  if (progDisplay_ != 0) return kZARWrongType;
  const HostText captionText(caption);
  const HostText progressText(text);
  if (!captionText.made() || !progressText.made()) return kZARWrongType;
  captionDisplay_ = QVProgressOpen(captionText.get(), 1, 0, 0, 0, 0);
  if (captionDisplay_ != 0) {
    // The progress display is only tried once the caption display exists.
    progDisplay_ = QVProgressOpen(progressText.get(), static_cast<int32_t>(total), 0, 0, 0, 0);
  }
  if (captionDisplay_ != 0 && progDisplay_ != 0) return kZARSuccess;
  // On any partial failure the caption display is closed and both handles reset, so
  // progressDisplayOpen() stays false and a later open can succeed.
  if (captionDisplay_ != 0) QVProgressClose(captionDisplay_);
  captionDisplay_ = 0;
  progDisplay_ = 0;
  return kZARWrongType;
}

int32_t KVAZarDataInterchange::updateHostProgressDisplay(uint32_t value, const char* text) {
  if (progDisplay_ == 0) return kZARWrongType;
  const HostText progressText(text);
  const int32_t err =
      QVProgressUpdate(progDisplay_, static_cast<int32_t>(value), progressText.get());
  // A cancel in the host's display is passed back as kZARCancelled, distinct from other failures.
  if (err == kQVErrCancelled) return kZARCancelled;
  return err == kQVNoErr ? kZARSuccess : kZARWrongType;
}

int32_t KVAZarDataInterchange::setHostProgressDisplaySegmentSize(uint32_t size) {
  if (progDisplay_ == 0) return kZARWrongType;
  return QVProgressSetSegment(progDisplay_, static_cast<int32_t>(size)) == kQVNoErr ? kZARSuccess
                                                                                    : kZARWrongType;
}

// Closes both displays together; called after every plug-in's activation and every command run,
// and answers kZARWrongType when nothing is open.
int32_t KVAZarDataInterchange::closeHostProgressDisplay() {
  if (progDisplay_ == 0) return kZARWrongType;
  QVProgressClose(progDisplay_);
  if (captionDisplay_ != 0) QVProgressClose(captionDisplay_);
  progDisplay_ = 0;
  captionDisplay_ = 0;
  return kZARSuccess;
}

// Any type but "sequencePresetName", or none, counts 0 without asking the preset store.
int32_t KVAZarDataInterchange::countPropertiesByType(const char* type) {
  return ServedType(type) ? CountPresetProperties(type) : 0;
}

kv::objects::Data* KVAZarDataInterchange::retrievePropertyWithIndex(const char* type,
                                                                    int32_t index) {
  return ServedType(type) ? RetrievePresetPropertyWithIndex(type, index) : nullptr;
}

kv::objects::Data* KVAZarDataInterchange::retrievePropertyWithName(const char*, const char*) {
  return nullptr;
}

// The handle written to commandID is borrowed: the Ref in commands_ keeps the command alive after
// the local reference goes, until the handler's destructor.
int32_t KVAZarDataInterchange::registerDataInterchangeCommand(Object* plugin, void* userData,
                                                              const char* name, int32_t location,
                                                              int32_t dataScope, uint32_t flags,
                                                              Object** commandID) {
  if (plugin == nullptr || name == nullptr || commandID == nullptr) return kZARMissingArgument;
  const Ref<KVAZarDIMenuCommand> command = KVAZarDIMenuCommand::initWithCommandData(
      plugin, this, &commands_, name, userData, location, dataScope, flags);
  // No id free among the 100, a failed title or a menu definition or placement the host refused
  // all answer kZARWrongType with no command kept.
  if (!command) return kZARWrongType;
  *commandID = command.get();
  return kZARSuccess;
}

int32_t KVAZarDataInterchange::removeDataInterchangeCommand(Object*) { return kZARWrongType; }

KVAZarDataInterchange* RegisteredDataInterchangeHandler() { return gDataInterchangeHandler; }

// The registrar's handler list holds the reference; the global only borrows it, and the cast
// yields null when the class makes no KVAZarDataInterchange or creation fails.
void RegisterDataInterchangeHandler() {
  KVAPluginTypeRegistrar* registrar = KVAPluginTypeRegistrar::sharedRegistrar();
  if (registrar == nullptr) return;
  gDataInterchangeHandler = dynamic_cast<KVAZarDataInterchange*>(
      registrar->registerHandlerByClass(KVAZarDataInterchange::HandlerClass()));
}

// Drops the borrowed pointer without releasing anything; the registrar still owns the handler.
void ForgetDataInterchangeHandler() { gDataInterchangeHandler = nullptr; }
