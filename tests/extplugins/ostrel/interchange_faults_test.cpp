// The data-interchange handler under host failures: activation of the round
// trip plug-in, a run of its command and shut-down, swept over failing host
// allocations, cancels and refused host calls. Whatever fails, no progress
// window stays open, no menu entry outlives the handler and no host block is
// left, and the handler's registered static is cleared when it goes.
#include <gtest/gtest.h>

#include <string>

#include "extplugins/interface/ZARResults.h"
#include "tests/extplugins/ostrel/interchange_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/host_faults.h"

namespace ostrel_interchange_test {
namespace {

class InterchangeFaultTest : public InterchangeTest {
 protected:
  // Children of the project before a run: the bin "Footage" and the sequence.
  static constexpr int32_t kProjectChildren = 2;

  kv_test::FaultSweep Sweep() {
    kv_test::FaultSweep sweep;
    sweep.prep = [this] {
      opened_ = ProgressLines("opened");
      closed_ = ProgressLines("closed");
      manager_ = Ref<KVAZARPluginManager>::Adopt(new KVAZARPluginManager());
      handler_ = Ref<KVAZarDataInterchange>::Adopt(new KVAZarDataInterchange());
      manager_->addPluginSearchDirectory(
          (std::string(KV_OSTREL_INTERCHANGE_ROOT) + "/trip").c_str());
      handler_->registerProtocols(manager_.get());
      manager_->scanForPlugins();
    };
    sweep.body = [this] {
      handler_->activatePlugins(manager_.get());
      return kv::host::RunCommand(12000).answer == kQVNoErr;
    };
    sweep.check = [this](const kv_test::FaultRun& run) {
      EXPECT_FALSE(handler_->progressDisplayOpen()) << run.n;
      EXPECT_EQ(ProgressLines("opened") - opened_, ProgressLines("closed") - closed_) << run.n;
    };
    sweep.cleanup = [this] {
      handler_->deactivatePlugins(manager_.get());
      manager_ = nullptr;
      handler_ = nullptr;
      EXPECT_TRUE(InterchangeIds().empty());
      // The bins a run made go with the project's later children.
      int32_t count = 0;
      while (QVDictCountAtPath(project_, 0, &count, "children", 0) == kQVNoErr &&
             count > kProjectChildren) {
        ASSERT_EQ(QVDictRemoveAtPath(project_, 0, "children", count, 0), kQVNoErr);
      }
    };
    return sweep;
  }

  Ref<KVAZARPluginManager> manager_;
  std::size_t opened_ = 0;
  std::size_t closed_ = 0;
};

TEST_F(InterchangeFaultTest, HostAllocationFailures) {
  handler_ = nullptr;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), Sweep()), 1u);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsFrom(), Sweep()), 1u);
}

TEST_F(InterchangeFaultTest, CancelsAndRefusedHostCalls) {
  handler_ = nullptr;
  for (const kv_test::Fault& fault :
       {kv_test::CancelAtProgressUpdate(), kv_test::HostCallFails("QVProgressOpen", 0),
        kv_test::HostCallFails("QVMenuInsertCommand", kQVErrBadArgument),
        kv_test::HostCallFails("QVMenuAddCommandNamed", kQVErrGeneral),
        kv_test::HostCallFails("QVStringCreate", 0),
        kv_test::HostCallFails("QVFrontWindowSendMessage", kQVErrGeneral)}) {
    SCOPED_TRACE(fault.name);
    kv_test::RunFaultSweep(fault, Sweep());
  }
}

// ---------------------------------------------------------------------------
// The handler the entry registers.

TEST_F(InterchangeTest, ShutDownReleasesTheRegisteredHandlerAndClearsItsStatic) {
  RegisterDataInterchangeHandler();
  KVAZarDataInterchange* registered = RegisteredDataInterchangeHandler();
  ASSERT_NE(registered, nullptr);
  const Ref<ProbePlugin> plugin = ProbePlugin::Make();
  Object* handle = nullptr;
  ASSERT_EQ(registered->registerDataInterchangeCommand(plugin.get(), nullptr, "Registered",
                                                       kZARMenuImport, kZARScopeAlways, 0, &handle),
            kZARSuccess);
  registered->deactivatePlugins(nullptr);
  KVAPluginTypeRegistrar::releaseShared();
  EXPECT_EQ(RegisteredDataInterchangeHandler(), nullptr);
  EXPECT_TRUE(InterchangeIds().empty());
  EXPECT_EQ(kv::host::RunCommand(12000).answer, kQVNotHandled);
  EXPECT_EQ(plugin->executions, 0);
  EXPECT_EQ(plugin->RetainCount(), 1u);
}

}  // namespace
}  // namespace ostrel_interchange_test
