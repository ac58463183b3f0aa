// Data-interchange plug-ins on the host side: the handler that accepts them,
// offers them the host's data, progress display and presets, and turns their
// registrations into menu commands; and the menu command itself.
#ifndef KAVANTA_EXTPLUGINS_OSTREL_KVAZARDATAINTERCHANGE_H
#define KAVANTA_EXTPLUGINS_OSTREL_KVAZARDATAINTERCHANGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extplugins/interface/KVAPluginTypeHandler.h"
#include "extplugins/interface/ZARDataInterchange.h"
#include "extplugins/ostrel/ostrel_private.h"
#include "host/QVHost.h"
#include "platform/objects/kvobjects.h"

class KVAZarDIMenuCommand;

// Command ids a data-interchange plug-in's commands take, the lowest free one
// first; at most kMaxDataInterchangeCommands exist at once.
inline constexpr int32_t kFirstDataInterchangeCommandID = 12000;
inline constexpr int32_t kLastDataInterchangeCommandID = 12099;
inline constexpr std::size_t kMaxDataInterchangeCommands = 100;

// The commands of one handler, kept sorted by command id.
using KVAZarDICommandArray = std::vector<kv::objects::Ref<KVAZarDIMenuCommand>>;

class KVAZarDataInterchange : public kv::objects::Object,
                              public ZARDataInterchangeServices,
                              public ZARDataInterchangeRegistration,
                              public KVAPluginTypeHandler {
 public:
  // The handler's class (not in the program-wide class table), whose
  // instances the registrar makes.
  static const kv::objects::Class& HandlerClass();

  KVAZarDataInterchange() = default;
  const kv::objects::Class* ObjectClass() const override { return &HandlerClass(); }

  // KVAPluginTypeHandler
  void registerProtocols(KVAZARPluginManager* manager) override;
  void activatePlugins(KVAZARPluginManager* manager) override;
  // Disconnects every command from its plug-in and lets go of the plug-ins;
  // the commands stay in the menus and answer 1 when chosen.
  void deactivatePlugins(KVAZARPluginManager* manager) override;

  // ZARDataInterchangeServices
  ZARHostElementProtocol* retrieveRootElement() override;
  ZARHostElementProtocol* retrieveDefaultElement() override;
  int32_t openHostProgressDisplay(uint32_t total, const char* caption, const char* text) override;
  int32_t updateHostProgressDisplay(uint32_t value, const char* text) override;
  int32_t setHostProgressDisplaySegmentSize(uint32_t size) override;
  int32_t closeHostProgressDisplay() override;
  // Shared by the services and the registration: only "sequencePresetName"
  // is served.
  int32_t countPropertiesByType(const char* type) override;
  kv::objects::Data* retrievePropertyWithIndex(const char* type, int32_t index) override;
  kv::objects::Data* retrievePropertyWithName(const char* type, const char* name) override;

  // ZARDataInterchangeRegistration. The handle stored in `commandID` stays
  // owned by the handler: commands live until the handler goes.
  int32_t registerDataInterchangeCommand(kv::objects::Object* plugin, void* userData,
                                         const char* name, int32_t location, int32_t dataScope,
                                         uint32_t flags, kv::objects::Object** commandID) override;
  // Always 1: commands stay until shut-down.
  int32_t removeDataInterchangeCommand(kv::objects::Object* commandID);

  // For tests and the shut-down path: what the handler holds.
  const std::vector<kv::objects::Ref<kv::objects::Object>>& plugins() const { return plugins_; }
  const KVAZarDICommandArray& commands() const { return commands_; }
  bool progressDisplayOpen() const { return progDisplay_ != 0; }

 protected:
  // Takes every command out of the host's menus before releasing it, so that
  // no host menu entry is left pointing at a freed command.
  ~KVAZarDataInterchange() override;

 private:
  std::vector<kv::objects::Ref<kv::objects::Object>> plugins_;
  KVAZarDICommandArray commands_;
  int32_t captionDisplay_ = 0;
  int32_t progDisplay_ = 0;
};

// One command of a data-interchange plug-in in the host's menus. The host's
// menu entry refers to the command object itself; the entry is removed before
// the command can be freed.
class KVAZarDIMenuCommand : public kv::objects::Object {
 public:
  // Makes a command with the lowest free id in `commandArray` (sorted by id),
  // defines and places it in the host menu of `location`, and inserts it into
  // the array. Answers the new command (the caller's reference; the array
  // holds its own), or null when an argument is missing, no id is free, the
  // title cannot be made or the host refuses the definition or the placing
  // (then no menu entry is left behind).
  //
  // `services` is not retained: the handler owns its commands and severs the
  // link (forgetServices) before it lets go of them.
  static kv::objects::Ref<KVAZarDIMenuCommand> initWithCommandData(
      kv::objects::Object* plugin, KVAZarDataInterchange* services,
      KVAZarDICommandArray* commandArray, const char* name, void* refCon, int32_t location,
      int32_t dataScope, uint32_t flags);

  int32_t commandID() const { return kva_commandID_; }
  int32_t menuLocation() const { return kva_menuLocation_; }
  int32_t enableScope() const { return kva_enableScope_; }
  uint32_t flags() const { return kva_flags_; }
  const std::string& commandName() const { return commandName_; }
  void* refCon() const { return commandRefCon_; }
  kv::objects::Object* targetObject() const { return commandTarget_.get(); }
  bool inMenus() const { return inMenus_; }

  // Releases the plug-in; the command then answers 1 when chosen.
  void disconnectFromTarget();
  // Takes the command's entry out of the host's menus (once).
  void removeFromMenus();
  // The handler is going: the command no longer reaches it.
  void forgetServices() { hostServices_ = nullptr; }

  // 0 enabled, 5 disabled, 2 when the host cannot make the request's
  // dictionary. The parameters are not used.
  int32_t getCommandEnableState(QVDictInt* parameters);
  // Runs the plug-in: 0 when it answered 0, else 1; 1 without calling
  // anything when the command was disconnected. The parameters are not used.
  int32_t executeCommand(QVDictInt* parameters);

 protected:
  ~KVAZarDIMenuCommand() override;

 private:
  KVAZarDIMenuCommand() = default;

  kv::objects::Ref<kv::objects::Object> commandTarget_;
  std::string commandName_;
  void* commandRefCon_ = nullptr;
  KVAZarDataInterchange* hostServices_ = nullptr;
  int32_t kva_commandID_ = 0;
  int32_t kva_menuLocation_ = 0;
  int32_t kva_enableScope_ = 0;
  uint32_t kva_flags_ = 0;
  bool inMenus_ = false;
};

// The callback of every data-interchange menu entry; `reference` is the
// command. (1,21) answers the enabled state, (5,1) runs the command, anything
// else (and a null reference) answers 5.
int32_t MenuCommandHostCallback(int32_t message, int32_t kind, QVDictInt* parameters,
                                void* reference);

// The handler RegisterDataInterchangeHandler filed with the shared registrar
// (borrowed); null before that and once the handler was released.
KVAZarDataInterchange* RegisteredDataInterchangeHandler();

#endif  // KAVANTA_EXTPLUGINS_OSTREL_KVAZARDATAINTERCHANGE_H
